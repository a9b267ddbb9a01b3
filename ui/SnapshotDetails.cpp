/*
 * Builds, fills and lays out the right column of the snapshots window, and maps MIDI inputs to
 * combo box items. setUpDetails() wires the controls once. After that an edit goes straight into
 * the selected place or into controller.snapshotMidi, and the change message that follows leads
 * back to refreshDetails() or refreshMidi(), which show the stored state again. The row in use is
 * looked up through firstSelectedRow() each time, since the selection can move between two events.
 * The refresh methods set texts without notification, so that showing a value does not count as an
 * edit.
 */
#include "ui/SnapshotDetails.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/MidiDevices.h"
#include "ui/SnapshotsWindow.h"
#include "ui/Theme.h"

namespace
{
    constexpr int maxNameLength = 60;

    void setButtonColours (juce::TextButton& button)
    {
        button.setColour (juce::TextButton::buttonColourId, Theme::panelElevated);
        button.setColour (juce::TextButton::textColourOffId, Theme::textPrimary);
    }

    void styleEditor (juce::TextEditor& editor, const juce::String& title)
    {
        editor.setFont (Theme::font (13.0f));
        editor.setColour (juce::TextEditor::backgroundColourId, Theme::panelElevated);
        editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor.setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent);
        editor.setIndents (8, 6);
        editor.setTitle (title);
    }

    void styleCaption (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (Theme::font (10.0f, true, 0.6f));
        label.setColour (juce::Label::textColourId, Theme::textTertiary);
        label.setBorderSize ({});
    }

    // Used on each refresh, so the comparison spares a repaint when the caption stays as it was.
    void setButtonText (juce::TextButton& button, const juce::String& text)
    {
        // Only a real change repaints.
        if (button.getButtonText() != text)
            button.setButtonText (text);
    }

    // Shows either the prompt of a running learn or the trigger itself. The early return matters:
    // while learning, the old trigger stays hidden, and the Learn button reads "Cancel" because a
    // second click ends the learn.
    void showTrigger (SnapshotsComponent::MidiRow& row, const MidiTrigger& trigger, bool learning)
    {
        if (learning)
        {
            row.trigger.setText (juce::translate ("play a key or move a control..."), juce::dontSendNotification);
            row.trigger.setColour (juce::Label::textColourId, Theme::warning);
            setButtonText (row.learnButton, juce::translate ("Cancel"));
            return;
        }

        row.trigger.setText (trigger.describe(), juce::dontSendNotification);
        row.trigger.setColour (juce::Label::textColourId, trigger.type != MidiTrigger::none ? Theme::textPrimary : Theme::textTertiary);
        setButtonText (row.learnButton, juce::translate ("Learn"));
    }

    // Caption and buttons have fixed widths and the trigger text takes what is left between them.
    // In a column 386 wide that is 386 - 64 - 60 - 6 - 70 - 10 = 176 pixels.
    void layOutMidiRow (SnapshotsComponent::MidiRow& row, juce::Rectangle<int> area)
    {
        row.caption.setBounds (area.removeFromLeft (64));
        row.clearButton.setBounds (area.removeFromRight (60));
        area.removeFromRight (6);
        row.learnButton.setBounds (area.removeFromRight (70));
        area.removeFromRight (10);
        row.trigger.setBounds (area);
    }
} // namespace

//==============================================================================
void SnapshotDetails::fillInputBox (juce::ComboBox& box, const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::String& device)
{
    box.clear (juce::dontSendNotification);
    // A combo box uses id 0 for "nothing selected", so the ids start at 1 here and the inputs
    // follow from 2.
    box.addItem (juce::translate ("All MIDI inputs"), 1);

    int selected = 1;

    for (int i = 0; i < inputs.size(); ++i)
    {
        if (inputs[i].name.isEmpty())
            continue;

        // The id comes from the position in `inputs`, not from the number of items added, because
        // inputForItem() only has the id to go back by. With three inputs of which the second has
        // no name, the items are 2 and 4.
        box.addItem (inputs[i].name, i + 2);

        if (device.isNotEmpty() && inputs[i].identifier == device)
            selected = i + 2;
    }

    box.setSelectedId (selected, juce::dontSendNotification);
}

