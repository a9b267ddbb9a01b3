// The strip workers' real-time loop and the audio thread's hand-out of jobs. Nothing here
// allocates, locks or logs. While jobs run, the only system calls are the audio thread's wake
// of workers that sleep and its yield while it waits for the last jobs; a worker takes on a new
// audio thread's scheduling once, between jobs.

#include "core/StripWorkers.h"

#include "platform/MonotonicClock.h"
#include "platform/ThreadName.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
    /** Tells the processor this is a spin: saves power and lets a sibling hyper-thread run. */
    inline void pauseProcessor() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield");
#endif
    }

    std::uint64_t wordOf (std::uint32_t generation, int high, int low) noexcept
    {
        return ((std::uint64_t) generation << 32) | ((std::uint64_t) high << 16) | (std::uint64_t) low;
    }

    constexpr std::uint64_t oneNext = (std::uint64_t) 1 << 16;

    /** Takes the next job of a share of the given generation: its place in the share, or -1. */
    int takeFront (std::atomic<std::uint64_t>& share, std::uint32_t generation) noexcept
    {
        auto word = share.load (std::memory_order_acquire);

        for (;;)
        {
            if (StripWorkers::generationOf (word) != generation || StripWorkers::nextOf (word) >= StripWorkers::endOf (word))
                return -1;

            if (share.compare_exchange_weak (word, word + oneNext, std::memory_order_acq_rel, std::memory_order_acquire))
                return StripWorkers::nextOf (word);
        }
    }

    /** Takes the last job of a share of the given generation: its place in the share, or -1. */
    int takeBack (std::atomic<std::uint64_t>& share, std::uint32_t generation) noexcept
    {
        auto word = share.load (std::memory_order_acquire);

        for (;;)
        {
            if (StripWorkers::generationOf (word) != generation || StripWorkers::nextOf (word) >= StripWorkers::endOf (word))
                return -1;

            if (share.compare_exchange_weak (word, word - 1, std::memory_order_acq_rel, std::memory_order_acquire))
                return StripWorkers::endOf (word) - 1;
        }
    }

    /** Pauses of the audio thread's wait for the jobs before it starts to yield the processor. */
    constexpr unsigned int spinsBeforeYield = 256;

    /** A worker that has slept this long looks again whether it is told to exit. */
    constexpr int sleepTimeoutMs = 100;
} // namespace

//==============================================================================
StripWorkers::Worker::Worker (StripWorkers& ownerIn, const juce::String& name, const AudioWorkgroup& workgroupIn)
    : juce::Thread (name)
    , owner (ownerIn)
    , share ((int) ownerIn.workers.size() + 1)
    , workgroup (workgroupIn)
{
}

StripWorkers::Worker::~Worker()
{
    signalThreadShouldExit();
    owner.wakeWord.bumpAndWakeAll();

    // Never with a time limit: the framework kills a thread that is late, and this one would
    // go on from wherever it stood.
    stopThread (-1);
}

void StripWorkers::Worker::followAudioThread() noexcept
{
    const ThreadScheduling wanted{ owner.audioPolicy.load (std::memory_order_acquire), owner.audioPriority.load (std::memory_order_acquire) };

    if (! wanted.isKnown() || wanted == scheduling || wanted == refused)
        return;

    if (wanted.applyToCurrentThread())
        scheduling = wanted;
    else
        refused = wanted; // asked once, not at every sub-block
}

