/*
 * Shows the snapshot places in one floating window where they can be recalled, stored, emptied and
 * reordered. show() builds the window when there is none and keeps it in theWindow; closing it
 * hides it, and closeNow() destroys it. The list holds no rows of its own: it reads
 * controller.snapshots by index, passes actions to the controller, and follows the change messages
 * that come back through changeListenerCallback(). Places are known by their index, which shifts
 * when one is moved, so a deletion that waits for an answer finds its places again by what they
 * hold.
 */
#include "ui/SnapshotsWindow.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/Native.h"
#include "ui/ConfirmComponent.h"
#include "ui/MainWindow.h"
#include "ui/SnapshotBar.h"
#include "ui/Theme.h"
#include "ui/WindowEdgeResizer.h"

#include <algorithm>

namespace
{
    // Height of the title strip, which is also the area the window can be dragged by.
    constexpr int headerHeight = 64;
    constexpr int rowHeight = 30;
    constexpr int leftColumnWidth = 270;
    // How far above or below the list, in pixels, a dragged row may be and still be dropped at a
    // position.
    constexpr int dropMargin = 40;
    constexpr int autoScrollBorder = 24;

    /** The window around the list: closing it only hides it. */
    class Window : public juce::DocumentWindow
    {
    public:
        // The final false keeps the base class from putting the window on the desktop. show() does
        // that itself once the content and the style are set.
        Window()
            : juce::DocumentWindow (juce::translate ("Snapshots"), Theme::background, juce::DocumentWindow::allButtons, false)
        {
        }

        void closeButtonPressed() override
        {
            setVisible (false);
        }

        /** Without a title bar the window has no frame to resize it by: its own edges do. Call
            once its content and its limits are set. */
        void addEdgeResizer()
        {
            edgeResizer = std::make_unique<WindowEdgeResizer> (*this, getConstrainer());
            juce::Component::addAndMakeVisible (*edgeResizer);
            // The new child has no bounds yet; this call gives it the window's full area.
            resized();
        }

        void resized() override
        {
            juce::DocumentWindow::resized();

            // The window is sized before addEdgeResizer() has run, so the pointer can still be
            // null here.
            if (edgeResizer != nullptr)
                edgeResizer->setBounds (getLocalBounds());
        }

        void visibilityChanged() override
        {
            juce::DocumentWindow::visibilityChanged();
            // The close button, hide() and show() all work through setVisible(), so this one place
            // reports them to the listeners.
            SnapshotsWindow::visibilityChanges().sendChangeMessage();
        }

    private:
        std::unique_ptr<WindowEdgeResizer> edgeResizer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

    // Null until the first show() and again after closeNow(). A hidden window stays here, with its
    // content still listening to the controller.
    std::unique_ptr<Window> theWindow;

    /** Centred at that size on the display the main window is on (the one the user works on),
        or on the main display when there is no main window on the desktop. */
    void centreOnMainWindowsDisplay (juce::Component& window, int width, int height)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            if (auto* main = dynamic_cast<MainWindow*> (desktop.getComponent (i)))
            {
                // A main window without a display does not end the search; if no other one is
                // found, the fallback below is used.
                if (const auto display = main->findDisplay())
                {
                    window.setBounds (display->userArea.withSizeKeepingCentre (width, height));
                    return;
                }
            }
        }

        window.centreWithSize (width, height);
    }

} // namespace

//==============================================================================
void SnapshotsWindow::show (HostController& controller)
{
    // Built only when there is none. For a window that already exists, the controller passed in is
    // not used: the content keeps the one it was made with.
    if (theWindow == nullptr)
    {
        auto window = std::make_unique<Window>();
        window->setUsingNativeTitleBar (true);
        window->setAlwaysOnTop (true);

        auto content = std::make_unique<SnapshotsComponent> (controller);
        auto* shown = window.get();
        // The raw pointer cannot dangle, because the window owns the content that holds this
        // callback.
        content->onClose = [shown]
        { shown->setVisible (false); };
        // The window takes ownership, hence release(). The true makes it follow the content's
        // size, which the constructor of SnapshotsComponent has set to 700 x 640.
        window->setContentOwned (content.release(), true);

        window->setResizable (true, false);
        window->setResizeLimits (520, 500, 1400, 1000);
        window->addEdgeResizer();
        centreOnMainWindowsDisplay (*window, 700, 640);
        // Creates the native window, so it has to come before the Native calls that work on it.
        window->addToDesktop (window->getDesktopWindowStyleFlags());

        Native::hideTitleBar (*window, false);
        Native::floatOverFullScreen (*window);
        centreOnMainWindowsDisplay (*window, 700, 640);
        window->setVisible (true);
        // Stored after setVisible(), yet listeners find isShowing() true: change messages are
        // delivered later from the message loop, not during the call.
        theWindow = std::move (window);
    }

    Native::floatOverFullScreen (*theWindow);
    theWindow->setVisible (true);
    theWindow->toFront (true);
}

