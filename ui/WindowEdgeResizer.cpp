#include "ui/WindowEdgeResizer.h"

namespace
{
    /** Where the pointer is on the screen, as the X server says now. A drag event's own
        position is worked out from where JUCE believes the window is, which runs ahead of the
        window while the window manager is still placing it after an earlier step of the drag:
        a drag of the left or top edge would run away from the pointer. */
    juce::Point<int> pointerOnScreen()
    {
        return juce::Desktop::getMousePosition();
    }
} // namespace

WindowEdgeResizer::WindowEdgeResizer (juce::Component& windowToResize, juce::ComponentBoundsConstrainer* windowConstrainer)
    : juce::ResizableBorderComponent (&windowToResize, windowConstrainer)
    , window (windowToResize)
    , sizeRules (windowConstrainer)
{
    setBorderThickness (juce::BorderSize<int> (thickness));
    setAlwaysOnTop (true);
}

WindowEdgeResizer::~WindowEdgeResizer() = default;

void WindowEdgeResizer::paint (juce::Graphics&)
{
    // Nothing: the content shows through to the window's very edge.
}

void WindowEdgeResizer::mouseDown (const juce::MouseEvent& e)
{
    // The base finds the edge under the press and tells the constrainer a resize starts.
    juce::ResizableBorderComponent::mouseDown (e);
    // At the press the window stands still, so the event's own position is right (the pointer
    // may have moved on since).
    boundsAtPress = window.getBounds();
    pointerAtPress = e.getScreenPosition();
}

void WindowEdgeResizer::mouseDrag (const juce::MouseEvent&)
{
    const auto zone = getCurrentZone();
    const auto wanted = zone.resizeRectangleBy (boundsAtPress, pointerOnScreen() - pointerAtPress);

    if (sizeRules != nullptr)
        sizeRules->setBoundsForComponent (&window, wanted, zone.isDraggingTopEdge(), zone.isDraggingLeftEdge(), zone.isDraggingBottomEdge(), zone.isDraggingRightEdge());
    else
        window.setBounds (wanted);
}
