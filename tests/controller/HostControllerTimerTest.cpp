/*
 * Checks what the controller does over time while its timer runs: judging dropouts, following
 * plugin latency, muting invalid output, clearing figures after the warm-up, keeping track of
 * unsaved edits, claiming the console's encoder and writing autosaves. Most tests start a JACK
 * server, point the controller at it, route channels, add test plugins and wait for startAndSettle
 * before they touch anything. Parameter changes then go to the running instances, and the timer's
 * tick turns them into controller state. The waits dispatch messages instead of sleeping, because
 * the timer fires only while messages are handled.
 */
#include "console/ProLinkFrames.h"
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <cmath>

using TestPlugins::Plugin;
using namespace ControllerOnJack;

namespace
{
    // Synchronous unless asked otherwise, so that a slow machine does not add dropouts of its own.
    // Only the dropout test turns it off.
    JackServer::Options timerServerWith (int inputs, int outputs, bool synchronous = true)
    {
        JackServer::Options options;
        options.numInputs = inputs;
        options.numOutputs = outputs;
        options.synchronous = synchronous;
        return options;
    }

    /** A stand-in for the plugin window: what the controller asks of one. */
    struct TimerTestWindow : HostController::EditorWindow
    {
        explicit TimerTestWindow (juce::AudioPluginInstance* shown)
            : instance (shown)
        {
        }

        juce::AudioPluginInstance* editorInstance() const override { return instance; }
        bool isEditorVisible() const override { return visible; }
        juce::Rectangle<int> editorBounds() const override { return bounds; }
        void setEditorBounds (juce::Rectangle<int> b) override { bounds = b; }

        // Borrowed, not owned: the window never deletes the instance it shows.
        juce::AudioPluginInstance* instance;
        bool visible = true;
        juce::Rectangle<int> bounds{ 0, 0, 300, 200 };
    };

    /** The frames queued for the console, decoded. */
    std::vector<ProLink::Frame> queuedFrames (ProLinkClient& client)
    {
        // The bytes are copied while the client's lock is held and decoded after it is released.
        // The queue itself is left untouched, so frames counted by an earlier call are counted
        // again by a later one.
        juce::MemoryBlock bytes;
        {
            const juce::ScopedLock sl (client.lock);

            if (client.outgoing.getSize() > 0)
                bytes.append (client.outgoing.getData(), client.outgoing.getSize());
        }

        ProLink::FrameReader reader;
        std::vector<ProLink::Frame> frames;

        // Nothing is handed to the reader when the queue was empty, as there would be no data to
        // point at.
        if (bytes.getSize() > 0)
            reader.buffer.append (bytes.getData(), bytes.getSize());

        while (auto frame = reader.next())
            frames.push_back (std::move (*frame));

        return frames;
    }

    class HostControllerTimerTest : public ::testing::Test
    {
    protected:
        // The order matters: the home and the log collector are in place before the controller is
        // constructed and outlast it, so lines written while it is set up or torn down can still
        // be collected.
        TempHome home;
        LogLines log;
        HostController controller;

        /** The dropout lines logged so far. */
        juce::StringArray dropoutLines() { return log.startingWith ("The audio device reports "); }
    };
} // namespace