// Destroys the content too, whose destructor still uses the controller, so call this while the
// controller exists.
void SnapshotsWindow::closeNow()
{
    theWindow.reset();
    // Sent from here because destroying the window does not pass through its visibilityChanged().
    visibilityChanges().sendChangeMessage();
}

juce::ChangeBroadcaster& SnapshotsWindow::visibilityChanges()
{
    // Independent of the window, so listeners can register before the first show() and stay
    // registered when the window is destroyed.
    static juce::ChangeBroadcaster changes;
    return changes;
}

bool SnapshotsWindow::isShowing()
{
    return theWindow != nullptr && theWindow->isVisible();
}

void SnapshotsWindow::hide()
{
    if (theWindow != nullptr)
        theWindow->setVisible (false);
}

juce::DocumentWindow* SnapshotsWindow::get()
{
    return theWindow.get();
}

//==============================================================================
SnapshotsComponent::SnapshotsComponent (HostController& c)
    : controller (c)
    , lockOverlay (juce::translate ("Locked"))
{
    addChildComponent (lockOverlay);

    listBox.setName ("Snapshots");
    listBox.setModel (this);
    listBox.setRowHeight (rowHeight);
    listBox.setColour (juce::ListBox::backgroundColourId, Theme::background);
    listBox.setColour (juce::ListBox::outlineColourId, Theme::strokeSubtle);
    listBox.setOutlineThickness (1);
    listBox.setMultipleSelectionEnabled (true);
    addAndMakeVisible (listBox);

    closeButton.semibold = true;
    closeButton.setTooltip (juce::translate ("Close the list"));
    closeButton.setTitle (juce::translate ("Close the list"));
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    addButton.setButtonText (juce::translate ("+ Add place"));
    Theme::setButtonColours (addButton, Theme::panelElevated, Theme::textPrimary);
    addButton.setTooltip (juce::translate ("Adds a place at the end of the list, up to 200"));
    addButton.onClick = [this]
    {
        if (! controller.addSnapshotPlace())
            return;

        // The list box must learn the new row count first; it ignores a selection beyond the rows
        // it knows of.
        listBox.updateContent();
        listBox.selectRow (getNumRows() - 1);
    };

    recallButton.setButtonText (juce::translate ("Recall"));
    Theme::setButtonColours (recallButton, Theme::accent, juce::Colours::white);
    recallButton.onClick = [this]
    {
        const auto row = firstSelectedRow();

        if (row >= 0 && SnapshotBar::requireRunning (controller, *this))
            controller.recallSnapshot (row);
    };

    storeButton.setButtonText (juce::translate ("Store here"));
    Theme::setButtonColours (storeButton, Theme::panelElevated, Theme::textPrimary);
    storeButton.setTooltip (juce::translate ("Files the settings of every plugin as they are now in this place"));
    storeButton.onClick = [this]
    {
        const auto row = firstSelectedRow();

        if (row >= 0 && SnapshotBar::requireRunning (controller, *this))
            controller.storeSnapshot (row, false);
    };

    clearButton.setButtonText (juce::translate ("Clear"));
    Theme::setButtonColours (clearButton, Theme::panelElevated, Theme::textPrimary);
    // Linux: Ctrl is the key that adds a single row to the selection.
    clearButton.setTooltip (juce::translate ("Empties this place of the list - or every place selected: Shift selects a run of places, Ctrl adds one"));
    clearButton.onClick = [this]
    { clearSelected(); };

    for (auto* button : { &addButton, &recallButton, &storeButton, &clearButton })
        addAndMakeVisible (button);

    setUpDetails();

    // Two broadcasters, one callback: changeListenerCallback() tells them apart by its source.
    controller.addChangeListener (this);
    controller.snapshotMidi.addChangeListener (this);

    setSize (700, 640);
    // currentSnapshot is negative when no place is current, in which case the first row is
    // selected.
    listBox.selectRow (std::max (controller.currentSnapshot, 0));
    // Needed although selecting a row refreshes as well: in an empty list nothing gets selected
    // and selectedRowsChanged() does not run.
    refreshDetails();
    refreshMidi();
}

