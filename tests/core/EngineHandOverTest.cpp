/*
 * Checks how the engine takes on a graph: delay compensation, the swap of a parked graph, and
 * parking while a device plays. Graphs are built by hand, given to the engine through installGraph
 * or swapParked, and judged by the engine's own fields or by what a second JACK client records.
 * The first two tests run no callback, so they set or read the engine's state directly. The last
 * two need a running JACK server, and wait for the fade to become steady before they send a
 * signal, because they compare samples exactly.
 */
#include "core/RoutingEngine.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

using TestPlugins::Plugin;

namespace
{
    /** Strip i reads input i and writes output i through one latency plugin. */
    std::unique_ptr<RunningGraph> latentStrips (const std::vector<int>& latencies, int blockSize)
    {
        // Returns null when a plugin cannot be created, so callers assert on the result before
        // they install it.
        auto graph = TestGraph::make (48000.0, blockSize);

        for (int s = 0; s < (int) latencies.size(); ++s)
        {
            auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (s, s, false, s, false));
            strip.compensated = true;

            if (TestGraph::addPlugin (*graph, strip, Plugin::latency) == nullptr)
                return nullptr;
        }

        TestGraph::prepare (*graph);

        // Latencies are set on prepared plugins and before prepareDelayLines, so the lines are
        // laid out with the latencies already known. Changing one later does not resize them,
        // which the first test uses to run out of room.
        for (int s = 0; s < (int) latencies.size(); ++s)
            TestGraph::setLatency (graph->strips[(size_t) s]->plugins[0], latencies[(size_t) s], blockSize);

        graph->prepareDelayLines();
        return graph;
    }

    // A plain copy of the strips' atomics, indexed like the graph's strips, so that a whole result
    // can be compared with one vector.
    struct Compensation
    {
        std::vector<int> delays;
        std::vector<bool> slowest;
    };

    Compensation compensationOf (const RoutingEngine& engine)
    {
        Compensation result;

        for (const auto& strip : engine.graph->strips)
        {
            result.delays.push_back (strip->delay.load());
            result.slowest.push_back (strip->slowest.load());
        }

        return result;
    }
} // namespace

TEST (EngineHandOverTest, DelayCompensationLinesStripsUpWithTheSlowestAndFlagsWhatTheLinesCannotHold)
{
    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    engine.updateDelayCompensation(); // without a graph: nothing

    auto graph = latentStrips ({ 0, 64, 512 }, 256);
    ASSERT_NE (graph, nullptr);
    engine.installGraph (std::move (graph));
    // One sample less than the buffer holds is the longest delay a line can give. Here that is
    // 12000 samples, a quarter of a second at 48 kHz, far more than the 512 this graph needs.
    const auto room = engine.graph->strips[0]->delayLine.getNumSamples() - 1;
    EXPECT_EQ (room, 12000);

    engine.compensationOn = true;
    engine.updateDelayCompensation();
    auto on = compensationOf (engine);
    // Each delay is the slowest latency minus the strip's own: 512 - 0, 512 - 64 and 512 - 512.
    EXPECT_EQ (on.delays, (std::vector<int>{ 512, 448, 0 }));
    EXPECT_EQ (on.slowest, (std::vector<bool>{ false, false, true }));
    EXPECT_FALSE (engine.compensationShort);
    EXPECT_EQ (engine.graph->strips[1]->latency.load(), 64);

    engine.compensationOn = false;
    engine.updateDelayCompensation();
    auto off = compensationOf (engine);
    EXPECT_EQ (off.delays, (std::vector<int>{ 0, 0, 0 }));
    EXPECT_EQ (off.slowest, (std::vector<bool>{ false, false, true })) << "the slowest is shown with compensation off too";

    // A strip left out of compensation neither gets a delay nor counts towards the spread.
    engine.compensationOn = true;
    engine.graph->strips[2]->compensated = false;
    engine.updateDelayCompensation();
    on = compensationOf (engine);
    // With the 512 strip left out, 64 is the slowest: the strips get 64 - 0 and 64 - 64, and the
    // excluded one gets 0.
    EXPECT_EQ (on.delays, (std::vector<int>{ 64, 0, 0 }));
    EXPECT_EQ (on.slowest, (std::vector<bool>{ false, true, false }));

    for (auto& strip : engine.graph->strips)
        strip->compensated = false;

    engine.updateDelayCompensation();
    on = compensationOf (engine);
    EXPECT_EQ (on.delays, (std::vector<int>{ 0, 0, 0 }));
    EXPECT_EQ (on.slowest, (std::vector<bool>{ false, false, false }));

    // A latency that grew beyond what the lines were sized for.
    for (auto& strip : engine.graph->strips)
        strip->compensated = true;

    // Only the plugin changes; the lines keep their size. Lining up would now take 20000 - 0 and
    // 20000 - 64 = 19936 samples, both above 12000, so both delays are cut to the room there is
    // and compensationShort is raised.
    TestGraph::setLatency (engine.graph->strips[2]->plugins[0], 20000, 256);
    engine.updateDelayCompensation();
    on = compensationOf (engine);
    EXPECT_EQ (on.delays, (std::vector<int>{ room, room, 0 }));
    EXPECT_TRUE (engine.compensationShort);

    engine.compensationOn = false;
    engine.updateDelayCompensation();
    // With compensation off no delay is wanted, so the flag clears although the latency is still
    // 20000.
    EXPECT_FALSE (engine.compensationShort);
}

