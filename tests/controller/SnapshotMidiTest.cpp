/*
 * Each test drives a real HostController and calls the callbacks held by its snapshotMidi member
 * by hand, so no MIDI message has to arrive. State goes in by writing public fields such as
 * snapshots, running and snapshotsEnabled, and results are read back from the same fields, from
 * text forms of the triggers and from two counters. The table tests share one controller over
 * their rows, so each row has to put back what the row before changed. Tests that set the running
 * flag clear it again before the controller is destroyed.
 */
#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

// The controller's side of the snapshot MIDI receiver: what its installed callbacks do, and how
// switching snapshots and setting a place's trigger reach the receiver.

namespace
{
    // The fields are kind, channel and number, in that order. As text cc7 is "cc:1:7" and note60
    // is "note:1:60", the form in which a snapshot stores its trigger, while an empty trigger
    // prints as "none:1:0".
    const MidiTrigger cc7{ MidiTrigger::controller, 1, 7 };
    const MidiTrigger note60{ MidiTrigger::note, 1, 60 };
    const MidiTrigger program3{ MidiTrigger::programChange, 2, 3 };

    class SnapshotMidiControllerTest : public ::testing::Test
    {
    protected:
        // Members are built in this order and destroyed in reverse, so the home exists before the
        // controller's constructor runs and outlives its destructor.
        TempHome home;
        HostController controller;
        // Destroyed before the controller, since it is declared after it. TearDown must therefore
        // take it off the receiver, or the receiver would be left with a dangling listener.
        ChangeCounter receiverChanges;
        int settingsChanges = 0;

        void SetUp() override
        {
            // The play head lives outside the fixture, so a tempo left by an earlier test would
            // otherwise carry over.
            HostPlayHead::shared().bpm = 120.0;
            controller.snapshotMidi.addChangeListener (&receiverChanges);
            // The assignment replaces any handler set before it, so in these tests a settings
            // change is only counted.
            controller.snapshotMidi.onSettingsChanged = [this]
            { ++settingsChanges; };
        }

        void TearDown() override { controller.snapshotMidi.removeChangeListener (&receiverChanges); }

        /** 16 places, those given stored, none current. */
        void storePlaces (std::initializer_list<int> places)
        {
            // Assigning all 16 places anew also drops the triggers and snapshots a previous table
            // row left behind.
            controller.snapshots.assign (16, std::nullopt);

            for (auto place : places)
                controller.snapshots[(size_t) place] = Snapshot{ juce::String (place), {}, {}, {}, {} };

            controller.currentSnapshot = -1;
        }
    };
} // namespace

TEST_F (SnapshotMidiControllerTest, GivingAPlaceAStepTriggerTakesItOffTheStep)
{
    const struct
    {
        int place;
        MidiTrigger trigger;
        MidiTrigger previous, next; // before
        const char* after;          // previous | next
        // One call for each step that loses its trigger: with cc7 on both previous and next,
        // giving cc7 to place 2 clears both and counts 2.
        int settingsChanges;
    } cases[] = {
        { 2, cc7, note60, cc7, "note:1:60 | none:1:0", 1 },
        { 2, cc7, cc7, note60, "none:1:0 | note:1:60", 1 },
        { 2, cc7, cc7, cc7, "none:1:0 | none:1:0", 2 },
        { 2, program3, cc7, note60, "cc:1:7 | note:1:60", 0 },
        { 3, cc7, note60, cc7, "note:1:60 | cc:1:7", 0 }, // an empty place: nothing at all
        { 2, {}, {}, cc7, "none:1:0 | cc:1:7", 0 },       // taking a trigger off clears no step
    };

    for (auto& c : cases)
    {
        storePlaces ({ 2 });
        controller.snapshotMidi.previousTrigger = c.previous;
        controller.snapshotMidi.nextTrigger = c.next;
        // Reset only after the triggers are set up, so that the counts cover the call under test
        // alone.
        settingsChanges = 0;
        receiverChanges.count = 0;

        controller.setSnapshotMidiTrigger (c.place, c.trigger);

        EXPECT_EQ (controller.snapshotMidi.previousTrigger.toString() + " | " + controller.snapshotMidi.nextTrigger.toString(), c.after)
            << c.place << " " << c.trigger.toString();
        EXPECT_EQ (settingsChanges, c.settingsChanges) << c.place << " " << c.trigger.toString();
        // Change messages are delivered asynchronously, so they have to be dispatched before the
        // counter is read. It also keeps a late message from being counted in the next row.
        ASSERT_TRUE (deliverPosted());
        // Only whether a message came is compared, because JUCE may merge several change messages
        // into one callback, as with the row that clears two steps.
        EXPECT_EQ (receiverChanges.count > 0, c.settingsChanges > 0) << c.place << " " << c.trigger.toString();
    }
}

