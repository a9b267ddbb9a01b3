#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

/** The header's rehearsal switch: an "R" on a rounded square, lit while rehearsal mode is on.
    `on` is the controller's flag as MainComponent::refresh last copied it. Message thread only.
*/
class RehearsalButton : public juce::Button
{
public:
    RehearsalButton();
    ~RehearsalButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** What a click does: off when on; while the engine is not running (or is starting) only
        the explanation; while running, on, with the notice unless it was turned off. The
        sheets are shown over parent. */
    static void toggleRehearsal (HostController& controller, juce::Component& parent);

    bool on = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RehearsalButton)
};
