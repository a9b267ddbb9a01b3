#include "core/RoutingEngine.h"
#include "platform/MonotonicClock.h"
#include "platform/ProcessorCores.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

#include <optional>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <thread>

using TestPlugins::Plugin;

namespace
{
    /** The system names of this process's threads, from /proc. */
    juce::StringArray osThreadNames()
    {
        juce::StringArray names;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            names.add (task.getChildFile ("comm").loadFileAsString().trim());

        return names;
    }

    int workerThreadsAlive()
    {
        int count = 0;

        for (const auto& name : osThreadNames())
            if (name.startsWith ("strip worker"))
                ++count;

        return count;
    }

    void setParameter (RunningPlugin& plugin, const char* name, float normalised)
    {
        auto* parameter = TestPlugins::findParameter (*plugin.instance, name);
        ASSERT_NE (parameter, nullptr);
        parameter->setValue (normalised);
    }

    /** Strips reading input i and writing output i, mono, each with the given chain. */
    std::unique_ptr<RunningGraph> makeStrips (int numStrips, std::initializer_list<Plugin> chain, int blockSize = 128)
    {
        auto graph = TestGraph::make (48000.0, blockSize);

        for (int s = 0; s < numStrips; ++s)
        {
            auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (s, s, false, s, false));

            for (auto kind : chain)
                if (TestGraph::addPlugin (*graph, strip, kind) == nullptr)
                    return nullptr;
        }

        TestGraph::prepare (*graph);
        return graph;
    }

    /** Polls the condition until it holds or five seconds have passed. */
    template <typename Condition>
    bool waitUntil (Condition&& condition, double seconds = 5.0)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            std::this_thread::yield();
        }

        return true;
    }

    std::vector<juce::uint64> workerThreadIds (const RoutingEngine& engine)
    {
        std::vector<juce::uint64> ids;

        for (const auto& worker : engine.workers.workers)
            ids.push_back ((juce::uint64) (juce::pointer_sized_int) worker->getThreadId());

        return ids;
    }
    /** The first core this process may run on, as a set of that core alone; nothing when the
        system does not say. */
    std::optional<cpu_set_t> firstAllowedCore()
    {
        cpu_set_t allowed;
        CPU_ZERO (&allowed);

        if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
            return std::nullopt;

        int core = 0;

        while (core < CPU_SETSIZE && ! CPU_ISSET (core, &allowed))
            ++core;

        if (core == CPU_SETSIZE)
            return std::nullopt;

        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (core, &one);
        return one;
    }
} // namespace