TEST (HostControllerDropoutLine, ReadsAsDesignedWithEachVerdict)
{
    // A report with all its fields set and a verdict of counted; the cases below start from it and
    // alter only what they are about.
    HostController::DropoutReport example;
    example.reported = 1;
    example.load = 0.37;
    example.worst = 0.92;
    example.signal = 0.2143;
    example.lateInBurst = 2;
    example.overSinceLastLine = 1;
    example.bufferSize = 128;
    example.runningFor = 512.34;
    example.settled = true;
    example.playing = true;
    example.counted = 1;

    // The figures are rounded for reading: 0.37 becomes 37%, 0.2143 becomes 0.214 and 512.34
    // becomes 512.3.
    EXPECT_EQ (HostController::dropoutLine (example),
               "The audio device reports 1 missed deadline(s) - DSP 37% (worst block 92%), signal 0.214, engine saw 2 late "
               "(1 blocks over their time since the last line), buffer 128, running for 512.3 s - counted 1");

    struct Case
    {
        bool settled, playing;
        int counted;
        const char* verdict;
    };

    // The verdicts have an order. Settling outranks silence, so the first two cases read the same
    // whether or not something plays; silence outranks the engine having seen nothing late; only
    // then is a count given.
    for (auto c : { Case{ false, true, 0, "not counted: still settling" },
                    Case{ false, false, 0, "not counted: still settling" },
                    Case{ true, false, 0, "not counted: nothing was playing" },
                    Case{ true, true, 0, "not counted: the engine saw nothing late" },
                    Case{ true, true, 3, "counted 3" } })
    {
        auto report = example;
        report.settled = c.settled;
        report.playing = c.playing;
        report.counted = c.counted;
        EXPECT_TRUE (HostController::dropoutLine (report).endsWith (juce::String (" s - ") + c.verdict)) << c.verdict;
    }

    // Halves go to the even neighbour; a fall of the overrun count since the last line shows.
    auto halves = example;
    // 12.5 is printed as 12 and 13.5 as 14. Rounding halves up would give 13 for the first.
    halves.load = 0.125;
    halves.worst = 0.135;
    halves.signal = 0.0;
    halves.overSinceLastLine = -4;
    const auto line = HostController::dropoutLine (halves);
    EXPECT_TRUE (line.contains ("DSP 12% (worst block 14%), signal 0.000,")) << line;
    EXPECT_TRUE (line.contains ("(-4 blocks over their time")) << line;
}

TEST_F (HostControllerTimerTest, DropoutsFromABurningPluginAreLoggedAndJudged)
{
    // Without synchronous mode a cycle the program has not finished in time is a dropout.
    JackServer server (timerServerWith (2, 2, false));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));

    route (controller, 0, 0, 0);
    // Only the uid is kept, since adding the second plugin may move the entries of the chain.
    const auto burner = addPlugin (controller, 0, Plugin::burner).uid;
    const auto second = addPlugin (controller, 0, Plugin::burner).uid;
    controller.setThreadCount (1);
    ASSERT_TRUE (startAndSettle (controller)) << controller.statusMessage << "\n"
                                              << log.text();

    // Switches both burners together. A failed ASSERT inside a lambda leaves only the lambda, so
    // the test body goes on and the waits after it would then run out.
    const auto overload = [&] (bool on)
    {
        ASSERT_TRUE (setParameter (controller, burner, "Duty", on ? 1.0f : 0.0f));
        ASSERT_TRUE (setParameter (controller, second, "Duty", on ? 0.5f : 0.0f));
    };

    // Within the first seconds every report is logged, none counted.
    overload (true);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! dropoutLines().isEmpty(); },
                                30000))
        << log.text();
    overload (false);
    // Only the first line is looked at, because it belongs to the start of the load.
    EXPECT_TRUE (dropoutLines()[0].endsWith (" - not counted: still settling")) << dropoutLines()[0];
    EXPECT_TRUE (dropoutLines()[0].contains (", buffer 256, running for ")) << dropoutLines()[0];
    EXPECT_EQ (controller.dropoutCount, 0);

    // Settled, but every meter silent: nothing was playing.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.statisticsResetPending == 0.0
                                         && HostController::now() - controller.runningSince > 4.5; }));
    // Lines from the settling phase would otherwise satisfy the next wait at once and be taken for
    // the new verdict.
    log.clear();
    overload (true);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! dropoutLines().isEmpty(); },
                                30000))
        << log.text();
    overload (false);
    EXPECT_TRUE (dropoutLines()[0].endsWith (" - not counted: nothing was playing")) << dropoutLines()[0];
    // Being logged is not being counted: the line has appeared, yet the counter and the flash stay
    // as they were.
    EXPECT_EQ (controller.dropoutCount, 0);
    EXPECT_FALSE (controller.dropoutFlash);

    // While a meter shows signal the dropouts the engine saw late are counted, and flash.
    dispatchFor (1500);
    // The pause before this lets reports still on their way from the silent phase come in, so that
    // clearing the log removes them before the meter shows a signal.
    log.clear();
    controller.shownLevels[0][2].peak = 0.25f; // as the main window's meters would hold them
    overload (true);
    // Waits for the count and not for a line, as a line may also report a dropout that was not
    // counted.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.dropoutCount > 0; },
                                30000))
        << log.text();
    overload (false);

    // The counted line need not be the first one, so all of them are searched together.
    const auto counted = dropoutLines().joinIntoString ("\n");
    EXPECT_TRUE (counted.contains (" - counted ")) << counted;
    EXPECT_TRUE (counted.contains ("signal 0.250,")) << counted;
    EXPECT_TRUE (controller.dropoutFlash);

    // The flash goes 1.5 s after the last counted dropout.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.dropoutFlash; },
                                30000));
    // The wait only shows that the flash went out; this shows that it did not go out too early.
    EXPECT_GT (HostController::now() - controller.lastDropoutTime, 1.5);
}

