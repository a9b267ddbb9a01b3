/*
 * Drives the details column beside the snapshot list with real clicks and key presses, then checks
 * both what the widgets show and what the controller and its MIDI part hold. Most tests store
 * places through the fixture first, open the shared snapshots window and wait until it has
 * settled, because clicks go to screen positions. Input and change messages arrive asynchronously,
 * so state is polled with dispatchUntil, or read after settle where nothing is expected to change.
 * The layout test needs no window, and the input box test first runs its fill and lookup functions
 * on a made-up device list.
 */
#include "ui/SnapshotDetails.h"
#include "platform/MidiDevices.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/ui/SnapshotsTestSupport.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/SnapshotsWindow.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

class UiSnapshotDetails : public SnapshotsUiTest
{
protected:
    // Shows the window and returns its content, which the tests leave alone once closeNow() has
    // run. Failure is an exception because gtest's ASSERT macros return void and can't be used in
    // a function that returns a reference; gtest reports the exception as a failed test.
    SnapshotsComponent& open()
    {
        SnapshotsWindow::show (controller);
        auto* content = dynamic_cast<SnapshotsComponent*> (SnapshotsWindow::get()->getContentComponent());

        if (content == nullptr)
            throw std::runtime_error ("no content");

        return *content;
    }

    // Makes exactly these rows the selection. The last argument of selectRow keeps the rows
    // already selected, so the old selection has to be dropped first or it would leak from one
    // case into the next. Rows count from 0 like the controller's places.
    static void select (SnapshotsComponent& list, std::initializer_list<int> rows)
    {
        list.listBox.deselectAllRows();

        for (auto row : rows)
            list.listBox.selectRow (row, false, false);
    }

    /** Clicks a button once the window shows where JUCE believes it is. */
    static ::testing::AssertionResult press (juce::Button& button)
    {
        return clickAt (ScreenTest::onScreen (button));
    }

    static juce::String textOf (const juce::Label& label) { return label.getText(); }
};

