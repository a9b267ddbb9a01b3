#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An on/off pill switch at the right end of the button, with "ON" or "OFF" left of it. On and
    off are the button's toggle state; a click toggles it. */
class SwitchButton : public juce::Button
{
public:
    SwitchButton();
    ~SwitchButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SwitchButton)
};
