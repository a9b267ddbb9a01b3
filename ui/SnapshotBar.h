#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class HostController;

/** The main window's row of snapshot places, shown as a carousel: the current place in a wide
    box in the middle, its neighbours in narrower boxes to both sides that grow blurred and
    faint towards the ends, "OVERWRITE" at the left end and the list button at the right end.

    A click on a box recalls its place, a click on the box after the last place adds one, and a
    pop-up click offers "Store" and "Clear". The bar keeps no snapshot data: every paint and
    every click reads the controller's places afresh, and every controller change repaints it.
    Message thread only.
*/
class SnapshotBar : public juce::Component,
                    public juce::ChangeListener
{
public:
    explicit SnapshotBar (HostController& controller);
    ~SnapshotBar() override;

    void mouseDown (const juce::MouseEvent&) override;
    juce::MouseCursor getMouseCursor() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The list button says what it does: "SHOW LIST" or "HIDE LIST" as the snapshots window
        is hidden or shown. Called at every show, hide and close of that window. */
    void updateListButton();

    /** Draws the box at this offset from the current place (nothing where no box belongs). */
    void drawBox (juce::Graphics&, int offset);

    /** The "Store" / "Clear" menu for a place, next to its box. */
    void showStoreMenu (int place);

    /** The check every snapshot store and recall asks first: true while the engine runs.
        Otherwise false, after a notice over `parent` that the engine must run first, unless
        the user asked not to see that notice again. It starts nothing. */
    static bool requireRunning (HostController& controller, juce::Component& parent);

    //==============================================================================
    /** The boxes lie in this band of the bar. */
    static constexpr int boxTop = 8;
    static constexpr int boxHeight = 28;

    /** Offsets shown on each side of the current box in a bar this wide. */
    static int ringCount (int width);

    /** The box at an offset from the current one, in a bar this wide. */
    static juce::Rectangle<int> boxBounds (int width, int offset);

    /** The place at an offset: the current place at 0 (-1 when none), else current + offset,
        or -1 when that is negative. */
    int placeAt (int offset) const;

    struct Hit
    {
        int offset = 0;
        int place = -1;
    };

    /** The box under a point of the bar, if any. */
    std::optional<Hit> hitTestBox (juce::Point<int> point) const;

    HostController& controller;
    juce::TextButton overwriteButton;
    juce::TextButton listButton;

private:
    void storeOverCurrent();
    void toggleList();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnapshotBar)
};
