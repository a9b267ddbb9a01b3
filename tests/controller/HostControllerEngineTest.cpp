/*
 * Runs a HostController against JACK servers that the tests start themselves and checks what
 * starting, stopping, recovering and live edits leave in its fields, its running graph and its
 * log. The usual path is to start a server, select it with useServer, route channels, add plugins,
 * call startAndSettle, and then compare exact values. Results that arrive later are awaited with
 * dispatchUntil, so a condition is polled instead of read straight after a call. The fixture owns
 * the home folder, the log and the controller, while servers, outside clients and flag files are
 * locals of a test and go before the controller does. The last test needs no server, because it
 * works only on the channel list.
 */
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/JackAudioDevice.h"
#include "platform/Log.h"
#include "platform/ProcessorCores.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

using TestPlugins::Plugin;

namespace
{
    // The bytes are the UTF-8 forms of U+201C and U+201D, the curly quotes that enclose a device
    // name in the status text. With escapes the comparison doesn't depend on the encoding in which
    // the source is read.
    const juce::String openQuote = juce::String::fromUTF8 ("\xe2\x80\x9c");
    const juce::String closeQuote = juce::String::fromUTF8 ("\xe2\x80\x9d");

    using ControllerOnJack::LogLines;

    /** A stand-in for the ui's plugin window: shows an instance, tells when it is destroyed. */
    struct EngineTestWindow : HostController::EditorWindow
    {
        // The instance is a plain pointer that the window doesn't own, and the list is taken by
        // reference, so both must outlive the window.
        EngineTestWindow (juce::AudioPluginInstance* shown, std::vector<int>& closedList, int idToUse)
            : instance (shown)
            , closed (closedList)
            , id (idToUse)
        {
        }

        // Ids are added as the windows are destroyed, so the list shows the order of closing as
        // well as which windows closed.
        ~EngineTestWindow() override { closed.push_back (id); }

        juce::AudioPluginInstance* editorInstance() const override { return instance; }
        bool isEditorVisible() const override { return true; }
        juce::Rectangle<int> editorBounds() const override { return bounds; }
        void setEditorBounds (juce::Rectangle<int> b) override { bounds = b; }

        juce::AudioPluginInstance* instance;
        std::vector<int>& closed;
        int id;
        juce::Rectangle<int> bounds;
    };

    // Only the rate and the channel counts are set. The buffer size is left at the default of the
    // options, and the tests that expect "buffer 256" rest on that default.
    JackServer::Options engineServerWith (int inputs, int outputs, double rate = 48000.0)
    {
        JackServer::Options options;
        options.sampleRate = rate;
        options.numInputs = inputs;
        options.numOutputs = outputs;
        return options;
    }

    using ControllerOnJack::componentOf;

    // Makes noise whose samples are never zero: nextFloat lies in 0 to just below 1, so the
    // magnitude lies between 0.1 and 0.9 before the sign is drawn. A value of 0.5 gives 0.5 * 0.8
    // + 0.1 = 0.5. The first sample can therefore be told from the silence before it when the
    // onset is looked for.
    juce::AudioBuffer<float> makeEngineSignal (int numChannels, int numFrames)
    {
        juce::AudioBuffer<float> signal (numChannels, numFrames);
        // A fixed seed gives the same samples in each run, so a mismatch at a given frame can be
        // reproduced.
        juce::Random random (7);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
                signal.setSample (c, i, (random.nextFloat() * 0.8f + 0.1f) * (random.nextBool() ? 1.0f : -1.0f));

        return signal;
    }

    // Holds what each test shares. Members are built in the order they stand in and destroyed in
    // reverse, so the home folder and the log exist before the controller is made and are still
    // there while it is torn down. Keep that order when adding members.
    class HostControllerEngineTest : public ::testing::Test
    {
    protected:
        TempHome home;
        LogLines log;
        HostController controller;

        // A failed ASSERT inside a helper leaves only the helper, not the test that called it. The
        // test goes on to its own assertions, so a later check of the running state still matters.
        void useServer() { ASSERT_TRUE (ControllerOnJack::useServer (controller)); }
        // Channels, inputs and outputs count from 0 here, while log lines and status texts count
        // from 1. For example route (0, 0, 1) sends channel 1's input 1 to output 2.
        void route (int channel, int input, int output) { ControllerOnJack::route (controller, channel, input, output); }
        // Tests usually keep the entry's uid and not the reference, because the uid is what
        // runningInstance, setParameter and the editor map are keyed by.
        PluginEntry& addPlugin (int channel, Plugin kind) { return ControllerOnJack::addPlugin (controller, channel, kind); }

        /** Starts and waits until the start has ended, one way or the other. */
        void startAndSettle()
        {
            ControllerOnJack::startAndSettle (controller);
            // A start has settled when it is no longer under way, which is true after a success
            // and after a failure. The caller still has to check controller.running to know which
            // of the two it was.
            ASSERT_FALSE (controller.starting) << log.text();
        }

        // The value is the normalised one from 0 to 1, not the figure in the parameter's own unit.
        // The plugin must be running, since the parameter is set on its live instance.
        void setParameter (int pluginId, const juce::String& name, float normalised)
        {
            ASSERT_TRUE (ControllerOnJack::setParameter (controller, pluginId, name, normalised));
        }

        // Reads the normalised value from the running instance. Both a plugin that doesn't run and
        // an unknown parameter name give -1, which lies outside 0 to 1 and so can't pass for a
        // real value.
        float parameterOf (int pluginId, const juce::String& name)
        {
            auto* instance = controller.runningInstance (pluginId);
            auto* parameter = instance != nullptr ? TestPlugins::findParameter (*instance, name) : nullptr;
            return parameter != nullptr ? parameter->getValue() : -1.0f;
        }
    };
} // namespace

// Sends noise through two crossed routes and compares the recording with it sample by sample. One
// route scales by a known factor and the other passes straight through, so a swapped channel, a
// lost block or a wrong gain each shows up as a mismatch at a definite frame.
TEST_F (HostControllerEngineTest, AStartedChainIsHeardSampleExactlyAtTheOutputs)
{
    // The block size is not passed to the server. It repeats the 256 frames the server is expected
    // to run with, and the frame counts below are built from it.
    constexpr int blockSize = 256, signalFrames = 9600;

    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();

    // Channel 1: input 1 through two plugins to output 2; channel 2: input 2 straight to output 1.
    route (0, 0, 1);
    route (1, 1, 0);
    const auto gainId = addPlugin (0, Plugin::gain).uid;
    addPlugin (0, Plugin::state);
    // One thread means no workers, so the log line about channels running one after another is the
    // expected one whatever the number of cores.
    controller.setThreadCount (1);

    startAndSettle();
    ASSERT_TRUE (controller.running) << controller.statusMessage << "\n"
                                     << log.text();
    // The field holds a time while a reset is due and 0 when none is. It is checked right after
    // the start, because the wait further down would pass at once if the reset had never been
    // scheduled.
    ASSERT_GT (controller.statisticsResetPending, 0.0);
    controller.dirty = true; // as the plugins' first reports leave it

    EXPECT_TRUE (log.contains ("Opening \"system\": 2 in / 2 out @ 48000 Hz, buffer 256 - ok")) << log.text();
    EXPECT_TRUE (log.contains ("Starting on \"system\" - 2 in / 2 out @ 48000 Hz, buffer 256, 2 active strips, 2 plugins")) << log.text();
    EXPECT_TRUE (log.contains ("Engine started on \"system\" - channels one after another on the audio thread")) << log.text();
    // The rate is an optional, and comparing it with a number is false while it is empty, so this
    // also proves that it was set.
    EXPECT_EQ (controller.runningSampleRate, 48000.0);
    EXPECT_EQ (controller.runningBufferSize, blockSize);
    ASSERT_TRUE (controller.runningDetails.has_value());
    EXPECT_EQ (controller.runningDetails->bufferSize, blockSize);
    EXPECT_EQ (controller.openedInputs, 2);
    EXPECT_EQ (controller.openedOutputs, 2);
    EXPECT_EQ (controller.pendingStart, nullptr);
    EXPECT_TRUE (controller.statusMessage.isEmpty());
    EXPECT_TRUE (controller.deviceNotice.isEmpty());

    // Once the engine has run its warm-up, the start's statistics reset follows, and what the
    // plugins reported while they settled is no edit by the user.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.statisticsResetPending == 0.0; },
                                60000));
    EXPECT_FALSE (controller.dirty);

    // The entry learns what its instance turned out to be.
    const auto& gainEntry = controller.channels[0].plugins[0];
    // Channel 1 has one input and one output, and the gain plugin accepted that mono layout, hence
    // 1 and 1.
    EXPECT_EQ (gainEntry.probedInputs, 1);
    EXPECT_EQ (gainEntry.probedOutputs, 1);
    EXPECT_EQ (gainEntry.probedLatency, 0);

    setParameter (gainId, "Strength", 0.25f); // 0..2: a factor of 0.5

    JackTestClient outside (2, 2);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();

    // The engine's start fades in; the new connections leave the callback running, and the
    // engine must still be running once they are made.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.engine.fadeState.load() == RoutingEngine::FadeState::steady
                                         && outside.getProcessedFrames() > 40 * blockSize; }));
    dispatchFor (500);
    ASSERT_TRUE (controller.running) << log.text();
    ASSERT_EQ (controller.engine.fadeState.load(), RoutingEngine::FadeState::steady);

    // Signal channel 0 feeds input 1 and signal channel 1 feeds input 2. The length of 9600 frames
    // is 37.5 blocks, so the comparison crosses many block boundaries.
    const auto signal = makeEngineSignal (2, signalFrames);
    // Records longer than it plays: 9600 + 16 * 256 = 13696 frames. The 4096 spare frames leave
    // room for the delay of the trip through the server and the program, so the end of the signal
    // isn't cut off.
    ASSERT_TRUE (outside.start (signal, signalFrames + 16 * blockSize));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return outside.hasFinished(); },
                                30000))
        << "recorded " << outside.getRecordedFrames();

    const auto recording = outside.getRecording();
    // The onset is looked for on output 1 only and then used for both outputs. That holds because
    // the two channels leave the program in line, so the loop below also catches one strip lagging
    // behind the other.
    const auto onset = JackTestClient::findOnset (recording, 0);
    ASSERT_GE (onset, 0);
    // The whole signal has to fit behind the onset, or the loop below would read past the end of
    // the recording.
    ASSERT_LE (onset + signalFrames, recording.getNumSamples());

    for (int i = 0; i < signalFrames; ++i)
    {
        // Output 1 carries signal channel 1, because the second route sends input 2 to output 1.
        ASSERT_EQ (recording.getSample (0, onset + i), signal.getSample (1, i)) << "output 1, sample " << i;
        // Equality without a tolerance works here because a factor of 0.5 only changes the
        // exponent of these floats and so loses no precision.
        ASSERT_EQ (recording.getSample (1, onset + i), signal.getSample (0, i) * 0.5f) << "output 2, sample " << i;
    }

    EXPECT_EQ (log.count ("Device failure"), 0) << log.text();
}