//==============================================================================
TEST_F (UiSnapshotDetails, ColumnLaysOutAtTheWindowsSize)
{
    // Built without a window: the size checked next is the one the component gives itself, and the
    // bounds below hold only for that size.
    SnapshotsComponent list (controller);
    ASSERT_EQ (list.getBounds(), juce::Rectangle<int> (0, 0, 700, 640));

    struct Case
    {
        const char* what;
        // A reference, since JUCE components can't be copied; the list outlives the table.
        const juce::Component& component;
        juce::Rectangle<int> bounds;
    };

    // The column runs from x 300 to 686, and the bands fill it exactly. A trigger row, for
    // example, is a 64 px caption to 364, a 176 px trigger to 540, a gap of 10, a 70 px Learn to
    // 620, a gap of 6 and a 60 px Clear to 686. Changing one width moves everything to its right.
    const Case cases[] = {
        { "list", list.listBox, { 14, 78, 270, 512 } },
        { "add button", list.addButton, { 14, 598, 270, 28 } },
        { "close button", list.closeButton, { 16, 15, 38, 34 } },
        { "name label", list.nameLabel, { 300, 78, 386, 14 } },
        { "name editor", list.nameEditor, { 300, 96, 386, 30 } },
        { "snapshot row caption", list.snapshotRow.caption, { 300, 134, 64, 26 } },
        { "notes label", list.notesLabel, { 300, 174, 386, 14 } },
        { "notes editor", list.notesEditor, { 300, 192, 386, 252 } },
        { "recall", list.recallButton, { 300, 456, 90, 30 } },
        { "store", list.storeButton, { 398, 456, 100, 30 } },
        { "clear", list.clearButton, { 506, 456, 70, 30 } },
        { "MIDI caption", list.midiLabel, { 300, 498, 386, 14 } },
        { "input box", list.midiInputBox, { 300, 518, 386, 26 } },
        { "previous caption", list.previousRow.caption, { 300, 552, 64, 26 } },
        { "previous trigger", list.previousRow.trigger, { 364, 552, 176, 26 } },
        { "previous learn", list.previousRow.learnButton, { 550, 552, 70, 26 } },
        { "previous clear", list.previousRow.clearButton, { 626, 552, 60, 26 } },
        { "next row", list.nextRow.trigger, { 364, 584, 176, 26 } },
        { "lock overlay", list.lockOverlay, { 0, 0, 700, 640 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.component.getBounds(), c.bounds) << c.what;

    // The smallest window: every band still inside the column.
    list.setSize (520, 500);

    // setSize lays the children out before it returns, so nothing has to be waited for. Only the
    // vertical extent is checked here.
    for (auto* child : list.getChildren())
    {
        EXPECT_GE (child->getY(), 0);
        EXPECT_LE (child->getBottom(), 500);
    }
}

TEST_F (UiSnapshotDetails, EnablingAndTheStoreButtonFollowTheSelection)
{
    // Places 0 and 2 are stored while 1 and 3 stay empty; the cases below and the Learn check rely
    // on this pattern.
    storePlace (0, 0.2f, "Verse");
    storePlace (2, 0.4f, "Chorus");
    controller.snapshots[2]->notes = "Capo on 2";
    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));

    struct Case
    {
        const char* what;
        // The array behind an initializer_list lives on here only because Case is an aggregate
        // initialised with braces. With a constructor in Case, the rows would dangle by the time
        // the loop reads them.
        std::initializer_list<int> rows;
        bool editors, recall, store, clear;
        const char* storeText;
        const char* name;
        bool hint;
    };

    // The editors and Recall need a single stored place, Store a single place of either kind, and
    // Clear at least one stored place anywhere in the selection. Name, hint and the text of Store
    // follow the first selected row alone: rows 1, 2, 3 read as empty although 2 is stored, while
    // rows 0, 2 show "Verse".
    const Case cases[] = {
        { "one stored place", { 2 }, true, true, true, true, "Store over", "Chorus", false },
        { "one empty place", { 1 }, false, false, true, false, "Store here", "", true },
        { "several with a stored one", { 1, 2, 3 }, false, false, false, true, "Store here", "", true },
        { "several stored", { 0, 2 }, false, false, false, true, "Store over", "Verse", false },
        { "several empty", { 1, 3 }, false, false, false, false, "Store here", "", true },
    };

    // The hint is centred in the notes area; a place's notes start at its top.
    const auto notesArea = screenArea (list.notesEditor);
    // At the default size the 386 px wide editor gives an area of 362 by 60 px. Any pixel in it
    // that is not the editor's background counts as the hint, so the area must stay clear of the
    // first line, where "Capo on 2" is drawn.
    const auto hintArea = notesArea.withSizeKeepingCentre (notesArea.getWidth() - 24, 60);

    for (const auto& c : cases)
    {
        select (list, c.rows);
        EXPECT_EQ (list.nameEditor.isEnabled(), c.editors) << c.what;
        EXPECT_EQ (list.notesEditor.isEnabled(), c.editors) << c.what;
        EXPECT_EQ (list.recallButton.isEnabled(), c.recall) << c.what;
        EXPECT_EQ (list.storeButton.isEnabled(), c.store) << c.what;
        EXPECT_EQ (list.clearButton.isEnabled(), c.clear) << c.what;
        EXPECT_EQ (list.storeButton.getButtonText(), c.storeText) << c.what;
        EXPECT_EQ (list.nameEditor.getText(), c.name) << c.what;
        // Learn goes by the first row too: it is enabled when that row is 0 or 2, the stored
        // places, even with several rows selected.
        EXPECT_EQ (list.snapshotRow.learnButton.isEnabled(), *c.rows.begin() != 1 && *c.rows.begin() != 3) << c.what;

        // The hint for an empty first row shows in the notes area.
        EXPECT_TRUE (ScreenTest::waitUntil (c.what, [&] (const ScreenTest::Screenshot& shot)
                                            { return (shot.count (Theme::panelElevated, 2, hintArea) < hintArea.getWidth() * hintArea.getHeight()) == c.hint; }));
    }

    // The loop ended with two empty rows selected, so the stored place has to be selected again.
    select (list, { 2 });
    EXPECT_EQ (list.notesEditor.getText(), "Capo on 2");

    // A trigger text from a session that does not parse: "not set", nothing to clear.
    controller.snapshots[2]->midi = "knob:1:2";
    // Writing the field directly tells nobody; the list rereads the place only because of this
    // message, which settle() lets through.
    controller.changed (HostController::Change::setup);
    settle();
    EXPECT_EQ (list.snapshotRow.trigger.getText(), "not set");
    EXPECT_FALSE (list.snapshotRow.clearButton.isEnabled());
    EXPECT_TRUE (list.addButton.isEnabled());

    // addSnapshotPlace() returns false once the limit is reached, which ends the loop.
    while (controller.addSnapshotPlace())
    {
    }

    controller.changed (HostController::Change::setup);
    settle();
    EXPECT_FALSE (list.addButton.isEnabled()) << "200 places";
}

