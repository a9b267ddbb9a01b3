/*
 * Checks a performance run that plays a routing graph with different numbers of worker threads and
 * picks the count to use. The choice and the histogram evaluation are plain functions, tested on
 * tables of numbers. The other tests put a small graph into an engine and dispatch messages until
 * the run has left its waiting state or has ended. The plan, the step length and the facts about
 * the graph are set as the first step begins, so they are read only after that wait.
 */
#include "controller/PerformanceTest.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

using TestPlugins::Plugin;

namespace
{
    using Reading = PerformanceChoice::Reading;
    using Bins = std::array<int, RoutingEngine::histogramBins>;

    Bins binsWith (std::initializer_list<std::pair<int, int>> filled)
    {
        // The braces set every bin to zero, so the cases name just the filled ones.
        Bins bins{};

        for (auto [bin, count] : filled)
            bins[(size_t) bin] = count;

        return bins;
    }

    /** `chains` strips that read the device, the first with a Gain, then `fedFromAbove` strips
        that take the result of the strip above; where that strip is a chain's head, the pair is
        linked and the lower one gets a Gain too. Without chains, no plugins (nothing would
        run them, and their warm-up would never end). */
    std::unique_ptr<RunningGraph> graphWith (int chains, int fedFromAbove, int blockSize)
    {
        auto graph = TestGraph::make (48000.0, blockSize);

        for (int s = 0; s < chains + fedFromAbove; ++s)
        {
            auto route = TestGraph::deviceRoute (s, 0, false, 0, false);
            route.inputFromAbove = s >= chains;
            auto& strip = TestGraph::addStrip (*graph, route);

            // Only the first fed strip is linked, to the last chain head. With 3 chains and 1 fed
            // strip, strip 3 is joined to strip 2, and the Gains on strips 0 and 3 make 2 plugins
            // in 3 chains.
            if (route.inputFromAbove && s == chains && chains > 0)
            {
                auto& head = *graph->strips[(size_t) s - 1];
                // The link is written on both sides, and the head gives up its own output because
                // its result now goes to the strip below.
                head.route.feedsNext = true;
                head.route.writesOutput = false;
                head.below = &strip;
                strip.above = &head;
            }

            // Without chains, strip 0 is itself fed from above and has no head, so this keeps the
            // s == 0 test below from giving it a plugin.
            const auto runs = ! route.inputFromAbove || strip.above != nullptr;

            // A plugin that can't be made fails the whole graph, so callers check for null before
            // they use it.
            if ((s == 0 || strip.above != nullptr) && runs && TestGraph::addPlugin (*graph, strip, Plugin::gain) == nullptr)
                return nullptr;
        }

        TestGraph::prepare (*graph);
        return graph;
    }

    /** A routing engine with a graph, played by the JACK server's device. */
    struct EngineOnDevice
    {
        EngineOnDevice (std::unique_ptr<RunningGraph> graph)
        {
            // Graph and noise are set before the callback is added, since from then on the audio
            // thread uses the engine. If the device doesn't open, no callback is added and error
            // tells the test why.
            engine.installGraph (std::move (graph));
            engine.noiseInputs = true;
            error = JackServer::openSystemDevice (manager, 1, 1);

            if (error.isEmpty())
                manager.addAudioCallback (&engine);
        }

        ~EngineOnDevice()
        {
            // Set before the callback is removed, so that the engine already expects the stop when
            // it comes. Removing the callback and closing the device come before any member is
            // destroyed.
            engine.stopExpected = true;
            manager.removeAudioCallback (&engine);
            manager.closeAudioDevice();
        }

        LevelStore levels;
        TestGraph::Listener listener;
        // Built from levels and listener, which must therefore be declared above it: members are
        // built in this order and destroyed in reverse.
        RoutingEngine engine{ levels, listener };
        juce::AudioDeviceManager manager;
        juce::String error;
    };

    /** The host of a test on an engine of its own: running once the statistics are live. */
    PerformanceTest::Host hostFor (RoutingEngine& engine, int& finishes)
    {
        // The callbacks refer to the engine and the counter, so both must outlive the test that
        // gets this host.
        return { [&engine]
                 { return engine.statsRunning.load(); },
                 []
                 { return false; },
                 [&finishes]
                 { ++finishes; } };
    }
} // namespace

