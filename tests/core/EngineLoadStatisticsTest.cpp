#include "core/RoutingEngine.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

#include <thread>

using TestPlugins::Plugin;

namespace
{
    std::unique_ptr<RunningGraph> stripsWith (int numStrips, Plugin kind, int blockSize)
    {
        auto graph = TestGraph::make (48000.0, blockSize);

        for (int s = 0; s < numStrips; ++s)
        {
            auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (s, 0, false, 0, false));

            if (TestGraph::addPlugin (*graph, strip, kind) == nullptr)
                return nullptr;
        }

        TestGraph::prepare (*graph);
        return graph;
    }
} // namespace

TEST (EngineLoadStatisticsTest, StatisticsStartOnlyAfterEveryPluginRanSixteenSubBlocks)
{
    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    auto graph = stripsWith (2, Plugin::gain, 64);
    ASSERT_NE (graph, nullptr);
    engine.installGraph (std::move (graph));
    engine.graph->strips[1]->bypass = true; // a bypassed strip's plugins count down as well

    TestGraph::Driver driver (1, 1);
    juce::AudioBuffer<float> input (1, 256);
    input.clear();

    // Callbacks of 256 samples at a block size of 64: four sub-blocks each.
    for (int i = 0; i < 3; ++i)
    {
        driver.run (engine, input, 0, 256);
        EXPECT_FALSE (engine.statsRunning.load()) << "after " << (i + 1) * 4 << " sub-blocks";
    }

    driver.run (engine, input, 0, 256);
    EXPECT_TRUE (engine.statsRunning.load());
    EXPECT_EQ (engine.peakLoad.load(), 0.0) << "the callback that starts them measures nothing";

    driver.run (engine, input, 0, 256);
    EXPECT_GT (engine.peakLoad.load(), 0.0);
    EXPECT_GT (engine.smoothedLoad.load(), 0.0);
    EXPECT_GT (engine.graph->strips[0]->cost.load(), 0.0);
    EXPECT_EQ (engine.stripCost[0].load(), engine.graph->strips[0]->cost.load());
    EXPECT_EQ (engine.histogramCount.load(), 0) << "the histogram is for noise inputs only";

    // The timer's reset keeps the statistics running; a new graph starts them afresh.
    engine.resetLoadStatistics();
    EXPECT_EQ (engine.peakLoad.load(), 0.0);
    EXPECT_EQ (engine.stripCost[0].load(), 0.0);
    EXPECT_TRUE (engine.statsRunning.load());

    auto next = stripsWith (1, Plugin::gain, 64);
    engine.parkRequest = true;
    driver.run (engine, input, 0, 256);
    auto previous = engine.swapParked (std::move (next));
    engine.resume (0.03);
    EXPECT_FALSE (engine.statsRunning.load());

    for (int i = 0; i < 3; ++i)
        driver.run (engine, input, 0, 256);

    EXPECT_FALSE (engine.statsRunning.load());
    driver.run (engine, input, 0, 256);
    EXPECT_TRUE (engine.statsRunning.load());
}

TEST (EngineLoadStatisticsTest, JobsAreSortedMostExpensiveFirstAndCostsWithinTheNoiseKeepTheirOrder)
{
    // Costs set by hand: the sort's rule, including a chain whose cost is its head's and its
    // lower strip's together.
    std::vector<std::unique_ptr<RunningStrip>> strips;

    for (int i = 0; i < 6; ++i)
        strips.push_back (std::make_unique<RunningStrip>());

    const double costs[] = { 0.1, 0.3, 0.1, 0.05, 0.3, 0.25 };

    for (size_t i = 0; i < strips.size(); ++i)
        strips[i]->cost = costs[i];

    strips[3]->below = strips[5].get(); // 0.05 + 0.25 = 0.3

    std::vector<int> order{ 0, 1, 2, 3, 4 };
    RoutingEngine::sortJobsByCost (order, strips);
    EXPECT_EQ (order, (std::vector<int>{ 1, 3, 4, 0, 2 }));

    // Sorted already: nothing moves.
    RoutingEngine::sortJobsByCost (order, strips);
    EXPECT_EQ (order, (std::vector<int>{ 1, 3, 4, 0, 2 }));

    // Costs within an eighth of each other count as equal (strips with the same plugins keep
    // their places, and their threads); one more than an eighth dearer passes them.
    const double close[] = { 0.20, 0.21, 0.24 };

    for (size_t i = 0; i < 3; ++i)
        strips[i]->cost = close[i];

    std::vector<int> near{ 0, 1 };
    RoutingEngine::sortJobsByCost (near, strips);
    EXPECT_EQ (near, (std::vector<int>{ 0, 1 }));

    near = { 0, 1, 2 };
    RoutingEngine::sortJobsByCost (near, strips);
    EXPECT_EQ (near, (std::vector<int>{ 2, 0, 1 }));
}