TEST_F (HostControllerTimerTest, GrowingLatencyIsRecalculatedAndTheRoomNoticeGivenOncePerStart)
{
    JackServer server (timerServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));

    route (controller, 0, 0, 0);
    route (controller, 1, 1, 1);
    // Both channels take part in compensation, so a latency on the first has to appear as a delay
    // on the second.
    controller.channels[0].compensated = true;
    controller.channels[1].compensated = true;
    const auto latencyId = addPlugin (controller, 0, Plugin::latency).uid;
    ASSERT_TRUE (startAndSettle (controller)) << log.text();

    auto& strips = controller.engine.graph->strips;
    // Reads the latency from the instance itself. The waits on it make sure that the plugin has
    // taken the new value before the strip's figure is judged.
    const auto latencyOfPlugin = [&]
    { return controller.runningInstance (latencyId)->getLatencySamples(); };

    // With compensation off no check runs: the strip keeps the latency it was built with.
    ASSERT_TRUE (setParameter (controller, latencyId, "Latency", 480.0f / 48000.0f));
    // The parameter runs from 0 to 1 for 0 to 48000 samples, so 480 samples are set as 480 / 48000
    // = 0.01.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return latencyOfPlugin() == 480; }));
    dispatchFor (1200);
    EXPECT_EQ (strips[0]->latency.load(), 0);

    controller.setDelayCompensation (true);
    // Checked without dispatching anything in between: switching compensation on takes up the
    // current latencies at once and does not wait for a tick.
    EXPECT_EQ (strips[0]->latency.load(), 480);
    EXPECT_FALSE (controller.engine.compensationShort);

    // Past the delay lines' room (a quarter second, 12000 samples): recalculated, and noticed.
    ASSERT_TRUE (setParameter (controller, latencyId, "Latency", 20000.0f / 48000.0f));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return latencyOfPlugin() == 20000; }));
    // Taken once the plugin reports its new latency, so the time measured is the controller's own
    // delay in noticing it.
    const auto grewAt = HostController::now();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return strips[0]->latency.load() == 20000; }));
    EXPECT_LT (HostController::now() - grewAt, 2.0); // at most every 0.5 s, with room for a loaded machine
    // The first strip reports 20000 samples, but the second can be held back by no more than its
    // line has room for. The delay therefore stops at 12000, and the shortfall is flagged.
    EXPECT_EQ (strips[1]->delay.load(), 12000);
    EXPECT_TRUE (controller.engine.compensationShort);
    EXPECT_EQ (controller.deviceNotice, "A plugin's latency has grown past what delay compensation has room for. Stop and start the engine to make room.");
    // Keeps the full need, 20000 / 48000 or about 0.417 s, and not the 12000 samples that could be
    // given.
    EXPECT_NEAR (controller.runningDetails->compensationSeconds, 20000.0 / 48000.0, 1.0e-9);
    EXPECT_TRUE (controller.latencyNoticeShown);

    // Once per start: a further growth is followed, but not told again.
    controller.deviceNotice.clear();
    // The notice was cleared by hand just before, so an empty text afterwards means that it was
    // not set a second time.
    ASSERT_TRUE (setParameter (controller, latencyId, "Latency", 30000.0f / 48000.0f));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return strips[0]->latency.load() == 30000; }));
    EXPECT_TRUE (controller.deviceNotice.isEmpty()) << controller.deviceNotice;

    // A new start gives the notice back.
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    // The mark is cleared with the start, so a later growth past the room can be told again.
    EXPECT_FALSE (controller.latencyNoticeShown);
}

