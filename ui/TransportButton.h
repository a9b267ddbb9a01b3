#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

/** The header's start button, which turns into a slide-to-stop control while the engine runs.
    MainComponent holds one as MainComponent::TransportButton. Message thread only. */
class TransportButton : public juce::Button, public juce::Timer
{
public:
    explicit TransportButton (HostController& controller);
    ~TransportButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void timerCallback() override;

    HostController& controller;
    /** Where the slide knob stands, 0 = at rest on the left, 1 = at the end. */
    float position = 0.0f;
    /** The current press began while the engine ran: a slide, not a click. */
    bool sliding = false;
    /** That press hit the knob. */
    bool grabbed = false;
    /** Mouse x minus the knob's x at the press. */
    float grabOffset = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportButton)
};