TEST (PerformanceChoiceTest, TheFewestWorkersWithinTheToleranceOfTheBestWin)
{
    struct Case
    {
        const char* what;
        std::vector<Reading> readings;
        int chosen;
    };

    // A reading starts with its worker count, and its third number, the load of the slowest
    // blocks, decides. The tolerance is the larger of 0.01 and 5 % of the best: a best of 0.185
    // gives a limit of 0.195, so 0.19 with 2 workers passes and 0.20 with 1 does not; a best of
    // 0.50 gives 0.525, so 0.52 passes. The order of the readings doesn't matter, and no readings
    // give -1.
    const Case cases[]{
        { "no readings", {}, -1 },
        { "one reading", { { 0, 0.2, 0.5, 0.6 } }, 0 },
        { "best 0.185, limit 0.195", { { 0, 0.1, 0.30, 0.4 }, { 1, 0.1, 0.20, 0.4 }, { 2, 0.1, 0.19, 0.4 }, { 3, 0.1, 0.185, 0.4 } }, 2 },
        { "the same, given in another order", { { 3, 0.1, 0.185, 0.4 }, { 0, 0.1, 0.30, 0.4 }, { 2, 0.1, 0.19, 0.4 }, { 1, 0.1, 0.20, 0.4 } }, 2 },
        { "1 % of a block above a small best", { { 0, 0, 0.111, 0 }, { 1, 0, 0.109, 0 }, { 2, 0, 0.10, 0 } }, 1 },
        { "5 % of a large best", { { 0, 0, 0.53, 0 }, { 1, 0, 0.52, 0 }, { 2, 0, 0.50, 0 } }, 1 },
        { "the best in the middle", { { 0, 0, 0.40, 0 }, { 1, 0, 0.20, 0 }, { 2, 0, 0.30, 0 } }, 1 },
        { "equal loads", { { 0, 0, 0.20, 0 }, { 1, 0, 0.20, 0 } }, 0 },
        { "average and worst do not count", { { 0, 0.9, 0.30, 2.0 }, { 1, 0.1, 0.10, 0.1 } }, 1 },
        { "every block above its time", { { 0, 1.2, 1.50, 1.6 }, { 5, 1.1, 1.40, 1.5 }, { 7, 1.1, 1.40, 1.4 } }, 5 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PerformanceChoice::choose (c.readings), c.chosen) << c.what;
}

TEST (PerformanceChoiceTest, TheSlowestBlocksAreTheLastPerThousandOfTheHistogram)
{
    struct Case
    {
        const char* what;
        Bins bins;
        int blocks;
        double worst;
        double slowest;
    };

    // A bin is 0.0025 wide and counts with its upper edge, so bin 100 gives 101 * 0.0025 = 0.2525.
    // Bin 400 starts at a load of 1.0 and takes the late blocks; it has no useful upper edge, so
    // the worst load is returned when the search ends there. Going down from the top, 1000 blocks
    // let two go and 2000 let three.
    const Case cases[]{
        { "1000 alike: the upper edge of their bin", binsWith ({ { 100, 1000 } }), 1000, 0.3, 0.2525 },
        { "1000, two above: they are let go", binsWith ({ { 100, 998 }, { 300, 2 } }), 1000, 0.76, 0.2525 },
        { "1000, three above", binsWith ({ { 100, 997 }, { 300, 3 } }), 1000, 0.76, 0.7525 },
        { "1000, two far above and three between", binsWith ({ { 100, 995 }, { 200, 3 }, { 300, 2 } }), 1000, 0.76, 0.5025 },
        { "more late blocks than let go: the worst", binsWith ({ { 100, 990 }, { 400, 10 } }), 1000, 1.7, 1.7 },
        { "two late blocks are let go", binsWith ({ { 100, 998 }, { 400, 2 } }), 1000, 1.3, 0.2525 },
        { "2000 let three go (0.001 is a little more as a double)", binsWith ({ { 100, 1997 }, { 300, 3 } }), 2000, 0.76, 0.2525 },
        { "2000, four above", binsWith ({ { 100, 1996 }, { 300, 4 } }), 2000, 0.76, 0.7525 },
        { "the lowest bin", binsWith ({ { 0, 600 } }), 600, 0.001, 0.0025 },
        { "a single block is let go: nothing left", binsWith ({ { 50, 1 } }), 1, 0.13, 0.0 },
        { "no blocks", Bins{}, 0, 0.0, 0.0 },
    };

    // The edges are products of doubles and may differ from the decimals above in the last digits.
    for (const auto& c : cases)
        EXPECT_NEAR (PerformanceChoice::slowestLoad (c.bins, c.blocks, c.worst), c.slowest, 1.0e-12) << c.what;
}

TEST (PerformanceTestTest, ThePlanFollowsTheChainsOfTheRunningGraphAndTheCoresGiven)
{
    struct Case
    {
        int cores;
        std::vector<int> plan;
        int maxWorkers, autoWorkers;
    };

    struct Graph
    {
        int chains, fedFromAbove, plugins;
        std::vector<Case> cases;
    };

    // The largest worker count is the smaller of chains and cores, less one for the audio thread:
    // 48 chains on 16 cores give 15. The automatic count stops at 9 here. The plan begins with 0
    // and takes wider steps as it grows, with the automatic and the largest count put in where the
    // steps miss them: 9 and 15 on 16 cores, 47 on 64.
    const std::vector<Graph> graphs{
        { 1, 0, 1, { { 8, { 0 }, 0, 0 }, { 1, { 0 }, 0, 0 } } },
        { 3, 1, 2, { { 8, { 0, 1, 2 }, 2, 2 }, { 3, { 0, 1, 2 }, 2, 2 }, { 2, { 0, 1 }, 1, 1 }, { 1, { 0 }, 0, 0 } } },
        { 48, 0, 1, { { 1, { 0 }, 0, 0 }, { 8, { 0, 1, 2, 3, 4, 6, 7 }, 7, 7 }, { 10, { 0, 1, 2, 3, 4, 6, 8, 9 }, 9, 9 }, { 11, { 0, 1, 2, 3, 4, 6, 8, 9, 10 }, 10, 9 }, { 16, { 0, 1, 2, 3, 4, 6, 8, 9, 10, 12, 14, 15 }, 15, 9 }, { 64, { 0, 1, 2, 3, 4, 6, 8, 9, 10, 12, 14, 16, 20, 24, 32, 47 }, 47, 9 } } },
        { 0, 2, 0, { { 8, { 0 }, 0, 0 } } },
    };

    TempHome home;
    // Declared before the devices that connect to it, so it goes away after them.
    JackServer server ({ 48000.0, 256, 1, 1 });
    ASSERT_TRUE (server.isRunning()) << server.getError();

    for (const auto& g : graphs)
    {
        auto graph = graphWith (g.chains, g.fedFromAbove, 256);
        ASSERT_NE (graph, nullptr);
        // One engine and device serve all the core counts of a graph; just the test object is made
        // anew.
        EngineOnDevice device (std::move (graph));
        ASSERT_TRUE (device.error.isEmpty()) << device.error;

        for (const auto& c : g.cases)
        {
            const auto where = juce::String (g.chains) + " chains on " + juce::String (c.cores) + " cores";
            int finishes = 0;
            // Both callbacks are left empty because the fields are read directly. The object is
            // dropped while its first step is settling, so finishes must still be 0 at the end.
            PerformanceTest test (device.engine, hostFor (device.engine, finishes), c.cores, {}, {});

            // The plan is made as the first step begins.
            ASSERT_TRUE (dispatchUntil ([&]
                                        { return test.state != PerformanceTest::Step::waitingForEngine || test.ended; }))
                << where;
            // The wait also stops when the run ends early; this tells that failure apart from a
            // step that began.
            ASSERT_FALSE (test.ended) << where;

            EXPECT_EQ (test.plan, c.plan) << where;
            // Each planned step has a place for its readings before anything is measured.
            EXPECT_EQ (test.passReadings.size(), c.plan.size()) << where;
            EXPECT_EQ (test.result.maxWorkers, c.maxWorkers) << where;
            EXPECT_EQ (test.result.autoWorkers, c.autoWorkers) << where;
            EXPECT_EQ (test.result.chains, g.chains) << where;
            EXPECT_EQ (test.result.plugins, g.plugins) << where;
            EXPECT_EQ (test.maxCores, c.cores) << where;
            EXPECT_EQ (test.state, PerformanceTest::Step::settling) << where;
            EXPECT_EQ (device.engine.workerLimit.load(), 0) << where << ": the first step is the audio thread alone";
            EXPECT_TRUE (device.engine.workers.workers.empty()) << where;
            EXPECT_EQ (finishes, 0) << where;
        }
    }
}

TEST (PerformanceTestTest, AStepMeasuresAboutSixHundredBlocksWithinOneAndAHalfToFourSeconds)
{
    struct Case
    {
        int blockSize;
        int stepLength;
    };

    TempHome home;

    // 600 blocks at 48000 Hz take 800 ms for 64 samples, 3200 ms for 256 and 12800 ms for 1024.
    // The first is raised to 1500 and the last lowered to 4000.
    for (const auto c : { Case{ 64, 1500 }, Case{ 256, 3200 }, Case{ 1024, 4000 } })
    {
        // The block size belongs to the server, so each case starts its own. The device, declared
        // later, is closed before the server stops.
        JackServer server ({ 48000.0, c.blockSize, 1, 1 });
        ASSERT_TRUE (server.isRunning()) << server.getError();

        auto graph = graphWith (1, 0, c.blockSize);
        ASSERT_NE (graph, nullptr);
        EngineOnDevice device (std::move (graph));
        ASSERT_TRUE (device.error.isEmpty()) << device.error;

        int finishes = 0;
        PerformanceTest test (device.engine, hostFor (device.engine, finishes), 1, {}, {});
        // The constructor sets the shortest length, as the block time isn't known yet.
        EXPECT_EQ (test.stepLength, 1500) << "until the plan is made";

        ASSERT_TRUE (dispatchUntil ([&]
                                    { return test.state != PerformanceTest::Step::waitingForEngine || test.ended; }));
        ASSERT_FALSE (test.ended);
        EXPECT_EQ (test.stepLength, c.stepLength) << c.blockSize;
        EXPECT_DOUBLE_EQ (test.result.blockMs, c.blockSize * 1000.0 / 48000.0) << c.blockSize;
    }
}

TEST (PerformanceTestTest, AStepWithoutAGraphOrADeviceEndsTheTestOnce)
{
    TempHome home;

    struct Case
    {
        const char* what;
        bool withGraph;
        double blockMs;
        int chains, plugins, stepLength;
    };

    // The block time comes from the graph even when no device plays it: 1024 samples last 21.33
    // ms, and 600 of them exceed the 4000 ms limit. Without a graph, 256 samples give 5.33 ms and
    // a step of 3200 ms.
    for (const auto c : { Case{ "no graph: 256 samples at 48000 Hz are assumed", false, 256.0 * 1000.0 / 48000.0, 0, 0, 3200 },
                          Case{ "a graph no device plays", true, 1024.0 * 1000.0 / 48000.0, 1, 1, 4000 } })
    {
        LevelStore levels;
        TestGraph::Listener listener;
        RoutingEngine engine (levels, listener);

        if (c.withGraph)
        {
            auto graph = graphWith (1, 0, 1024);
            ASSERT_NE (graph, nullptr);
            engine.installGraph (std::move (graph));
        }

        int finishes = 0, doneCalls = 0;
        bool ok = true;
        PerformanceTest::Result result;
        // This and ok = true are values the outcome must overwrite, so a callback that passes
        // nothing on would show.
        result.chosen = 7;
        std::vector<std::pair<double, juce::String>> reports;

        // The host claims to be running from the start, so the run leaves its wait and finds the
        // missing graph or device in its first step.
        PerformanceTest test (
            engine,
            { []
              { return true; },
              []
              { return false; },
              [&finishes]
              { ++finishes; } },
            4,
            [&reports] (double fraction, const juce::String& text)
            { reports.push_back ({ fraction, text }); },
            [&] (bool success, const PerformanceTest::Result& outcome)
            {
                ++doneCalls;
                ok = success;
                result = outcome;
            });

        ASSERT_TRUE (dispatchUntil ([&]
                                    { return test.ended; }))
            << c.what;

        // Four cores are offered, but a single chain or none leaves no work for a worker, so the
        // audio thread alone is planned.
        EXPECT_EQ (test.plan, std::vector<int>{ 0 }) << c.what;
        EXPECT_DOUBLE_EQ (test.result.blockMs, c.blockMs) << c.what;
        EXPECT_EQ (test.result.chains, c.chains) << c.what;
        EXPECT_EQ (test.result.plugins, c.plugins) << c.what;
        EXPECT_EQ (test.stepLength, c.stepLength) << c.what;
        EXPECT_EQ (finishes, 1) << c.what;
        EXPECT_EQ (doneCalls, 1) << c.what;
        EXPECT_FALSE (ok) << c.what;
        EXPECT_TRUE (result.readings.empty()) << c.what;
        // The callback gets a fresh result and not test.result, which still holds the block time
        // and the counts checked above.
        EXPECT_EQ (result.chosen, 0) << c.what << ": the empty result";
        EXPECT_EQ (result.blockMs, 0.0) << c.what << ": the empty result";
        EXPECT_FALSE (engine.parkRequest.load()) << c.what << ": no park was asked for";
        // Just the opening report and the closing one at 1.0 with an empty text, as no step got as
        // far as measuring.
        EXPECT_EQ (reports, (std::vector<std::pair<double, juce::String>>{ { 0.0, "Starting the engine" }, { 1.0, {} } })) << c.what;

        // A later end changes nothing.
        test.end (true);
        // The counts stay at one although this second end reports success, so the host and the
        // caller hear of the end once.
        EXPECT_EQ (finishes, 1) << c.what;
        EXPECT_EQ (doneCalls, 1) << c.what;
    }
}