TEST_F (HostControllerTimerTest, AChannelWithAPluginPuttingOutNaNIsMutedAndLoggedOncePerStart)
{
    JackServer server (timerServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));

    route (controller, 0, 0, 0);
    route (controller, 1, 1, 1);
    // Both channels get the same kind of plugin and only this one is spoiled, so the second
    // channel shows what the untouched path delivers.
    const auto spoilerId = addPlugin (controller, 0, Plugin::gain).uid;
    addPlugin (controller, 1, Plugin::gain);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();

    // A separate JACK client feeds the program's inputs and records its outputs, so the checks
    // apply to what really leaves the engine and not to its internal buffers.
    JackTestClient outside (2, 2);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();

    const juce::String line = "Plugin \"" + TestPlugins::pluginName (Plugin::gain)
                              + "\" on channel 1 produced invalid samples (NaN or infinity) - the channel is muted while it does";

    // The second pass repeats everything after a new start, to show that the line is written again
    // then, though only once more.
    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE (start);

        if (start == 2)
        {
            ASSERT_TRUE (startAndSettle (controller)) << log.text();
            // The ports have to be connected again after the new start before a signal can pass.
            ASSERT_TRUE (outside.connectToProgram()) << outside.getError();
        }

        ASSERT_TRUE (setParameter (controller, spoilerId, "Invalid", 0.5f)); // NaN
        // The log is not cleared between the passes, so in the second one this wait is already met
        // by the earlier line. The count at the end of the pass is what proves the new line.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return log.errors().contains (line); }))
            << log.text();

        // The meter shows which channel it is, at full scale.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return controller.levels.take (controller.levels.outputLeft (0)).peak == 1.0f; }));

        // What the device puts out: channel 1 silent, channel 2 untouched, nothing invalid.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return controller.engine.fadeState.load() == RoutingEngine::FadeState::steady; }));
        // Constant levels, 0.25 for the first channel and 0.5 for the second, make each recorded
        // sample comparable exactly. For that the fade has to be steady, as awaited above; during
        // a ramp the levels would differ.
        juce::AudioBuffer<float> signal (2, 4800);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (signal.getWritePointer (c), 0.25f * (float) (c + 1), signal.getNumSamples());

        ASSERT_TRUE (outside.start (signal, 9600));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return outside.hasFinished(); },
                                    30000));
        const auto recording = outside.getRecording();
        // The start of the signal is looked for on the second channel (index 1), because the first
        // is muted and has none to find.
        const auto onset = JackTestClient::findOnset (recording, 1);
        ASSERT_GE (onset, 0);
        // Guards the loop over the 4800 signal samples below against reading past the end of the
        // recording.
        ASSERT_LE (onset + 4800, recording.getNumSamples());

        for (int t = 0; t < recording.getNumSamples(); ++t)
        {
            ASSERT_TRUE (std::isfinite (recording.getSample (0, t)) && std::isfinite (recording.getSample (1, t))) << t;
            // Exactly zero over the whole recording, also before the onset: muting means silence,
            // not merely a low level.
            ASSERT_EQ (recording.getSample (0, t), 0.0f) << "channel 1, sample " << t;
        }

        for (int t = onset; t < onset + 4800; ++t)
            ASSERT_EQ (recording.getSample (1, t), 0.5f) << "channel 2, sample " << t;

        // Once per start, though the plugin goes on doing it in every block.
        dispatchFor (600);
        int times = 0;

        for (const auto& error : log.errors())
            times += error == line ? 1 : 0;

        // One line for each start so far: 1 after the first pass and 2 after the second, as the
        // log keeps both.
        EXPECT_EQ (times, start) << log.text();
    }
}