TEST (StripWorkersTest, WorkerCountFollowsCoresWorkgroupLimitAndStrips)
{
    struct Case
    {
        int cores, parallel, limit, strips, expected;
    };

    const Case cases[]{
        { 12, 0, -1, 48, 9 }, // automatic 11 reaches 10: the default most
        { 10, 0, -1, 48, 9 }, // automatic 9 stays
        { 9, 0, -1, 48, 8 },
        { 8, 0, 3, 48, 3 },
        { 8, 0, 20, 48, 7 }, // never more than automatic
        { 8, 0, 0, 48, 0 },
        { 16, 0, -1, 6, 5 }, // at most strips - 1
        { 16, 0, 20, 6, 5 },
        { 2, 0, -1, 48, 1 }, // a 2-core machine
        { 1, 0, -1, 48, 0 },
        { 0, 0, -1, 48, 0 }, // unknown cores count as one
        { 4, 8, -1, 48, 7 }, // a workgroup allowing more threads than cores
        { 8, 0, -1, 1, 0 },
        { 8, 0, -1, 0, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (RoutingEngine::workerCountFor (c.cores, c.parallel, c.limit, c.strips), c.expected)
            << c.cores << " cores, workgroup " << c.parallel << ", limit " << c.limit << ", " << c.strips << " strips";
}

TEST (StripWorkersTest, StartedWorkersMatchTheMachineAndAreNamedAndGoneWithTheGraph)
{
    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    engine.installGraph (makeStrips (24, {}));

    const auto cores = ProcessorCores::physical();
    ASSERT_GE (cores, 1);
    ASSERT_LE (cores, (int) std::thread::hardware_concurrency());
    const auto automatic = cores - 1;

    for (const auto limit : { -1, 0, 3, 20 })
    {
        engine.workerLimit = limit;
        engine.startWorkers ({}, 48000.0, 128);

        const auto expected = limit < 0 ? (automatic < 10 ? automatic : RoutingEngine::defaultMostWorkers) : juce::jmin (limit, automatic);
        ASSERT_EQ ((int) engine.workers.workers.size(), expected) << "limit " << limit << " on " << cores << " cores";

        for (int n = 1; n <= expected; ++n)
        {
            const auto& worker = *engine.workers.workers[(size_t) n - 1];
            EXPECT_TRUE (worker.isThreadRunning());
            EXPECT_EQ (worker.getThreadName(), "QUENORA strip worker " + juce::String (n));
        }

        // Linux keeps 15 bytes of a name: the number survives, the product name goes.
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        while (workerThreadsAlive() != expected && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);

        const auto names = osThreadNames();

        for (int n = 1; n <= expected; ++n)
            EXPECT_TRUE (names.contains ("strip worker " + juce::String (n))) << names.joinIntoString (", ");

        EXPECT_EQ (workerThreadsAlive(), expected);
    }

    // One strip (or none) needs no helper.
    engine.workerLimit = -1;
    engine.startWorkers ({}, 48000.0, 128);
    const auto running = engine.workers.workers.size();
    auto single = makeStrips (1, {});
    engine.parkRequest = true;
    engine.parked = true;
    auto previous = engine.swapParked (std::move (single));
    engine.startWorkers ({}, 48000.0, 128);
    EXPECT_TRUE (engine.workers.workers.empty());
    engine.swapParked (std::move (previous));
    engine.startWorkers ({}, 48000.0, 128);
    ASSERT_EQ (engine.workers.workers.size(), running);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto taken = engine.takeGraph();
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_NE (taken, nullptr);
    EXPECT_TRUE (engine.workers.workers.empty());
    EXPECT_LT (tookMs, 2000.0);

    // A finished thread leaves the system's list a moment after its juce::Thread has stopped.
    while (workerThreadsAlive() > 0 && juce::Time::getMillisecondCounterHiRes() - start < 2000.0)
        juce::Thread::sleep (1);

    EXPECT_EQ (workerThreadsAlive(), 0) << osThreadNames().joinIntoString (", ");
}

TEST (StripWorkersTest, EveryStripRunsOncePerSubBlockSpreadOverWorkersAndTheAudioThread)
{
    constexpr int numStrips = 6, callbacks = 1500, blockSize = 128, deviceBlock = 256;

    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    auto graph = makeStrips (numStrips, { Plugin::recorder, Plugin::burner }, blockSize);
    ASSERT_NE (graph, nullptr);

    for (auto& strip : graph->strips)
        setParameter (strip->plugins[1], "Duty", 0.03f); // about 80 us a sub-block

    engine.installGraph (std::move (graph));
    engine.startWorkers ({}, 48000.0, deviceBlock);

    const auto workerCount = (int) engine.workers.workers.size();
    ASSERT_EQ (workerCount, RoutingEngine::workerCountFor (ProcessorCores::physical(), 0, -1, numStrips));
    const auto idsBefore = workerThreadIds (engine);

    juce::AudioBuffer<float> input (numStrips, deviceBlock), output (numStrips, deviceBlock);
    input.clear();
    juce::uint64 audioThread = 0;

    std::thread audio ([&]
                       {
        audioThread = TestPlugins::RecorderReport::currentThread();

        for (int i = 0; i < callbacks; ++i)
            engine.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), numStrips, output.getArrayOfWritePointers(), numStrips, deviceBlock, {}); });
    audio.join();

    EXPECT_EQ (workerThreadIds (engine), idsBefore) << "the same threads throughout";

    std::set<juce::uint64> allowed (idsBefore.begin(), idsBefore.end());
    allowed.insert (audioThread);
    std::set<juce::uint64> seen;

    for (auto& strip : engine.graph->strips)
    {
        const auto report = TestPlugins::RecorderReport::read (*strip->plugins[0].instance);
        ASSERT_TRUE (report.has_value());
        EXPECT_EQ (report->blocks, (juce::int64) callbacks * (deviceBlock / blockSize)) << "once per sub-block";
        EXPECT_EQ (report->overlaps, 0);
        EXPECT_EQ (report->minBlock, blockSize);
        EXPECT_EQ (report->maxBlock, blockSize);

        for (const auto& block : report->recent)
        {
            EXPECT_EQ (allowed.count (block.thread), 1u) << "a job ran on a thread that is neither a worker nor the audio thread";
            seen.insert (block.thread);
        }
    }

    // Whether the audio thread finds a job left after waking the workers depends on the
    // scheduler; that the jobs are spread over more than one thread does not.
    if (workerCount > 0)
        EXPECT_GE (seen.size(), 2u) << "the jobs are spread over the threads";
    else
        EXPECT_EQ (seen, (std::set<juce::uint64>{ audioThread }));

    EXPECT_EQ (engine.workers.remaining.load(), 0);

    // A worker that found no job may still be on its way out of the job loop: the audio thread
    // no longer waits for it, but it must leave.
    EXPECT_TRUE (waitUntil ([&]
                            { return engine.workers.activeHelpers.load() == 0; }));
}

