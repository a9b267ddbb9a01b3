#pragma once

#include "ui/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;
class SystemLoadMonitor;

/** The header's load meter, in one line: "CPU", the machine's load from the load monitor; "DSP",
    the share of each audio block's time the processing takes, with a thin mark at the worst
    block; "P/P", lit while the channels are processed on several threads; a light that flashes
    on a fresh dropout; the dropouts since the last reset; and a button that resets the count and
    the worst reading. Message thread only.
*/
class CpuMeterComponent : public juce::Component,
                          public juce::SettableTooltipClient,
                          public juce::ChangeListener,
                          private juce::Timer
{
public:
    CpuMeterComponent (SystemLoadMonitor& monitor, HostController& controller);
    ~CpuMeterComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The width the header gives the meter: its texts in the current language and the fixed
        parts. */
    int preferredWidth() const;

    SystemLoadMonitor& monitor;
    HostController& controller;
    SymbolButton resetButton{ "arrow.counterclockwise", 13.0f, false };
    juce::String tip;

private:
    void timerCallback() override;
    void updateResetButton();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CpuMeterComponent)
};
