/*
 * Runs the controller's snapshot receiver against a JACK server and a peer that plays the gear, so
 * messages arrive asynchronously and every check waits for them. The fixture wraps the receiver's
 * recall and step callbacks to log each call before passing it on. play() sends a batch closed by
 * a marker and waits for the marker's log line, while playUntil() waits for a condition such as a
 * finished learn. Inputs must be opened and connected first, which most tests do through enable().
 */
#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

// Snapshots driven by MIDI gear: messages from a JACK MIDI peer reach the controller's snapshot
// receiver, which recalls, steps and learns.

using Bytes = std::vector<juce::uint8>;

namespace
{
    // The message every sequence ends with: once it is handled, so is everything sent before it.
    const Bytes snapshotMarker{ 0xCF, 0x7F };
    // The log line snapshotMarker produces: 0xCF is a program change on channel 16 and 0x7F is
    // program 127, written with the channel from 1 and the program from 0. The two constants must
    // change together, and no batch given to play() may contain this message, since play() strips
    // it from the result.
    const juce::String markerLine = "recall program:16:127";

    // Members are destroyed in reverse order: the gear and the change counter go before the
    // controller, and the controller before the server and the home.
    class SnapshotMidiJackTest : public ::testing::Test
    {
    protected:
        TempHome home;
        JackServer server;
        HostController controller;
        std::unique_ptr<JackMidiPeer> gear;
        ChangeCounter receiverChanges;
        juce::StringArray handled; // what reached the controller's recall and step callbacks
        juce::StringArray notices;
        int settingsChanges = 0;

        void SetUp() override
        {
            // The play head is shared by the whole process, so the tempo is set to a known value
            // instead of one left by an earlier test.
            HostPlayHead::shared().bpm = 120.0;
            ASSERT_TRUE (server.isRunning()) << server.getError();
            gear = std::make_unique<JackMidiPeer> (1, 0, "snapshot-gear");
            ASSERT_TRUE (gear->isOpen()) << gear->getError();

            auto& receiver = controller.snapshotMidi;
            receiver.addChangeListener (&receiverChanges);
            // Replaced outright, not wrapped like onRecall and onStep below: a handler already
            // installed here does not run in these tests.
            receiver.onSettingsChanged = [this]
            { ++settingsChanges; };
            controller.showNotice = [this] (const juce::String& title, const juce::String& message)
            { notices.add (title + " / " + message); };

            // The controller's own callbacks run; the test only notes that they were called.
            receiver.onRecall = [this, recall = receiver.onRecall] (const MidiTrigger& trigger)
            {
                // The previous callback was copied into the capture before the assignment. Calling
                // receiver.onRecall from here instead would call this lambda again without end.
                handled.add ("recall " + trigger.toString());
                // The controller's answer goes back unchanged, so the receiver behaves as it would
                // without the wrapper.
                return recall (trigger);
            };
            receiver.onStep = [this, step = receiver.onStep] (int direction)
            {
                handled.add ("step " + juce::String (direction));
                step (direction);
            };

            // Places 2, 5 and 9 stored; the engine counts as running.
            controller.snapshots.assign (16, std::nullopt);

            // Each snapshot is named after its starting place, which lets a test find it again
            // after places have moved. The other places stay empty, so stepping has gaps to skip.
            for (auto place : { 2, 5, 9 })
                controller.snapshots[(size_t) place] = Snapshot{ juce::String (place), {}, {}, {}, {} };

            // Set by hand, without starting an engine, because recalls are ignored while it is
            // false.
            controller.running = true;
        }

        void TearDown() override
        {
            controller.running = false;
            // The counter is destroyed before the controller, so it must be unregistered here or
            // the receiver would keep a dangling listener.
            controller.snapshotMidi.removeChangeListener (&receiverChanges);
        }

        /** Switches snapshots on and waits until the gear's port is connected to ours. */
        bool enable()
        {
            controller.setSnapshotsEnabled (true);
            return listening (*gear);
        }

        bool listening (JackMidiPeer& peer)
        {
            // The receiver must list the port as open at once, without waiting; only the JACK
            // connection may take time to show up. If the identifier is missing, this returns
            // false immediately.
            return controller.snapshotMidi.openIdentifiers.contains (peer.outputIdentifier (0))
                   && dispatchUntil ([&]
                                     { return ! peer.connectionsOf (peer.outputPortName (0)).isEmpty(); });
        }