juce::String SnapshotDetails::inputForItem (int itemId, const juce::Array<juce::MidiDeviceInfo>& inputs)
{
    // Reverses the i + 2 of fillInputBox(): id 4 gives index 2. Item 1 gives -1 and an empty
    // selection gives -2, which the range check below turns into the empty identifier.
    const auto index = itemId - 2;

    if (! juce::isPositiveAndBelow (index, inputs.size()))
        return {};

    return inputs[index].identifier;
}

//==============================================================================
void SnapshotsComponent::setUpDetails()
{
    styleEditor (nameEditor, juce::translate ("Snapshot name"));
    nameEditor.setInputRestrictions (maxNameLength);
    nameEditor.onTextChange = [this]
    {
        // Looked up at each keystroke rather than captured, as the selected row changes during the
        // life of the editor. With nothing selected it is -1, which isStored() rejects.
        const auto row = firstSelectedRow();

        if (isStored (row))
            controller.renameSnapshot (row, nameEditor.getText());
    };
    nameEditor.onReturnKey = [this]
    { nameEditor.giveAwayKeyboardFocus(); };

    styleEditor (notesEditor, juce::translate ("Snapshot notes"));
    notesEditor.setMultiLine (true);
    notesEditor.setReturnKeyStartsNewLine (true);
    notesEditor.onTextChange = [this]
    {
        const auto row = firstSelectedRow();

        if (isStored (row))
        {
            // Notes are written directly into the stored snapshot, so the controller has to be
            // told of the change here. isStored() must come first, as an empty place holds no
            // snapshot to write to.
            controller.snapshots[(size_t) row]->notes = notesEditor.getText();
            controller.changed (HostController::Change::setup);
        }
    };

    styleCaption (nameLabel, juce::translate ("NAME"));
    styleCaption (notesLabel, juce::translate ("NOTES"));
    styleCaption (midiLabel, juce::translate ("MIDI CONTROL OF PREVIOUS / NEXT"));

    midiInputBox.setTooltip (juce::translate ("The MIDI input the messages are taken from"));
    midiInputBox.onChange = [this]
    { midiInputChosen(); };

    setUpMidiRow (previousRow, SnapshotMidi::Target::previous, juce::translate ("Previous"));
    setUpMidiRow (nextRow, SnapshotMidi::Target::next, juce::translate ("Next"));
    setUpSnapshotMidiRow();

    for (juce::Component* child : std::initializer_list<juce::Component*>{ &nameEditor, &notesEditor, &nameLabel, &notesLabel, &midiLabel, &midiInputBox })
        addAndMakeVisible (child);
}

// Styles one caption, trigger and button row and ties its buttons to `target`. The row must be a
// member that lives as long as the component, since its buttons become children of it.
void SnapshotsComponent::setUpMidiRow (MidiRow& row, SnapshotMidi::Target target, const juce::String& caption)
{
    row.caption.setText (caption, juce::dontSendNotification);
    row.caption.setFont (Theme::font (12.0f));
    row.caption.setColour (juce::Label::textColourId, Theme::textSecondary);
    row.caption.setBorderSize ({});

    row.trigger.setFont (Theme::font (12.0f));
    row.trigger.setBorderSize ({});

    row.learnButton.setButtonText (juce::translate ("Learn"));
    row.clearButton.setButtonText (juce::translate ("Clear"));
    setButtonColours (row.learnButton);
    setButtonColours (row.clearButton);
    row.learnButton.setTooltip (juce::translate ("Then play the key or move the control that should do this"));

    row.learnButton.onClick = [this, target]
    {
        auto& midi = controller.snapshotMidi;

        // The button toggles: a click while this target is being learned cancels the learn, and a
        // click otherwise starts it, taking over from a learn of the other target.
        if (midi.learnStep == target)
        {
            midi.learnStep.reset();
            midi.learnPlace.reset();
        }
        else
        {
            // A step and a place are not learned at the same time, so starting one resets the
            // other.
            midi.learnPlace.reset();
            midi.learnStep = target;
        }

        // The buttons do not redraw themselves. This message reaches changeListenerCallback(),
        // where refreshMidi() updates all three rows.
        midi.sendChangeMessage();
    };

    // A default MidiTrigger stands for no trigger.
    row.clearButton.onClick = [this, target]
    { controller.snapshotMidi.setTrigger (target, {}); };

    for (juce::Component* child : std::initializer_list<juce::Component*>{ &row.caption, &row.trigger, &row.learnButton, &row.clearButton })
        addAndMakeVisible (child);
}