// Follows the state of two plugins over a stop and a new start: one is kept, and the other is not,
// because its entry no longer names the plugin that runs. In between it checks what a stop resets
// and how long the old graph lives on.
TEST_F (HostControllerEngineTest, StopKeepsEveryPluginsStateAndRetiresTheGraphForFiveSeconds)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();

    route (0, 0, 0);
    const auto stateId = addPlugin (0, Plugin::state).uid;
    auto& replaced = addPlugin (0, Plugin::state);
    const auto replacedId = replaced.uid;

    startAndSettle();
    ASSERT_TRUE (controller.running) << controller.statusMessage << "\n"
                                     << log.text();
    // A uid that belongs to no entry gives null.
    EXPECT_EQ (controller.runningInstance (12345), nullptr);

    setParameter (stateId, "Value", 0.8f);
    setParameter (replacedId, "Value", 0.3f);

    // The second entry now names another plugin: its running state must stay out of it.
    controller.channels[0].plugins[1].component = componentOf (Plugin::gain);
    EXPECT_EQ (controller.runningInstance (replacedId), nullptr);

    // Counts change messages. It is a local of the test, so it has to be taken off the controller
    // again before the test ends.
    ChangeCounter changes;
    controller.addChangeListener (&changes);
    log.clear();

    // Both counters are compared with their values from here and not with absolute numbers, since
    // the start above has already moved them.
    const auto generations = std::make_pair (controller.startGeneration, controller.stopGeneration);
    const auto stoppedAt = HostController::now();
    // Lifts a meter before the stop, so that the zero peak read afterwards shows a reset and not a
    // meter that never had a value.
    controller.levels.raise (controller.levels.outputLeft (0), 0.5f, 0.25f);
    controller.stop();

    EXPECT_FALSE (controller.running);
    EXPECT_FALSE (controller.starting);
    EXPECT_EQ (controller.device, nullptr);
    EXPECT_EQ (controller.engine.graph, nullptr);
    EXPECT_EQ (controller.startGeneration, generations.first + 1);
    EXPECT_EQ (controller.stopGeneration, generations.second + 1);
    EXPECT_TRUE (controller.metersNeedClearing);
    EXPECT_EQ (controller.levels.take (controller.levels.outputLeft (0)).peak, 0.0f);
    EXPECT_FALSE (controller.runningDetails.has_value());
    EXPECT_FALSE (controller.runningSampleRate.has_value());
    // A stop that collected plugin states leaves an autosave due at a later time, so the states
    // reach the disk as well.
    EXPECT_GT (controller.autosaveDue, stoppedAt);
    EXPECT_EQ (log.all(), juce::StringArray ("Engine stopped"));
    // The entry at index 1 was renamed to the gain plugin while a state plugin ran under its uid.
    // Storing that state would hand one plugin's data to another, so nothing is stored.
    EXPECT_EQ (controller.channels[0].plugins[1].state.getSize(), 0u);
    ASSERT_GT (controller.channels[0].plugins[0].state.getSize(), 0u);
    ASSERT_EQ (controller.retiredGraphs.size(), 1u);
    // The release time is five seconds after the stop. The tolerance of 0.5 covers the time the
    // stop itself takes, since stoppedAt was read before it.
    EXPECT_NEAR (controller.retiredGraphs[0].releaseAt, stoppedAt + 5.0, 0.5);

    // A second stop finds nothing to stop, yet still tells the listeners.
    controller.stop();
    // The stop counter moves even when nothing runs, while the log line is written only for a real
    // stop. Code that compares the counter therefore sees a stop that came while the engine was
    // idle.
    EXPECT_EQ (controller.stopGeneration, generations.second + 2);
    EXPECT_EQ (log.count ("Engine stopped"), 1);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return changes.count > 0; }));

    // The retired graph goes at the first tick after its time, not before.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.retiredGraphs.empty(); },
                                30000));
    // The lower bound is what matters here: the wait may end late on a busy machine, but an end
    // well before five seconds would mean the graph was freed early.
    EXPECT_GE (HostController::now() - stoppedAt, 4.9);
    controller.removeChangeListener (&changes);

    // The next start restores what the plugin held at the stop.
    controller.channels[0].plugins[1].component = componentOf (Plugin::state);
    // The second entry names the state plugin again, so both load. Only the first has a stored
    // state, which is why one returns to 0.8 and the other comes up with its default of 0.5.
    startAndSettle();
    ASSERT_TRUE (controller.running) << controller.statusMessage << "\n"
                                     << log.text();
    EXPECT_NEAR (parameterOf (stateId, "Value"), 0.8f, 1.0e-6f);
    EXPECT_NEAR (parameterOf (replacedId, "Value"), 0.5f, 1.0e-6f); // its default: nothing was kept
}

// Goes through the failures in the order in which a start can meet them: no device chosen, a
// device that can't be made, and a device that opens but has no complete route. Each has its own
// text, and each must leave starting false and no device held.
TEST_F (HostControllerEngineTest, EachStartFailureLeavesTheEngineStoppedWithItsText)
{
    // No device selected: only the status text, nothing is stopped or logged.
    controller.start (false);
    EXPECT_EQ (controller.statusMessage, "Select an audio device.");
    EXPECT_FALSE (controller.starting);
    // Still 0, so a start without a selected device returns before it reaches the stop that
    // precedes a real start.
    EXPECT_EQ (controller.stopGeneration, 0);
    EXPECT_TRUE (log.all().isEmpty());

    // A device that is not there (no server runs): no device object can be made.
    controller.selectedDevice = AudioDeviceInfo{ "JACK:system", "system", 2, 2 };
    route (0, 0, 0);
    controller.start (false);
    const auto notOpened = openQuote + "system" + closeQuote + " couldn't be opened.";
    EXPECT_EQ (controller.statusMessage, notOpened);
    EXPECT_TRUE (log.contains ("Start failed: " + notOpened)) << log.text();
    EXPECT_FALSE (controller.starting);
    EXPECT_EQ (controller.device, nullptr);

    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    // Removes the hand-made entry, so that useServer selects the device of the server that now
    // runs.
    controller.selectedDevice.reset();
    useServer();

    // Every channel has an input but none an output: no route, and the device is closed again.
    for (auto& slot : controller.channels)
    {
        slot.inputChannel = 0;
        slot.outputChannel.reset();
    }

    startAndSettle();
    EXPECT_EQ (controller.statusMessage, "No channel has both an input and an output channel selected (within what the device offers).");
    // The device was opened with success before the routes were judged. That is why the checks
    // below insist that it is closed again.
    EXPECT_TRUE (log.contains ("Opening \"system\": 2 in / 2 out @ 48000 Hz, buffer 256 - ok")) << log.text();
    EXPECT_FALSE (controller.starting);
    EXPECT_FALSE (controller.running);
    EXPECT_EQ (controller.device, nullptr);
    EXPECT_EQ (controller.pendingStart, nullptr);
}