SnapshotsComponent::~SnapshotsComponent()
{
    auto& midi = controller.snapshotMidi;

    // A learn started here ends with the list.
    if (midi.learnStep.has_value() || midi.learnPlace.has_value())
    {
        // The learn state lives in the controller and would outlast this component, leaving a
        // learn running with no list to cancel it from.
        midi.learnStep.reset();
        midi.learnPlace.reset();
        midi.sendChangeMessage();
    }

    midi.removeChangeListener (this);
    controller.removeChangeListener (this);
    // The list box is a member and is destroyed after this body has run, so it must let go of its
    // model, which is this object, first.
    listBox.setModel (nullptr);
}

//==============================================================================
void SnapshotsComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto inHeader = getLocalBounds().contains (e.getPosition()) && e.y < std::min (getHeight(), headerHeight);
    // Decided once at the press. A drag that began in the header goes on when the pointer leaves
    // it, and one that began elsewhere does not move the window.
    draggingWindow = inHeader;

    if (inHeader)
        if (auto* window = getTopLevelComponent())
            windowDragger.startDraggingComponent (window, e.getEventRelativeTo (window));
}

void SnapshotsComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingWindow)
        if (auto* window = getTopLevelComponent())
            windowDragger.dragComponent (window, e.getEventRelativeTo (window), nullptr);
}

void SnapshotsComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);
    g.setColour (Theme::textPrimary);
    g.setFont (Theme::font (17.0f, true));
    // The title begins at 68, clear of the close button, which ends at 16 + 38 = 54.
    g.drawText (juce::translate ("Snapshots"), 68, 0, getWidth() - 68, headerHeight, juce::Justification::centredLeft, true);
}

void SnapshotsComponent::paintOverChildren (juce::Graphics& g)
{
    // The hint for an empty place shows where the notes would be. The notes editor paints its
    // background over this component, so the hint is drawn over the children, and not over
    // the lock overlay.
    const auto row = firstSelectedRow();

    if (row >= 0 && ! isStored (row) && ! lockOverlay.isVisible())
    {
        g.setColour (Theme::textTertiary);
        g.setFont (Theme::font (12.0f));
        g.drawFittedText (juce::translate ("This place is empty. Store files the settings of every plugin as they are now in it."),
                          notesEditor.getBounds().reduced (12),
                          juce::Justification::centred,
                          3);
    }

    if (dropGap < 0)
        return;

    const auto places = getNumRows();
    const auto* viewport = listBox.getViewport();
    const auto r = listBox.getRowHeight();
    // v is the viewport's offset inside the list box and s is how far it is scrolled; together
    // they turn a row position into a position in this component.
    const auto v = viewport->getY();
    const auto s = viewport->getViewPositionY();
    // The line for gap g is centred on the upper edge of row g. With 30 pixel rows and no
    // scrolling, gap 2 gives 2 * 30 - 1 = 59, and the 3 pixel bar drawn from y - 0.5 is centred on
    // 60.
    auto y = listBox.getY() + v - s + std::min (places - 1, dropGap) * r - 1;

    // The gap after the last row has no row below it, so it is measured from the last one: with 5
    // places, 4 * 30 - 1 = 119, plus 30 is 149, the lower edge of row 4.
    if (dropGap >= places)
        y += r;

    g.setColour (Theme::accent);
    g.fillRoundedRectangle ((float) (listBox.getX() + 2), (float) y - 0.5f, (float) (listBox.getWidth() - 4), 3.0f, 1.5f);
}