TEST_F (SnapshotMidiControllerTest, SwitchingOffStopsThePollAndCancelsOnlyAStepLearn)
{
    auto& receiver = controller.snapshotMidi;
    EXPECT_FALSE (receiver.enabled);
    EXPECT_FALSE (receiver.isTimerRunning());

    controller.setSnapshotsEnabled (true);
    EXPECT_TRUE (receiver.enabled);
    EXPECT_TRUE (receiver.isTimerRunning());
    EXPECT_EQ (receiver.getTimerInterval(), 2000);

    // Set directly, as if a learn for the next step were pending. Switching off must drop it,
    // unlike the place learn further down.
    receiver.learnStep = SnapshotMidi::Target::next;
    controller.setSnapshotsEnabled (false);
    EXPECT_FALSE (receiver.enabled);
    EXPECT_FALSE (receiver.isTimerRunning());
    EXPECT_FALSE (receiver.learnStep.has_value());
    EXPECT_TRUE (receiver.inputs.empty());
    EXPECT_TRUE (receiver.openIdentifiers.isEmpty());

    // Set while snapshots are off, then taken through a full on and off cycle, so neither switch
    // may clear it.
    receiver.learnPlace = 4;
    controller.setSnapshotsEnabled (true);
    controller.setSnapshotsEnabled (false);
    EXPECT_EQ (receiver.learnPlace, std::optional<int> (4)) << "a place's learn waits while snapshots are off";

    // The same value twice does nothing the second time, even when the receiver was changed aside.
    receiver.enabled = true;
    controller.setSnapshotsEnabled (false);
    EXPECT_TRUE (receiver.enabled);
}

TEST_F (SnapshotMidiControllerTest, StepsGoOverEmptyPlacesOnlyWhileSnapshotsAreOnAndTheEngineRuns)
{
    // Each condition other than ready differs from it in exactly one of the three flags set in the
    // loop, so a row that does not move shows that this one flag blocks the step.
    enum Condition
    {
        ready,
        disabled,
        stopped,
        starting
    };

    const struct
    {
        int current, direction;
        Condition condition;
        // The place current after the step. With 2, 5 and 9 stored, a step up from 2 passes the
        // empty 3 and 4 and lands on 5. There is no wrapping: 9 upwards stays at 9, and 15, the
        // last place, must not search past the end.
        int expected;
    } cases[] = {
        { -1, 1, ready, 2 }, // from place 0 upwards
        { -1, -1, ready, -1 },
        { 2, 1, ready, 5 },
        { 5, -1, ready, 2 },
        { 5, 1, ready, 9 },
        { 9, 1, ready, 9 }, // nothing stored beyond
        { 2, -1, ready, 2 },
        { 15, 1, ready, 15 },
        { 2, 1, disabled, 2 },
        { 2, 1, stopped, 2 },
        { 2, 1, starting, 2 },
    };

    for (auto& c : cases)
    {
        storePlaces ({ 2, 5, 9 });
        controller.currentSnapshot = c.current;
        controller.snapshotsEnabled = c.condition != disabled;
        controller.running = c.condition != stopped;
        controller.starting = c.condition == starting;

        controller.snapshotMidi.onStep (c.direction);

        EXPECT_EQ (controller.currentSnapshot, c.expected) << c.current << " by " << c.direction << " in condition " << c.condition;
    }

    // The flags were set by hand, so they are cleared before the controller is torn down while
    // claiming to run.
    controller.running = controller.starting = false;
}