TEST_F (HostControllerEngineTest, ADeviceWithoutOutputsCannotStart)
{
    // Two inputs and no outputs. The route below is complete in the channel list, so the refusal
    // must come from what the device offers and not from the channel.
    JackServer server (engineServerWith (2, 0));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);

    startAndSettle();
    EXPECT_EQ (controller.statusMessage, "The selected device reports no input or no output channels. Try a different device or sample rate.");
    EXPECT_FALSE (controller.starting);
    EXPECT_EQ (controller.device, nullptr);
}

// Covers both sides of the rate comparison: a request far from the device's rate gives a notice,
// and one that differs by a fraction of a hertz doesn't.
TEST_F (HostControllerEngineTest, ADeviceAtAnotherRateRunsAtItsOwnRateWithANotice)
{
    JackServer server (engineServerWith (2, 2, 44100.0));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);
    controller.requestedSampleRate = 48000.0;

    startAndSettle();
    ASSERT_TRUE (controller.running) << controller.statusMessage << "\n"
                                     << log.text();
    EXPECT_EQ (controller.deviceNotice, "The device doesn't support 48000 Hz and runs at 44100 Hz instead.");
    EXPECT_TRUE (log.contains ("Opening \"system\": 2 in / 2 out @ 44100 Hz, buffer 256 - ok")) << log.text();
    EXPECT_EQ (controller.runningSampleRate, 44100.0);
    // The graph has to be built for the rate the device really runs at. With the requested 48000
    // the plugins would be prepared for the wrong speed.
    EXPECT_EQ (controller.engine.graph->sampleRate, 44100.0);

    // Within 1 Hz the requested rate counts as the device's: no notice.
    controller.requestedSampleRate = 44100.4;
    // The engine is running at this point, so this start also has to replace the running one.
    startAndSettle();
    ASSERT_TRUE (controller.running);
    EXPECT_TRUE (controller.deviceNotice.isEmpty()) << controller.deviceNotice;
    // 44100.4 is 0.4 Hz from the device's 44100, so the line keeps the requested figure. In the
    // first start 48000 was 3900 Hz away and the line gave 44100 instead.
    EXPECT_TRUE (log.contains ("Opening \"system\": 2 in / 2 out @ 44100.4 Hz, buffer 256 - ok")) << log.text();
}

// One start covers four channels, each with a different bus question, and the answers are read
// from the graph, the log and the entries. The plugins are loaded together, so the test also shows
// that one refused layout doesn't spoil the start for the rest.
TEST_F (HostControllerEngineTest, BusLayoutsFallBackAndSidechainsAreNegotiated)
{
    JackServer server (engineServerWith (4, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();

    // A stereo-only plugin on a mono channel: the three mono wishes fail, (2, 2) is taken.
    route (0, 0, 0);
    const auto stereoId = addPlugin (0, Plugin::stereoOnly).uid;

    // A sidechain plugin asked for a mono sidechain from input 4, and one for a stereo one.
    route (1, 1, 1);
    auto& mono = addPlugin (1, Plugin::sidechain);
    // Sidechain inputs count from 0 as well, so 3 is input 4, the last one this server has.
    mono.sidechainInput = 3;
    mono.sidechainStereo = false;
    route (2, 0, 1);
    auto& stereo = addPlugin (2, Plugin::sidechain);
    stereo.sidechainInput = 2;
    stereo.sidechainStereo = true;

    // A plugin without a sidechain bus loses the sidechain it was given.
    route (3, 1, 0);
    auto& none = addPlugin (3, Plugin::monoOnly);
    none.sidechainInput = 1;
    // Set to true although the plugin has no such bus, so that the false read after the start must
    // have come from the negotiation.
    none.sidechainCapable = true;

    startAndSettle();
    ASSERT_TRUE (controller.running) << controller.statusMessage << "\n"
                                     << log.text();

    const auto& strip = *controller.engine.graph->strips[0];
    ASSERT_EQ (strip.plugins.size(), 1u);
    EXPECT_EQ (strip.plugins[0].uid, stereoId);
    // The channel supplies one signal while the plugin's main bus takes two. The strip keeps both
    // figures, and the entry learns the plugin's own count of 2.
    EXPECT_EQ (strip.plugins[0].preparedInputs, 1);
    EXPECT_EQ (strip.plugins[0].mainInputs, 2);
    EXPECT_EQ (strip.plugins[0].mainOutputs, 2);
    EXPECT_EQ (controller.channels[0].plugins[0].probedInputs, 2);

    const auto sidechainName = TestPlugins::pluginName (Plugin::sidechain);
    EXPECT_TRUE (log.contains ("Sidechain of \"" + sidechainName + "\" on channel 2: input 4 into 1 channel(s)")) << log.text();
    EXPECT_TRUE (log.contains ("Sidechain of \"" + sidechainName + "\" on channel 3: input 3 into 2 channel(s)")) << log.text();
    EXPECT_TRUE (log.contains ("Sidechain of \"" + TestPlugins::pluginName (Plugin::monoOnly)
                               + "\" on channel 4: the plugin would not switch it on"))
        << log.text();

    // The entry wasn't marked as capable before the start; it learns this from the live instance.
    EXPECT_TRUE (controller.channels[1].plugins[0].sidechainCapable);
    EXPECT_EQ (controller.engine.graph->strips[1]->plugins[0].sidechainChannels, 1);
    EXPECT_EQ (controller.engine.graph->strips[1]->plugins[0].sidechainInput.load(), 3);
    EXPECT_EQ (controller.engine.graph->strips[2]->plugins[0].sidechainChannels, 2);

    const auto& lost = controller.channels[3].plugins[0];
    EXPECT_FALSE (lost.sidechainCapable);
    // The whole assignment is cleared, with -1 for no input and 0 for no source plugin, so the
    // entry no longer asks for a sidechain its plugin can't take.
    EXPECT_EQ (lost.sidechainInput, -1);
    EXPECT_EQ (lost.sidechainSourceUid, 0);
    EXPECT_EQ (lost.probedInputs, 1);
}

// Puts a plugin that loads before one that refuses, so the start has to give up halfway and drop
// what it had already made. The failure is kept as a record with channel, entry and message, not
// as a status text.
TEST_F (HostControllerEngineTest, APluginThatFailsToLoadStopsTheStartWithTheFailureKept)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();

    route (0, 0, 0);
    route (1, 1, 1);
    addPlugin (0, Plugin::gain);
    const auto refuserId = addPlugin (1, Plugin::refuser).uid;
    const auto refuserName = controller.channels[1].plugins[0].component->name;
    // Gives the status text something to lose: it must be empty afterwards, since a load failure
    // is reported through lastLoadFailure.
    controller.statusMessage = "an older text";

    startAndSettle();
    EXPECT_FALSE (controller.running);
    EXPECT_EQ (controller.device, nullptr);
    EXPECT_EQ (controller.pendingStart, nullptr);
    EXPECT_TRUE (controller.statusMessage.isEmpty());

    ASSERT_TRUE (controller.lastLoadFailure.has_value());
    const auto& failure = *controller.lastLoadFailure;
    // The record counts channels from 0, so 1 here is the "channel 2" of the log line below.
    EXPECT_EQ (failure.channel, 1);
    EXPECT_EQ (failure.entryId, refuserId);
    EXPECT_EQ (failure.pluginName, refuserName);
    EXPECT_FALSE (failure.message.isEmpty());
    // False marks a failure during a start, as opposed to one met when a plugin is chosen.
    EXPECT_FALSE (failure.whenChosen);
    EXPECT_TRUE (log.contains ("Plugin \"" + refuserName + "\" failed to load on channel 2: " + failure.message)) << log.text();
    EXPECT_EQ (log.count ("Engine started"), 0);

    // The next start forgets the failure.
    controller.channels[1].plugins[0] = PluginEntry();
    startAndSettle();
    EXPECT_TRUE (controller.running) << log.text();
    EXPECT_FALSE (controller.lastLoadFailure.has_value());
}

// Plugin creation finishes later than the call that asks for it. The stop falls into that gap, and
// the completion that arrives afterwards must find its start outdated, write nothing and ask for
// no further plugin.
TEST_F (HostControllerEngineTest, AStopDuringCreationDropsTheLateInstance)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();

    route (0, 0, 0);
    addPlugin (0, Plugin::recorder);
    addPlugin (0, Plugin::gain);

    // Called directly and not through startAndSettle, which would wait until the start is over and
    // so miss the moment this test needs.
    controller.start (false);
    ASSERT_TRUE (controller.starting);
    EXPECT_EQ (controller.runningInstance (controller.channels[0].plugins[0].uid), nullptr);

    // Stop once the first plugin has been asked for, before it arrives.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.pendingStart != nullptr; }));
    controller.stop();
    EXPECT_FALSE (controller.starting);
    EXPECT_EQ (controller.pendingStart, nullptr);
    EXPECT_EQ (controller.device, nullptr);

    // Gives the late completion a full second to arrive. Without the wait the checks below would
    // pass simply because it hadn't come yet.
    dispatchFor (1000);
    // -1 is the value of an entry that has not been probed.
    EXPECT_EQ (controller.channels[0].plugins[0].probedInputs, -1); // its completion did nothing
    EXPECT_EQ (controller.channels[0].plugins[1].probedInputs, -1); // and asked for no more
    EXPECT_FALSE (controller.running);
    EXPECT_EQ (controller.engine.graph, nullptr);
    // The short prefix matches "Engine started" as well as "Engine stopped". Neither may appear,
    // since the engine never ran.
    EXPECT_EQ (log.count ("Engine st"), 0) << log.text();

    // The late instance is gone: the only recorder alive is the one made here.
    auto witness = TestPlugins::create (Plugin::recorder);
    ASSERT_NE (witness, nullptr);
    const auto report = TestPlugins::RecorderReport::read (*witness);
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->liveInstances, 1);
}