void SnapshotsComponent::setUpSnapshotMidiRow()
{
    // Laid out and painted like the other two; its actions are the selected place's.
    setUpMidiRow (snapshotRow, SnapshotMidi::Target::previous, juce::translate ("MIDI"));
    snapshotRow.learnButton.setTooltip (juce::translate ("Then play the key or move the control that should recall this snapshot"));

    // Replaces the handler that setUpMidiRow() installed, which would otherwise learn the
    // "previous" step. The same goes for the Clear handler below.
    snapshotRow.learnButton.onClick = [this]
    {
        auto& midi = controller.snapshotMidi;
        const auto row = firstSelectedRow();

        // A learn for another place does not count as a cancel: with place 2 being learned and row
        // 5 selected, the click moves the learn to row 5.
        if (midi.learnPlace.has_value() && *midi.learnPlace == row)
        {
            midi.learnPlace.reset();
            midi.learnStep.reset();
            midi.sendChangeMessage();
            return;
        }

        // A trigger is kept inside the snapshot, so an empty place has nowhere to put one.
        if (! isStored (row))
            return;

        midi.learnStep.reset();
        midi.learnPlace = row;
        midi.sendChangeMessage();
    };

    snapshotRow.clearButton.onClick = [this]
    { controller.setSnapshotMidiTrigger (firstSelectedRow(), {}); };
}

void SnapshotsComponent::midiInputChosen()
{
    auto& midi = controller.snapshotMidi;
    // The id is resolved against midiInputs, the same list the box was last filled from. A freshly
    // fetched list could have other positions and give another device.
    const auto chosen = SnapshotDetails::inputForItem (midiInputBox.getSelectedId(), midiInputs);

    // Choosing the input already in use ends here, so the inputs are not opened again for nothing.
    if (chosen == midi.deviceIdentifier)
        return;

    midi.deviceIdentifier = chosen;

    // With MIDI control switched off the choice is just stored, and no input is opened for it.
    if (midi.enabled)
        midi.openInputs();

    if (midi.onSettingsChanged)
        midi.onSettingsChanged();

    midi.sendChangeMessage();
}

//==============================================================================
void SnapshotsComponent::refreshDetails()
{
    // Remembered so that changeListenerCallback() can tell a new current snapshot or a new number
    // of places from other changes.
    shownCurrent = controller.currentSnapshot;
    shownCount = getNumRows();

    const auto row = firstSelectedRow();
    const auto stored = isStored (row);
    const auto selectedRows = listBox.getSelectedRows();
    // True for an empty selection as well. In that case row is -1 and the checks on stored and row
    // disable the controls.
    const auto single = selectedRows.size() <= 1;

    nameEditor.setEnabled (stored && single);
    notesEditor.setEnabled (stored && single);
    recallButton.setEnabled (stored && single);
    // Unlike recall, storing also works on an empty place, so a selected row is enough.
    storeButton.setEnabled (row >= 0 && single);

    if (single)
    {
        clearButton.setEnabled (stored);
    }
    else
    {
        // With several rows selected, one stored place among them is enough to enable Clear, as
        // clearSelected() skips the empty ones.
        auto anyStored = false;

        for (int i = 0; i < selectedRows.size(); ++i)
            anyStored = anyStored || isStored (selectedRows[i]);

        clearButton.setEnabled (anyStored);
    }

    addButton.setEnabled (getNumRows() < HostController::maxSnapshotPlaces);
    setButtonText (storeButton, stored ? juce::translate ("Store over") : juce::translate ("Store here"));

    // The editor being typed in keeps its text.
    const auto* place = stored ? &*controller.snapshots[(size_t) row] : nullptr;

    // The last argument keeps onTextChange quiet. With it, each refresh would write the text back
    // to the controller and announce another change.
    if (! nameEditor.hasKeyboardFocus (true))
        nameEditor.setText (place != nullptr ? place->name : juce::String(), false);

    if (! notesEditor.hasKeyboardFocus (true))
        notesEditor.setText (place != nullptr ? place->notes : juce::String(), false);

    refreshSnapshotMidiRow();
    repaint();
}

