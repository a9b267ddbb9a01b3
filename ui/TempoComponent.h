#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class HostController;

/** The header's tempo field: the app tempo in whole BPM with a beat light; a click taps, a
    pop-up click opens the source menu. Message thread only. */
class TempoComponent : public juce::Component,
                       public juce::SettableTooltipClient,
                       public juce::ChangeListener,
                       public juce::Timer
{
public:
    explicit TempoComponent (HostController& controller);
    ~TempoComponent() override;

    /** The width the header gives the display: the wider of "888" and "BPM" in their fonts,
        plus 20. */
    int preferredWidth() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    juce::String getTooltip() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    /** Set by the owner: the "Hide Tempo" choice. */
    std::function<void()> onHide;
    bool tapFlash = false;
    bool beatLit = false;
    double tapFlashUntil = 0.0;
    int lastTapCount = 0;
    std::unique_ptr<juce::TextEditor> tempoEditor;
    HostController& controller;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempoComponent)
};