// Uses fake windows that note their id when destroyed, and puts one valid window beside two stale
// ones: one shows an instance that isn't the running one, the other has an id without an entry.
TEST_F (HostControllerEngineTest, EditorWindowsCloseWhenTheirPluginNoLongerRuns)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();

    route (0, 0, 0);
    const auto first = addPlugin (0, Plugin::gain).uid;
    const auto second = addPlugin (0, Plugin::gain).uid;
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();

    auto* firstInstance = dynamic_cast<juce::AudioPluginInstance*> (controller.runningInstance (first));
    ASSERT_NE (firstInstance, nullptr);
    // A second gain instance that belongs to the test. It is the same kind of plugin as the
    // running one, so only a comparison of instances, not of plugin types, can find that the
    // window is stale.
    auto other = TestPlugins::create (Plugin::gain);
    ASSERT_NE (other, nullptr);

    // Declared before the windows are made, because each writes to it when it goes. The stop at
    // the end destroys the last of them while the list still exists.
    std::vector<int> closed;
    controller.editors[first] = std::make_unique<EngineTestWindow> (firstInstance, closed, first);
    controller.editors[second] = std::make_unique<EngineTestWindow> (other.get(), closed, second); // not what runs
    controller.editors[9999] = std::make_unique<EngineTestWindow> (firstInstance, closed, 9999);   // no such entry

    controller.closeStaleEditors();
    // The comparison covers the order too: the window of the second plugin goes before the one
    // with id 9999.
    EXPECT_EQ (closed, (std::vector<int>{ second, 9999 }));
    ASSERT_EQ (controller.editors.size(), 1u);
    EXPECT_EQ (controller.editors.begin()->first, first);

    // A predicate picks exactly its windows.
    controller.editors[second] = std::make_unique<EngineTestWindow> (other.get(), closed, second);
    closed.clear();
    controller.closeEditors ([second] (int id)
                             { return id == second; });
    EXPECT_EQ (closed, std::vector<int>{ second });

    // Every window goes at a stop, before the instances they show.
    closed.clear();
    controller.stop();
    EXPECT_EQ (closed, std::vector<int>{ first });
    EXPECT_TRUE (controller.editors.empty());
}

// First checks the arithmetic without an engine, then the effect on a running one. The limit
// counts workers besides the audio thread, so it is one less than the number of threads.
TEST_F (HostControllerEngineTest, ThreadCountSetsTheWorkerLimitAndRestartsARunningEngine)
{
    struct Case
    {
        int asked, count, limit;
    };

    // Collects what the callback is given, which is the corrected count and not the number asked
    // for.
    std::vector<int> stored;
    controller.onThreadCount = [&stored] (int n)
    { stored.push_back (n); };

    // Asking for 4 gives a limit of 3, and 1 gives 0, meaning no workers. A negative number
    // becomes 0, the automatic count, whose limit is -1. Consecutive cases differ in their
    // corrected count, so each of the four calls changes something and is stored.
    for (auto c : { Case{ 4, 4, 3 }, Case{ -3, 0, -1 }, Case{ 1, 1, 0 }, Case{ 0, 0, -1 } })
    {
        controller.setThreadCount (c.asked);
        EXPECT_EQ (controller.threadCount, c.count) << c.asked;
        EXPECT_EQ (controller.engine.workerLimit.load(), c.limit) << c.asked;
    }

    EXPECT_EQ (stored, (std::vector<int>{ 4, 0, 1, 0 }));
    controller.setThreadCount (-1); // the same as the automatic count it has
    // The request of -1 becomes 0, which is already set, so the callback stays silent and the list
    // keeps its four values.
    EXPECT_EQ (stored.size(), 4u);

    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);
    route (1, 1, 1);
    controller.setThreadCount (1);
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();
    // A limit of 0 leaves the pool empty even though two channels are routed.
    EXPECT_TRUE (controller.engine.workers.workers.empty());

    log.clear();
    controller.setThreadCount (2);
    // The change stops the engine and starts it again by itself. The wait is for that new start,
    // and the single "Engine stopped" shows that it really was a restart.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.running; },
                                60000))
        << log.text();
    EXPECT_EQ (log.count ("Engine stopped"), 1);

    // The expected number comes from the engine's own rule and this machine's core count, so it
    // can be 0 on a small machine. The log text then names the audio thread; with one worker it
    // says "2 threads", as the audio thread counts too.
    const auto workers = RoutingEngine::workerCountFor (ProcessorCores::physical(), 0, 1, 2);
    EXPECT_EQ ((int) controller.engine.workers.workers.size(), workers);
    EXPECT_EQ (log.count ("Engine started on \"system\" - channels "
                          + (workers > 0 ? "in parallel on " + juce::String (workers + 1) + " threads"
                                         : juce::String ("one after another on the audio thread"))),
               1)
        << log.text();
    EXPECT_EQ (stored.back(), 2);
}

// Gives one of two channels a latency and checks that the other is delayed to match, on the strips
// that are already running.
TEST_F (HostControllerEngineTest, DelayCompensationChangesTheRunningStripsWithoutARestart)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();

    route (0, 0, 0);
    route (1, 1, 1);
    const auto latencyId = addPlugin (0, Plugin::latency).uid;
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();

    // The parameter's full range is 48000 samples, so 64 / 48000 asks for a latency of 64 samples.
    setParameter (latencyId, "Latency", 64.0f / 48000.0f);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.runningInstance (latencyId)->getLatencySamples() == 64; }));

    ChangeCounter changes;
    controller.addChangeListener (&changes);
    // Lets the change messages caused by the new latency arrive before the counter is cleared.
    // They would otherwise be taken for the effect of the switch below.
    dispatchFor (300);
    changes.count = 0;
    const auto generation = controller.startGeneration;

    controller.setDelayCompensation (true);
    EXPECT_TRUE (controller.engine.compensationOn);
    EXPECT_TRUE (controller.runningDetails->delayCompensation);
    // Each strip gets the largest latency less its own: 64 - 0 = 64 for the empty channel and 64 -
    // 64 = 0 for the one with the plugin.
    EXPECT_EQ (controller.engine.graph->strips[1]->delay.load(), 64);
    EXPECT_EQ (controller.engine.graph->strips[0]->delay.load(), 0);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return changes.count > 0; }));
    dispatchFor (300);

    const auto seen = changes.count;
    // Setting the value it already has must tell the listeners nothing.
    controller.setDelayCompensation (true);
    dispatchFor (300);
    EXPECT_EQ (changes.count, seen);

    controller.setDelayCompensation (false);
    EXPECT_FALSE (controller.runningDetails->delayCompensation);
    EXPECT_EQ (controller.engine.graph->strips[1]->delay.load(), 0);
    // The start counter hasn't moved since before the first switch, which rules out a restart
    // behind the scenes.
    EXPECT_EQ (controller.startGeneration, generation);
    EXPECT_TRUE (controller.running);
    controller.removeChangeListener (&changes);
}