TEST (StripWorkersTest, OutputStageNeverReadsAStripStillRunning)
{
    // Every strip spins for a random share of each block before its gain, so jobs finish in
    // every order; each output must still be exactly its input times its gain, every block.
    constexpr int numStrips = 8, callbacks = 600, blockSize = 64, deviceBlock = 128;

    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    auto graph = makeStrips (numStrips, { Plugin::burner, Plugin::gain }, blockSize);
    ASSERT_NE (graph, nullptr);

    for (int s = 0; s < numStrips; ++s)
        setParameter (graph->strips[(size_t) s]->plugins[1], "Strength", (float) (s + 1) / 16.0f); // 0.125 .. 1.0

    engine.installGraph (std::move (graph));
    engine.fadeState = RoutingEngine::FadeState::steady;
    engine.fadeGain = 1.0f;
    engine.startWorkers ({}, 48000.0, deviceBlock);

    std::vector<juce::AudioProcessorParameter*> duties;

    for (auto& strip : engine.graph->strips)
        duties.push_back (TestPlugins::findParameter (*strip->plugins[0].instance, "Duty"));

    juce::AudioBuffer<float> input (numStrips, deviceBlock), output (numStrips, deviceBlock);
    int mismatches = 0, firstBad = -1;

    std::thread audio ([&]
                       {
        juce::Random random (4242);

        for (int i = 0; i < callbacks; ++i)
        {
            for (int c = 0; c < numStrips; ++c)
                for (int k = 0; k < deviceBlock; ++k)
                    input.setSample (c, k, random.nextFloat() - 0.5f);

            for (auto* duty : duties)
                duty->setValue (random.nextFloat() * 0.12f);

            engine.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), numStrips, output.getArrayOfWritePointers(), numStrips, deviceBlock, {});

            // A parameter change reaches the plugin with its next block, so the gains are only
            // certain once the first blocks have run.
            if (i < 4)
                continue;

            for (int c = 0; c < numStrips; ++c)
            {
                const auto gain = (float) (c + 1) / 8.0f;

                for (int k = 0; k < deviceBlock; ++k)
                {
                    if (output.getSample (c, k) != input.getSample (c, k) * gain)
                    {
                        ++mismatches;

                        if (firstBad < 0)
                            firstBad = i;
                    }
                }
            }
        } });
    audio.join();

    EXPECT_EQ (mismatches, 0) << "first in callback " << firstBad;
}

namespace
{
    /** Starts `count` workers on the pool the way the engine does: real-time where allowed. */
    void addWorkers (StripWorkers& pool, int count)
    {
        juce::Thread::RealtimeOptions options;
        options.priority = 10;

        for (int n = 1; n <= count; ++n)
        {
            pool.workers.push_back (std::make_unique<StripWorkers::Worker> (pool, "strip worker " + juce::String (n), AudioWorkgroup()));

            if (! pool.workers.back()->startRealtimeThread (options))
                pool.workers.back()->startThread (juce::Thread::Priority::highest);
        }
    }

    /** Adds one worker to the pool and waits until it sleeps; its thread, or nothing when it
        did not come up. */
    std::optional<pthread_t> startOneSleepingWorker (StripWorkers& pool)
    {
        addWorkers (pool, 1);
        auto& worker = *pool.workers.front();

        if (! waitUntil ([&]
                         { return pool.sleepers.load() == 1 && worker.getThreadId() != nullptr; }))
            return std::nullopt;

        return (pthread_t) worker.getThreadId();
    }

    /** Busy-waits on the clock; a job's work or a gap between sub-blocks. */
    void spinFor (double microseconds)
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + microseconds / 1000.0;