TEST (EngineHandOverTest, SwapParkedRebuildsTheJobsAndStartsTheStatisticsAfresh)
{
    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);

    auto first = latentStrips ({ 0, 64 }, 256);
    ASSERT_NE (first, nullptr);
    engine.installGraph (std::move (first));
    engine.compensationOn = true;
    // Values other than zero, so that the checks after the swap can tell a reset from a field that
    // was never touched.
    engine.peakLoad = 0.7;
    engine.smoothedLoad = 0.4;
    engine.overruns = 3;
    engine.lateCallbacks = 5;
    engine.statsRunning = true;
    engine.stripCost[1] = 0.2;
    engine.lastCallbackStart = 1234;
    engine.resortCounter = 9;

    // Every strip but the first is fed from above: one job.
    auto second = TestGraph::make (48000.0, 256);
    auto head = TestGraph::deviceRoute (0, 0, false, 0, false);
    head.feedsNext = true;
    head.writesOutput = false;
    auto& headStrip = TestGraph::addStrip (*second, head);
    // Links strips 0, 1 and 2 into a chain, in both directions: each lower strip points up to its
    // feeder and the feeder points down to it.
    RunningStrip* above = &headStrip;

    for (int s = 1; s < 3; ++s)
    {
        auto route = TestGraph::deviceRoute (s, 0, false, s, false);
        route.inputFromAbove = true;
        route.feedsNext = s < 2;
        auto& strip = TestGraph::addStrip (*second, route);
        strip.above = above;
        above->below = &strip;
        above = &strip;
    }

    second->order = { 2, 1, 0 }; // stale: the engine makes its own
    TestGraph::prepare (*second);

    // No callback runs here to answer a park request, so both the request and its acknowledgement
    // are set by hand before the swap.
    engine.parkRequest = true;
    engine.parked = true;
    auto previous = engine.swapParked (std::move (second));

    ASSERT_NE (previous, nullptr);
    EXPECT_EQ (previous->strips.size(), 2u);
    // The order holds the indices of the strips that head a job. Strips 1 and 2 run as part of
    // strip 0's chain and are not listed.
    EXPECT_EQ (engine.graph->order, (std::vector<int>{ 0 }));
    EXPECT_FALSE (engine.statsRunning.load());
    EXPECT_EQ (engine.peakLoad.load(), 0.0);
    EXPECT_EQ (engine.smoothedLoad.load(), 0.0);
    EXPECT_EQ (engine.overruns.load(), 0);
    EXPECT_EQ (engine.lateCallbacks.load(), 0);
    EXPECT_EQ (engine.stripCost[1].load(), 0.0);
    EXPECT_EQ (engine.lastCallbackStart.load(), 0);
    EXPECT_EQ (engine.resortCounter, 0);
    EXPECT_EQ (engine.graph->strips[2]->delay.load(), 0) << "compensation was recomputed for the new graph";

    // The first graph back in: compensation follows it.
    engine.graph->strips[0]->compensated = true;
    auto again = engine.swapParked (std::move (previous));
    EXPECT_EQ (again->strips.size(), 3u);
    // The delay is 64 - 0, the gap to the second strip. The test never calls
    // updateDelayCompensation, so the value comes from the swap itself.
    EXPECT_EQ (engine.graph->strips[0]->delay.load(), 64);
    // These two strips are not linked, so each is a job of its own.
    EXPECT_EQ (engine.graph->order, (std::vector<int>{ 0, 1 }));
}