TEST (EngineLoadStatisticsTest, TheEngineResortsItsJobsByMeasuredCostEverySixteenCallbacks)
{
    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    // Duties far apart on long blocks: a preempted spin on a loaded machine adds to one strip's
    // smoothed cost, and the gaps between the three costs must stay wider than a few of those.
    auto graph = stripsWith (3, Plugin::burner, 256);
    ASSERT_NE (graph, nullptr);

    const float duties[] = { 0.0f, 0.6f, 0.2f };

    for (size_t s = 0; s < 3; ++s)
        TestPlugins::findParameter (*graph->strips[s]->plugins[0].instance, "Duty")->setValue (duties[s]);

    engine.installGraph (std::move (graph));
    TestGraph::Driver driver (1, 1);
    juce::AudioBuffer<float> input (1, 256);
    input.clear();

    // The sort happens in the 16th callback, before its sub-blocks.
    for (int i = 0; i < 15; ++i)
        driver.run (engine, input, 0, 256);

    EXPECT_EQ (engine.graph->order, (std::vector<int>{ 0, 1, 2 }));
    driver.run (engine, input, 0, 256);
    EXPECT_EQ (engine.graph->order, (std::vector<int>{ 1, 2, 0 }));
    EXPECT_EQ (engine.resortCounter, 0);
}