TEST_F (UiSnapshotDetails, NameRenamesAtEachKeystrokeAndNotesAreStored)
{
    storePlace (0, 0.2f, "Verse");
    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));
    ASSERT_EQ (list.nameEditor.getText(), "Verse");

    // Typing renames at once; a change message meanwhile leaves the editor as typed (trailing
    // blanks and all).
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (list.nameEditor)));
    // Keys go to whatever has the focus, so typing must not start before the editor has it.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return list.nameEditor.hasKeyboardFocus (true); }));
    // Selects "Verse" so that the typed text replaces it instead of being added to it.
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+a"));
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "--delay", "20", "Intro" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshots[0]->name == "Intro"; }));
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "I  " }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return list.nameEditor.getText() == "IntroI  "; }));
    // The controller now holds the name without its trailing blanks. Copying it back into the
    // focused editor would remove the blanks just typed, and a name of two words could not be
    // entered.
    controller.changed (HostController::Change::display);
    settle();
    EXPECT_EQ (controller.snapshots[0]->name, "IntroI");
    EXPECT_EQ (list.nameEditor.getText(), "IntroI  ");

    // Emptied: the place takes its default name, the editor stays empty while typed in.
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+a"));
    ASSERT_TRUE (ScreenTest::pressKeys ("BackSpace"));
    // The default name counts from 1, so place 0 becomes "Snapshot 1".
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshots[0]->name == "Snapshot 1"; }));
    EXPECT_EQ (list.nameEditor.getText(), "");

    // At most 60 characters, typed or pasted.
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", juce::String::repeatedString ("a", 64) }));
    // 64 characters are typed and the last four are dropped.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshots[0]->name == juce::String::repeatedString ("a", 60); }));
    // The editor is full at this point; with everything selected, the paste replaces the text and
    // has room.
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+a"));
    juce::SystemClipboard::copyTextToClipboard (juce::String::repeatedString ("0123456789", 8));
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+v"));
    // The old name is all "a", so a leading "0123" shows that the paste has arrived. Of its 80
    // characters, the first 60 remain, six rounds of the ten digits.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshots[0]->name.startsWith ("0123"); }));
    EXPECT_EQ (controller.snapshots[0]->name, juce::String::repeatedString ("0123456789", 6));
    EXPECT_EQ (list.nameEditor.getText().length(), 60);

    // Return gives the focus away; the editor then follows the controller again.
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! list.nameEditor.hasKeyboardFocus (true); }));
    controller.renameSnapshot (0, "Outro");
    EXPECT_TRUE (dispatchUntil ([&]
                                { return list.nameEditor.getText() == "Outro"; }));

    // Notes: stored as typed, lines and all.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (list.notesEditor)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return list.notesEditor.hasKeyboardFocus (true); }));
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "Capo 2 " }));
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "slow" }));
    // Unlike the name, the notes keep the blank before the line break, and Return adds a line here
    // instead of giving up the focus.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return controller.snapshots[0]->notes == "Capo 2 \nslow"; }))
        << controller.snapshots[0]->notes;
}

