/*
 * Tests how HostController picks a tempo and passes it on: set directly, tapped in, or followed
 * per plugin from a named source. The first tests drive the controller alone, writing its fields
 * to set up a state and reading them back. The later ones install a graph with a recorder plugin
 * in the controller's engine, run audio blocks through it and compare the tempo and beat position
 * the plugin saw. The application tempo lives in the shared HostPlayHead, outside the controller,
 * so a test that needs a known start has to set it there.
 */
#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScopedTransport.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

namespace
{
    class HostControllerTempoTest : public ::testing::Test
    {
    protected:
        ScopedTransport transport;
        TempHome home;
        HostController controller;
        ChangeCounter changes;

        void SetUp() override { controller.addChangeListener (&changes); }
        void TearDown() override { controller.removeChangeListener (&changes); }

        /** Whether a change message reached the listener since the last call (the coalesced
            message is delivered by the message loop). */
        bool notified()
        {
            // Delivery comes before the count is read: until the posted message is dispatched the
            // listener has heard nothing, and a change would be missed here and reported by the
            // next call instead.
            EXPECT_TRUE (deliverPosted());
            const auto seen = changes.count > 0;
            changes.count = 0;
            return seen;
        }
    };
} // namespace

TEST_F (HostControllerTempoTest, SetTempoTakesThirtyToThreeHundredAndNotifiesOnlyAChange)
{
    // The rows depend on their order, because the tempo carries over from one to the next. The
    // refused values come first and must leave the starting 120; the second 300.0 is a repeat only
    // because the row before it set 300.0.
    const struct
    {
        double bpm;
        double tempoAfter;
        bool beatRestarts;
        bool notifies;
    } cases[] = {
        { 29.99, 120.0, false, false },
        { 300.01, 120.0, false, false },
        { -120.0, 120.0, false, false },
        { 30.0, 30.0, true, true },
        { 300.0, 300.0, true, true },
        { 300.0, 300.0, true, false }, // the same again: only the beat phase restarts
        { 128.5, 128.5, true, true },
    };

    for (const auto& c : cases)
    {
        // A marker that a refused tempo leaves in place, so a restart of the beat shows up as a
        // time close to now().
        controller.tempoChangedAt = -1.0;
        controller.setTempo (c.bpm);

        EXPECT_EQ (HostController::appTempo(), c.tempoAfter) << c.bpm;
        EXPECT_EQ (controller.tempoChangedAt >= HostController::now() - 1.0, c.beatRestarts) << c.bpm;
        EXPECT_EQ (notified(), c.notifies) << c.bpm;
    }

    EXPECT_EQ (controller.autosaveDue, 0.0) << "the application tempo is not part of the session";
}

TEST_F (HostControllerTempoTest, TapsGiveTheMedianFilteredTempoOfTheCurrentRun)
{
    // Tempo is 60 divided by the mean of the intervals kept. Taps 0, 0.5, 1, 2 give intervals 0.5,
    // 0.5 and 1.0; the median is 0.5, so 1.0 is dropped and 60 / 0.5 = 120, where a plain mean
    // would give 90. Taps 0, 0.3, 1 give 0.3 and 0.7; neither is near the median 0.5, so both
    // count and their mean again gives 120.
    const struct
    {
        const char* what;
        std::vector<double> taps;
        double tempoAfter;
        size_t tapsKept;
    } cases[] = {
        { "two taps only flash", { 0.0, 0.5 }, 100.0, 2 },
        { "the third tap sets the tempo", { 0.0, 0.5, 1.0 }, 120.0, 3 },
        { "an interval far from the median is dropped", { 0.0, 0.5, 1.0, 2.0 }, 120.0, 4 },
        { "when none is near the median all count", { 0.0, 0.3, 1.0 }, 120.0, 3 },
        { "a pause over 2 s starts a new run", { 0.0, 1.0, 3.5, 3.9, 4.3 }, 150.0, 3 },
        { "a pause of exactly 2 s does not", { 0.0, 0.5, 2.5, 3.0 }, 120.0, 4 },
        { "eleven taps keep the last ten", { 0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5 }, 120.0, 10 },
        { "600 BPM is out of range", { 0.0, 0.1, 0.2 }, 100.0, 3 },
        { "a tap not later than the last is passed over", { 0.0, 0.5, 0.5, 1.0 }, 120.0, 3 },
        { "three taps at 0.4 s", { 10.0, 10.4, 10.8 }, 150.0, 3 },
    };

    for (const auto& c : cases)
    {
        // Without this the first tap of a case, often at 0.0, would not be later than the last tap
        // of the case before and would be passed over.
        controller.tapTimes.clear();
        controller.tapCount = 0;
        // No accepted case works out at 100, so finding 100 afterwards means that the taps set no
        // tempo.
        HostPlayHead::shared().bpm = 100.0;

        for (auto time : c.taps)
            controller.tapTempoAt (time);

        // An exact comparison works only with a rounded result: 10.4 - 10.0 is not exactly 0.4 in
        // binary, so the unrounded tempo falls just short of 150.
        EXPECT_EQ (HostController::appTempo(), c.tempoAfter) << c.what;
        EXPECT_EQ (controller.tapTimes.size(), c.tapsKept) << c.what;
        EXPECT_EQ (controller.tapCount, (int) c.taps.size()) << c.what << ": every tap flashes";
        // Holds for the refused 600 BPM and for two taps as well: the beat restarts at the last
        // tap even when the tempo stays.
        EXPECT_EQ (controller.tempoChangedAt, c.taps.back()) << c.what;
        EXPECT_EQ (controller.tapTimes.back(), c.taps.back()) << c.what;
    }

    // The taps of the last case are still held, oldest first.
    EXPECT_EQ (controller.tapTimes.front(), 10.0);
    EXPECT_EQ (controller.autosaveDue, 0.0);
}

