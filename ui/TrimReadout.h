#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A small floating box over the main window with "Input trim" or "Output trim" and the trim's
    value, shown while a strip's trim is pointed at or dragged and faded out a second after that
    ends. It never takes the mouse. Message thread only. */
class TrimReadout : public juce::Component, public juce::Timer
{
public:
    TrimReadout();
    ~TrimReadout() override;

    static constexpr int boxWidth = 104;
    static constexpr int boxHeight = 42;
    static constexpr int hideDelayMs = 1000;
    static constexpr int fadeMs = 220;

    /** Shows the value under the given area of the parent (its own coordinates), kept inside
        the parent; opaque again at once, even in the middle of a wait or a fade. */
    void show (juce::Component& parent, juce::Rectangle<int> area, float dB, bool input);

    /** (Re)starts the wait after which the readout fades out. */
    void startHideTimer();

    /** "+1.5 dB", "0.0 dB", "-3.0 dB". */
    static juce::String formatValue (float dB);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    juce::String valueText;
    juce::String captionText;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrimReadout)
};