TEST_F (HostControllerTimerTest, WarmUpResetClearsTheFiguresAndQuietsTheSnapshotMark)
{
    JackServer server (timerServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));

    route (controller, 0, 0, 0);
    const auto gainId = addPlugin (controller, 0, Plugin::gain).uid;
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    // The plugins have settled but the reset at the end of the warm-up is still ahead, so the
    // values planted below are there for it to clear.
    EXPECT_EQ (controller.statisticsResetPending, 1.0);

    // A snapshot has to be current for the modified mark to mean anything; the last part of the
    // test shows what happens without one.
    controller.storeSnapshot (0, false);
    ASSERT_EQ (controller.currentSnapshot, 0);
    controller.dropoutCount = 3;
    controller.levels.raise (controller.levels.outputLeft (0), 0.5f, 0.25f);
    controller.shownLevels[0][2].peak = 0.5f;
    controller.dirty = true; // as the plugins' first reports leave it

    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.statisticsResetPending == 0.0; }));
    const auto resetAt = HostController::now();
    // Nothing was edited before the start, so the flag can only stem from the plugins' own reports
    // and is cleared along with the figures.
    EXPECT_FALSE (controller.dirty.load());
    EXPECT_FALSE (controller.snapshotModified);
    EXPECT_EQ (controller.dropoutCount, 0);
    EXPECT_EQ (controller.shownLevels[0][2].peak, 0.0f);
    EXPECT_EQ (controller.lateInBurst, 0);
    EXPECT_NEAR (controller.snapshotQuietUntil, resetAt + 1.5, 0.3);

    // The watcher marks the session changed at once; the snapshot only after the quiet time.
    ASSERT_TRUE (setParameter (controller, gainId, "Strength", 0.3f));
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.dirty.load(); }));

    // Checked only while enough quiet time is left. On a slow machine the wait above may have used
    // it up, and the mark could then rightly appear.
    if (HostController::now() < controller.snapshotQuietUntil - 0.2)
    {
        // Two intervals of the 100 ms timer, so the tick has had the chance to see the touch and
        // pass it over.
        dispatchFor (200);
        EXPECT_FALSE (controller.snapshotModified);
    }

    ASSERT_TRUE (dispatchUntil ([this]
                                { return HostController::now() > controller.snapshotQuietUntil + 0.3; }));
    // The touch made during the quiet time is dropped for good; it does not mark the snapshot once
    // that time is over.
    EXPECT_FALSE (controller.snapshotModified);
    // A different value from the 0.3 set before, so that there is a change for the plugin to
    // report.
    ASSERT_TRUE (setParameter (controller, gainId, "Strength", 0.6f));
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.snapshotModified; }));

    // Without a current place a touch marks nothing.
    controller.currentSnapshot = -1;
    controller.snapshotModified = false;
    ASSERT_TRUE (setParameter (controller, gainId, "Strength", 0.7f));
    dispatchFor (400);
    EXPECT_FALSE (controller.snapshotModified);
    // The tick has taken the touch off the flag even though there was no snapshot to mark. Left
    // standing, it could mark one that becomes current later.
    EXPECT_FALSE (controller.parameterTouched.load());
}