        while (juce::Time::getMillisecondCounterHiRes() < until)
        {
        }
    }

    /** Runs the function on a thread of the given scheduling, as a device's audio thread would
        be; false when the system does not allow that scheduling. */
    template <typename Function>
    bool runAsAudioThread (ThreadScheduling scheduling, Function&& function)
    {
        bool applied = false;
        std::thread audio ([&]
                           {
            applied = scheduling.applyToCurrentThread();

            if (applied)
                function(); });
        audio.join();
        return applied;
    }
} // namespace

TEST (StripWorkersTest, LateWorkerNeverTakesAJobOfTheNextSubBlock)
{
    // A worker reads a sub-block's generation and is held up until that sub-block is over and
    // the next has begun, with as many jobs or more, or fewer. It must take nothing: the next
    // sub-block's jobs, and its inputs, are not the ones it was told about.
    struct Case
    {
        int firstJobs, secondJobs;
    };

    for (const auto& c : { Case{ 3, 3 }, Case{ 2, 5 }, Case{ 5, 2 }, Case{ 1, 4 } })
    {
        SCOPED_TRACE (testing::Message() << c.firstJobs << " then " << c.secondJobs << " jobs");

        StripWorkers pool;
        std::vector<int> ran;
        ran.reserve (16);
        pool.job = [&] (int index)
        { ran.push_back (index); };

        const auto first = pool.beginSubBlock (c.firstJobs);
        const auto late = first; // what the held-up worker saw

        pool.help (first); // the audio thread takes them all
        pool.waitForJobs();
        ASSERT_EQ ((int) ran.size(), c.firstJobs);

        const auto second = pool.beginSubBlock (c.secondJobs);
        EXPECT_NE (second, first);

        pool.help (late);
        EXPECT_EQ (pool.takeJob (late), -1);
        EXPECT_EQ ((int) ran.size(), c.firstJobs) << "the late worker ran a job";
        EXPECT_EQ (pool.remaining.load(), c.secondJobs);

        // The next sub-block is untouched: its jobs are handed out from the first, once each.
        pool.help (second);
        pool.waitForJobs();
        ASSERT_EQ ((int) ran.size(), c.firstJobs + c.secondJobs);

        for (int i = 0; i < c.secondJobs; ++i)
            EXPECT_EQ (ran[(size_t) (c.firstJobs + i)], i);

        EXPECT_EQ (pool.takeJob (second), -1);
    }
}