// Calls the controller's restart handler directly with made-up figures; the server itself stays at
// 48000 Hz and 256 frames. Only the bookkeeping, the log and the notice are checked here.
TEST_F (HostControllerEngineTest, ADeviceRestartAtANewRateUpdatesTheFiguresAndTellsWhenItMatters)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);

    controller.engineDeviceRestarted (44100.0, 128); // stopped: ignored
    EXPECT_EQ (log.count ("Device restarted"), 0);

    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();

    // The rate is 0.4 Hz from the running one, so no notice appears even though the buffer size
    // doubles. The figures still take over exactly what was reported.
    controller.engineDeviceRestarted (48000.4, 512);
    EXPECT_TRUE (log.contains ("Device restarted itself at 48000.4 Hz, buffer 512")) << log.text();
    EXPECT_TRUE (controller.deviceNotice.isEmpty());
    EXPECT_EQ (controller.runningBufferSize, 512);
    EXPECT_EQ (controller.runningDetails->sampleRate, 48000.4);

    // A change of 3900.4 Hz does matter to the user, so this one sets the notice.
    controller.engineDeviceRestarted (44100.0, 128);
    EXPECT_TRUE (log.contains ("Device restarted itself at 44100 Hz, buffer 128")) << log.text();
    EXPECT_EQ (controller.deviceNotice, "The device switched to 44100 Hz - the routing now runs at that rate.");
    EXPECT_EQ (controller.runningSampleRate, 44100.0);
    EXPECT_EQ (controller.runningDetails->bufferSize, 128);
}

// Reports four device errors in a row. The first three each lead to a restart after a growing
// delay, and the fourth leaves the engine stopped with an explanation.
TEST_F (HostControllerEngineTest, DeviceErrorsRestartTheEngineThreeTimesAMinuteThenGiveUp)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);

    controller.recoveryTimes = { HostController::now() - 100.0, HostController::now() - 70.0 }; // a user start empties them
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();
    EXPECT_TRUE (controller.recoveryTimes.empty());

    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        log.clear();
        const auto failedAt = HostController::now();
        // The error is handed over directly, while the server stays healthy. Each restart can
        // therefore succeed, and only the counting decides when to stop trying.
        controller.engineDeviceError ("boom " + juce::String (attempt));

        EXPECT_FALSE (controller.running);
        EXPECT_EQ (controller.deviceNotice, juce::String::fromUTF8 ("The audio device reconfigured itself - restarting playback\xe2\x80\xa6"));
        EXPECT_TRUE (log.contains ("Device failure while running (boom " + juce::String (attempt) + ") - stopping")) << log.text();

        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.running; },
                                    60000))
            << log.text();
        // The delay grows by half a second per attempt: 0.5, 1.0 and 1.5 seconds. The 0.02 allows
        // for the coarseness of the timer.
        EXPECT_GE (HostController::now() - failedAt, 0.5 * attempt - 0.02) << attempt;
        EXPECT_TRUE (log.contains ("Recovery attempt " + juce::String (attempt) + ": restarting on \"system\"")) << log.text();
        // An automatic restart keeps the list and adds to it, unlike the user's start above, which
        // emptied it. Without that difference the limit of three could never be reached.
        EXPECT_EQ ((int) controller.recoveryTimes.size(), attempt);
    }

    log.clear();
    controller.engineDeviceError ("boom 4");
    EXPECT_FALSE (controller.running);
    EXPECT_EQ (log.errors(), juce::StringArray ("Device failed 3x in quick succession - not restarting again"));
    EXPECT_EQ (controller.statusMessage, "The audio device kept reconfiguring itself, so playback was left stopped. Press Start to try again.");

    // Longer than the 2 seconds a fourth step of the delay would take, so a restart still in the
    // queue would show up here.
    dispatchFor (2500);
    EXPECT_FALSE (controller.running);
    EXPECT_EQ (log.count ("Recovery attempt"), 0);

    // An error while stopped means nothing.
    controller.engineDeviceError ("late");
    EXPECT_EQ (log.count ("Device failure while running (late)"), 0);
}

// Shows two ways in which an error leads to no restart: the user stops during the delay, or no
// device is selected that could be started again.
TEST_F (HostControllerEngineTest, ARecoveryIsCancelledByAStopAndNeedsASelectedDevice)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);

    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();

    controller.engineDeviceError ("boom");
    controller.stop(); // the user, during the delay
    // The first attempt would come after about half a second, so two seconds are enough to see
    // that it was dropped.
    dispatchFor (2000);
    EXPECT_FALSE (controller.running);
    EXPECT_EQ (log.count ("Recovery attempt"), 0) << log.text();

    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();
    controller.selectedDevice.reset();
    controller.engineDeviceError ("boom");
    EXPECT_EQ (controller.statusMessage, "The audio device's configuration changed - playback was stopped. Press Start to rebuild the routing.");
    // No attempt is entered when there is nothing to restart, so such an error doesn't use up one
    // of the three.
    EXPECT_TRUE (controller.recoveryTimes.empty());
}

// Ends a server under a running engine and has another in its place before the controller notices.
// Two observers can report the loss, and the test accepts either order.
TEST_F (HostControllerEngineTest, AKilledJackServerIsRecoveredFromOnceItIsBack)
{
    // Routing needs no server, so it can be set up before the block that holds the first one.
    route (0, 0, 0);

    {
        JackServer first (engineServerWith (2, 2));
        ASSERT_TRUE (first.isRunning()) << first.getError();
        useServer();
        startAndSettle();
        ASSERT_TRUE (controller.running) << log.text();
        log.clear();
        first.stop(); // the device's client is shut down with it
    }

    // The server is back before the controller hears of the stop.
    JackServer second (engineServerWith (2, 2));
    ASSERT_TRUE (second.isRunning()) << second.getError();

    // Another client of the process opens on the new server before the device has closed its
    // dead one: libjack would free that one under the device.
    JackTestClient bystander (1, 1);
    ASSERT_TRUE (bystander.isOpen()) << bystander.getError();

    // Whichever hears of it first, the device watch or the device list, stops the engine; the
    // watch then restarts it on the server that is back.
    const auto watchLine = juce::String ("Device failure while running (the device stopped) - stopping");
    const auto listLine = juce::String ("Selected device \"system\" (uid JACK:system) is missing from a device list of 0 - running: true");
    ASSERT_TRUE (dispatchUntil ([&]
                                { return log.contains (watchLine) || log.contains (listLine); },
                                60000))
        << log.text();

    // The device watch keeps the device selected and restarts by itself, which the log confirms as
    // the first attempt.
    if (log.contains (watchLine))
    {
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.running; },
                                    60000))
            << log.text();
        EXPECT_TRUE (log.contains ("Recovery attempt 1: restarting on \"system\"")) << log.text();
    }
    else
    {
        // The device list takes the other way: the device vanished from the list and is no longer
        // selected. The test waits until it is selected again and then starts as a user would.
        EXPECT_FALSE (controller.running);
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.selectedDevice.has_value(); },
                                    60000))
            << log.text();
        startAndSettle();
    }

    ASSERT_TRUE (controller.running) << log.text();
    EXPECT_TRUE (controller.device->isPlaying());
}

// The device fails first and disappears during the delay, so the restart finds nothing to open
// when its time comes.
TEST_F (HostControllerEngineTest, ARecoveryIsAbandonedWhenTheDeviceHasGone)
{
    route (0, 0, 0);
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();

    // The device fails, and is gone before its restart is due.
    controller.engineDeviceError ("boom");
    // Has to follow the error at once, as the first restart is due after about half a second.
    server.stop();

    ASSERT_TRUE (dispatchUntil ([this]
                                { return log.contains ("Recovery abandoned - the device is no longer present"); },
                                60000))
        << log.text();
    EXPECT_FALSE (controller.running);
    // The presence of the device is checked before an attempt is announced, so no attempt is
    // logged.
    EXPECT_EQ (log.count ("Recovery attempt"), 0);
}

