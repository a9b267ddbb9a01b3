#include "core/RoutingEngine.h"
#include "platform/ProcessorCores.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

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

    std::vector<juce::uint64> workerThreadIds (const RoutingEngine& engine)
    {
        std::vector<juce::uint64> ids;

        for (const auto& worker : engine.workers.workers)
            ids.push_back ((juce::uint64) (juce::pointer_sized_int) worker->getThreadId());

        return ids;
    }
} // namespace

TEST (StripWorkersTest, WorkerCountFollowsCoresWorkgroupLimitAndStrips)
{
    struct Case
    {
        int cores, parallel, limit, strips, expected;
    };

    const Case cases[]{
        { 12, 0, -1, 48, 9 },  // automatic 11 reaches 10: the default most
        { 10, 0, -1, 48, 9 },  // automatic 9 stays
        { 9, 0, -1, 48, 8 },
        { 8, 0, 3, 48, 3 },
        { 8, 0, 20, 48, 7 },  // never more than automatic
        { 8, 0, 0, 48, 0 },
        { 16, 0, -1, 6, 5 },  // at most strips - 1
        { 16, 0, 20, 6, 5 },
        { 2, 0, -1, 48, 1 },  // a 2-core machine
        { 1, 0, -1, 48, 0 },
        { 0, 0, -1, 48, 0 },  // unknown cores count as one
        { 4, 8, -1, 48, 7 },  // a workgroup allowing more threads than cores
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
    EXPECT_EQ (engine.workers.activeHelpers.load(), 0);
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
    engine.fadeState = RoutingEngine::steady;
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