void SnapshotsComponent::refreshSnapshotMidiRow()
{
    const auto row = firstSelectedRow();
    const auto stored = isStored (row);
    // The snapshot holds its trigger as text, parsed on each refresh. An empty place gets a
    // default trigger, which also disables Clear.
    const auto trigger = stored ? MidiTrigger::fromString (controller.snapshots[(size_t) row]->midi) : MidiTrigger();
    const auto& learnPlace = controller.snapshotMidi.learnPlace;

    showTrigger (snapshotRow, trigger, learnPlace.has_value() && *learnPlace == row);
    snapshotRow.learnButton.setEnabled (stored);
    snapshotRow.clearButton.setEnabled (trigger.type != MidiTrigger::none);
}

void SnapshotsComponent::refreshMidi()
{
    auto& midi = controller.snapshotMidi;

    // The list is fetched and kept before the box is filled, because midiInputChosen() later reads
    // the chosen id as a position in it.
    midiInputs = MidiDevices::getAvailableInputs();
    SnapshotDetails::fillInputBox (midiInputBox, midiInputs, midi.deviceIdentifier);

    // Shows one step's trigger and enables Clear only when there is one to remove.
    const auto refreshStep = [&] (MidiRow& row, SnapshotMidi::Target target, const MidiTrigger& trigger)
    {
        showTrigger (row, trigger, midi.learnStep == target);
        row.clearButton.setEnabled (trigger.type != MidiTrigger::none);
    };

    refreshStep (previousRow, SnapshotMidi::Target::previous, midi.previousTrigger);
    refreshStep (nextRow, SnapshotMidi::Target::next, midi.nextTrigger);
    refreshSnapshotMidiRow();
}

// Takes fixed strips from the top and the bottom, and gives the notes editor the rest. The order
// of the calls is the order on screen, working inwards from each end.
void SnapshotsComponent::layOutDetails (juce::Rectangle<int> column)
{
    nameLabel.setBounds (column.removeFromTop (14));
    column.removeFromTop (4);
    nameEditor.setBounds (column.removeFromTop (30));
    column.removeFromTop (8);
    layOutMidiRow (snapshotRow, column.removeFromTop (26));
    column.removeFromTop (14);

    // The rows below add up to 14 + 6 + 26 + 8 + 26 + 6 + 26 = 112, so 16 of the 128 pixels stay
    // empty at the bottom.
    auto block = column.removeFromBottom (128);
    midiLabel.setBounds (block.removeFromTop (14));
    block.removeFromTop (6);
    midiInputBox.setBounds (block.removeFromTop (26));
    block.removeFromTop (8);
    layOutMidiRow (previousRow, block.removeFromTop (26));
    block.removeFromTop (6);
    layOutMidiRow (nextRow, block.removeFromTop (26));

    column.removeFromBottom (12);
    auto buttons = column.removeFromBottom (30);
    recallButton.setBounds (buttons.removeFromLeft (90));
    buttons.removeFromLeft (8);
    storeButton.setBounds (buttons.removeFromLeft (100));
    buttons.removeFromLeft (8);
    clearButton.setBounds (buttons.removeFromLeft (70));

    column.removeFromBottom (12);
    notesLabel.setBounds (column.removeFromTop (14));
    column.removeFromTop (4);
    // Last, because it takes whatever height remains and so grows and shrinks with the window.
    notesEditor.setBounds (column);
}