// Goes beyond the abandoned recovery: the controller keeps waiting for the device and starts by
// itself when it returns, without a call from the test. The second round brings it back at another
// rate, which has to reach the graph and the plugin.
TEST_F (HostControllerEngineTest, AJackServerBackAfterTheRecoveryGaveUpRestartsTheEngineByItself)
{
    route (0, 0, 0);
    const auto pluginId = addPlugin (0, Plugin::gain).uid;

    // The server comes back at the rate it had, or at another one, which the engine then runs at.
    struct ReturnCase
    {
        double rate;
        const char* notice;
    };

    for (auto returning : { ReturnCase{ 48000.0, "" },
                            ReturnCase{ 44100.0, "The device doesn't support 48000 Hz and runs at 44100 Hz instead." } })
    {
        SCOPED_TRACE (returning.rate);
        // Held in an optional so that it can be destroyed in the middle of the round, before the
        // second server is made in the same scope.
        std::optional<JackServer> first (std::in_place, engineServerWith (2, 2));
        ASSERT_TRUE (first->isRunning()) << first->getError();
        useServer();
        startAndSettle();
        ASSERT_TRUE (controller.running) << log.text();
        // Clears the lines of the previous round, which would otherwise satisfy the waits below at
        // once.
        log.clear();

        // The server goes, and stays away past the automatic restart.
        first.reset();
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return log.contains ("Recovery abandoned - the device is no longer present"); },
                                    60000))
            << log.text();
        EXPECT_FALSE (controller.running);
        EXPECT_TRUE (log.contains ("Waiting for the device (uid JACK:system) to come back")) << log.text();

        // It is started again by someone else; nobody touches the program.
        JackServer second (engineServerWith (2, 2, returning.rate));
        ASSERT_TRUE (second.isRunning()) << second.getError();

        // Running alone is not enough: the device must also be playing, since the checks below
        // read a graph that is in use.
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.running && controller.device != nullptr && controller.device->isPlaying(); },
                                    30000))
            << log.text();
        EXPECT_TRUE (log.contains ("The device \"system\" is back - restarting")) << log.text();
        EXPECT_EQ (controller.runningSampleRate, returning.rate);
        EXPECT_EQ (controller.engine.graph->sampleRate, returning.rate);
        auto* instance = controller.runningInstance (pluginId);
        ASSERT_NE (instance, nullptr);
        // The instance's own rate shows that the plugin was prepared for the new device and not
        // merely carried over.
        EXPECT_EQ (instance->getSampleRate(), returning.rate);
        EXPECT_EQ (controller.deviceNotice, juce::String (returning.notice));

        // The audio callback runs the graph again.
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.engine.statsRunning.load(); },
                                    20000));

        // Ends the round with a stopped engine while its server still runs, so the next round
        // starts from the same condition.
        controller.stop();
    }
}

// Changes the buffer size of the live server and follows it through the device and the graph to
// the plugin. The size now played and the size prepared for are separate figures and may differ.
TEST_F (HostControllerEngineTest, ANewJackBufferSizeIsPlayedWithThePluginsPreparedForIt)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);
    const auto pluginId = addPlugin (0, Plugin::gain).uid;
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();
    ASSERT_EQ (controller.runningBufferSize, 256);

    // The server's buffer size is changed from outside (as a user would with a JACK tool): a
    // larger one prepares the graph and its plugins again, a smaller one still fits them.
    struct SizeCase
    {
        int serverSize;
        int preparedSize;
    };

    // The order matters. 1024 exceeds the 256 prepared at the start, so everything is prepared
    // again; 128 then fits into 1024, and the prepared size stays at 1024 while the running size
    // drops to 128.
    for (auto change : { SizeCase{ 1024, 1024 }, SizeCase{ 128, 1024 } })
    {
        SCOPED_TRACE (change.serverSize);
        log.clear();

        juce::ChildProcess bufsize;
        // Runs the JACK command line tool, which must be installed and found through the search
        // path.
        ASSERT_TRUE (bufsize.start (juce::StringArray{ "jack_bufsize", juce::String (change.serverSize) }));
        ASSERT_TRUE (bufsize.waitForProcessToFinish (30000));
        ASSERT_EQ (bufsize.getExitCode(), 0u) << bufsize.readAllProcessOutput();

        // The server applies the change on its own time, so the figure is awaited although the
        // tool has already ended.
        ASSERT_TRUE (dispatchUntil ([this, &change]
                                    { return controller.runningBufferSize == change.serverSize; },
                                    20000))
            << log.text();
        EXPECT_TRUE (log.contains ("Device restarted itself at 48000 Hz, buffer " + juce::String (change.serverSize))) << log.text();
        EXPECT_EQ (controller.runningDetails->bufferSize, change.serverSize);
        EXPECT_TRUE (controller.deviceNotice.isEmpty()) << controller.deviceNotice;
        EXPECT_TRUE (controller.running);
        ASSERT_NE (controller.engine.graph, nullptr);
        EXPECT_EQ (controller.engine.graph->blockSize, change.preparedSize);
        auto* instance = controller.runningInstance (pluginId);
        ASSERT_NE (instance, nullptr);
        // Asked of the plugin itself, because a graph with the right size would be of no use if
        // its plugins still expected smaller blocks.
        EXPECT_EQ (instance->getBlockSize(), change.preparedSize);
        EXPECT_EQ (instance->getSampleRate(), 48000.0);

        // The device plays on, and the engine measures the new blocks afresh.
        EXPECT_TRUE (controller.device->isPlaying());
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.engine.statsRunning.load(); },
                                    20000));
    }
}

// A delay line gets its length when the graph is built, so the start has to restore the state
// before it asks the plugin for its latency. The test makes the stored latency one sample larger
// than the usual room, and the wrong order would then leave the lines too short.
TEST_F (HostControllerEngineTest, TheLatencyASavedStateChoosesSizesTheDelayLinesAndIsRecorded)
{
    // A quarter of a second at 48 kHz is 12000 samples, so 12001 is the smallest latency that
    // doesn't fit.
    constexpr int stateLatency = 12001; // beyond the quarter second of room at 48 kHz

    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();

    route (0, 0, 0);
    route (1, 1, 1);
    const auto latencyId = addPlugin (0, Plugin::latency).uid;
    controller.setDelayCompensation (true);
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();

    // The plugin's latency grows past the room while running: the lines are too short, and the
    // state the stop keeps holds the new latency.
    setParameter (latencyId, "Latency", (float) stateLatency / 48000.0f);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.engine.compensationShort; }));
    controller.stop();
    ASSERT_GT (controller.channels[0].plugins[0].state.getSize(), 0u);
    // Erases the figure recorded during the first run, so the value checked below must come from
    // the second start.
    controller.channels[0].plugins[0].probedLatency = 0;

    // Stop and start makes room, as the notice advises: the state is restored before the
    // latency is read.
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();

    // The lines were sized for the state's latency, not for the default's.
    const auto& strips = controller.engine.graph->strips;
    EXPECT_EQ (controller.runningInstance (latencyId)->getLatencySamples(), stateLatency);
    EXPECT_EQ (controller.channels[0].plugins[0].probedLatency, stateLatency);
    EXPECT_FALSE (controller.engine.compensationShort);
    // The longest delay is counted as one sample less than the length of the line, so 12001 needs
    // at least 12002 samples.
    EXPECT_GE (strips[0]->delayLine.getNumSamples() - 1, stateLatency);
    EXPECT_EQ (strips[0]->latency.load(), stateLatency);
    EXPECT_EQ (strips[1]->delay.load(), stateLatency);
    // 12001 / 48000 is just over 0.25 seconds.
    EXPECT_DOUBLE_EQ (controller.runningDetails->compensationSeconds, stateLatency / 48000.0);

    // While running, the entry follows the latency the plugin reports.
    setParameter (latencyId, "Latency", 300.0f / 48000.0f);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.channels[0].plugins[0].probedLatency == 300; }))
        << controller.channels[0].plugins[0].probedLatency;
    EXPECT_EQ (strips[1]->delay.load(), 300);
}