TEST (StripWorkersTest, EachThreadTakesItsOwnShareFirstThenTheOthersLastJobs)
{
    // Three workers that never start: the test thread takes jobs as each thread in turn, so
    // the order is exact. Share 0 is the audio thread's, share n worker n's; the jobs are dealt
    // to them in turn, the same way every sub-block.
    struct Take
    {
        int share, expected;
    };

    struct Case
    {
        const char* what;
        int jobs;
        std::vector<Take> takes;
    };

    const std::vector<Case> cases{
        { "a thread takes its own share from the front, then the next shares' from the back",
          10,
          { { 2, 2 }, { 2, 6 }, { 2, 7 }, { 2, 3 }, { 2, 8 }, { 2, 4 }, { 2, 0 }, { 2, 9 }, { 2, 5 }, { 2, 1 }, { 2, -1 }, { 0, -1 } } },
        { "the first jobs, the most expensive, are each thread's first",
          10,
          { { 3, 3 }, { 0, 0 }, { 1, 1 }, { 2, 2 }, { 0, 4 }, { 0, 8 }, { 0, 9 }, { 1, 5 }, { 1, 6 }, { 3, 7 }, { 3, -1 } } },
        { "fewer jobs than threads: empty shares take from the others",
          2,
          { { 0, 0 }, { 2, 1 }, { 3, -1 } } },
        { "a worker beyond the shares starts on one of them",
          4,
          { { 5, 1 }, { 4, 0 }, { 5, 2 }, { 1, 3 }, { 0, -1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        StripWorkers pool;
        pool.job = [] (int) {};

        for (int n = 1; n <= 3; ++n)
        {
            pool.workers.push_back (std::make_unique<StripWorkers::Worker> (pool, "strip worker " + juce::String (n), AudioWorkgroup()));
            EXPECT_EQ (pool.workers.back()->share, n);
        }

        // Twice: the second sub-block is split as the first, and the first's generation takes
        // nothing of it.
        std::uint32_t previous = 0;

        for (int round = 0; round < 2; ++round)
        {
            const auto generation = pool.beginSubBlock (c.jobs);

            for (size_t t = 0; t < c.takes.size(); ++t)
            {
                if (round == 1)
                {
                    EXPECT_EQ (pool.takeJob (previous, c.takes[t].share), -1);
                }

                EXPECT_EQ (pool.takeJob (generation, c.takes[t].share), c.takes[t].expected) << "take " << t << " by share " << c.takes[t].share;
            }

            pool.remaining = 0; // the test ran no job
            previous = generation;
        }
    }
}

TEST (StripWorkersTest, EveryJobRunsOncePerSubBlockWhetherWorkersSpinOrSleep)
{
    // Sub-blocks of a random number of jobs of random lengths, with random gaps between them:
    // none, shorter than the time the workers stay awake, or longer so that they fall asleep
    // and must be woken. When the hand-out returns, every job of the sub-block has run exactly
    // once, within that sub-block, and no other has.
    constexpr int numWorkers = 3, subBlocks = 3000, mostJobs = 12;
    constexpr double spinMicroseconds = 200.0;

    StripWorkers pool;
    std::array<std::atomic<int>, mostJobs> runs{};
    std::array<std::atomic<juce::uint64>, mostJobs> ranOn{};
    std::array<double, mostJobs> work{};
    std::atomic<int> wrongSubBlock{ 0 };
    std::atomic<bool> inSubBlock{ false };

    pool.job = [&] (int index)
    {
        if (! inSubBlock.load())
            ++wrongSubBlock;

        runs[(size_t) index].fetch_add (1);
        ranOn[(size_t) index] = TestPlugins::RecorderReport::currentThread();
        spinFor (work[(size_t) index]);
    };

    pool.setSpinTime (spinMicroseconds * 1.0e-6);
    addWorkers (pool, numWorkers);

    juce::Random random (1113);
    int failures = 0, sleptBefore = 0;
    std::set<juce::uint64> threads;
    const auto audioThread = TestPlugins::RecorderReport::currentThread();

    for (int s = 0; s < subBlocks && failures < 10; ++s)
    {
        const auto numJobs = 1 + random.nextInt (mostJobs);

        for (int i = 0; i < mostJobs; ++i)
            work[(size_t) i] = random.nextInt (4) == 0 ? random.nextDouble() * 60.0 : 0.0;

        sleptBefore += pool.sleepers.load() > 0 ? 1 : 0;
        inSubBlock = true;
        pool.runJobs (numJobs);
        inSubBlock = false;

        for (int i = 0; i < mostJobs; ++i)
        {
            const auto expected = i < numJobs ? 1 : 0;

            if (runs[(size_t) i].exchange (0) != expected)
                ADD_FAILURE() << "sub-block " << s << ": job " << i << " of " << numJobs << " ran " << runs[(size_t) i].load() << " times", ++failures;
            else if (expected == 1)
                threads.insert (ranOn[(size_t) i].load());
        }

        switch (random.nextInt (3))
        {
            case 0:
                break;
            case 1:
                spinFor (random.nextDouble() * spinMicroseconds * 0.5);
                break;
            default:
                spinFor (spinMicroseconds * 2.0 + random.nextDouble() * 500.0);
                break;
        }
    }

    EXPECT_EQ (failures, 0);
    EXPECT_EQ (wrongSubBlock.load(), 0) << "a job ran outside its sub-block";
    EXPECT_GT (sleptBefore, 0) << "the workers never slept between sub-blocks";
    EXPECT_GT (threads.size(), 1u) << "only the audio thread ran jobs";
    EXPECT_TRUE (threads.count (audioThread) == 1) << "the audio thread takes part";
}

TEST (StripWorkersTest, AudioThreadWakesOnlySleepingWorkersAndWorkersStopInTime)
{
    StripWorkers pool;
    std::atomic<bool> secondStarted{ false };
    std::atomic<bool> firstSawSecond{ false };
    std::atomic<juce::uint64> secondThread{ 0 };

    pool.job = [&] (int index)
    {
        if (index == 1)
        {
            secondThread = TestPlugins::RecorderReport::currentThread();
            secondStarted = true;
        }
        else
        {
            // Only another thread can start job 1 while this one waits.
            firstSawSecond = waitUntil ([&]
                                        { return secondStarted.load(); });
        }
    };

    // Awake for a minute after each sub-block: between sub-blocks nobody sleeps.
    pool.setSpinTime (60.0);
    addWorkers (pool, 2);

    // Freshly started workers have nothing to wait for and sleep at once.
    ASSERT_TRUE (waitUntil ([&]
                            { return pool.sleepers.load() == 2; }));
    const auto wakesBefore = pool.wakeWord.load();

    pool.runJobs (2);
    EXPECT_TRUE (firstSawSecond.load()) << "no worker woke for the sub-block";
    EXPECT_NE (pool.wakeWord.load(), wakesBefore) << "sleeping workers were not woken";

    // Both workers are awake now; more sub-blocks make no wake at all.
    ASSERT_TRUE (waitUntil ([&]
                            { return pool.sleepers.load() == 0; }));
    const auto wakesAwake = pool.wakeWord.load();

    for (int s = 0; s < 200; ++s)
    {
        secondStarted = false;
        pool.runJobs (2);
        ASSERT_TRUE (firstSawSecond.load()) << "sub-block " << s;
    }

    EXPECT_EQ (pool.wakeWord.load(), wakesAwake) << "the audio thread woke workers that were awake";
    EXPECT_EQ (pool.sleepers.load(), 0);

    // Spinning workers stop at once; sleeping ones as well (their wait is woken, and ends
    // after 100 ms at most anyway).
    for (const auto spinSeconds : { 60.0, 0.0 })
    {
        pool.setSpinTime (spinSeconds);
        pool.runJobs (2);

        if (spinSeconds == 0.0)
        {
            ASSERT_TRUE (waitUntil ([&]
                                    { return pool.sleepers.load() == 2; }));
        }

        const auto start = juce::Time::getMillisecondCounterHiRes();
        pool.stopAll();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0) << "spin " << spinSeconds;
        addWorkers (pool, 2);
    }
}

TEST (StripWorkersTest, SleepingWorkersWakeByThemselvesForTheExpectedCallback)
{
    StripWorkers pool;
    std::atomic<int> jobsRun{ 0 };
    pool.job = [&] (int)
    { jobsRun.fetch_add (1); };

    // Half a second awake after a sub-block, and as long before and after an expected callback.
    pool.setSpinTime (0.5);
    addWorkers (pool, 2);

    ASSERT_TRUE (waitUntil ([&]
                            { return pool.sleepers.load() == 2; }));

    const auto spin = pool.spinTicks.load();
    const auto expected = MonotonicClock::ticks() + MonotonicClock::secondsToTicks (2.0);
    pool.expectCallbackAt (expected);

    // Both wake by themselves, not before a spin time ahead of the callback.
    ASSERT_TRUE (waitUntil ([&]
                            { return pool.earlyWakes.load() == 2; },
                            10.0));
    EXPECT_GE (MonotonicClock::ticks(), expected - spin);
    EXPECT_EQ (pool.sleepers.load(), 0);

    // The callback finds them awake: the audio thread has no one to wake.
    const auto wakesBefore = pool.wakeWord.load();
    pool.runJobs (2);
    EXPECT_EQ (jobsRun.load(), 2);
    EXPECT_EQ (pool.wakeWord.load(), wakesBefore) << "the audio thread had to wake a worker";

    // Without another expected callback they sleep again, and stay asleep.
    ASSERT_TRUE (waitUntil ([&]
                            { return pool.sleepers.load() == 2; },
                            10.0));
    EXPECT_EQ (pool.earlyWakes.load(), 2);

    // A callback expected within a spin time keeps a worker about to sleep awake for it.
    pool.runJobs (2);
    pool.expectCallbackAt (MonotonicClock::ticks() + spin / 4);
    ASSERT_TRUE (waitUntil ([&]
                            { return pool.sleepers.load() == 2; },
                            10.0));
    EXPECT_EQ (pool.earlyWakes.load(), 2) << "a worker slept and woke for a callback it could wait for awake";
}

TEST (StripWorkersTest, WorkersTakeOnTheAudioThreadsPriority)
{
    // Each device start makes new workers, started as the engine starts them (the highest
    // real-time priority where allowed); with their first job they move to the priority of the
    // thread that handed it out, and workers made for the next start begin at that one.
    constexpr int numWorkers = 3;

    StripWorkers pool;
    std::atomic<int> started{ 0 };
    std::atomic<bool> allMet{ true };
    pool.job = [&] (int)
    {
        // Every job waits for all the others, so every worker runs one. It sleeps while it waits:
        // a spin would keep workers still on their way from the processor when there are fewer
        // cores than threads.
        started.fetch_add (1);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

        while (started.load() < numWorkers + 1)
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                allMet = false;
                return;
            }

            juce::Thread::sleep (1);
        }
    };

    // The ordinary audio thread comes last: its workers then start at a real-time priority and
    // take their jobs even while real-time threads of other tests keep this machine's cores busy
    // (ordinary workers could wait behind those for seconds).
    const ThreadScheduling audioSchedulings[]{ { SCHED_FIFO, 23 }, { SCHED_RR, 31 }, { SCHED_OTHER, 0 } };
    ThreadScheduling previous;

    for (const auto& audio : audioSchedulings)
    {
        SCOPED_TRACE (testing::Message() << "policy " << audio.policy << ", priority " << audio.priority);
        pool.stopAll();
        addWorkers (pool, numWorkers);

        if (previous.isKnown())
        {
            for (const auto& worker : pool.workers)
                EXPECT_TRUE (waitUntil ([&]
                                        { return worker->getThreadId() != nullptr && ThreadScheduling::ofThread (worker->getThreadId()) == previous; }))
                    << "a new worker does not start at the priority learned before";
        }

        // Every worker in its loop before the sub-block is handed out: one that starts only after
        // it rightly leaves that sub-block's jobs to the others.
        ASSERT_TRUE (waitUntil ([&]
                                { return pool.sleepers.load() == numWorkers; }))
            << "the workers did not come up";

        started = 0;

        if (! runAsAudioThread (audio, [&]
                                { pool.runJobs (numWorkers + 1); }))
            GTEST_SKIP() << "this system does not allow real-time threads";

        EXPECT_TRUE (allMet.load()) << "a worker did not take a job";

        for (const auto& worker : pool.workers)
            EXPECT_TRUE (ThreadScheduling::ofThread (worker->getThreadId()) == audio);

        previous = audio;
    }
}

