#pragma once

#include "controller/SnapshotMidi.h"
#include "core/Snapshot.h"
#include "ui/LockOverlay.h"
#include "ui/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class HostController;

/** The one floating window with the list of snapshot places.

    It is made by the first show and lives until closeNow; closing it in between only hides it,
    so the list's selection and the editors keep what they had. Message thread only.
*/
struct SnapshotsWindow
{
    /** Makes the window when there is none, then shows it in front with the keyboard focus. */
    static void show (HostController& controller);

    /** Deletes the window, if there is one. */
    static void closeNow();

    /** The window exists and is visible. */
    static bool isShowing();

    /** Hides the window without closing it. */
    static void hide();

    /** The window, or null when there is none. */
    static juce::DocumentWindow* get();

    /** Sends a change message whenever the window is shown, hidden or closed. */
    static juce::ChangeBroadcaster& visibilityChanges();
};

/** The snapshots window's content: the list of places on the left, the selected place's name,
    notes, buttons and MIDI triggers on the right (the right column's members live in
    SnapshotDetails.cpp).

    A double-click or Return recalls a place; the buttons store into, recall and empty the
    selected places and add one at the end; a pop-up click deletes the selected places (asking
    first for two or more); a row dragged to another position moves its place there. The
    header is the window's handle, as the window has no title bar.
*/
class SnapshotsComponent : public juce::Component,
                           public juce::DragAndDropContainer,
                           public juce::DragAndDropTarget,
                           public juce::ListBoxModel,
                           public juce::ChangeListener
{
public:
    explicit SnapshotsComponent (HostController& controller);
    ~SnapshotsComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;
    void selectedRowsChanged (int lastRowSelected) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Empties every stored place of the selection, without asking. */
    void clearSelected();

    /** A stored place as it was when the user chose it. */
    struct ChosenPlace
    {
        int place = -1;
        Snapshot snapshot;
    };

    /** The stored places among the selected rows, in row order, as they are now. */
    std::vector<ChosenPlace> selectedStoredPlaces() const;

    /** Empties the chosen places wherever they are now: each is the stored place that still
        holds what it held when chosen, at its own row or, when places moved, the nearest one.
        A chosen place that was emptied or stored over meanwhile is gone: nothing is emptied in
        its stead. */
    void clearPlaces (const std::vector<ChosenPlace>& chosen);

    /** The gap a place dragged to this point (of this component) would be dropped into: 0
        above the first row, n below row n - 1; -1 outside the list's drop zone. */
    int gapAt (juce::Point<int> point) const;

    /** The right column follows the selection and the controller. */
    void refreshDetails();

    /** The MIDI input box and the previous / next rows follow the snapshot MIDI receiver. */
    void refreshMidi();

    /** The selected place's own trigger row. */
    void refreshSnapshotMidiRow();

    /** The lowest selected row, or -1. */
    int firstSelectedRow() const;

    /** A row of the right column that shows a trigger and learns it. */
    struct MidiRow
    {
        juce::Label caption;
        juce::Label trigger;
        juce::TextButton learnButton;
        juce::TextButton clearButton;
    };

    std::function<void()> onClose;
    int dropGap = -1;
    HostController& controller;
    LockOverlay lockOverlay;
    juce::ListBox listBox;
    SymbolButton closeButton{ "xmark", 15.0f, true };
    juce::ComponentDragger windowDragger;
    bool draggingWindow = false;
    juce::TextButton addButton;
    juce::TextButton recallButton;
    juce::TextButton storeButton;
    juce::TextButton clearButton;
    juce::TextEditor nameEditor, notesEditor;
    juce::Label nameLabel, notesLabel, midiLabel;
    juce::ComboBox midiInputBox;
    MidiRow previousRow, nextRow, snapshotRow;
    juce::Array<juce::MidiDeviceInfo> midiInputs;
    int shownCurrent = -2;
    int shownCount = 0;

    /** The description a dragged place carries, before its number. */
    static constexpr const char* dragPrefix = "snapshot-place:";

private:
    void setUpDetails();
    void setUpMidiRow (MidiRow& row, SnapshotMidi::Target target, const juce::String& caption);
    void setUpSnapshotMidiRow();
    void layOutDetails (juce::Rectangle<int> column);
    void midiInputChosen();
    bool isStored (int place) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnapshotsComponent)
};