// A plugin's knob turned in soundcheck stays unsaved through every way the engine starts again:
// the end of the new start's warm-up clears only what its plugins reported while loading and
// settling. A setup saved before the start stays saved; a start stopped before its plugins
// settled leaves the flag as it found it.
TEST_F (HostControllerTimerTest, AnEditMadeBeforeAnEngineStartStaysUnsaved)
{
    JackServer server (timerServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));

    route (controller, 0, 0, 0);
    const auto gainId = addPlugin (controller, 0, Plugin::gain).uid;
    addPlugin (controller, 0, Plugin::state);
    const auto show = home.folder().getChildFile ("Show.json");
    auto strength = 0.6f;

    // Both conditions are needed: the pending value may also be 0.0 while the engine is stopped,
    // and a running engine may still be in its warm-up. Starting includes loading the plugins,
    // hence the 60 s.
    const auto settled = [this]
    {
        return dispatchUntil ([this]
                              { return controller.running && controller.statisticsResetPending == 0.0; },
                              60000);
    };

    // The four ways in which the engine starts again, each as a function run with and without an
    // edit before it.
    const struct
    {
        const char* how;
        std::function<void()> restart;
    } restarts[] = {
        { "Stop, then Start", [this]
          {
              controller.toggleRunning();
              controller.toggleRunning();
          } },
        { "a new thread count", [this]
          { controller.setThreadCount (controller.threadCount == 1 ? 2 : 1); } },
        { "Try Again (a start while running)", [this]
          { controller.start (false); } },
        { "the device recovery", [this]
          { controller.start (true); } },
    };

    for (const auto& r : restarts)
    {
        for (const auto edited : { true, false })
        {
            SCOPED_TRACE (juce::String (r.how) + (edited ? ", edited" : ", saved"));
            // Only the first round has to start the engine; the later ones find it running from
            // the restart before.
            ASSERT_TRUE (controller.running || startAndSettle (controller)) << log.text();
            ASSERT_TRUE (settled()) << log.text();
            // Writing the session gives a known baseline without unsaved changes, which the next
            // line confirms before the round goes on.
            ASSERT_TRUE (controller.writeSessionFile (show));
            ASSERT_FALSE (controller.hasUnsavedChanges());

            if (edited)
            {
                // Swaps between 0.3 and 0.6, so that each edited round really moves the parameter.
                // Setting the same value again might report nothing.
                strength = strength == 0.3f ? 0.6f : 0.3f;
                ASSERT_TRUE (setParameter (controller, gainId, "Strength", strength));
                // The edit must have been noticed before the restart. Otherwise it could not be
                // told from what the new start's plugins report.
                ASSERT_TRUE (dispatchUntil ([this]
                                            { return controller.dirty.load(); }));
            }

            r.restart();
            ASSERT_TRUE (settled()) << log.text();
            // The flag after the warm-up must equal the flag before the restart, in both
            // directions: an edit is not forgotten, and a saved setup does not turn unsaved
            // through loading.
            EXPECT_EQ (controller.hasUnsavedChanges(), edited);
            EXPECT_EQ (controller.dirty.load(), edited);
        }
    }

    // Stopped while its plugins settle, a start leaves the flag as it was before it, not as
    // the plugins' first reports left it.
    ASSERT_TRUE (controller.writeSessionFile (show));
    controller.toggleRunning();
    controller.start (false);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.running; }));
    // Makes sure the stop below really falls into the warm-up; after it the case under test would
    // not exist.
    ASSERT_GT (controller.statisticsResetPending, 0.0);
    controller.dirty = true; // as a plugin's report while it settles leaves it
    controller.toggleRunning();
    EXPECT_FALSE (controller.running);
    // Goes back to the value from before the start, which was false because the session had just
    // been written.
    EXPECT_FALSE (controller.dirty.load());
    EXPECT_FALSE (controller.hasUnsavedChanges());
}