TEST (StripWorkersTest, AWorkerRunsEvenItsFirstJobAtTheAudioThreadsScheduling)
{
    // A worker takes on the audio thread's scheduling before it takes a job, never inside one
    // (where the audio thread would wait on its system call): so its very first job already runs
    // at the audio thread's policy and priority, not at the one it was started with.
    constexpr int numWorkers = 2, numJobs = numWorkers + 1;
    StripWorkers pool;
    std::array<std::atomic<int>, numJobs> policies{}, priorities{};
    std::atomic<int> started{ 0 };
    std::atomic<bool> allMet{ true };

    pool.job = [&] (int index)
    {
        const auto mine = ThreadScheduling::ofThread (juce::Thread::getCurrentThreadId());
        policies[(size_t) index] = mine.policy;
        priorities[(size_t) index] = mine.priority;

        // Each thread takes one job: every one waits until all have begun.
        ++started;

        if (! waitUntil ([&]
                         { return started.load() >= numJobs; },
                         10.0))
            allMet = false;
    };

    addWorkers (pool, numWorkers);
    ASSERT_TRUE (waitUntil ([&]
                            { return pool.sleepers.load() == numWorkers; }))
        << "the workers did not come up";

    const ThreadScheduling audio{ SCHED_FIFO, 23 };

    if (! runAsAudioThread (audio, [&]
                            { pool.runJobs (numJobs); }))
        GTEST_SKIP() << "this system does not allow real-time threads";

    ASSERT_TRUE (allMet.load()) << "a worker did not take a job";

    for (int index = 0; index < numJobs; ++index)
    {
        EXPECT_EQ (policies[(size_t) index].load(), audio.policy) << "job " << index;
        EXPECT_EQ (priorities[(size_t) index].load(), audio.priority) << "job " << index;
    }
}