// Holds the audio thread inside a plugin for as long as a file exists. Stop must return in bounded
// time, a start must be refused while the thread is held, and both must work normally once it is
// free.
TEST_F (HostControllerEngineTest, APluginStuckInProcessingCannotHangStopAndTheControllerStaysUsable)
{
    // The plugin hangs while the first file exists and shows that it has reached that point by
    // creating the second.
    const auto hold = home.folder().getChildFile ("hang-while");
    const auto hanging = home.folder().getChildFile ("hang-while.hanging");
    ASSERT_TRUE (hold.create());
    ::setenv ("QUENORA_TESTPLUGIN_FAIL_AT", "process", 1);
    ::setenv ("QUENORA_TESTPLUGIN_HANG_WHILE", hold.getFullPathName().toRawUTF8(), 1);

    // The variables belong to the whole process. A destructor removes them on each way out,
    // including a failed assertion, so later tests don't inherit the hang.
    struct Unset
    {
        ~Unset()
        {
            ::unsetenv ("QUENORA_TESTPLUGIN_FAIL_AT");
            ::unsetenv ("QUENORA_TESTPLUGIN_HANG_WHILE");
        }
    } unset;

    // Whatever happens below, the stuck thread is let go before the test ends.
    struct Release
    {
        juce::File file;
        ~Release() { file.deleteFile(); }
    } release{ hold };

    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);
    const auto hangerId = addPlugin (0, Plugin::hanger).uid;
    ASSERT_GT (hangerId, 0);
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();
    // Without this wait the stop could come before the plugin was stuck, and it would be an
    // ordinary stop.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return hanging.exists(); }));
    ASSERT_TRUE (controller.engine.insideCallback());

    // Stop waits a bounded time (the fade's 150 ms and the device's own wait), then leaves the
    // engine behind with a clear text.
    const auto stopAt = HostController::now();
    controller.stop();
    // The first two terms are the waits the stop is allowed, and the 1.5 seconds are slack for a
    // loaded machine.
    EXPECT_LT (HostController::now() - stopAt, 0.15 + JackAudioDevice::stuckWaitMs / 1000.0 + 1.5);
    EXPECT_FALSE (controller.running);
    EXPECT_EQ (controller.device, nullptr);
    // The device can't be closed while its thread is inside the plugin, so it is moved to
    // stuckDevice and kept alive there. The controller no longer counts it as its device.
    ASSERT_NE (controller.stuckDevice, nullptr);
    EXPECT_EQ (controller.statusMessage, TRANS ("A plugin stopped responding and holds the audio engine, so playback was stopped. Remove that plugin, save the session and restart QUENORA."));
    EXPECT_TRUE (log.contains ("The audio thread did not come back from a plugin - the engine was left behind")) << log.text();

    // While the thread is stuck a start is refused at once, with its own text; edits still work.
    controller.start (false);
    EXPECT_FALSE (controller.starting);
    EXPECT_FALSE (controller.running);
    EXPECT_EQ (controller.statusMessage, TRANS ("A plugin still holds the audio engine, so it cannot start again. Remove the plugin that stopped responding, save the session and restart QUENORA."));
    // Replaces the hanging plugin in the channel list, which is the step the text advises. The
    // later start therefore loads a gain plugin.
    controller.setPlugin (0, 0, componentOf (Plugin::gain));
    ASSERT_EQ (controller.channels[0].plugins.size(), 1u);
    ASSERT_TRUE (controller.channels[0].plugins[0].component.has_value());
    EXPECT_TRUE (controller.channels[0].plugins[0].component->isSamePlugin (componentOf (Plugin::gain)));

    // Once the plugin lets the thread go, the engine starts again as usual.
    ASSERT_TRUE (hold.deleteFile());
    // Deleting the file only allows the plugin to return. The start has to wait until the callback
    // has really ended, as it is refused before that.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.engine.insideCallback(); }));
    startAndSettle();
    EXPECT_TRUE (controller.running) << controller.statusMessage << "\n"
                                     << log.text();
    // The device that was left behind is released once the thread is back, and the log tells of
    // it.
    EXPECT_EQ (controller.stuckDevice, nullptr);
    EXPECT_TRUE (log.contains ("The audio thread came back from the plugin - the engine can start again")) << log.text();
    controller.stop();
    EXPECT_FALSE (controller.running);
}

// The same hang, but nobody presses Stop. The controller has to notice by itself, name the right
// plugin and keep working, and it must not stop the engine on its own.
TEST_F (HostControllerEngineTest, APluginStuckInProcessingIsNamedInTheStatusRowWithinASecond)
{
    const auto hold = home.folder().getChildFile ("hang-while");
    const auto hanging = home.folder().getChildFile ("hang-while.hanging");
    ASSERT_TRUE (hold.create());
    ::setenv ("QUENORA_TESTPLUGIN_FAIL_AT", "process", 1);
    ::setenv ("QUENORA_TESTPLUGIN_HANG_WHILE", hold.getFullPathName().toRawUTF8(), 1);

    // Clears the process-wide variables however the test ends.
    struct Unset
    {
        ~Unset()
        {
            ::unsetenv ("QUENORA_TESTPLUGIN_FAIL_AT");
            ::unsetenv ("QUENORA_TESTPLUGIN_HANG_WHILE");
        }
    } unset;

    // Deletes the flag file on the way out, so a failed assertion can't leave the thread stuck.
    struct Release
    {
        juce::File file;
        ~Release() { file.deleteFile(); }
    } release{ hold };

    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);
    route (1, 1, 1);
    addPlugin (0, Plugin::gain);
    addPlugin (1, Plugin::gain);
    // The hanging plugin comes second on channel 2, with working plugins before it and on the
    // other channel. A text that named just the first plugin or the first channel would be wrong.
    addPlugin (1, Plugin::hanger);
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return hanging.exists(); }));
    // Taken once the hang is confirmed, while no text is shown yet, so the limit below measures
    // the time until it is noticed.
    const auto hungAt = HostController::now();
    EXPECT_TRUE (controller.statusMessage.isEmpty()) << controller.statusMessage;

    // Within a second (with a margin for a loaded machine) the status row says that the sound
    // stopped, and in which plugin.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.statusMessage.isNotEmpty(); },
                                10000))
        << log.text();
    EXPECT_LT (HostController::now() - hungAt, 1.0 + 1.0);
    // The expected text is put together with the same translation call, so %1 becomes the plugin's
    // name and %2 the channel counted from 1.
    EXPECT_EQ (controller.statusMessage,
               trf (juce::CharPointer_UTF8 ("The plugin \xe2\x80\x9c%1\xe2\x80\x9d on channel %2 stopped responding, and the audio stopped with it. Stop the engine, then remove that plugin."),
                    TestPlugins::pluginName (Plugin::hanger),
                    juce::String (2)));
    EXPECT_TRUE (log.contains ("The audio thread has not come back from plugin \"" + TestPlugins::pluginName (Plugin::hanger) + "\" on channel 2 - no audio comes out")) << log.text();
    // The hang lasts over many checks, but the line may be written just once.
    EXPECT_EQ (log.count ("The audio thread has not come back"), 1) << log.text();
    // The engine still counts as running; only the user's Stop below ends it.
    EXPECT_TRUE (controller.running);

    // The rest goes on: an edit is taken, and Stop leaves the thread behind with its own text.
    controller.setChannelCompensated (0, false);
    EXPECT_FALSE (controller.channels[0].compensated);
    controller.stop();
    EXPECT_FALSE (controller.running);
    ASSERT_NE (controller.stuckDevice, nullptr);
    EXPECT_EQ (controller.statusMessage, trf ("A plugin stopped responding and holds the audio engine, so playback was stopped. Remove that plugin, save the session and restart %1.", AppVariant::name));

    // The test waits for the thread to leave the plugin, so the controller isn't destroyed while
    // the callback is still inside it.
    ASSERT_TRUE (hold.deleteFile());
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.engine.insideCallback(); }));
}

