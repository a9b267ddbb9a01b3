#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

/** The snapshot places as a carousel in a row of the main window, with the overwrite and list
    buttons at its ends. Shown only while snapshots are on. Message thread only. */
class SnapshotBar : public juce::Component, public juce::ChangeListener, public juce::Timer
{
public:
    explicit SnapshotBar (HostController& controller);
    ~SnapshotBar() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    HostController& controller;
    juce::TextButton overwriteButton;
    juce::TextButton listButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnapshotBar)
};