TEST (EngineHandOverTest, ParkOnARunningDeviceSilencesItUntilResumedAndASwapTakesEffect)
{
    constexpr int blockSize = 256, numChannels = 2, frames = 48000 * 3;

    TempHome home;
    JackServer server ({ 48000.0, blockSize, numChannels, numChannels });
    ASSERT_TRUE (server.isRunning()) << server.getError() << "\n"
                                     << server.getLog();

    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);

    // Input 0 to output 0 before the swap, to output 1 after it.
    auto makeGraph = [] (int output)
    {
        auto graph = TestGraph::make (48000.0, blockSize);
        auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, output, false));
        TestGraph::addPlugin (*graph, strip, Plugin::gain);
        // Keeps output 1 in use in both graphs. The test signal has a channel for input 0 only, so
        // this strip adds nothing to the 0.5 expected on output 1 after the swap.
        TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 1, false, 1, false));
        TestGraph::prepare (*graph);
        return graph;
    };

    engine.installGraph (makeGraph (0));

    juce::AudioDeviceManager manager;
    const auto openError = JackServer::openSystemDevice (manager, numChannels);
    ASSERT_TRUE (openError.isEmpty()) << openError;
    manager.addAudioCallback (&engine);

    JackTestClient outside (numChannels, numChannels);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return engine.fadeState.load() == RoutingEngine::FadeState::steady; }));

    juce::AudioBuffer<float> signal (1, frames);

    for (int i = 0; i < frames; ++i)
        signal.setSample (0, i, 0.5f);

    // More than 8 blocks (2048 frames) must be recorded before the park, which puts frame 512,
    // checked later for the first graph's level, well ahead of it.
    ASSERT_TRUE (outside.start (signal, frames));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return outside.getRecordedFrames() > 8 * blockSize; }));

    ASSERT_TRUE (engine.park());
    EXPECT_TRUE (engine.parked.load());
    const auto parkedAt = outside.getRecordedFrames();

    auto previous = engine.swapParked (makeGraph (1));
    ASSERT_NE (previous, nullptr);
    // About 9600 frames at 48 kHz, well over the 4 blocks (1024 frames) that must pass to show
    // that the device kept running.
    juce::Thread::sleep (200);
    // Read before resume, so that the range checked for silence ends before the fade-in can begin.
    const auto parkedUntil = outside.getRecordedFrames();
    engine.resume (0.03);

    ASSERT_TRUE (outside.waitUntilFinished (30000));
    engine.stopExpected = true;
    manager.removeAudioCallback (&engine);
    manager.closeAudioDevice();

    const auto recording = outside.getRecording();
    ASSERT_GT (parkedUntil - parkedAt, 4 * blockSize) << "the device ran while parked";

    // Starts one block after the count was read, so that a block still on its way to the recorder
    // at that moment is not judged.
    for (int i = parkedAt + blockSize; i < parkedUntil; ++i)
        for (int c = 0; c < numChannels; ++c)
            ASSERT_EQ (recording.getSample (c, i), 0.0f) << "parked output, channel " << c << ", frame " << i;

    EXPECT_EQ (recording.getSample (0, 2 * blockSize), 0.5f) << "before the park, the first graph played";

    // After the resume and its 30 ms fade-in: the new graph alone.
    const auto end = recording.getNumSamples() - 1;
    // The last frame must lie more than a second past the resume, while the fade-in takes only
    // 1440 frames, so full level can be compared exactly.
    ASSERT_GT (end, parkedUntil + 48000);
    EXPECT_EQ (recording.getSample (1, end), 0.5f);
    EXPECT_EQ (recording.getSample (0, end), 0.0f);

    // The device has stopped: nobody acknowledges, and the park gives up after 150 + 300 ms.
    engine.takeGraph();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (engine.park());
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    // A little under 450 ms, to leave room for timer rounding; the upper bound is wide for a busy
    // machine.
    EXPECT_GE (elapsed, 445.0);
    EXPECT_LT (elapsed, 1500.0);
    // A park that fails must withdraw its request and leave the engine fading in, otherwise later
    // callbacks would find it still asked to be silent.
    EXPECT_FALSE (engine.parkRequest.load());
    EXPECT_EQ (engine.fadeState.load(), RoutingEngine::FadeState::fadingIn);
    EXPECT_EQ (engine.fadeInSeconds.load(), 0.03);
}

