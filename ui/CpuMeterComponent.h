#pragma once

#include "ui/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;
class SystemLoadMonitor;

/** The header's load meter, in one line: "CPU", the machine's load from the load monitor; "DSP",
    the share of each audio block's time the processing takes, with a thin mark at the worst
    block; "P/P", lit while the channels are processed on several threads; a light that flashes
    on a fresh dropout; the dropouts since the last reset; and a button that resets the count and
    the worst reading.

    It repaints only what changed: the CPU bar at each of the load monitor's readings, and while
    the engine runs (its 100 ms timer runs only then) the whole meter when what it draws of the
    engine differs from what it last drew. Message thread only.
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

    /** What the meter draws of the engine; the timer repaints when it differs from what the
        last repaint was asked for. Bar values are held at the eighth of a pixel they are drawn
        to. */
    struct EngineLook
    {
        int dsp = 0, worst = 0, dropouts = 0;
        bool running = false, parallel = false, flash = false, worstOver = false;

        bool operator== (const EngineLook&) const = default;
    };

    EngineLook engineLook() const;

    /** The CPU bar's area, as paint draws it (with a pixel around it). */
    juce::Rectangle<int> cpuBarArea() const;

private:
    void timerCallback() override;
    void updateResetButton();
    void followRunning();

    EngineLook shownLook;
    int shownCpu = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CpuMeterComponent)
};
