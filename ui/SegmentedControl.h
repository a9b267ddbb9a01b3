#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A two-way choice drawn as two segments with a pill under the selected one. The side is
    chosen by where the press started, on release; a drag chooses nothing. */
class SegmentedControl : public juce::Component, public juce::SettableTooltipClient
{
public:
    SegmentedControl (const juce::String& leftLabel, const juce::String& rightLabel);
    ~SegmentedControl() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Called with the new selection (true: right) after a click changed it. */
    std::function<void (bool)> onChange;
    /** Called on a press with the right button, or with Ctrl or Alt held. */
    std::function<void (const juce::MouseEvent&)> onSecondaryClick;
    juce::String leftLabel, rightLabel;
    /** The owner may set this directly (and repaint); onChange is not called then. */
    bool rightSelected = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedControl)
};