        /** Plays the messages from the gear, then the snapshotMarker, and returns what was handled
            before the snapshotMarker. */
        juce::StringArray play (const std::vector<Bytes>& messages)
        {
            // Emptied first, so a marker line from an earlier batch cannot end this wait too soon.
            handled.clear();
            std::vector<JackMidiPeer::Event> events;

            // Each event's time is its index: two messages get 0 and 1 and the marker gets 2,
            // which keeps the order as given.
            for (auto& m : messages)
                events.push_back ({ (juce::int64) events.size(), m });

            events.push_back ({ (juce::int64) events.size(), snapshotMarker });
            // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function
            // returning void. After a timeout, play() still returns whatever was logged.
            EXPECT_GE (gear->schedule (0, events), 0);
            EXPECT_TRUE (dispatchUntil ([this]
                                        { return handled.contains (markerLine); }))
                << handled.joinIntoString ("\n");

            auto before = handled;
            before.removeString (markerLine);
            return before;
        }

        /** Plays one message and waits until the condition holds. */
        bool playUntil (const Bytes& message, const std::function<bool()>& done)
        {
            // False if the send fails or the condition never comes true. The condition should not
            // hold already before the call, or the wait proves nothing about the message.
            return gear->send (0, message) >= 0 && dispatchUntil (done);
        }
    };
} // namespace

TEST_F (SnapshotMidiJackTest, ControllersFireOnceEachTimeTheyRiseThroughSixtyFourAndOnlySoundingNotesAndProgramsCount)
{
    ASSERT_TRUE (enable());

    // The cases run in order on one receiver, and controller values carry over. Controller 7 fires
    // at 70, stays silent at 80 because it is already above the threshold, falls at 20 and fires
    // again at 100. For controllers not seen before, 64 fires and 63 does not.
    const struct
    {
        const char* what;
        // The low half of the status byte is the channel less one, so 0xB1 gives "cc:2:8" and 0x93
        // gives "note:4:60". The last case includes data bytes without a status and a note-on cut
        // short; neither may reach the callbacks.
        std::vector<Bytes> messages;
        juce::StringArray expected;
    } cases[] = {
        { "70 then 80", { { 0xB0, 7, 70 }, { 0xB0, 7, 80 } }, { "recall cc:1:7" } },
        { "then 20 and 100", { { 0xB0, 7, 20 }, { 0xB0, 7, 100 } }, { "recall cc:1:7" } },
        { "first seen at 64", { { 0xB1, 8, 64 } }, { "recall cc:2:8" } },
        { "first seen at 63", { { 0xB1, 9, 63 } }, {} },
        { "note-on at velocity 0, note-off", { { 0x90, 60, 0 }, { 0x80, 60, 64 } }, {} },
        { "note-on", { { 0x93, 60, 1 } }, { "recall note:4:60" } },
        { "programs each time", { { 0xC0, 5 }, { 0xC0, 5 } }, { "recall program:1:5", "recall program:1:5" } },
        { "other messages and garbage",
          { { 0xA0, 60, 10 }, { 0xD0, 10 }, { 0xE0, 0, 64 }, { 0xF0, 1, 2, 0xF7 }, { 0xF8 }, { 0x3C, 0x40 }, { 0x90, 0x3C } },
          {} },
    };

    for (auto& c : cases)
        EXPECT_EQ (play (c.messages).joinIntoString (", "), c.expected.joinIntoString (", ")) << c.what;

    // The recall callback ran for these messages but matched no stored trigger, so the current
    // place is still the initial -1.
    EXPECT_EQ (controller.currentSnapshot, -1) << "no place has these triggers";
}

