/*
 * Runs a RoutingEngine on a real JACK server, with JUCE's device manager calling it as it would in
 * use. The first test sends a known signal from an outside JACK client through two crossed strips
 * and compares the recording sample by sample. The second opens a device whose rate and block size
 * differ from the graph's and checks that everything is prepared again. Listener events need the
 * message loop to run, so waiting is done with dispatchUntil and dispatchFor.
 */
#include "core/RoutingEngine.h"
#include "platform/AudioDeviceProperties.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

namespace
{
    /** Never zero, so that the first non-zero sample of a recording is the signal's first. */
    juce::AudioBuffer<float> makeJackSignal (int numChannels, int numFrames)
    {
        juce::AudioBuffer<float> signal (numChannels, numFrames);
        // The fixed seed gives the same signal on each run. Magnitudes lie between 0.1 and 0.9,
        // with a random sign.
        juce::Random random (99);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
                signal.setSample (c, i, (random.nextFloat() * 0.8f + 0.1f) * (random.nextBool() ? 1.0f : -1.0f));

        return signal;
    }
} // namespace

TEST (RoutingEngineJackTest, EngineOnAJackDeviceRoutesInputsToOutputsSampleExactly)
{
    // 9600 frames are 37.5 blocks of 256, so the signal ends in the middle of a block.
    constexpr int blockSize = 256, numChannels = 2, signalFrames = 9600;

    TempHome home;
    JackServer server ({ 48000.0, blockSize, numChannels, numChannels });
    ASSERT_TRUE (server.isRunning()) << server.getError() << "\n"
                                     << server.getLog();

    // The device list shows the server's system ports as one device.
    const auto system = AudioDeviceProperties::deviceWithUID ("JACK:system");
    ASSERT_TRUE (system.has_value());
    EXPECT_EQ (system->name, "system");
    EXPECT_EQ (system->inputs, numChannels);
    EXPECT_EQ (system->outputs, numChannels);
    EXPECT_FALSE (AudioDeviceProperties::deviceWithUID ("").has_value());
    EXPECT_FALSE (AudioDeviceProperties::deviceWithUID ("JACK:nothing").has_value());

    // Input 0 through a plugin to output 1; input 1 at half level to output 0, delayed by 64.
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    auto graph = TestGraph::make (48000.0, blockSize);
    auto& crossed = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 1, false));
    auto& halved = TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 1, false, 0, false));
    ASSERT_NE (TestGraph::addPlugin (*graph, crossed, TestPlugins::Plugin::gain), nullptr);
    ASSERT_NE (TestGraph::addPlugin (*graph, halved, TestPlugins::Plugin::recorder), nullptr);
    TestGraph::prepare (*graph);
    halved.inputGain = 0.5f;
    // Both gain fields get 0.5, because the comparison below expects exactly half level from the
    // first sample on.
    halved.inputGainNow = 0.5f;
    halved.delay = 64;
    // The graph is handed over here, so from now on its strips are reached through engine.graph.
    engine.installGraph (std::move (graph));

    juce::AudioDeviceManager manager;
    const auto openError = JackServer::openSystemDevice (manager, numChannels);
    ASSERT_TRUE (openError.isEmpty()) << openError;
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);

    // The device is already open, so adding the callback tells the engine about it at once, and
    // the rate and block size can be checked on the next lines.
    manager.addAudioCallback (&engine);
    EXPECT_EQ (engine.deviceRate, 48000.0);
    EXPECT_EQ (engine.deviceBlock, blockSize);

    JackTestClient outside (numChannels, numChannels);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();

    // A connection change leaves the callback running, but the engine's start fades in over
    // 12000 samples. Wait for the fade to end before the run.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return engine.fadeState.load() == RoutingEngine::FadeState::steady
                                         && outside.getProcessedFrames() > 20 * blockSize; }));
    dispatchFor (200);
    // The steady state has to last through the extra dispatching, since another fade during the
    // run would spoil the exact comparison.
    ASSERT_EQ (engine.fadeState.load(), RoutingEngine::FadeState::steady);

    const auto signal = makeJackSignal (numChannels, signalFrames);
    // Records 16 * 256 = 4096 frames more than the signal, which leaves room for the trip through
    // the server and the delay of 64.
    ASSERT_TRUE (outside.start (signal, signalFrames + 16 * blockSize));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return outside.hasFinished(); },
                                30000))
        << "recorded " << outside.getRecordedFrames();

    // Must be set before the callback is removed. Otherwise the stop would count as unexpected and
    // put a "stopped" event in the list that has to be empty at the end.
    engine.stopExpected = true;
    manager.removeAudioCallback (&engine);
    manager.closeAudioDevice();

    const auto recording = outside.getRecording();
    // The trip through the server shifts the recording by an amount not known beforehand. Output 1
    // carries the undelayed strip, so its first non-zero sample marks the start for both outputs.
    const auto onset = JackTestClient::findOnset (recording, 1);
    ASSERT_GE (onset, 0);
    // Keeps the loop below inside the recording: the last sample it reads is onset + 64 + 9599.
    ASSERT_LE (onset + signalFrames + 64, recording.getNumSamples());

    for (int i = 0; i < signalFrames; ++i)
    {
        ASSERT_EQ (recording.getSample (1, onset + i), signal.getSample (0, i)) << "output 1, sample " << i;
        // Exact equality works here because halving these float values only changes the exponent
        // and rounds nothing.
        ASSERT_EQ (recording.getSample (0, onset + 64 + i), signal.getSample (1, i) * 0.5f) << "output 0, sample " << i;
    }

    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (recording.getSample (0, onset + i), 0.0f) << "the delay line starts empty";

    // Strip 1 is the halved one, added second, and its only plugin is the recorder. It is read
    // after the device has closed, so no audio callback is running any more.
    const auto report = TestPlugins::RecorderReport::read (*engine.graph->strips[1]->plugins[0].instance);
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->overlaps, 0);
    EXPECT_EQ (report->maxBlock, blockSize);

    // Gives events still waiting in the message queue time to arrive before the list is checked.
    dispatchFor (100);
    EXPECT_TRUE (listener.events.isEmpty()) << listener.events.joinIntoString (", ");
}