void StripWorkers::Worker::run()
{
    // Before the loop: naming the thread allocates, setting its priority is a system call.
    ThreadName::setForCurrentThread (getThreadName());

    // A worker started after an earlier one matched the audio thread starts at that priority
    // rather than at the one it was created with.
    const ThreadScheduling learned{ owner.audioPolicy.load (std::memory_order_relaxed), owner.audioPriority.load (std::memory_order_relaxed) };

    if (learned.isKnown() && learned.applyToCurrentThread())
        scheduling = learned;

    const juce::ScopedNoDenormals noDenormals;

    // A worker in the device's workgroup is scheduled with the audio thread; one that cannot
    // join still runs, as an ordinary real-time thread. The token leaves the group on exit.
    WorkgroupToken token;
    workgroup.join (token);

    auto seen = generationOf (owner.handOut.load (std::memory_order_acquire));
    juce::int64 awakeUntil = 0;     // 0: nothing done since the last sleep, so sleep at once
    juce::int64 expectedBefore = 0; // the expected callback this worker last woke (or stayed awake) for
    unsigned int spins = 0;

    while (! threadShouldExit())
    {
        const auto current = generationOf (owner.handOut.load (std::memory_order_acquire));

        if (current != seen)
        {
            seen = current;

            // Before taking a job: the audio thread never waits for a worker that has none, so
            // a change of scheduling here costs it nothing.
            followAudioThread();
            owner.help (current, this);
            awakeUntil = MonotonicClock::ticks() + owner.spinTicks.load (std::memory_order_relaxed);
            continue;
        }

        if (awakeUntil != 0)
        {
            pauseProcessor();

            // The clock is read in user space, but not on every pause.
            if ((++spins & 63u) == 0 && MonotonicClock::ticks() >= awakeUntil)
                awakeUntil = 0;

            continue;
        }

        // Asleep until the audio thread wakes it, or until a spin time before the callback it
        // expects next, once for each expected callback: a callback that does not come (the
        // device stopped) leaves the worker asleep.
        const auto spin = owner.spinTicks.load (std::memory_order_relaxed);
        const auto expected = owner.nextCallback.load (std::memory_order_relaxed);
        auto timeoutNs = (std::int64_t) sleepTimeoutMs * 1000000;
        auto wakesEarly = false;

        if (expected != 0 && expected != expectedBefore && spin > 0)
        {
            const auto now = MonotonicClock::ticks();
            const auto untilWake = MonotonicClock::ticksToSeconds (expected - spin - now) * 1.0e9;

            if (untilWake < (double) timeoutNs)
            {
                expectedBefore = expected;

                if (untilWake <= 0.0)
                {
                    // Due within a spin time: it stays awake for it.
                    awakeUntil = expected + spin;
                    continue;
                }

                timeoutNs = (std::int64_t) untilWake;
                wakesEarly = true;
            }
        }

        // Counted as a sleeper before looking once more: either the audio thread sees the count
        // and moves the word on, or this thread sees the new sub-block and does not sleep.
        const auto wakeValue = owner.wakeWord.load();
        owner.sleepers.fetch_add (1, std::memory_order_seq_cst);

        if (generationOf (owner.handOut.load (std::memory_order_seq_cst)) == seen && ! threadShouldExit())
            owner.wakeWord.waitNanoseconds (wakeValue, timeoutNs);

        owner.sleepers.fetch_sub (1, std::memory_order_seq_cst);

        if (wakesEarly && generationOf (owner.handOut.load (std::memory_order_acquire)) == seen)
        {
            awakeUntil = juce::jmax (expected, MonotonicClock::ticks()) + spin;
            owner.earlyWakes.fetch_add (1, std::memory_order_relaxed);
        }
    }
}

//==============================================================================
StripWorkers::~StripWorkers()
{
    stopAll();
    job = nullptr;
}

void StripWorkers::stopAll()
{
    // All told at once: they come out side by side rather than one after another.
    for (auto& worker : workers)
        worker->signalThreadShouldExit();

    wakeWord.bumpAndWakeAll();

    while (! workers.empty())
        stopLast();

    // The next workers serve an audio thread that reads its scheduling afresh (a new thread
    // may have the id of one gone).
    audioThread.store (nullptr, std::memory_order_relaxed);
}

void StripWorkers::stopLast()
{
    if (workers.empty())
        return;

    auto& worker = *workers.back();
    worker.signalThreadShouldExit();
    wakeWord.bumpAndWakeAll();

    // A worker outside a job comes out as soon as it gets the processor, which real-time threads
    // of higher priority may keep from it for seconds: it is waited for. One still inside a job
    // long after no jobs should run is stuck in a plugin: its object stays with it.
    while (! worker.waitForThreadToExit (100))
    {
        if (worker.inJob.load())
        {
            (void) workers.back().release();
            break;
        }
    }

    workers.pop_back();
}

void StripWorkers::setSpinTime (double seconds) noexcept
{
    spinTicks.store (MonotonicClock::secondsToTicks (juce::jmax (0.0, seconds)), std::memory_order_relaxed);
}

int StripWorkers::takeJob (std::uint32_t generationToServe, int ownShare) noexcept
{
    // The shares were written before the word that published them: one read with this
    // generation shows them, or later ones whose generation no take below matches.
    const auto published = handOut.load (std::memory_order_acquire);

    if (generationOf (published) != generationToServe)
        return -1;

    // Share s holds jobs s, s + shares, s + 2 * shares and so on.
    const auto numShares = juce::jmax (1, sharesOf (published));
    const auto own = ownShare % numShares;
    auto index = -1;

    if (const auto place = takeFront (shares[(size_t) own].word, generationToServe); place >= 0)
        index = own + place * numShares;

    // Then the others' last jobs, which their own threads would reach last, the next share first.
    for (int step = 1; index < 0 && step < numShares; ++step)
    {
        const auto other = (own + step) % numShares;

        if (const auto place = takeBack (shares[(size_t) other].word, generationToServe); place >= 0)
            index = other + place * numShares;
    }

#if JUCE_DEBUG
    if (index >= 0 && index < (int) takenIn.size())
        jassert (takenIn[(size_t) index].exchange (generationToServe) != generationToServe); // taken twice
#endif

    return index;
}