TEST_F (SnapshotMidiJackTest, StepTriggersMoveOverStoredPlacesAndAPlaceTriggerWins)
{
    auto& receiver = controller.snapshotMidi;
    receiver.previousTrigger = { MidiTrigger::note, 1, 40 };
    receiver.nextTrigger = { MidiTrigger::note, 1, 41 };
    controller.snapshots[9]->midi = "note:1:42";
    ASSERT_TRUE (enable());

    const Bytes previous{ 0x90, 40, 100 }, next{ 0x90, 41, 100 }, place9{ 0x90, 42, 100 };
    // Traced from -1: next goes to 2, 5 and 9, skipping empty places; previous goes back to 5; the
    // place trigger jumps to 9; previous then reaches 5 and 2.
    const struct
    {
        Bytes message;
        int current;
    } sequence[] = { { next, 2 }, { next, 5 }, { next, 9 }, { previous, 5 }, { place9, 9 }, { previous, 5 }, { previous, 2 } };

    for (auto& s : sequence)
    {
        // The returned log is not needed here; the call matters because it waits until the message
        // has been handled.
        play ({ s.message });
        EXPECT_EQ (controller.currentSnapshot, s.current) << juce::String::toHexString (s.message.data(), 3);
    }

    // Both step triggers on one message: it steps back.
    receiver.nextTrigger = receiver.previousTrigger;
    // The sequence above ended at 2, the lowest stored place. Starting from 9 makes the step back
    // visible as 5.
    controller.currentSnapshot = 9;
    // The recall is tried first, and as no place has note:1:40 the message goes on to the step. A
    // single "step -1" shows that previous wins over next.
    EXPECT_EQ (play ({ previous }), juce::StringArray ({ "recall note:1:40", "step -1" }));
    EXPECT_EQ (controller.currentSnapshot, 5);

    // A place's trigger that also steps recalls the place and does not step, even while the
    // engine is stopped (when nothing is recalled).
    receiver.nextTrigger = { MidiTrigger::note, 1, 42 };
    controller.running = false;
    // The log has to be compared as well as the place: with the engine stopped, an unchanged place
    // alone would not show that the step was withheld.
    EXPECT_EQ (play ({ place9 }), juce::StringArray ({ "recall note:1:42" }));
    EXPECT_EQ (controller.currentSnapshot, 5);
}

TEST_F (SnapshotMidiJackTest, LearnGivesAPlaceOrAStepItsTriggerAndRefusesATakenMessage)
{
    auto& receiver = controller.snapshotMidi;
    // Channels count from 1 here, so note50 on channel 2 matches the bytes 0x91, 50 sent below,
    // and cc20 matches 0xB0, 20.
    const MidiTrigger cc20{ MidiTrigger::controller, 1, 20 }, note50{ MidiTrigger::note, 2, 50 };
    receiver.nextTrigger = cc20;
    controller.snapshots[5]->midi = "note:2:50";
    ASSERT_TRUE (enable());
    // Looks at both kinds of learn, so it can serve as the wait condition whichever one was armed.
    const auto learnt = [&receiver]
    { return ! receiver.learnPlace.has_value() && ! receiver.learnStep.has_value(); };

    // A place learns the next-step trigger: the step loses it.
    receiver.learnPlace = 2;
    ASSERT_TRUE (playUntil ({ 0xB0, 20, 127 }, learnt));
    EXPECT_EQ (controller.snapshots[2]->midi, "cc:1:20");
    EXPECT_EQ (receiver.nextTrigger, MidiTrigger());
    EXPECT_EQ (settingsChanges, 1);

    // An empty place learning only takes the message off the step.
    receiver.previousTrigger = note50;
    // Place 3 has no snapshot to hold a trigger, yet the learn still ends and the step still loses
    // note 50. Place 5 has the same trigger and keeps it.
    receiver.learnPlace = 3;
    ASSERT_TRUE (playUntil ({ 0x91, 50, 90 }, learnt));
    EXPECT_FALSE (controller.snapshots[3].has_value());
    EXPECT_EQ (receiver.previousTrigger, MidiTrigger());
    EXPECT_EQ (controller.snapshots[5]->midi, "note:2:50");

    // A step learning a place's message takes it off the place.
    receiver.learnStep = SnapshotMidi::Target::previous;
    ASSERT_TRUE (playUntil ({ 0x91, 50, 90 }, learnt));
    EXPECT_EQ (receiver.previousTrigger, note50);
    EXPECT_EQ (controller.snapshots[5]->midi, "");
    // One change for the next step losing cc20, one for the previous step losing note 50 and one
    // for that step learning it back.
    EXPECT_EQ (settingsChanges, 3);
    EXPECT_TRUE (notices.isEmpty());

    // A message a plugin's mapping or the tap uses cancels both learns with the notice.
    MidiMapping mapping;
    mapping.source = "cc:3:1";
    controller.channels[7].plugins.front().midiMappings.push_back (mapping);
    controller.tapTrigger = { MidiTrigger::programChange, 1, 9 };

    const struct
    {
        Bytes message;
        // The notice counts programs from 1, so data byte 9 reads as "Program 10", whereas the
        // controller number is shown as sent.
        const char* described;
    } taken[] = { { { 0xB2, 1, 100 }, "Controller 1, channel 3" }, { { 0xC0, 9 }, "Program 10, channel 1" } };

    for (auto& t : taken)
    {
        notices.clear();
        // Both learns are armed at once, so one refused message has to clear the two of them.
        receiver.learnPlace = 9;
        receiver.learnStep = SnapshotMidi::Target::next;
        ASSERT_TRUE (playUntil (t.message, [this]
                                { return ! notices.isEmpty(); }));
        EXPECT_TRUE (learnt());
        EXPECT_EQ (notices[0], juce::String ("That message is taken / ") + t.described + " is already used by a plugin's parameter or by the tempo's tap. Choose another for the snapshot, or take it off first.");
        EXPECT_EQ (controller.snapshots[9]->midi, "");
        EXPECT_EQ (receiver.nextTrigger, MidiTrigger());
        EXPECT_EQ (receiver.previousTrigger, note50);
    }

    // Still 3 from before the loop: a refused learn changes no step trigger and so reports no
    // change of settings.
    EXPECT_EQ (settingsChanges, 3);
}

