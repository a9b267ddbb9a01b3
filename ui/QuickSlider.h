#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The small horizontal slider of a Quick Control inside a plugin cell.

    It shares its gestures with the drag-scrolling of the strips: a press is held back until
    the pointer has moved at least 3 px mostly sideways, and only then does the slider take the
    gesture, from the point where the press began; a drag that goes mostly up or down is left to
    the strips' viewport. A press and release without movement sets the value there, and a
    pop-up click (right button, or Ctrl held) goes to the cell, whose menu opens. Message
    thread only.
*/
class QuickSlider : public juce::Slider
{
public:
    QuickSlider();
    ~QuickSlider() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** The last left press, held back until the slider takes the gesture. */
    std::optional<juce::MouseEvent> press;
    /** The slider has taken the current gesture. */
    bool dragging = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuickSlider)
};