void SnapshotsComponent::resized()
{
    lockOverlay.setBounds (getLocalBounds());

    // Children added later lie above the overlay, so it is raised again; false leaves the keyboard
    // focus alone.
    if (lockOverlay.isVisible())
        lockOverlay.toFront (false);

    auto area = getLocalBounds();
    auto header = area.removeFromTop (headerHeight);

    // 70 is the button's 38 pixels with 16 on either side. A narrower header centres the button
    // instead.
    if (header.getWidth() >= 70)
        closeButton.setBounds (16, header.getCentreY() - 17, 38, 34);
    else
        closeButton.setBounds (header.withSizeKeepingCentre (38, 34));

    auto body = area.reduced (14);
    auto left = body.removeFromLeft (leftColumnWidth);
    addButton.setBounds (left.removeFromBottom (28));
    left.removeFromBottom (8);
    listBox.setBounds (left);

    body.removeFromLeft (16);
    layOutDetails (body);
}

//==============================================================================
int SnapshotsComponent::getNumRows()
{
    return (int) controller.snapshots.size();
}

void SnapshotsComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A list box may ask for rows past the end of the model, and the index is used on the vector
    // below.
    if (! juce::isPositiveAndBelow (row, getNumRows()))
        return;

    const auto textWidth = std::max (width - 20, 0);
    const auto n = std::min (textWidth, 26);
    // The width still free for the dot, the trigger and the name, each taking its share in turn. A
    // row 268 wide has 248 for text, 26 of it for the number, so rest starts at 222; the dot
    // leaves 212, and the trigger may take up to 106 of that.
    auto rest = textWidth - n;
    const auto h = std::max (height, 0);
    const auto current = row == controller.currentSnapshot;
    const auto& place = controller.snapshots[(size_t) row];

    // The current place's tint wins over the selection colour when a row is both.
    if (current)
    {
        g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x38));
        g.fillRect (0, 0, width, height);
    }
    else if (selected)
    {
        g.setColour (Theme::panelElevated);
        g.fillRect (0, 0, width, height);
    }

    g.setFont (Theme::font (11.0f, true));
    g.setColour (current ? Theme::accent : Theme::textTertiary);
    g.drawText (juce::String (row + 1), 10, 0, n, h, juce::Justification::centredLeft, true);

    if (current && controller.snapshotModified)
    {
        const auto d = std::min (rest, 10);
        g.setColour (Theme::warning);
        // Centres the 7 pixel dot in its 10 pixel slot at the right edge. In a row 268 wide and 30
        // high it is drawn at x = 10 + 248 - 10 + 1 = 249 and y = 11.
        g.fillEllipse ((float) (10 + textWidth - d + (d - 7) / 2), (float) ((h - 7) / 2), 7.0f, 7.0f);
        rest -= d;
    }

    if (place.has_value() && place->midi.isNotEmpty())
    {
        const auto font = Theme::font (11.0f);
        const auto text = MidiTrigger::fromString (place->midi).describe();
        // At most half of the free width, so that a long trigger text cannot push out the name;
        // the 6 keeps a gap between them.
        const auto t = std::min (std::min (rest / 2, font.getStringWidth (text) + 6), rest);
        g.setFont (font);
        g.setColour (Theme::textTertiary);
        g.drawText (text, 10 + n + rest - t, 0, t, h, juce::Justification::centredRight, true);
        rest -= t;
    }

    g.setFont (Theme::font (13.0f));

    if (place.has_value())
    {
        g.setColour (Theme::textPrimary);
        g.drawText (place->name, 10 + n, 0, rest, h, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (Theme::textTertiary);
        g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), 10 + n, 0, rest, h, juce::Justification::centredLeft, true);
    }
}

void SnapshotsComponent::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (SnapshotBar::requireRunning (controller, *this))
        controller.recallSnapshot (row);
}

void SnapshotsComponent::returnKeyPressed (int row)
{
    // With several rows selected it is not clear which one to recall, so the key does nothing.
    if (listBox.getNumSelectedRows() > 1)
        return;

    if (SnapshotBar::requireRunning (controller, *this))
        controller.recallSnapshot (row);
}