TEST_F (SnapshotMidiJackTest, APlaceLearnFollowsItsPlaceWhenPlacesMove)
{
    auto& receiver = controller.snapshotMidi;
    ASSERT_TRUE (enable());
    const auto learnt = [&receiver]
    { return ! receiver.learnPlace.has_value(); };
    // Looks a snapshot up by name because its position changes during the test. It returns -1 if
    // there is none, which must not be used as an index.
    const auto placeNamed = [this] (const juce::String& name)
    {
        for (size_t place = 0; place < controller.snapshots.size(); ++place)
            if (controller.snapshots[place].has_value() && controller.snapshots[place]->name == name)
                return (int) place;

        return -1;
    };

    // Dragged in the snapshots window while its learn waits: place 5 goes to the top, and place
    // 2 moves down into 3.
    receiver.learnPlace = 5;
    // Moving 5 to 0 shifts places 0 to 4 down by one, so the snapshot named "2" lands in 3. A
    // learn that kept the old number 5 would miss its snapshot.
    controller.moveSnapshotPlace (5, 0);
    ASSERT_EQ (placeNamed ("5"), 0);
    ASSERT_TRUE (playUntil ({ 0xB0, 21, 127 }, learnt));
    EXPECT_EQ (controller.snapshots[(size_t) placeNamed ("5")]->midi, "cc:1:21");
    EXPECT_EQ (controller.snapshots[(size_t) placeNamed ("2")]->midi, "");

    // The console inserts a snapshot before the learning place, which moves one down.
    receiver.learnPlace = placeNamed ("9");
    // The stored order is now 5, 2, 9. The callback is called directly, as if the console had
    // asked, and the next check makes sure the new snapshot sits right in front of "9" before the
    // learn is tested.
    ASSERT_TRUE (controller.proLink.onInsertSnapshot (2, "New"));
    ASSERT_EQ (placeNamed ("9"), placeNamed ("New") + 1);
    ASSERT_TRUE (playUntil ({ 0xB0, 22, 127 }, learnt));
    EXPECT_EQ (controller.snapshots[(size_t) placeNamed ("9")]->midi, "cc:1:22");
    EXPECT_EQ (controller.snapshots[(size_t) placeNamed ("New")]->midi, "");
    EXPECT_TRUE (notices.isEmpty());
}

TEST_F (SnapshotMidiJackTest, APlaceLearnWaitsWhileSnapshotsAreOffAndInputsReopenWhenTheyComeOn)
{
    auto& receiver = controller.snapshotMidi;
    ASSERT_TRUE (enable());
    receiver.learnPlace = 2;
    controller.setSnapshotsEnabled (false);
    // The receiver's own list empties at once, while the JACK connection may take a moment to go,
    // hence the wait that follows.
    EXPECT_TRUE (receiver.openIdentifiers.isEmpty());
    EXPECT_TRUE (dispatchUntil ([this]
                                { return gear->connectionsOf (gear->outputPortName (0)).isEmpty(); }));

    // Sent while off: nobody listens.
    ASSERT_GE (gear->send (0, { 0x90, 70, 100 }), 0);
    // Nothing is expected to arrive, so there is no condition to wait for. Letting some cycles
    // pass and then delivering posted messages gives a wrongly received note the chance to end the
    // learn before the check.
    ASSERT_TRUE (gear->waitForCycles (4, 20000));
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (receiver.learnPlace, std::optional<int> (2));

    ASSERT_TRUE (enable());
    // Note 71 differs from the 70 sent while off, so the stored trigger shows which of the two was
    // learnt.
    ASSERT_TRUE (playUntil ({ 0x90, 71, 100 }, [&receiver]
                            { return ! receiver.learnPlace.has_value(); }));
    EXPECT_EQ (controller.snapshots[2]->midi, "note:1:71");
}