TEST_F (HostControllerTimerTest, TouchingAParameterClaimsTheConsoleEncoderOnce)
{
    JackServer server (timerServerWith (2, 2));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));

    route (controller, 0, 0, 0);
    const auto firstId = addPlugin (controller, 0, Plugin::gain).uid;
    const auto secondId = addPlugin (controller, 0, Plugin::latency).uid;

    // A gesture while stopped changes nothing but the count seen.
    auto loose = TestPlugins::create (Plugin::gain);
    ASSERT_NE (loose, nullptr);
    // This instance belongs to no graph, so the controller's watcher is attached by hand to let
    // the gesture be counted while the engine is stopped.
    loose->addListener (&controller.parameterWatcher);
    TestPlugins::findParameter (*loose, "Strength")->beginChangeGesture();
    dispatchFor (300);
    EXPECT_EQ (controller.touchPluginId, 0);
    // The tick has taken note of the gesture without choosing a target, so it cannot be mistaken
    // for a new touch once the engine runs.
    EXPECT_EQ (controller.touchGestureSeen, 1);
    loose->removeListener (&controller.parameterWatcher);

    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    // The state is set by hand, so frames are queued as if a console were there, and the test can
    // read them without one.
    controller.proLink.setState (ProLinkClient::State::connected, "Desk");

    // Touches a parameter of a running plugin as a hand on its knob would, then waits until the
    // tick has caught up with the gesture count. Only after that do the touch fields tell anything
    // about this gesture.
    const auto gesture = [&] (int pluginId, const juce::String& name)
    {
        auto* instance = controller.runningInstance (pluginId);
        ASSERT_NE (instance, nullptr);
        auto* parameter = TestPlugins::findParameter (*instance, name);
        ASSERT_NE (parameter, nullptr);
        parameter->beginChangeGesture();
        parameter->endChangeGesture();
        const auto count = controller.parameterWatcher.touches.load();
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return controller.touchGestureSeen == count; }));
    };

    gesture (firstId, "Strength");
    EXPECT_EQ (controller.touchPluginId, firstId);
    EXPECT_EQ (controller.touchParameter, 0);
    EXPECT_FALSE (controller.touchEditorShown);

    auto frames = queuedFrames (controller.proLink);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0].type, ProLink::FrameType::message);
    ASSERT_TRUE (frames[0].message.has_value());
    EXPECT_EQ (*frames[0].message, (ProLink::Message{ ProLink::addressFor ("NotifyTouchAndTurnControlOwnership"), { 1 } }));

    // The same parameter again claims nothing more; another one does.
    gesture (firstId, "Strength");
    // Still the one frame from the first touch, as reading the queue does not empty it.
    EXPECT_EQ (queuedFrames (controller.proLink).size(), 1u);

    auto* secondInstance = dynamic_cast<juce::AudioPluginInstance*> (controller.runningInstance (secondId));
    ASSERT_NE (secondInstance, nullptr);
    auto window = std::make_unique<TimerTestWindow> (secondInstance);
    auto* shownWindow = window.get();
    // The controller owns the window from here on; the raw pointer kept beside it is used further
    // down to hide it.
    controller.editors[secondId] = std::move (window);

    gesture (secondId, "Latency");
    EXPECT_EQ (controller.touchPluginId, secondId);
    // Unlike the first plugin, this one has a visible window registered under its uid.
    EXPECT_TRUE (controller.touchEditorShown);
    EXPECT_EQ (queuedFrames (controller.proLink).size(), 2u);

    // With a rack behind the relay, hiding the target's window gives the encoder back to it.
    {
        const juce::ScopedLock sl (controller.proLink.lock);
        controller.proLink.rackName = "Rack One";
    }
    // Set to false so that the turn to true can be seen; it is the sign that the encoder has been
    // given back to the rack.
    controller.proLink.rackHasTouchAndTurn = false;
    shownWindow->visible = false;
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.proLink.rackHasTouchAndTurn.load(); }));
    // Giving the encoder back also drops the target: plugin 0 and parameter -1 stand for none.
    EXPECT_EQ (controller.touchPluginId, 0);
    EXPECT_EQ (controller.touchParameter, -1);
    EXPECT_FALSE (controller.touchEditorShown);

    // Not connected: the target follows the hand, nothing is queued.
    {
        const juce::ScopedLock sl (controller.proLink.lock);
        // Emptied so that frames from the connected phase do not hide whether the next gesture
        // queues one.
        controller.proLink.outgoing.reset();
    }
    controller.proLink.setState (ProLinkClient::State::looking, {});
    gesture (firstId, "Strength");
    EXPECT_EQ (controller.touchPluginId, firstId);
    EXPECT_TRUE (queuedFrames (controller.proLink).empty());
}

TEST_F (HostControllerTimerTest, TheTickWritesTheAutosaveASecondAfterTheLastChange)
{
    const auto file = HostController::autosaveFile();
    // The temporary home starts without an autosave, so the file appearing later can only come
    // from this controller.
    ASSERT_FALSE (file.existsAsFile());

    controller.changed (HostController::Change::setup);
    // The second change comes 0.6 s after the first. If the first one's time still held, the file
    // would appear about 0.4 s after the second change, and the check for a full second would
    // fail.
    dispatchFor (600);
    controller.channels[3].label = "Kick";
    controller.changed (HostController::Change::setup);
    const auto lastChange = HostController::now();

    ASSERT_TRUE (dispatchUntil ([&]
                                { return file.existsAsFile(); }));
    EXPECT_GE (HostController::now() - lastChange, 1.0);
    // The label was set between the two changes, so finding it shows that the file holds the setup
    // as it was at the time of writing.
    EXPECT_TRUE (file.loadFileAsString().contains ("Kick"));
    EXPECT_EQ (controller.autosaveDue, 0.0);

    // The periodic one, when its time has come, and the next one 600 s on.
    ASSERT_TRUE (file.deleteFile());
    // Moving the due time to now saves waiting the 600 s. The file was deleted before, and no
    // change is pending, so its return shows that the periodic autosave wrote it.
    controller.periodicAutosaveDue = HostController::now();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return file.existsAsFile(); }));
    EXPECT_NEAR (controller.periodicAutosaveDue, HostController::now() + 600.0, 1.0);
}