void StripWorkers::help (std::uint32_t generationToServe, Worker* worker) noexcept
{
    activeHelpers.fetch_add (1, std::memory_order_relaxed);
    const auto ownShare = worker != nullptr ? worker->share : 0;

    for (auto index = takeJob (generationToServe, ownShare); index >= 0; index = takeJob (generationToServe, ownShare))
    {
        if (worker != nullptr)
            worker->inJob.store (true, std::memory_order_relaxed);

        job (index);

        if (worker != nullptr)
            worker->inJob.store (false, std::memory_order_relaxed);

#if JUCE_DEBUG
        if (index < (int) finishedIn.size())
            finishedIn[(size_t) index].store (generationToServe, std::memory_order_relaxed);
#endif

        // Release: the audio thread that sees 0 sees every strip this job wrote.
        remaining.fetch_sub (1, std::memory_order_acq_rel);
    }

    activeHelpers.fetch_sub (1, std::memory_order_relaxed);
}

std::uint32_t StripWorkers::beginSubBlock (int numJobs) noexcept
{
    jassert (numJobs >= 0 && numJobs <= mostJobs);
    jassert (remaining.load() == 0); // the previous sub-block is finished

    // For the workers to follow; reading the thread's own id is no system call. A new audio
    // thread is one of a device that has just started, whose workers were made for it and
    // sleep: it reads its own scheduling once (the C library usually knows it without asking
    // the system) and the workers take it on before their next job.
    const auto self = juce::Thread::getCurrentThreadId();

    if (audioThread.load (std::memory_order_relaxed) != self)
    {
        audioThread.store (self, std::memory_order_relaxed);
        const auto own = ThreadScheduling::ofThread (self);

        if (own.isKnown())
        {
            audioPriority.store (own.priority, std::memory_order_release);
            audioPolicy.store (own.policy, std::memory_order_release);
        }
    }

    ++generation;
    remaining.store (numJobs, std::memory_order_relaxed);

    // One share a thread, dealt in turn: the most expensive jobs, first in the order, start at
    // once on every thread, each thread's sum of costs is about the same, and with the same
    // order and workers each thread gets the same strips every sub-block.
    const auto numShares = juce::jlimit (1, mostShares, (int) workers.size() + 1);

    for (int s = 0; s < numShares; ++s)
        shares[(size_t) s].word.store (wordOf (generation, 0, s < numJobs ? (numJobs - s + numShares - 1) / numShares : 0), std::memory_order_relaxed);

    // The release publishes the sub-block's inputs, `remaining` and the shares with the jobs;
    // sequentially consistent so that a worker counted as a sleeper after this store sees the
    // new generation.
    handOut.store (wordOf (generation, numJobs, numShares), std::memory_order_seq_cst);

    if (sleepers.load (std::memory_order_seq_cst) > 0)
        wakeWord.bumpAndWakeAll();

    return generation;
}

void StripWorkers::waitForJobs() noexcept
{
    // Workers run at this thread's priority on other cores: a spin, never a blocking wait. A
    // job usually ends within the first pauses; after them the wait yields between reads, so
    // that a worker sharing this core (more workers than free cores, or one that has not yet
    // taken on this thread's priority) gets to finish.
    for (unsigned int spins = 0; remaining.load (std::memory_order_acquire) > 0; ++spins)
    {
        if (spins < spinsBeforeYield)
            pauseProcessor();
        else
            sched_yield();
    }

#if JUCE_DEBUG
    const auto word = handOut.load();

    for (int index = 0; index < juce::jmin (jobsOf (word), (int) finishedIn.size()); ++index)
        jassert (finishedIn[(size_t) index].load() == generationOf (word)); // a strip read before it finished
#endif
}

void StripWorkers::runJobs (int numJobs) noexcept
{
    if (numJobs <= 0)
        return;

    if (workers.empty() || numJobs == 1)
    {
        for (int i = 0; i < numJobs; ++i)
            job (i);

        return;
    }

    help (beginSubBlock (numJobs));
    waitForJobs();
}