TEST_F (HostControllerTempoTest, EveryTapNotifiesButTapsGiveWayToARunningClock)
{
    controller.tapTempoAt (1.0);
    EXPECT_TRUE (notified());
    controller.tapTempoAt (1.1);
    controller.tapTempoAt (1.2); // 600 BPM: refused, still shown
    EXPECT_TRUE (notified());
    EXPECT_EQ (HostController::appTempo(), 120.0);

    // A pulse that the timer has not looked at yet holds the tempo already.
    controller.pluginMidi.lastAppPulseMs = PluginMidi::nowMs();
    // With the flag still false, only the time of the last pulse can make the controller refuse
    // the taps below.
    ASSERT_FALSE (controller.midiClockActive);
    controller.tapTempoAt (5.0);
    controller.tapTempoAt (5.5);
    controller.tapTempoAt (6.0);

    // Taps 0.5 s apart would give 120, the tempo already set, so the tempo could not show whether
    // they were taken. The count and the times can: they still stand at the third tap, 1.2.
    EXPECT_EQ (controller.tapCount, 3);
    EXPECT_EQ (controller.tapTimes.back(), 1.2);
    EXPECT_EQ (controller.tempoChangedAt, 1.2);
    EXPECT_FALSE (notified());

    // A second after the last pulse the clock counts as stopped: the next run of taps counts
    // again, measured on the clock of now().
    controller.pluginMidi.lastAppPulseMs = PluginMidi::nowMs() - PluginMidi::clockHoldMs;
    controller.tapTempo();
    EXPECT_EQ (controller.tapCount, 4);
    EXPECT_NEAR (controller.tapTimes.back(), HostController::now(), 1.0);
}

TEST_F (HostControllerTempoTest, TheTapTriggerIsStoredEndsItsLearnAndIsReportedButNotAutosaved)
{
    int reported = 0;
    // The callback must run inside the setter and after the new trigger is stored, since it reads
    // tapTrigger itself and the count is checked before any message is dispatched.
    controller.onTapTempoTrigger = [&]
    { ++reported; EXPECT_EQ (controller.tapTrigger.toString(), "cc:2:64"); };
    controller.learningTapTrigger = true;

    controller.setTapTempoTrigger ({ MidiTrigger::controller, 2, 64 });

    EXPECT_EQ (reported, 1);
    EXPECT_FALSE (controller.learningTapTrigger);
    EXPECT_TRUE (notified());
    EXPECT_EQ (controller.autosaveDue, 0.0);

    // The callback expects "cc:2:64" and would fail on the empty trigger set next.
    controller.onTapTempoTrigger = nullptr;
    controller.setTapTempoTrigger ({});
    EXPECT_EQ (controller.tapTrigger, MidiTrigger{});
}

TEST (HostControllerTempo, TempoRatiosAreSameTripletsDoubleAndHalfInThatOrder)
{
    const auto ratios = HostController::tempoRatios();

    ASSERT_EQ (ratios.size(), 4u);
    const std::pair<double, juce::String> expected[]{
        { 1.0, "1:1 the same" },
        { 1.5, "3:2 triplets" },
        { 2.0, "2:1 double" },
        { 0.5, "1:2 half" }
    };

    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (ratios[i], expected[i]) << i;
}

//==============================================================================
namespace
{
    /** A recorder running in channel 3 of the controller's engine, fed by device blocks. */
    class RunningRecorderTest : public HostControllerTempoTest
    {
    protected:
        static constexpr int blockSize = 256;

        // Points into the controller's plugin chain, so it holds only while that chain is not
        // resized or reordered.
        PluginEntry* entry = nullptr;
        // Belongs to the graph, which moves into the engine during SetUp(); the pointer is used
        // after that move.
        RunningPlugin* running = nullptr;
        TestGraph::Driver driver{ 1, 1 };
        juce::AudioBuffer<float> silence{ 1, blockSize };

        void SetUp() override
        {
            HostControllerTempoTest::SetUp();

            auto graph = TestGraph::make (48000.0, blockSize);
            auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (3, 0, false, 0, false));
            running = TestGraph::addPlugin (*graph, strip, TestPlugins::Plugin::recorder);
            ASSERT_NE (running, nullptr);

            const auto description = running->instance->getPluginDescription();
            running->component.uniqueId = description.uniqueId;
            running->component.identifier = description.fileOrIdentifier;