TEST (StripWorkersTest, TheAudioThreadsWaitLetsAWorkerOnItsOwnCoreFinish)
{
    // A worker that shares the audio thread's core at the same real-time priority (more workers
    // than free cores) finishes its job only when the audio thread, waiting for it, yields the
    // processor. A wait that never yields would spin on that core for ever: the test lowers the
    // waiting thread to an ordinary one after a while, which lets the worker finish, and counts
    // that as a failure.
    const auto oneCore = firstAllowedCore();
    ASSERT_TRUE (oneCore.has_value());
    const auto one = *oneCore;
    // The highest priority: real-time threads of other programs on this core (another test's
    // workers, a JACK server) would otherwise hold both threads off for seconds.
    const ThreadScheduling shared{ SCHED_FIFO, sched_get_priority_max (SCHED_FIFO) };

    StripWorkers pool;
    std::atomic<bool> workerInJob{ false }, audioJobDone{ false };
    std::atomic<pthread_t> audioThread{};

    pool.job = [&] (int index)
    {
        if (pthread_self() == audioThread.load())
        {
            // The audio thread's job sleeps until the worker holds the other one.
            while (! workerInJob.load())
                usleep (200);

            audioJobDone = true;
            return;
        }

        workerInJob = true;

        while (! audioJobDone.load())
            sched_yield();

        juce::ignoreUnused (index);
    };

    const auto started = startOneSleepingWorker (pool);
    ASSERT_TRUE (started.has_value()) << "the worker did not come up";
    const auto workerThread = *started;
    sched_param workerParameters{};
    workerParameters.sched_priority = shared.priority;

    if (pthread_setschedparam (workerThread, shared.policy, &workerParameters) != 0)
        GTEST_SKIP() << "this system does not allow real-time threads";

    ASSERT_EQ (pthread_setaffinity_np (workerThread, sizeof (one), &one), 0);

    std::atomic<bool> finished{ false }, applied{ false };
    std::thread audio ([&]
                       {
        audioThread = pthread_self();
        pthread_setaffinity_np (pthread_self(), sizeof (one), &one);
        applied = shared.applyToCurrentThread();

        if (applied)
            pool.runJobs (2);

        finished = true; });

    auto rescued = false;

    // A wait that yields lets both finish within milliseconds; one that does not, never. The
    // deadline only bounds the test's time, on a machine where the core is also throttled.
    if (! waitUntil ([&]
                     { return finished.load(); },
                     10.0))
    {
        rescued = true;
        sched_param ordinary{};
        pthread_setschedparam (audio.native_handle(), SCHED_OTHER, &ordinary);
    }

    audio.join();

    if (! applied.load())
        GTEST_SKIP() << "this system does not allow real-time threads";

    EXPECT_TRUE (workerInJob.load()) << "the worker took no job";
    EXPECT_FALSE (rescued) << "the audio thread's wait never let the worker on its core finish";
}