TEST (EngineHandOverTest, CompensatedImpulsesComeOutSampleAlignedOnADevice)
{
    constexpr int blockSize = 256, numChannels = 3, frames = 48000;

    TempHome home;
    JackServer server ({ 48000.0, blockSize, numChannels, numChannels });
    ASSERT_TRUE (server.isRunning()) << server.getError() << "\n"
                                     << server.getLog();

    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    auto graph = latentStrips ({ 0, 64, 512 }, blockSize);
    ASSERT_NE (graph, nullptr);
    engine.installGraph (std::move (graph));
    engine.compensationOn = true;
    engine.updateDelayCompensation();
    // Plugin latency and delay add up to 512 on every path: 0 + 512, 64 + 448 and 512 + 0.
    ASSERT_EQ (compensationOf (engine).delays, (std::vector<int>{ 512, 448, 0 }));

    juce::AudioDeviceManager manager;
    const auto openError = JackServer::openSystemDevice (manager, numChannels);
    ASSERT_TRUE (openError.isEmpty()) << openError;
    manager.addAudioCallback (&engine);

    JackTestClient outside (numChannels, numChannels);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return engine.fadeState.load() == RoutingEngine::FadeState::steady; }));

    // One impulse on every input at the same frame.
    juce::AudioBuffer<float> impulses (numChannels, 1000);
    // AudioBuffer does not zero its memory on construction, so anything but the impulses has to be
    // cleared.
    impulses.clear();

    for (int c = 0; c < numChannels; ++c)
        impulses.setSample (c, 100, 1.0f);

    // Records 48000 frames for a signal of 1000, leaving ample time for impulses that come out at
    // least 512 frames late.
    ASSERT_TRUE (outside.start (impulses, frames));
    ASSERT_TRUE (outside.waitUntilFinished (30000));
    engine.stopExpected = true;
    manager.removeAudioCallback (&engine);
    manager.closeAudioDevice();

    const auto recording = outside.getRecording();
    // Output 2 is the reference because its strip has no compensation delay; the other two must
    // match it. The check for a negative onset comes first, since the value is used as a sample
    // index below.
    const auto onset = JackTestClient::findOnset (recording, 2);
    ASSERT_GE (onset, 0);

    for (int c = 0; c < numChannels; ++c)
    {
        EXPECT_EQ (JackTestClient::findOnset (recording, c), onset) << "output " << c;
        EXPECT_EQ (recording.getSample (c, onset), 1.0f) << "output " << c;
        // The peak over the whole recording is still 1, so no impulse was added to another on its
        // way out.
        EXPECT_EQ (recording.getMagnitude (c, 0, recording.getNumSamples()), 1.0f) << "output " << c;
    }
}