TEST (EngineLoadStatisticsTest, LoadOfABurningPluginOnADeviceLandsInItsHistogramBin)
{
    // 30 % of every 5.33 ms block spent spinning: the load is 0.30 plus the host's own share
    // (larger in a sanitized build on a busy machine), so blocks land in bin 120 (0.3 / 0.0025)
    // or a little above it, never below.
    constexpr int blockSize = 256;
    constexpr float duty = 0.3f;

    TempHome home;
    JackServer server ({ 48000.0, blockSize, 2, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError() << "\n"
                                     << server.getLog();

    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    auto graph = stripsWith (2, Plugin::burner, blockSize);
    ASSERT_NE (graph, nullptr);
    TestPlugins::findParameter (*graph->strips[0]->plugins[0].instance, "Duty")->setValue (duty);
    engine.installGraph (std::move (graph));
    engine.workerLimit = 0; // the whole duty on the audio thread
    engine.noiseInputs = true;

    juce::AudioDeviceManager manager;
    const auto openError = JackServer::openSystemDevice (manager, 2);
    ASSERT_TRUE (openError.isEmpty()) << openError;
    manager.addAudioCallback (&engine);

    ASSERT_EQ (engine.noise.size(), 2u);
    ASSERT_EQ (engine.noise[0].size(), (size_t) (4096 + 16384));

    ASSERT_TRUE (dispatchUntil ([&]
                                { return engine.statsRunning.load(); }));
    for (auto& bin : engine.loadHistogram)
        bin.exchange (0);
    engine.histogramCount.exchange (0);
    engine.loadSum.exchange (0.0);
    engine.loadMax.exchange (0.0);

    ASSERT_TRUE (dispatchUntil ([&]
                                { return engine.histogramCount.load() >= 200; }));

    engine.stopExpected = true;
    manager.removeAudioCallback (&engine);
    manager.closeAudioDevice();

    const auto count = engine.histogramCount.load();
    int total = 0, mode = 0, nearDuty = 0;

    for (int b = 0; b < RoutingEngine::histogramBins; ++b)
    {
        const auto n = engine.loadHistogram[(size_t) b].load();
        total += n;

        if (n > engine.loadHistogram[(size_t) mode].load())
            mode = b;

        if (b >= 120 && b <= 140)
            nearDuty += n;
    }

    EXPECT_EQ (total, count);
    EXPECT_EQ (engine.loadHistogram[119].load() + engine.loadHistogram[0].load(), 0) << "no block can take less than its spin";
    EXPECT_GE (mode, 120);
    EXPECT_LE (mode, 140);
    // Blocks the scheduler interrupted land higher; on a loaded two-core machine they can be
    // many, so only a good share, not most, is asked to sit near the duty.
    EXPECT_GE (nearDuty, count / 4) << "a good share of blocks within 5 % of the block of the duty";
    // A block the scheduler interrupted weighs a tenth in the smoothed load and in the mean: on a
    // busy machine they may rise above the duty, never fall below it.
    EXPECT_GE (engine.smoothedLoad.load(), duty - 0.01);
    EXPECT_LT (engine.smoothedLoad.load(), duty + 0.15);
    EXPECT_GE (engine.peakLoad.load(), duty);
    EXPECT_GE (engine.loadSum.load() / count, duty);
    EXPECT_LT (engine.loadSum.load() / count, duty + 0.15);
    EXPECT_GE (engine.loadMax.load(), duty);
    EXPECT_GT (engine.stripCost[0].load(), 0.25);
    EXPECT_LT (engine.stripCost[1].load(), 0.05);
}

TEST (EngineLoadStatisticsTest, NoiseInputsAreTheSeededGeneratorAndTheOutputsStaySilent)
{
    constexpr int blockSize = 256;

    TempHome home;
    JackServer server ({ 48000.0, blockSize, 3, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError() << "\n"
                                     << server.getLog();

    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    auto graph = stripsWith (1, Plugin::gain, blockSize);
    ASSERT_NE (graph, nullptr);
    engine.installGraph (std::move (graph));
    engine.noiseInputs = true;

    juce::AudioDeviceManager manager;
    ASSERT_TRUE (JackServer::openSystemDevice (manager, 3, 2).isEmpty());
    manager.addAudioCallback (&engine);

    // One channel per active input, each 4096 + 16384 samples, filled in turn by the generator.
    ASSERT_EQ (engine.noise.size(), 3u);
    ASSERT_EQ (engine.noise[2].size(), (size_t) (4096 + 16384));

    juce::uint64 state = 20240611;
    float low = 1.0f, high = -1.0f;

    for (const auto& channel : engine.noise)
    {
        for (const auto sample : channel)
        {
            state = state * 0x5DEECE66Dull + 11;
            const auto value = (double) (juce::uint32) (state >> 16) / 4294967296.0;
            ASSERT_EQ (sample, (float) ((juce::jmin (value, 0.99999988079071044921875) - 0.5) * 0.2));
            low = juce::jmin (low, sample);
            high = juce::jmax (high, sample);
        }
    }

    EXPECT_LT (low, -0.099f);
    EXPECT_GT (high, 0.099f);

    JackTestClient outside (3, 2);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();
    juce::AudioBuffer<float> loud (3, 24000);

    for (int c = 0; c < 3; ++c)
        juce::FloatVectorOperations::fill (loud.getWritePointer (c), 0.5f, 24000);

    ASSERT_TRUE (outside.start (loud, 24000));
    ASSERT_TRUE (outside.waitUntilFinished (30000));

    // The strip heard the noise, not the device's input, and the device heard nothing.
    const auto reading = levels.readings[(size_t) levels.inputLeft (0)].peak.load();
    const auto recording = outside.getRecording();
    engine.stopExpected = true;
    manager.removeAudioCallback (&engine);
    manager.closeAudioDevice();

    EXPECT_GT (reading, 0.05f);
    EXPECT_LE (reading, 0.1f);
    EXPECT_EQ (recording.getMagnitude (0, 0, recording.getNumSamples()), 0.0f);
    EXPECT_EQ (recording.getMagnitude (1, 0, recording.getNumSamples()), 0.0f);
}

TEST (EngineLoadStatisticsTest, OverrunsAndLateCallbacksAreCounted)
{
    // A callback that takes longer than its block is an overrun and late; one after a gap of
    // more than three blocks is late although quick.
    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    auto graph = stripsWith (1, Plugin::burner, 128);
    ASSERT_NE (graph, nullptr);
    auto* duty = TestPlugins::findParameter (*graph->strips[0]->plugins[0].instance, "Duty");
    engine.installGraph (std::move (graph));

    TestGraph::Driver driver (1, 1);
    juce::AudioBuffer<float> input (1, 128);
    input.clear();

    for (int i = 0; i < 17; ++i)
        driver.run (engine, input, 0, 128);

    ASSERT_TRUE (engine.statsRunning.load());
    engine.resetLoadStatistics();

    // A quick callback 15 ms after the previous one (at 2.67 ms blocks) is late. On a loaded
    // machine a preempted callback may overrun too, so the check is that the gaps alone made
    // callbacks late: more late ones than overruns (all three would have to overrun to fail).
    driver.run (engine, input, 0, 128);

    for (int i = 0; i < 3; ++i)
    {
        juce::Thread::sleep (15);
        driver.run (engine, input, 0, 128);
    }

    EXPECT_GE (engine.lateCallbacks.load(), 3);
    EXPECT_LT (engine.overruns.load(), engine.lateCallbacks.load());

    // A spin longer than the block (the parameter reaches the plugin with its next block).
    engine.resetLoadStatistics();
    duty->setValue (1.0f);
    driver.run (engine, input, 0, 128);
    duty->setValue (0.0f);
    EXPECT_GE (engine.overruns.load(), 1);
    EXPECT_GE (engine.lateCallbacks.load(), 1);
    EXPECT_GT (engine.peakLoad.load(), 1.0);
}