void SnapshotsComponent::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // Only the right button: on Linux Ctrl-click adds a row to the selection.
    if (! e.mods.isPopupMenu() || ! juce::isPositiveAndBelow (row, getNumRows()))
        return;

    // A right click outside the selection selects that row first, while one inside it keeps the
    // whole selection, so the menu acts on what is highlighted.
    if (! listBox.isRowSelected (row))
        listBox.selectRow (row);

    // What is deleted is decided now: a recall while the menu or the question is open selects
    // another row, and places may move meanwhile.
    const auto chosen = selectedStoredPlaces();
    const auto stored = (int) chosen.size();

    juce::PopupMenu menu;
    menu.addItem (1, stored > 1 ? trf ("Delete %1 Snapshots", stored) : juce::translate ("Delete"), stored > 0);

    // The menu and the question answer later, when closeNow() may already have destroyed this
    // component. The pointer then reads as null.
    juce::Component::SafePointer<SnapshotsComponent> safe (this);

    menu.showMenuAsync (juce::PopupMenu::Options(), [safe, chosen] (int result)
                        {
                            // Dismissing the menu gives 0, so anything but item 1 leaves the
                            // places alone.
                            if (safe == nullptr || result != 1)
                                return;

                            // A single place is emptied at once; only a deletion of several asks
                            // first.
                            if (chosen.size() <= 1)
                            {
                                safe->clearPlaces (chosen);
                                return;
                            }

                            ConfirmComponent::show (*safe,
                                                    trf ("Delete %1 snapshots?", (int) chosen.size()),
                                                    juce::translate ("The selected places are emptied. A snapshot that is deleted cannot be brought back."),
                                                    juce::translate ("Delete"),
                                                    [safe, chosen]
                                                    {
                                                        if (safe != nullptr)
                                                            safe->clearPlaces (chosen);
                                                    }); });
}

void SnapshotsComponent::selectedRowsChanged (int)
{
    // The row passed in is ignored, because the details follow the first selected row, which need
    // not be the last one clicked.
    refreshDetails();
}

juce::var SnapshotsComponent::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    // Places are moved one at a time. An empty description makes the list box start no drag.
    if (rows.size() != 1)
        return {};

    // The prefix marks the drag as one of this list's rows, and itemDropped() reads the row number
    // behind it.
    return juce::String (dragPrefix) + juce::String (rows[0]);
}

//==============================================================================
bool SnapshotsComponent::isInterestedInDragSource (const SourceDetails& details)
{
    return details.description.toString().startsWith (dragPrefix);
}

// Clears the drop line. itemDragExit() and itemDropped() call it for the same purpose.
void SnapshotsComponent::itemDragEnter (const SourceDetails&)
{
    if (dropGap != -1)
    {
        dropGap = -1;
        // The line at the first or last gap reaches a little outside the list, so a slightly
        // larger area is repainted.
        repaint (listBox.getBounds().expanded (0, 4));
    }
}

void SnapshotsComponent::itemDragMove (const SourceDetails& details)
{
    const auto gap = gapAt (details.localPosition);

    if (gap != dropGap)
    {
        dropGap = gap;
        repaint (listBox.getBounds().expanded (0, 4));
    }

    if (auto* viewport = listBox.getViewport())
    {
        // autoScroll() expects a position relative to the viewport. It scrolls once the pointer is
        // within autoScrollBorder of an edge, so rows out of view can be reached during a drag.
        const auto inViewport = viewport->getLocalPoint (this, details.localPosition);
        viewport->autoScroll (inViewport.x, inViewport.y, autoScrollBorder, 8);
    }
}

void SnapshotsComponent::itemDragExit (const SourceDetails& details)
{
    itemDragEnter (details);
}

void SnapshotsComponent::itemDropped (const SourceDetails& details)
{
    const auto gap = gapAt (details.localPosition);
    itemDragEnter (details);

    const auto text = details.description.toString();

    if (gap < 0 || ! text.startsWith (dragPrefix))
        return;

    const auto source = text.fromFirstOccurrenceOf (dragPrefix, false, false).getIntValue();
    controller.moveSnapshotPlace (source, gap);
    listBox.updateContent();
    // Gaps are counted before the move. Row 1 dropped at gap 4 ends up as row 3, since taking it
    // out shifts the later rows up by one; row 5 dropped at gap 2 ends up as row 2.
    listBox.selectRow (source < gap ? gap - 1 : gap);
}