// Compares the positions of impulses in one long recording after each of twelve latency changes.
// The channel with the plugin serves as the reference, so no absolute delay has to be known.
TEST_F (HostControllerEngineTest, APluginsLatencyChangesNeverLeaveAnotherStripOutOfLineOnceReported)
{
    // Channel 1 runs the latency plugin, channel 2 nothing; both are compensated. An impulse
    // goes into both every 50 ms while the plugin's latency changes again and again, small
    // changes among them. Once the plugin has reported a latency, the plugin-free channel's
    // impulses come out exactly where the plugin's do (within a short allowance for the report
    // to be acted on): never at the old delay, never lost.
    constexpr int period = 2400;
    constexpr int allowance = 12000; // 0.25 s from the report to the strips standing in line
    constexpr int settleFrames = 48000;
    constexpr int changeEvery = 36000;
    // No value equals the one before it. A repeat would make the wait for the reported latency
    // pass at once, with nothing changed.
    const int latencies[] = { 96, 64, 480, 64, 96, 0, 200, 64, 1000, 96, 64, 300 };
    // 48000 + 12 * (36000 + 24000) + 72000 = 840000 frames, or 17.5 seconds. The two extra
    // allowances per change cover the time the reports take, so the recording outlasts the
    // changes.
    const auto total = settleFrames + (int) std::size (latencies) * (changeEvery + 2 * allowance) + 2 * changeEvery;

    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);
    route (1, 1, 1);
    const auto latencyId = addPlugin (0, Plugin::latency).uid;
    controller.setDelayCompensation (true);
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();

    JackTestClient outside (2, 2);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();
    // Impulses played during the fade-in would be scaled, and the check below demands exactly 1.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.engine.fadeState.load() == RoutingEngine::FadeState::steady; }));

    juce::AudioBuffer<float> signal (2, total);
    signal.clear();

    for (int t = 0; t < total; t += period)
        for (int c = 0; c < 2; ++c)
            signal.setSample (c, t, 1.0f);

    ASSERT_TRUE (outside.start (signal, total));

    struct Change
    {
        int asked, reported, latency;
    };

    std::vector<Change> changes;
    auto nextAt = settleFrames;

    for (auto latency : latencies)
    {
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return outside.getRecordedFrames() >= nextAt; },
                                    60000));
        // Two positions are noted for each change. Between asking and reporting either latency may
        // be in force, so the frames from asked onwards no longer count for the previous change.
        const auto asked = outside.getRecordedFrames();
        ASSERT_TRUE (ControllerOnJack::setParameter (controller, latencyId, "Latency", (float) latency / 48000.0f));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return controller.runningInstance (latencyId)->getLatencySamples() == latency; }));
        const auto reported = outside.getRecordedFrames();
        changes.push_back ({ asked, reported, latency });
        // Counted from the report and not from the request, so a slow report doesn't shorten the
        // stretch that can be checked.
        nextAt = reported + changeEvery;
    }

    ASSERT_TRUE (dispatchUntil ([&]
                                { return outside.hasFinished(); },
                                60000))
        << "recorded " << outside.getRecordedFrames();

    const auto recording = outside.getRecording();
    auto checked = 0;

    for (size_t c = 0; c < changes.size(); ++c)
    {
        const auto& change = changes[c];
        // The stretch ends where the next change was asked for. After the last change it ends one
        // period before the end of the recording, at frame 837600.
        const auto until = c + 1 < changes.size() ? changes[c + 1].asked : total - period;

        // Starts once the allowance is over and ends one period early, so the window around an
        // impulse stays inside the stretch. With 36000 frames between changes at least 36000 -
        // 12000 - 2400 = 21600 remain, which is nine periods.
        for (int a = change.reported + allowance; a < until - period; ++a)
        {
            if (recording.getSample (0, a) == 0.0f)
                continue;

            // The plugin's impulse: the other channel's is at the same frame and nowhere near.
            SCOPED_TRACE ("latency " + juce::String (change.latency) + ", impulse at frame " + juce::String (a));
            ASSERT_EQ (recording.getSample (0, a), 1.0f);
            ASSERT_EQ (recording.getSample (1, a), 1.0f);

            // Looks 1200 frames to each side for a stray impulse on the channel without the
            // plugin. One at the old delay would lie within that range, as no latency here exceeds
            // 1000.
            for (int t = a - period / 2; t < a + period / 2; ++t)
            {
                if (t != a)
                {
                    ASSERT_EQ (recording.getSample (1, t), 0.0f) << "frame " << t;
                }
            }

            ++checked;
            // Jumps past the window just checked. The next impulse is 2400 frames away, so none is
            // skipped.
            a += period / 2;
        }
    }

    // Guards against a recording in which the loop found nothing to compare: at least 12 * 4 = 48
    // impulses must have been checked.
    EXPECT_GE (checked, (int) std::size (latencies) * 4);
}

// Checks each edit in two places, the stored channel and its running strip, directly after the
// call. Nothing is awaited, so the strips must be updated within the call itself.
TEST_F (HostControllerEngineTest, ChannelBypassAndTrimsReachTheSlotAndItsRunningStripsAtOnce)
{
    JackServer server (engineServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    useServer();
    route (0, 0, 0);
    route (1, 1, 1);
    addPlugin (0, Plugin::gain);
    addPlugin (1, Plugin::gain);
    startAndSettle();
    ASSERT_TRUE (controller.running) << log.text();

    // Finds the strips by the channel they were built from, not by their place in the graph. The
    // pointers belong to the running graph, so they are fetched afresh for each check.
    const auto stripsOf = [this] (int channel)
    {
        std::vector<RunningStrip*> found;
        for (auto& strip : controller.engine.graph->strips)
            if (strip->route.slot == channel)
                found.push_back (strip.get());
        return found;
    };

    ASSERT_EQ (stripsOf (0).size(), 1u);
    ASSERT_EQ (stripsOf (1).size(), 1u);

    struct Case
    {
        int channel;
        bool bypass;
        bool expected0, expected1;
    };

    // The cases build on one another and -1 stands for all channels. Channel 0 alone gives on and
    // off, then all gives on and on, then switching channel 1 off leaves on and off, and the last
    // case clears both.
    const Case cases[] = {
        { 0, true, true, false },
        { -1, true, true, true },
        { 1, false, true, false },
        { -1, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channel) + (c.bypass ? " on" : " off"));
        controller.setChannelBypass (c.channel, c.bypass);
        EXPECT_EQ (controller.channels[0].bypass, c.expected0);
        EXPECT_EQ (controller.channels[1].bypass, c.expected1);
        EXPECT_EQ (stripsOf (0).front()->bypass.load(), c.expected0);
        EXPECT_EQ (stripsOf (1).front()->bypass.load(), c.expected1);
    }

    controller.setChannelTrims (1, 6.0f, -12.0f);
    EXPECT_EQ (controller.channels[1].inputTrimDb, 6.0f);
    EXPECT_EQ (controller.channels[1].outputTrimDb, -12.0f);
    // 6 dB is 10^0.3, about 1.995, and -12 dB is 10^-0.6, about 0.251. The values are compared
    // without a tolerance, so the controller has to reach the same float as this expression.
    EXPECT_EQ (stripsOf (1).front()->inputGain.load(), std::pow (10.0f, 6.0f / 20.0f));
    EXPECT_EQ (stripsOf (1).front()->outputGain.load(), std::pow (10.0f, -12.0f / 20.0f));
    EXPECT_EQ (stripsOf (0).front()->inputGain.load(), 1.0f) << "another channel's strip keeps its gain";

    controller.setChannelTrims (1, 0.0f, 0.0f);
    EXPECT_EQ (stripsOf (1).front()->inputGain.load(), 1.0f) << "0 dB is exactly unity";
    EXPECT_EQ (stripsOf (1).front()->outputGain.load(), 1.0f);
}

// Needs no engine, as the marks live in the channel list. Linked channels act as one unit: when
// all their plugins are safe, the mark moves up to the channels, and when one is released it moves
// back down to the plugins.
TEST_F (HostControllerEngineTest, RecallSafeMarksFollowTheRunOfLinkedChannels)
{
    // Channels 2 to 4 are one run (3 and 4 take their input from above); 5 stands alone.
    for (auto c : { 3, 4 })
        controller.channels[(size_t) c].inputFromAbove = true;

    const auto a = addPlugin (2, Plugin::gain).uid;
    const auto b = addPlugin (3, Plugin::gain).uid;
    addPlugin (5, Plugin::gain);

    // Asked from the middle of the run, so the search must go up to channel 2 as well as down to
    // 4.
    EXPECT_EQ (controller.linkedChannels (3), (std::vector<int>{ 2, 3, 4 }));
    EXPECT_EQ (controller.linkedChannels (5), (std::vector<int>{ 5 }));

    // Writes channels 2 to 5 as short groups: C or - for the channel's own mark, then s or a dot
    // for each loaded plugin. Channel 4 has no plugin, so its group is a single character.
    const auto marks = [this]
    {
        juce::String text;
        for (int c = 2; c <= 5; ++c)
        {
            text << (controller.channels[(size_t) c].excludedFromSnapshots ? "C" : "-");
            for (auto& entry : controller.channels[(size_t) c].plugins)
                if (entry.component.has_value())
                    text << (entry.recallSafe ? "s" : ".");
            text << " ";
        }
        return text.trim();
    };

    // Only one of the run's two plugins is safe now, so no channel is marked yet.
    controller.toggleRecallSafe (2, a);
    EXPECT_EQ (marks(), "-s -. - -.");
    controller.toggleRecallSafe (3, b);
    EXPECT_EQ (marks(), "Cs Cs C -.") << "every plugin of the run safe: the channels carry the mark";
    // The mark leaves all three channels, the first plugin keeps its own, and the toggled one
    // loses it.
    controller.toggleRecallSafe (3, b);
    EXPECT_EQ (marks(), "-s -. - -.") << "the run's mark handed down, then the one plugin turned";
    // Channel 4 has no plugin, yet setting it marks the whole run and both plugins in it. Channel
    // 5 is outside the run and stays as it was.
    controller.setChannelsRecallSafe (4, true);
    EXPECT_EQ (marks(), "Cs Cs C -.");
    // Clearing through another member of the run also takes the marks off the plugins, unlike the
    // toggle above, which left one in place.
    controller.setChannelsRecallSafe (2, false);
    EXPECT_EQ (marks(), "-. -. - -.");
}