TEST (RoutingEngineJackTest, DeviceAtAnotherRateAndBlockSizeRepreparesThePluginsAndTellsTheListener)
{
    TempHome home;
    JackServer server ({ 48000.0, 512, 2, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError() << "\n"
                                     << server.getLog();

    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);
    // Prepared for 44100 Hz and blocks of 128 on purpose, while the server runs at 48000 Hz and
    // 512. Buffers left at 128 samples would be too short for the device's blocks.
    auto graph = TestGraph::make (44100.0, 128);
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, true, 0, true));
    auto* recorder = TestGraph::addPlugin (*graph, strip, TestPlugins::Plugin::recorder);
    auto* source = TestGraph::addPlugin (*graph, strip, TestPlugins::Plugin::gain);
    auto* consumer = TestGraph::addPlugin (*graph, strip, TestPlugins::Plugin::sidechain);
    ASSERT_TRUE (recorder && source && consumer);
    // Links the consumer's sidechain to the source plugin, so there is also a tap buffer that has
    // to grow.
    TestGraph::prepare (*graph, { { consumer->uid, source->uid } });
    engine.installGraph (std::move (graph));

    juce::AudioDeviceManager manager;
    ASSERT_TRUE (JackServer::openSystemDevice (manager, 2).isEmpty());
    manager.addAudioCallback (&engine); // on the message thread: the engine re-prepares itself

    ASSERT_TRUE (dispatchUntil ([&]
                                { return listener.events.size() > 0; }));
    EXPECT_EQ (listener.events[0], "restarted 48000 512");
    EXPECT_EQ (engine.graph->blockSize, 512);
    EXPECT_EQ (engine.graph->sampleRate, 48000.0);
    EXPECT_EQ (engine.graph->strips[0]->work.getNumSamples(), 512);
    // Plugin 1 is the source, added after the recorder; its tap has to hold a full device block
    // too.
    EXPECT_EQ (engine.graph->strips[0]->plugins[1].tap->buffers[0].getNumSamples(), 512);

    // Waits for more than 20 processed blocks, so the report read next describes real callbacks at
    // the new size and not just the preparation.
    ASSERT_TRUE (dispatchUntil ([&]
                                {
        const auto report = TestPlugins::RecorderReport::read (*engine.graph->strips[0]->plugins[0].instance);
        return report.has_value() && report->blocks > 20; }));

    const auto report = TestPlugins::RecorderReport::read (*engine.graph->strips[0]->plugins[0].instance);
    EXPECT_EQ (report->sampleRate, 48000.0);
    EXPECT_EQ (report->blockSize, 512);
    EXPECT_EQ (report->maxBlock, 512);

    // A stop the controller did not ask for is reported.
    manager.removeAudioCallback (&engine);
    // Unlike the first test, this one leaves stopExpected alone, so the removal counts as
    // unexpected and the event arrives through the message loop.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return listener.events.contains ("stopped"); }));
}
