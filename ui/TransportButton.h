#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

/** The header's transport control. While the engine is stopped it is a button that starts it
    ("Start"); while a start is under way a click cancels it ("Starting…"); while the engine
    runs it turns into a slide-to-stop control, so that a stray click during a show cannot stop
    the sound: the knob must be dragged to the far end, and a knob let go early springs back.

    Message thread only. MainComponent::refresh repaints it after every change of the
    controller and puts the knob back to rest while the engine is not running (toRest).
*/
class TransportButton : public juce::Button,
                        private juce::Timer
{
public:
    explicit TransportButton (HostController& controller);
    ~TransportButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** The knob at rest at once: the spring-back stops, nothing is grabbed. */
    void toRest();

    /** The knob's square for the current width, height and position. */
    juce::Rectangle<float> knobBounds() const;

    /** The font height a text is drawn at to fit the width: 15, stepping down by 0.5 while
        wider, to 10.5 at the smallest. */
    static float fittingFontHeight (const juce::String& caption, float width);

    /** The spring-back step, every 16 ms: the knob moves 30 % of the way home, and rests
        once below 0.005. Public so that tests can count the steps. */
    void timerCallback() override;

    bool isSpringingBack() const { return isTimerRunning(); }

    HostController& controller;
    float position = 0.0f; // 0 = the knob at rest on the left, 1 = at the far end
    bool sliding = false;  // this press began while running: a slide, not a click
    bool grabbed = false;  // this press hit the knob
    float grabOffset = 0.0f;

private:
    float travel() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportButton)
};