TEST_F (UiSnapshotDetails, MidiRowsLearnFromTheMidiPeer)
{
    JackMidiPeer peer (1, 0, "snapshot-pedal");
    ASSERT_TRUE (peer.isOpen()) << peer.getError();
    controller.snapshotMidi.openInputs();
    // The port has to be open before anything is sent, or the messages below would reach no one
    // and the waits would run out.
    ASSERT_TRUE (controller.snapshotMidi.openIdentifiers.contains (peer.outputIdentifier (0)));
    int settingsCalls = 0;
    controller.snapshotMidi.onSettingsChanged = [&]
    { ++settingsCalls; };

    storePlace (0, 0.2f, "Verse");
    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));
    auto& midi = controller.snapshotMidi;
    const auto prompt = juce::String ("play a key or move a control...");

    // Learn on the place's row: the prompt in the warning colour, the button reads Cancel.
    ASSERT_TRUE (press (list.snapshotRow.learnButton));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return textOf (list.snapshotRow.trigger) == prompt; }));
    EXPECT_EQ (midi.learnPlace, std::optional<int> (0));
    EXPECT_EQ (list.snapshotRow.learnButton.getButtonText(), "Cancel");
    EXPECT_TRUE (ScreenTest::waitUntil ("the prompt in the warning colour", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.count (Theme::warning, 30, screenArea (list.snapshotRow.trigger)) > 0; }));

    // Learn on another row moves the prompt there.
    ASSERT_TRUE (press (list.previousRow.learnButton));
    // Only one learn runs at a time: starting the step's learn drops the place's, whose row falls
    // back to its stored trigger, here none.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return textOf (list.previousRow.trigger) == prompt && textOf (list.snapshotRow.trigger) == "not set"; }));
    EXPECT_FALSE (midi.learnPlace.has_value());
    EXPECT_EQ (list.snapshotRow.learnButton.getButtonText(), "Learn");

    // Messages that fit no trigger change nothing: a note-off, a silent note-on, a pitch bend.
    for (const auto& bytes : { std::vector<juce::uint8>{ 0x80, 60, 0 }, { 0x90, 60, 0 }, { 0xe0, 0, 64 } })
        ASSERT_GE (peer.send (0, bytes), 0);

    // Status 0xb1 is a control change on channel 2, as the low four bits count channels from 0,
    // and 20 is the controller number: "cc:2:20". It follows the three unsuitable messages on the
    // same port, so had one of them been learned, the trigger would not be a controller.
    ASSERT_GE (peer.send (0, { 0xb1, 20, 127 }), 0);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return midi.previousTrigger.type == MidiTrigger::controller; }));
    EXPECT_EQ (midi.previousTrigger.toString(), "cc:2:20");
    EXPECT_TRUE (dispatchUntil ([&]
                                { return textOf (list.previousRow.trigger) == "Controller 20, channel 2"; }));
    EXPECT_TRUE (list.previousRow.clearButton.isEnabled());
    EXPECT_GE (settingsCalls, 1);

    // Next: learn, then Cancel on the same button stops it.
    ASSERT_TRUE (press (list.nextRow.learnButton));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return list.nextRow.learnButton.getButtonText() == "Cancel"; }));
    // The button that started the learn now reads Cancel, and the second press ends it without a
    // trigger.
    ASSERT_TRUE (press (list.nextRow.learnButton));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return list.nextRow.learnButton.getButtonText() == "Learn"; }));
    EXPECT_FALSE (midi.learnStep.has_value());
    EXPECT_EQ (textOf (list.nextRow.trigger), "not set");

    // The place's own trigger from a note and from a program change, and cleared.
    struct Case
    {
        std::vector<juce::uint8> bytes;
        const char* text;
        const char* description;
    };

    // Channels are stored counting from 1, but the program number is stored as sent: byte 4 gives
    // "program:1:4" and is shown as "Program 5". Key 60 is shown as C3. The second pass also shows
    // that a new learn replaces a trigger already set.
    for (const auto& c : { Case{ { 0x90, 60, 90 }, "note:1:60", "Note C3, channel 1" }, Case{ { 0xc0, 4 }, "program:1:4", "Program 5, channel 1" } })
    {
        ASSERT_TRUE (press (list.snapshotRow.learnButton));
        // Learning must have begun before the message is sent; one that came earlier would not be
        // learned.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return midi.learnPlace.has_value(); }));
        ASSERT_GE (peer.send (0, c.bytes), 0);
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return controller.snapshots[0]->midi == c.text; }))
            << controller.snapshots[0]->midi;
        EXPECT_TRUE (dispatchUntil ([&]
                                    { return textOf (list.snapshotRow.trigger) == c.description; }));
    }

    // A disabled button ignores clicks, so the press has to wait until the row has caught up with
    // the new trigger.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return list.snapshotRow.clearButton.isEnabled(); }));
    ASSERT_TRUE (press (list.snapshotRow.clearButton));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshots[0]->midi.isEmpty(); }));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return textOf (list.snapshotRow.trigger) == "not set" && ! list.snapshotRow.clearButton.isEnabled(); }));

    // The step trigger's Clear.
    ASSERT_TRUE (press (list.previousRow.clearButton));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return midi.previousTrigger.type == MidiTrigger::none; }));

    // Hiding the window keeps a learn; closing it for good cancels it.
    ASSERT_TRUE (press (list.nextRow.learnButton));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return midi.learnStep.has_value(); }));
    SnapshotsWindow::hide();
    settle();
    EXPECT_EQ (midi.learnStep, std::optional<SnapshotMidi::Target> (SnapshotMidi::Target::next));
    SnapshotsWindow::closeNow();
    // Checked without dispatching anything: closeNow() has to cancel the learn before it returns.
    EXPECT_FALSE (midi.learnStep.has_value());
    EXPECT_FALSE (midi.learnPlace.has_value());
}

