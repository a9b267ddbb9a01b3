#include "core/RoutingEngine.h"
#include "tests/support/RealTimeCheck.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace RealTimeCheck
{
    void PrintTo (const Counts& counts, std::ostream* stream)
    {
        *stream << counts.allocations << " allocations, " << counts.frees << " frees, " << counts.locks << " locks";
    }
} // namespace RealTimeCheck

// What the audio thread and the strip workers must never do, counted by the program's own
// malloc, free, operator new and delete and mutex functions (tests/support/RealTimeCheck.cpp).

namespace
{
    using Counts = RealTimeCheck::Counts;

    /** Runs the action on a new thread that is flagged (or not) for the action's time, and
        returns what was counted meanwhile. */
    template <typename Action>
    Counts countOnThread (bool flagged, Action action)
    {
        RealTimeCheck::reset();

        std::thread thread ([&]
                            {
            if (! flagged)
            {
                action();
                return;
            }

            const RealTimeCheck::Scope scope;
            action(); });

        thread.join();
        return RealTimeCheck::counted();
    }

    // Through pointers the compiler cannot see through, so that no pair is optimised away.
    void* (*volatile callMalloc) (size_t) = &std::malloc;
    void* (*volatile callCalloc) (size_t, size_t) = &std::calloc;
    void* (*volatile callRealloc) (void*, size_t) = &std::realloc;
    void (*volatile callFree) (void*) = &std::free;
    void* (*volatile callAlignedAlloc) (size_t, size_t) = &std::aligned_alloc;
    void* (*volatile callMemalign) (size_t, size_t) = &memalign;
    int (*volatile callPosixMemalign) (void**, size_t, size_t) = &posix_memalign;
    int (*volatile callLock) (pthread_mutex_t*) = &pthread_mutex_lock;
    int (*volatile callTryLock) (pthread_mutex_t*) = &pthread_mutex_trylock;
    int (*volatile callUnlock) (pthread_mutex_t*) = &pthread_mutex_unlock;
} // namespace