            auto& chain = controller.channels[3].plugins;
            chain.front() = PluginEntry (running->component);
            entry = &chain.front();
            // The shared uid ties the saved entry to the running plugin: a source chosen by the
            // entry's uid then reaches this play head. It can be copied only once the entry
            // exists.
            running->uid = entry->uid;

            TestGraph::prepare (*graph);
            controller.engine.installGraph (std::move (graph));
            controller.running = true;

            silence.clear();
            HostPlayHead::shared().playing = true;
        }

        /** The tempo and the quarter notes per block the plugin saw over the next two blocks. */
        std::pair<double, double> heard()
        {
            // Two blocks, because the beats per block are the difference between two successive
            // positions, both taken after the latest tempo change.
            driver.run (controller.engine, silence, 0, blockSize);
            driver.run (controller.engine, silence, 0, blockSize);

            const auto report = TestPlugins::RecorderReport::read (*running->instance);

            // Zeros match no tempo expected here, so a missing report fails the comparison instead
            // of reading past the list.
            if (! report.has_value() || report->recent.size() < 2)
                return { 0.0, 0.0 };

            const auto& last = report->recent.back();
            const auto& before = report->recent[report->recent.size() - 2];
            return { last.bpm.value_or (0.0), last.ppq.value_or (0.0) - before.ppq.value_or (0.0) };
        }

        /** Quarter notes in one block at that tempo. */
        static double beatsPerBlock (double bpm) { return blockSize / 48000.0 * bpm / 60.0; }
    };
} // namespace

TEST_F (RunningRecorderTest, EachPluginHearsItsSourcesTempoTimesItsRatio)
{
    entry->tempoSource = "prolink";
    running->playHead->tempoFactor = 2.0; // as a start gives it the entry's ratio

    // The console has sent nothing yet: the plugin follows the application tempo.
    controller.applyPluginTempos();
    auto [bpm, beats] = heard();
    EXPECT_NEAR (bpm, 240.0, 1e-6);
    EXPECT_NEAR (beats, beatsPerBlock (240.0), 1e-9) << "twice as many quarter notes as the transport";

    // The tempo is remembered although no plugin follows this source yet; choosing it further down
    // relies on that. The plugin stays with its own source: 100 x 2 = 200.
    controller.followTempoSource ("midi-a", 90.0); // another source: not this plugin's
    controller.followTempoSource ("prolink", 100.0);
    controller.followTempoSource ("prolink", 300.5); // out of range: ignored
    std::tie (bpm, beats) = heard();
    EXPECT_NEAR (bpm, 200.0, 1e-6);
    EXPECT_NEAR (beats, beatsPerBlock (200.0), 1e-9);
    EXPECT_EQ (controller.tempoSources, (std::map<juce::String, double>{ { "midi-a", 90.0 }, { "prolink", 100.0 } }));

    // A source that sent a tempo earlier gives it at once.
    controller.setPluginTempoSource (3, entry->uid, "midi-a");
    EXPECT_EQ (entry->tempoSource, "midi-a");
    EXPECT_GT (controller.autosaveDue, 0.0) << "the source is saved with the session";
    std::tie (bpm, beats) = heard();
    EXPECT_NEAR (bpm, 180.0, 1e-6);
    EXPECT_NEAR (beats, beatsPerBlock (180.0), 1e-9);

    // Back to the application tempo, which itself moves.
    controller.setPluginTempoSource (3, entry->uid, {});
    // The new tempo must reach the plugin without a call to applyPluginTempos(): 96 x 2 = 192.
    controller.setTempo (96.0);
    std::tie (bpm, beats) = heard();
    EXPECT_NEAR (bpm, 192.0, 1e-6);
    EXPECT_NEAR (beats, beatsPerBlock (192.0), 1e-9);
}

TEST_F (RunningRecorderTest, ASourceIsChosenOnlyForAPluginOfThatChannel)
{
    // Gives the source a tempo first, so that a choice wrongly accepted below would show as 90 in
    // the play head.
    controller.followTempoSource ("midi-a", 90.0);

    controller.setPluginTempoSource (2, entry->uid, "midi-a");
    controller.setPluginTempoSource (48, entry->uid, "midi-a");
    controller.setPluginTempoSource (-1, entry->uid, "midi-a");
    controller.setPluginTempoSource (3, entry->uid + 1000, "midi-a");

    EXPECT_EQ (entry->tempoSource, "");
    // Zero means that no source tempo applies; the plugin then hears the application's 120.
    EXPECT_EQ (running->playHead->sourceTempo.load(), 0.0);
    EXPECT_EQ (controller.autosaveDue, 0.0);
    EXPECT_NEAR (heard().first, 120.0, 1e-6);

    controller.setPluginTempoSource (3, entry->uid, "midi-a");
    EXPECT_EQ (running->playHead->sourceTempo.load(), 90.0);
    EXPECT_EQ (controller.tempoOfSource ("midi-a"), 90.0);
    // A source that has sent nothing reports the same zero.
    EXPECT_EQ (controller.tempoOfSource ("midi-b"), 0.0);
    EXPECT_EQ (controller.tempoOfSource ({}), 0.0);
}
