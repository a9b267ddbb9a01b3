#include "ui/QuickSlider.h"

#include "ui/DragScrollViewport.h"
#include "ui/PopupClick.h"

#include <cmath>

QuickSlider::QuickSlider() = default;

QuickSlider::~QuickSlider() = default;

void QuickSlider::mouseDown (const juce::MouseEvent& e)
{
    dragging = false;
    if (isPopupClick (e))
    {
        // The menu belongs to the cell.
        press.reset();
        if (auto* parent = getParentComponent())
            parent->mouseDown (e.getEventRelativeTo (parent));
        return;
    }
    // Held back: the press may yet turn out to be a scroll of the strips.
    press.reset();
    press.emplace (e);
}

void QuickSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
    {
        if (! press.has_value())
            return;
        auto dx = juce::roundToInt (e.position.x - e.mouseDownPosition.x);
        auto dy = juce::roundToInt (e.position.y - e.mouseDownPosition.y);
        if (std::abs (dx) < 3 || std::abs (dy) > 2 * std::abs (dx) || DragScrollViewport::scrolling)
            return;

        dragging = true;
        DragScrollViewport::controlHasGesture = true;
        juce::Slider::mouseDown (*press);
    }

    if (isEnabled())
        juce::Slider::mouseDrag (e);
}

void QuickSlider::mouseUp (const juce::MouseEvent& e)
{
    if (dragging)
    {
        juce::Slider::mouseUp (e);
    }
    else if (press.has_value() && ! e.mouseWasDraggedSinceMouseDown())
    {
        // A plain click sets the value where it landed.
        juce::Slider::mouseDown (*press);
        juce::Slider::mouseUp (e);
    }

    dragging = false;
    DragScrollViewport::controlHasGesture = false;
}
