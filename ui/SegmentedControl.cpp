/*
 * Draws a two-way switch and turns mouse clicks into a selection. A secondary press is reported at
 * once from mouseDown, while a plain click takes effect in mouseUp, which updates the state,
 * repaints and then calls onChange.
 */
#include "ui/SegmentedControl.h"

#include "ui/Theme.h"

namespace
{
    /** The secondary click: the right button, or Ctrl- or Alt-click (Alt stands for option). */
    bool isSecondary (const juce::ModifierKeys& mods)
    {
        return mods.isRightButtonDown() || mods.isCtrlDown() || mods.isAltDown();
    }
} // namespace

SegmentedControl::SegmentedControl (const juce::String& left, const juce::String& right)
    : leftLabel (left)
    , rightLabel (right)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

SegmentedControl::~SegmentedControl() = default;

void SegmentedControl::mouseDown (const juce::MouseEvent& e)
{
    if (isSecondary (e.mods) && onSecondaryClick)
        onSecondaryClick (e);
}

void SegmentedControl::mouseUp (const juce::MouseEvent& e)
{
    // The secondary press was already reported by mouseDown, so its release must not also switch
    // sides.
    if (isSecondary (e.mods) || e.mouseWasDraggedSinceMouseDown())
        return;

    // At width 200 a press at x = 99 means left and one at x = 100 means right.
    const auto right = juce::roundToInt (e.getMouseDownPosition().x) >= (float) getWidth() * 0.5f;

    if (right == rightSelected)
        return;

    // Set before onChange runs, so a callback that reads rightSelected sees the new side.
    rightSelected = right;
    repaint();

    if (onChange)
        onChange (right);
}

void SegmentedControl::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto half = w * 0.5f;

    g.setColour (Theme::panelElevated);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);

    g.setColour (juce::Colour (Theme::dayMode ? 0x2e111110 : 0x2effffff));
    // The pill keeps 2 px clear around it: at width 200 it spans 2 to 98, or 102 to 198. The
    // clamps stop tiny sizes from going negative.
    g.fillRoundedRectangle (rightSelected ? 2.0f + half : 2.0f, 2.0f, std::max (0.0f, half - 4.0f), std::max (0.0f, h - 4.0f), 3.5f);

    g.setFont (Theme::font (Theme::touchMode ? 14.0f : 11.5f, true));

    const auto segmentWidth = juce::roundToInt (half);
    const auto segmentHeight = juce::roundToInt (h);

    g.setColour (rightSelected ? Theme::textSecondary : Theme::textPrimary);
    g.drawFittedText (leftLabel, 0, 0, segmentWidth, segmentHeight, juce::Justification::centred, 1);
    g.setColour (rightSelected ? Theme::textPrimary : Theme::textSecondary);
    g.drawFittedText (rightLabel, segmentWidth, 0, segmentWidth, segmentHeight, juce::Justification::centred, 1);
}
