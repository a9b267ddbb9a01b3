#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The edges of a window whose title bar is hidden, for resizing it with the mouse.

    Hiding the title bar asks the window manager for no decorations at all, and with them goes
    the frame's resize border. This draws nothing: it lies over the window's content, takes
    presses only within a few pixels of the window's edges, shows the resize cursors there, and
    resizes the window through its constrainer, which is told which edges are being dragged.

    The window adds it as a child above its content, keeps it covering its bounds and hides it
    while it is full screen. Message thread only.
*/
class WindowEdgeResizer : public juce::ResizableBorderComponent
{
public:
    /** For the window (a top-level component) and its constrainer, which may be null. */
    WindowEdgeResizer (juce::Component& window, juce::ComponentBoundsConstrainer* windowConstrainer);
    ~WindowEdgeResizer() override;

    /** How far in from each edge a press resizes, in pixels. */
    static constexpr int thickness = 5;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    juce::Component& window;
    juce::ComponentBoundsConstrainer* const sizeRules;
    juce::Rectangle<int> boundsAtPress;
    juce::Point<int> pointerAtPress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowEdgeResizer)
};
