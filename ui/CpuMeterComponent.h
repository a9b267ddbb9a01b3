#pragma once

#include "ui/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;
class SystemLoadMonitor;

/** The header's CPU/DSP meter: the machine load, the audio load with its worst block, parallel
    processing, dropouts and their reset. Message thread only. */
class CpuMeterComponent : public juce::Component,
                          public juce::SettableTooltipClient,
                          public juce::ChangeListener,
                          public juce::Timer
{
public:
    CpuMeterComponent (SystemLoadMonitor& monitor, HostController& controller);
    ~CpuMeterComponent() override;

    /** The width the header gives the meter: its captions, the dropout count and 258 px. */
    int preferredWidth() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    SystemLoadMonitor& monitor;
    HostController& controller;
    SymbolButton resetButton{ "arrow.counterclockwise", 13.0f, false };
    juce::String tip;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CpuMeterComponent)
};