TEST_F (SnapshotMidiControllerTest, ATriggerRecallsTheFirstPlaceThatHasItAndAnswersEvenWhenItCannotRecall)
{
    const struct
    {
        MidiTrigger trigger;
        bool on, running;
        // True when some stored place has the trigger, even if snapshots are off or the engine is
        // stopped and nothing is recalled. Only program3, which no place has, gives false.
        bool answer;
        int current;
    } cases[] = {
        { cc7, true, true, true, 5 },
        { note60, true, true, true, 9 },
        { program3, true, true, false, -1 },
        { cc7, false, true, true, -1 },
        { cc7, true, false, true, -1 },
    };

    for (auto& c : cases)
    {
        storePlaces ({ 2, 5, 9, 12 });
        // Places 5 and 12 share cc:1:7, and the lower one must win, so the first row expects 5.
        controller.snapshots[5]->midi = "cc:1:7";
        controller.snapshots[9]->midi = "note:1:60";
        controller.snapshots[12]->midi = "cc:1:7";
        controller.snapshotsEnabled = c.on;
        controller.running = c.running;

        EXPECT_EQ (controller.snapshotMidi.onRecall (c.trigger), c.answer) << c.trigger.toString();
        EXPECT_EQ (controller.currentSnapshot, c.current) << c.trigger.toString();
    }

    controller.running = false;
}

TEST_F (SnapshotMidiControllerTest, AMessageIsTakenByAnyPluginMappingOrTheTapTrigger)
{
    // The mapping sits on the channel at index 47, so a search that covered only the first
    // channels would miss it.
    auto& entry = controller.channels[47].plugins.front();
    MidiMapping mapping;
    mapping.source = "cc:1:7";
    entry.midiMappings.push_back (mapping);
    entry.midiEnabled = false; // taken whether or not the plugin listens
    controller.tapTrigger = note60;

    auto& taken = controller.snapshotMidi.isTaken;
    EXPECT_TRUE (taken (cc7));
    EXPECT_TRUE (taken (note60));
    EXPECT_FALSE (taken (program3));
    // The same controller number on another channel is a different message.
    EXPECT_FALSE (taken ({ MidiTrigger::controller, 2, 7 }));

    // An empty tap trigger takes nothing, not even the empty trigger.
    controller.tapTrigger = {};
    EXPECT_FALSE (taken (note60));
    EXPECT_FALSE (taken ({}));

    juce::StringArray notices;
    // Title and message are joined into one string, so a single comparison checks both texts and
    // that exactly one notice was shown.
    controller.showNotice = [&notices] (const juce::String& title, const juce::String& message)
    { notices.add (title + " / " + message); };
    controller.snapshotMidi.onTaken (cc7);
    EXPECT_EQ (notices,
               juce::StringArray ("That message is taken / Controller 7, channel 1 is already used by a plugin's parameter "
                                  "or by the tempo's tap. Choose another for the snapshot, or take it off first."));
}

TEST_F (SnapshotMidiControllerTest, ALearntTriggerGoesToItsPlaceOrComesOffEveryPlaceForAStep)
{
    storePlaces ({ 2, 5, 9 });
    controller.snapshots[5]->midi = "cc:1:7";
    controller.snapshots[9]->midi = "cc:1:7";
    // Zeroed so that any value above it shows that the learn scheduled an autosave.
    controller.autosaveDue = 0.0;

    // Place -1 means the trigger was learnt for a step, so it comes off both places that had it.
    controller.snapshotMidi.onLearnt (cc7, -1);
    EXPECT_EQ (controller.snapshots[5]->midi, "");
    EXPECT_EQ (controller.snapshots[9]->midi, "");
    EXPECT_GT (controller.autosaveDue, 0.0) << "a step trigger learnt is a change of the setup";

    controller.snapshotMidi.onLearnt (note60, 2);
    EXPECT_EQ (controller.snapshots[2]->midi, "note:1:60");

    // Learning for an empty place must neither create a snapshot there nor take the trigger from
    // place 2, which already has it.
    controller.snapshotMidi.onLearnt (note60, 3); // an empty place
    EXPECT_FALSE (controller.snapshots[3].has_value());
    EXPECT_EQ (controller.snapshots[2]->midi, "note:1:60");
}