TEST_F (UiSnapshotDetails, InputBoxListsNamedInputsAndAChoiceReopensTheInputs)
{
    // A nameless input is left out, and the inputs after it keep their ids.
    juce::Array<juce::MidiDeviceInfo> inputs;

    // The first pair spells out its type, and the braced ones after it take theirs from it. The
    // two inputs named "Keys" can be told apart only by identifier.
    for (const auto& [name, identifier] : { std::pair<const char*, const char*> ("Pedal", "jack:a"), { "", "jack:b" }, { "Keys", "jack:c" }, { "Keys", "jack:d" } })
        inputs.add (juce::MidiDeviceInfo (name, identifier));
    juce::ComboBox box;

    struct Case
    {
        const char* device;
        int selected;
    };

    // Id 1 stands for all inputs, and an input's id is its index plus 2, so "jack:c" at index 2
    // gets 4. An identifier that is not in the box, whether gone or nameless, selects id 1.
    for (const auto c : { Case{ "", 1 }, Case{ "jack:a", 2 }, Case{ "jack:c", 4 }, Case{ "jack:d", 5 }, Case{ "jack:gone", 1 }, Case{ "jack:b", 1 } })
    {
        SnapshotDetails::fillInputBox (box, inputs, c.device);
        EXPECT_EQ (box.getSelectedId(), c.selected) << c.device;
    }

    // The same box was filled six times, so four items also show that each fill starts from an
    // empty box.
    ASSERT_EQ (box.getNumItems(), 4);
    EXPECT_EQ (box.getItemText (0), "All MIDI inputs");
    EXPECT_EQ (box.getItemId (1), 2);
    // Id 3 would be the nameless input's. The gap keeps id minus 2 a valid index into the full
    // device list, which inputForItem relies on.
    EXPECT_EQ (box.getItemId (2), 4);
    EXPECT_EQ (box.getItemText (3), "Keys");
    EXPECT_EQ (SnapshotDetails::inputForItem (1, inputs), "");
    EXPECT_EQ (SnapshotDetails::inputForItem (4, inputs), "jack:c");
    // Id 9 would be index 7, beyond the four inputs.
    EXPECT_EQ (SnapshotDetails::inputForItem (9, inputs), "") << "an input that has gone means every input";

    // The real list: the peer's port; choosing it stores it, reopens the inputs (snapshots are
    // on) and tells the settings.
    JackMidiPeer peer (2, 0, "pedal-board");
    ASSERT_TRUE (peer.isOpen()) << peer.getError();
    controller.snapshotMidi.openInputs();
    int settingsCalls = 0;
    controller.snapshotMidi.onSettingsChanged = [&]
    { ++settingsCalls; };

    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));
    // The second of the peer's ports, so that a choice that always took the first one would be
    // noticed.
    const auto wanted = peer.outputIdentifier (1);
    int index = -1;

    // Searches the list's own array, since other MIDI devices on the machine may come before the
    // peer. The index is needed for the expected item id at the end.
    for (int i = 0; i < list.midiInputs.size(); ++i)
        if (list.midiInputs[i].identifier == wanted)
            index = i;

    ASSERT_GE (index, 0);
    const auto name = list.midiInputs[index].name;
    // Starts on all inputs, so the choice below is a real change.
    EXPECT_EQ (list.midiInputBox.getSelectedId(), 1);

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (list.midiInputBox)));
    auto* item = waitForMenuItem (name);
    ASSERT_NE (item, nullptr);
    ASSERT_TRUE (clickMenuItem (*item));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshotMidi.deviceIdentifier == wanted; }));
    // Exactly one entry: the inputs opened before the choice must have been closed, not just
    // joined by the chosen one.
    EXPECT_EQ (controller.snapshotMidi.openIdentifiers, juce::StringArray (wanted));
    EXPECT_EQ (settingsCalls, 1);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return list.midiInputBox.getSelectedId() == index + 2; }));
}