TEST (StripWorkersTest, AWorkerKeptFromItsCoreIsWaitedForNotKilled)
{
    // Real-time threads of a higher priority (another program's, a plugin's) keep a worker
    // from its core for longer than any fixed wait. Stopping the workers waits until it has
    // come out of its loop: a thread killed and left to run on would go on in freed memory.
    const auto oneCore = firstAllowedCore();
    ASSERT_TRUE (oneCore.has_value());
    const auto one = *oneCore;

    StripWorkers pool;
    pool.job = [] (int) {};
    const auto started = startOneSleepingWorker (pool);
    ASSERT_TRUE (started.has_value()) << "the worker did not come up";
    const auto workerThread = *started;
    sched_param low{};
    low.sched_priority = 1;

    if (pthread_setschedparam (workerThread, SCHED_FIFO, &low) != 0)
        GTEST_SKIP() << "this system does not allow real-time threads";

    ASSERT_EQ (pthread_setaffinity_np (workerThread, sizeof (one), &one), 0);

    // Holds the worker's core at a higher priority for three seconds, then lets it go.
    constexpr double holdMs = 3000.0;
    std::atomic<bool> holding{ false }, held{ false }, applied{ false };
    std::thread holder ([&]
                        {
        pthread_setaffinity_np (pthread_self(), sizeof (one), &one);
        applied = ThreadScheduling{ SCHED_FIFO, 2 }.applyToCurrentThread();
        holding = true;

        if (applied)
        {
            const auto until = juce::Time::getMillisecondCounterHiRes() + holdMs;

            while (juce::Time::getMillisecondCounterHiRes() < until)
            {
            }
        }

        held = true; });

    ASSERT_TRUE (waitUntil ([&]
                            { return holding.load(); }));

    pool.stopAll();
    const auto heldWhenStopped = held.load();
    holder.join();

    if (! applied.load())
        GTEST_SKIP() << "this system does not allow real-time threads";

    EXPECT_TRUE (heldWhenStopped) << "the stop gave up on a worker that had not come out";
    EXPECT_TRUE (pool.workers.empty());
    EXPECT_TRUE (waitUntil ([]
                            { return workerThreadsAlive() == 0; }))
        << "a worker thread is still there";
}