TEST_F (SnapshotMidiJackTest, TheChosenInputIsOpenedByThePollWhenItAppears)
{
    auto& receiver = controller.snapshotMidi;
    receiver.deviceIdentifier = "jack:late-snapshot-gear:out_1";
    // Place 9 takes the marker message as its trigger, so sending snapshotMarker at the end
    // recalls it.
    controller.snapshots[9]->midi = "program:16:127";
    controller.setSnapshotsEnabled (true);
    // The fixture's gear is already present, but it is not the chosen device and so must stay
    // closed.
    EXPECT_TRUE (receiver.openIdentifiers.isEmpty()) << "only the chosen input listens";
    receiverChanges.count = 0;

    JackMidiPeer late (1, 0, "late-snapshot-gear");
    ASSERT_TRUE (late.isOpen()) << late.getError();
    // Confirms that the identifier written out above is the one this peer really gets; a mismatch
    // would otherwise look like a poll that never opens the port.
    ASSERT_EQ (late.outputIdentifier (0), receiver.deviceIdentifier);

    // The test never calls timerCallback() here, so the input can only open through the receiver's
    // own running timer.
    ASSERT_TRUE (dispatchUntil ([&receiver]
                                { return ! receiver.openIdentifiers.isEmpty(); }));
    EXPECT_EQ (receiver.openIdentifiers, juce::StringArray (receiver.deviceIdentifier));
    ASSERT_TRUE (listening (late));
    // Change messages are posted rather than delivered at once, so they are flushed before
    // counting.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (receiverChanges.count, 1);

    ASSERT_GE (late.send (0, snapshotMarker), 0);
    EXPECT_TRUE (dispatchUntil ([this]
                                { return controller.currentSnapshot == 9; }));
}

TEST_F (SnapshotMidiJackTest, ThePollKeepsWorkingInputsOpenAndTellsOnlyOfAChange)
{
    auto& receiver = controller.snapshotMidi;
    ASSERT_TRUE (enable());
    const auto opened = receiver.openIdentifiers;
    // Kept only to compare addresses: if the poll closed and reopened the input, the first entry
    // would be a different object.
    const auto* input = receiver.inputs.front().get();
    // Flushes the notice caused by enabling before the count is zeroed, so it is not counted as
    // the poll's.
    ASSERT_TRUE (deliverPosted());
    receiverChanges.count = 0;

    // Nothing changed: the same inputs stay open, and no one is told.
    receiver.timerCallback();
    EXPECT_EQ (receiver.inputs.front().get(), input);
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (receiverChanges.count, 0);

    // Another device: it is opened too, and the change told once.
    {
        // The inner block ends this peer's life, and closing its port is what starts the departure
        // checked afterwards.
        JackMidiPeer other (1, 0, "other-gear");
        ASSERT_TRUE (other.isOpen()) << other.getError();
        receiver.timerCallback();
        EXPECT_TRUE (receiver.openIdentifiers.contains (other.outputIdentifier (0)));
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (receiverChanges.count, 1);
    }

    // It leaves again (JACK tells of the port's going a little later).
    EXPECT_TRUE (dispatchUntil ([&]
                                {
                                    // Polls again on every pass, since a single poll could run
                                    // before JACK has reported the port gone.
                                    receiver.timerCallback();
                                    return receiver.openIdentifiers == opened; }));
    ASSERT_TRUE (deliverPosted());
    // One for the arrival and one for the departure, however many polls the wait needed, because
    // polls that find no difference stay silent.
    EXPECT_EQ (receiverChanges.count, 2);
    // The first gear's input must still deliver after the other device has come and gone.
    EXPECT_EQ (play ({ { 0xC0, 5 } }), juce::StringArray ("recall program:1:5"));
}
