#pragma once

#include "platform/AudioWorkgroup.h"
#include "platform/FutexWord.h"
#include "platform/ThreadScheduling.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** The real-time threads that run the strip jobs of a sub-block beside the audio thread.

    The audio thread publishes a sub-block in one word, `handOut`: a generation that grows with
    every sub-block, the number of jobs and the number of shares they are dealt into (share s
    holds jobs s, s + shares, s + 2 * shares and so on). Each thread has a share of its own,
    the same jobs every sub-block while the order and the workers stay (share 0 is the audio
    thread's, share n worker n's), so that a strip's plugins and buffers usually stay in one
    core's cache. A thread takes the jobs of its own share from the front, then those left in
    the others' shares from the back. A share is one word too (its generation, next place and
    end), and a job is taken by a compare-and-swap that checks
    the generation the thread was told about, so each job runs exactly once and a worker that
    arrives late, after its sub-block, can never take a job of the next one. `remaining` counts
    the jobs not yet finished; once it reaches 0 every strip of the sub-block is written, and
    the audio thread does not wait for a worker that found no job.

    Between sub-blocks a worker stays awake for `spinTicks`, pausing the processor between
    reads of `handOut`, then sleeps on `wakeWord`, until shortly before the next callback the
    audio thread expects (`nextCallback`) when that is near. The audio thread makes a system call to wake
    sleepers, only when one sleeps, and yields while it waits for the last jobs of a sub-block
    once a short spin has not seen them end; it takes no lock. The loop lives in
    StripWorkers.cpp.
*/
class StripWorkers
{
public:
    /** One worker thread: takes jobs of each new sub-block, stays awake a moment, then sleeps. */
    class Worker final : public juce::Thread
    {
    public:
        /** Made to be added last to the owner's workers: its share is the one after theirs. */
        Worker (StripWorkers& ownerIn, const juce::String& name, const AudioWorkgroup& workgroupIn);

        /** Tells the thread to exit, wakes it and waits for it to stop, however long that takes:
            a thread starved of the processor by others of higher priority still comes out, and
            one killed instead would run on in freed memory. */
        ~Worker() override;

        void run() override;

        /** Takes on the scheduling the audio thread published (audioPolicy, audioPriority)
            when it differs from this worker's. Worker thread, holding no job: the audio thread
            never waits on it meanwhile. */
        void followAudioThread() noexcept;

        StripWorkers& owner;
        const int share; // the share of each sub-block's jobs this worker takes first
        AudioWorkgroup workgroup;
        ThreadScheduling scheduling; // what this worker runs at, when it changed it; worker thread only
        ThreadScheduling refused;    // the last scheduling the system refused it
        std::atomic<bool> inJob{ false };

        JUCE_DECLARE_NON_COPYABLE (Worker)
    };

    StripWorkers() = default;

    /** Stops the workers, last first. */
    ~StripWorkers();

    /** Destroys every worker, last first, waiting for each to stop. Not while jobs run. */
    void stopAll();

    /** Destroys the last worker once it has stopped. A worker held inside a job (a plugin that
        never returns, while the audio thread waits for it) is left behind, never freed or
        killed. Not while jobs run. */
    void stopLast();

    /** Runs jobs 0..numJobs-1 once each, spread over the workers and the calling thread (the
        audio thread), and returns when all of them are finished. */
    void runJobs (int numJobs) noexcept;

    /** Publishes a sub-block of numJobs jobs (at most mostJobs) and wakes the workers that
        sleep; returns its generation. Audio thread. */
    std::uint32_t beginSubBlock (int numJobs) noexcept;

    /** Takes and runs jobs of the given sub-block until it has none left: the worker's own
        share first (the audio thread's without a worker). */
    void help (std::uint32_t generation, Worker* worker = nullptr) noexcept;

    /** Takes a job of the given sub-block, the next of the given share while it has one, else
        the last left in another share: its index, or -1 when the sub-block has no job left or
        a later sub-block has begun. */
    int takeJob (std::uint32_t generation, int ownShare = 0) noexcept;

    /** Spins (pausing the processor) until every job of the current sub-block is finished. */
    void waitForJobs() noexcept;

    /** How long a worker stays awake after a sub-block; set while no jobs run. It is also how
        long before an expected callback a sleeping worker wakes by itself. */
    void setSpinTime (double seconds) noexcept;

    /** When the audio thread expects its next callback (MonotonicClock ticks), or 0 when it
        expects none with jobs. A sleeping worker wakes by itself a spin time before it and
        stays awake until a spin time after it, so that at short periods the callback usually
        finds the workers awake and neither wakes them nor waits for them to come. Audio
        thread: a relaxed store. */
    void expectCallbackAt (juce::int64 ticks) noexcept { nextCallback.store (ticks, std::memory_order_relaxed); }

    static constexpr int mostJobs = 0xffff;
    static constexpr int mostShares = 64; // workers beyond them start on the others' shares

    // `handOut`: generation << 32 | jobs << 16 | shares; a share: generation << 32 | next << 16 | end,
    // counted in places of the share.
    static std::uint32_t generationOf (std::uint64_t word) noexcept { return (std::uint32_t) (word >> 32); }
    static int jobsOf (std::uint64_t word) noexcept { return (int) ((word >> 16) & 0xffff); }
    static int sharesOf (std::uint64_t word) noexcept { return (int) (word & 0xffff); }
    static int nextOf (std::uint64_t word) noexcept { return (int) ((word >> 16) & 0xffff); }
    static int endOf (std::uint64_t word) noexcept { return (int) (word & 0xffff); }

    /** One thread's share of a sub-block's jobs, on a cache line of its own. */
    struct alignas (64) Share
    {
        std::atomic<std::uint64_t> word{ 0 };
    };

    std::function<void (int)> job;
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<std::uint64_t> handOut{ 0 };
    std::array<Share, mostShares> shares{};
    std::atomic<int> remaining{ 0 };
    std::atomic<int> activeHelpers{ 0 };
    std::atomic<int> sleepers{ 0 };
    FutexWord wakeWord;
    std::atomic<juce::int64> spinTicks{ 0 };
    std::atomic<juce::int64> nextCallback{ 0 };
    std::atomic<int> earlyWakes{ 0 }; // how often a worker woke by itself for an expected callback
    std::atomic<juce::Thread::ThreadID> audioThread{ nullptr };
    std::atomic<int> audioPolicy{ -1 }, audioPriority{ 0 }; // the audio thread's scheduling, which workers take on

private:
    std::uint32_t generation = 0; // the audio thread's own copy

#if JUCE_DEBUG
    // The generation in which each job was last taken and last finished, for the checks that no
    // job runs twice and that none is unfinished when the sub-block ends.
    std::array<std::atomic<std::uint32_t>, 256> takenIn{}, finishedIn{};
#endif

    JUCE_DECLARE_NON_COPYABLE (StripWorkers)
};