TEST (AudioThreadAllocationTest, TheCheckCountsEveryHeapAndLockCallOfAFlaggedThreadOnly)
{
    struct Case
    {
        const char* what;
        std::function<void()> action;
        Counts expected;
    };

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::mutex standardMutex;
    std::condition_variable condition;
    juce::CriticalSection criticalSection;
    juce::WaitableEvent event;

    const std::vector<Case> cases{
        { "malloc and free", []
          { callFree (callMalloc (100)); },
          { 1, 1, 0 } },
        { "calloc and free", []
          { callFree (callCalloc (10, 10)); },
          { 1, 1, 0 } },
        { "realloc growing, then free", []
          { callFree (callRealloc (callMalloc (8), 4096)); },
          { 2, 1, 0 } },
        { "aligned_alloc and free", []
          { callFree (callAlignedAlloc (64, 256)); },
          { 1, 1, 0 } },
        { "memalign and free", []
          { callFree (callMemalign (64, 100)); },
          { 1, 1, 0 } },
        { "posix_memalign and free", []
          {
              void* memory = nullptr;
              callPosixMemalign (&memory, 64, 100);
              callFree (memory);
          },
          { 1, 1, 0 } },
        { "free of a null pointer", []
          { callFree (nullptr); },
          { 0, 0, 0 } },
        { "new and delete", []
          {
              auto* volatile value = new int (3);
              delete value;
          },
          { 1, 1, 0 } },
        { "JUCE's heap block, growing", []
          {
              juce::HeapBlock<float> block (16);
              block.realloc (100000);
          },
          { 2, 1, 0 } },
        { "a pthread mutex, locked and tried", [&]
          {
              callLock (&mutex);
              callUnlock (&mutex);
              callTryLock (&mutex);
              callUnlock (&mutex);
          },
          { 0, 0, 2 } },
        { "std::mutex", [&]
          { const std::lock_guard<std::mutex> lock (standardMutex); },
          { 0, 0, 1 } },
        { "std::condition_variable notified", [&]
          { condition.notify_one(); condition.notify_all(); },
          { 0, 0, 2 } },
        { "a JUCE critical section", [&]
          { const juce::ScopedLock lock (criticalSection); },
          { 0, 0, 1 } },
        // A lock of its mutex and a broadcast of its condition.
        { "a JUCE waitable event signalled", [&]
          { event.signal(); },
          { 0, 0, 2 } },
        { "atomics only", []
          {
              std::atomic<int> value{ 0 };
              value.fetch_add (1);
          },
          { 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (countOnThread (true, c.action), c.expected) << c.what;
        EXPECT_EQ (countOnThread (false, c.action), Counts{}) << c.what << ", unflagged";
    }
}

TEST (AudioThreadAllocationTest, AcceptedMutexesPassUncountedAndEveryOtherLockStillCounts)
{
    pthread_mutex_t accepted = PTHREAD_MUTEX_INITIALIZER, other = PTHREAD_MUTEX_INITIALIZER;
    const auto lockBoth = [&]
    {
        callLock (&accepted);
        callUnlock (&accepted);
        callLock (&other);
        callUnlock (&other);
    };

    RealTimeCheck::acceptLocksTakenBy ([&]
                                       {
        callLock (&accepted);
        callUnlock (&accepted); });

    EXPECT_EQ (countOnThread (true, lockBoth), (Counts{ 0, 0, 1 }));
    RealTimeCheck::clearAcceptedLocks();
    EXPECT_EQ (countOnThread (true, lockBoth), (Counts{ 0, 0, 2 }));
}

TEST (AudioThreadAllocationTest, TheCheckCountsAFlaggedWorkerThreadWhileAScopeExists)
{
    std::atomic<int> step{ 0 };

    // The worker allocates and locks once before the scope, once inside it, once after it.
    std::thread worker ([&]
                        {
        std::mutex mutex;

        for (int round = 1; round <= 3; ++round)
        {
            while (step.load() != round)
                std::this_thread::yield();

            callFree (callMalloc (64));
            const std::lock_guard<std::mutex> lock (mutex);
            step = round + 10;
        } });

    const auto runRound = [&] (int round)
    {
        step = round;

        while (step.load() != round + 10)
            std::this_thread::yield();
    };

    RealTimeCheck::reset();
    RealTimeCheck::flagThread (worker.native_handle());
    runRound (1);

    {
        const RealTimeCheck::Scope scope;
        runRound (2);
    }

    runRound (3);
    worker.join();
    RealTimeCheck::clearFlaggedThreads();

    EXPECT_EQ (RealTimeCheck::counted(), (Counts{ 1, 1, 1 }));
}

TEST (AudioThreadAllocationTest, CallbackAndWorkersAllocateFreeAndLockNothingAfterWarmUp)
{
    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);

    // Everything the audio path does: width changes both ways, a sidechain from a tap and from
    // a device input, a hand-over to the strip below, a compensation delay, trims and a fade.
    auto graph = TestGraph::make (48000.0, 256);
    auto head = TestGraph::deviceRoute (0, 0, false, 0, false);
    head.writesOutput = false;
    head.feedsNext = true;
    auto below = TestGraph::deviceRoute (1, 0, false, 1, true);
    below.inputFromAbove = true;

    auto& headStrip = TestGraph::addStrip (*graph, head);
    auto& belowStrip = TestGraph::addStrip (*graph, below);
    auto& stereo = TestGraph::addStrip (*graph, TestGraph::deviceRoute (2, 0, true, 0, false));
    headStrip.below = &belowStrip;
    belowStrip.above = &headStrip;

    auto* source = TestGraph::addPlugin (*graph, headStrip, TestPlugins::Plugin::gain);
    auto* mono = TestGraph::addPlugin (*graph, belowStrip, TestPlugins::Plugin::monoOnly);
    auto* tapConsumer = TestGraph::addPlugin (*graph, stereo, TestPlugins::Plugin::sidechain);
    auto* inputConsumer = TestGraph::addPlugin (*graph, stereo, TestPlugins::Plugin::sidechain);
    auto* latency = TestGraph::addPlugin (*graph, stereo, TestPlugins::Plugin::latency);
    ASSERT_TRUE (source && mono && tapConsumer && inputConsumer && latency);
    ASSERT_TRUE (tapConsumer->instance->getBus (true, 1)->enable());
    ASSERT_TRUE (inputConsumer->instance->getBus (true, 1)->enable());
    tapConsumer->sidechainInput = -2;
    inputConsumer->sidechainInput = 1;

    TestGraph::prepare (*graph, { { tapConsumer->uid, source->uid } });
    engine.installGraph (std::move (graph));
    engine.graph->strips[2]->delay = 480;
    engine.audioDeviceAboutToStart (nullptr);

    // JUCE's VST3 host locks each instance's own MIDI event lists inside every process call; no
    // other thread uses them while the instance plays, so these locks never wait. Their mutexes,
    // found by calling each instance once here, are the only ones the check lets by.
    juce::AudioBuffer<float> scratch (8, 256);
    juce::MidiBuffer midi;
    RealTimeCheck::clearAcceptedLocks();
    RealTimeCheck::acceptLocksTakenBy ([&]
                                       {
        for (auto& strip : engine.graph->strips)
            for (auto& plugin : strip->plugins)
            {
                const auto channels = juce::jmax (plugin.instance->getTotalNumInputChannels(), plugin.instance->getTotalNumOutputChannels());
                juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), channels, 256);
                plugin.instance->processBlock (view, midi);
            } });

    // As many workers as the machine gives a three-strip graph (none on a single core).
    engine.startWorkers ({}, 48000.0, 600);
    RealTimeCheck::clearFlaggedThreads();

    for (auto& worker : engine.workers.workers)
    {
        // The thread id is set as the thread starts.
        while (worker->getThreadId() == nullptr)
            juce::Thread::yield();

        RealTimeCheck::flagThread ((pthread_t) (juce::pointer_sized_uint) worker->getThreadId());
    }

    juce::AudioBuffer<float> input (2, 600), output (2, 600);
    juce::Random random (7);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 600; ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);

    const auto callback = [&]
    {
        engine.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2, 600, {});
    };

    Counts counted, probe;

    std::thread audioThread ([&]
                             {
        for (int i = 0; i < 64; ++i)
            callback();

        RealTimeCheck::reset();

        {
            const RealTimeCheck::Scope scope;

            for (int i = 0; i < 400; ++i)
            {
                engine.graph->strips[i % 3]->inputGain.store (i % 2 == 0 ? 0.5f : 1.0f);

                if (i == 200)
                    engine.fadeState = RoutingEngine::FadeState::fadingOut;

                callback();
            }

            counted = RealTimeCheck::counted();

            // The check itself sees this thread.
            callFree (callMalloc (16));
            const auto after = RealTimeCheck::counted();
            probe = { after.allocations - counted.allocations, after.frees - counted.frees, after.locks - counted.locks };
        } });

    audioThread.join();
    RealTimeCheck::clearFlaggedThreads();
    RealTimeCheck::clearAcceptedLocks();
    EXPECT_EQ (probe, (Counts{ 1, 1, 0 }));

    // Workers woken without a lock: no mutex on the audio thread or on a worker.
    EXPECT_EQ (counted, Counts{});
    EXPECT_EQ (engine.fadeState.load(), RoutingEngine::FadeState::silent);
}