// Turns a point in this component into an insert position from 0 (before the first place) to the
// number of places (after the last). Gives -1 for an empty list or a point too far from it.
int SnapshotsComponent::gapAt (juce::Point<int> point) const
{
    const auto places = (int) controller.snapshots.size();

    if (places == 0)
        return -1;

    const auto list = listBox.getBounds();

    if (point.x < list.getX() || point.x >= list.getRight() || point.y < list.getY() - dropMargin || point.y >= list.getBottom() + dropMargin)
        return -1;

    const auto* viewport = listBox.getViewport();
    const auto y = point.y - list.getY();
    const auto v = viewport->getY();
    const auto s = viewport->getViewPositionY();
    const auto r = listBox.getRowHeight();
    const auto row = (y + s - v) / r;

    if (row >= 0 && row < places)
        return y >= v + r * row + r / 2 - s ? row + 1 : row;

    // Outside the rows: above the first is gap 0, and the blank space under the last is the end of
    // the list.
    return y < v - s ? 0 : places;
}

//==============================================================================
void SnapshotsComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &controller.snapshotMidi)
    {
        refreshMidi();
        return;
    }

    // Comes before the selection, so that a newly added place can be selected.
    if (getNumRows() != shownCount)
        listBox.updateContent();

    // The selection follows the current snapshot only when that one changes. Other changes, such
    // as typing a name, leave the user's own selection in place.
    if (controller.currentSnapshot >= 0 && controller.currentSnapshot != shownCurrent)
        listBox.selectRow (controller.currentSnapshot);

    // A name, a trigger or the modified mark can change while the row count stays the same, which
    // updateContent() would not be called for.
    listBox.repaint();
    refreshDetails();
}

void SnapshotsComponent::clearSelected()
{
    clearPlaces (selectedStoredPlaces());
}

// Pairs each selected row that is stored with its snapshot, which clearPlaces() needs to recognise
// it later; empty places are left out.
std::vector<SnapshotsComponent::ChosenPlace> SnapshotsComponent::selectedStoredPlaces() const
{
    std::vector<ChosenPlace> chosen;
    const auto rows = listBox.getSelectedRows();

    for (int i = 0; i < rows.size(); ++i)
        if (isStored (rows[i]))
            chosen.push_back ({ rows[i], *controller.snapshots[(size_t) rows[i]] });

    return chosen;
}

void SnapshotsComponent::clearPlaces (const std::vector<ChosenPlace>& chosen)
{
    // Equality over the fields that make up a snapshot here. An empty or out-of-range place
    // matches nothing, so the search below can probe past either end.
    const auto holds = [this] (int place, const Snapshot& wanted)
    {
        if (! isStored (place))
            return false;

        const auto& s = *controller.snapshots[(size_t) place];
        return s.name == wanted.name && s.notes == wanted.notes && s.midi == wanted.midi && s.tempo == wanted.tempo
               && s.channels == wanted.channels;
    };

    // A place is found again by what it holds: a recall meanwhile moves the selection, a drag or
    // a console's insert moves places. Two places that hold the same are interchangeable; the
    // one nearest the chosen row goes.
    for (const auto& c : chosen)
    {
        const auto count = (int) controller.snapshots.size();

        // Searches outwards from the row where the place was chosen: for row 5 it tries 5, then 6
        // and 4, then 7 and 3. At equal distance the higher index wins.
        for (int distance = 0; distance < count; ++distance)
        {
            const auto below = c.place + distance, above = c.place - distance;
            const auto found = holds (below, c.snapshot) ? below : holds (above, c.snapshot) ? above
                                                                                             : -1;

            // One match per chosen place, then stop, so that duplicates of it survive. If the
            // snapshot was edited meanwhile nothing matches, and nothing is cleared for it.
            if (found >= 0)
            {
                controller.clearSnapshotPlace (found);
                break;
            }
        }
    }
}

int SnapshotsComponent::firstSelectedRow() const
{
    const auto rows = listBox.getSelectedRows();
    // The set is kept in ascending order, so this is the topmost selected row, not the one clicked
    // first. -1 stands for no selection.
    return rows.isEmpty() ? -1 : rows[0];
}

bool SnapshotsComponent::isStored (int place) const
{
    // The range check runs first and guards the access behind it, so callers may pass -1 or an
    // outdated row.
    return juce::isPositiveAndBelow (place, (int) controller.snapshots.size()) && controller.snapshots[(size_t) place].has_value();
}
