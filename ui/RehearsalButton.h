#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The header's rehearsal switch, showing the controller's rehearsal flag as last refreshed.
    MainComponent holds one as MainComponent::RehearsalButton; its click is
    MainComponent::toggleRehearsal. Message thread only. */
class RehearsalButton : public juce::Button
{
public:
    RehearsalButton();
    ~RehearsalButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The controller's rehearsal flag at the last refresh. */
    bool on = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RehearsalButton)
};
