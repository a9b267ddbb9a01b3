#pragma once

#include "controller/PerformanceTest.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

/** The "Performance Test" sheet: explains the test, starts it, shows its progress and, at the
    end, the measured table of core counts with the recommended one, which it can apply.

    The measuring is the controller's (startPerformanceTest); the panel shows what its two
    callbacks deliver and applies a count with setThreadCount. At most one panel is open.
    Closing the sheet while the test runs ends the test, which stops the engine and puts the
    worker count back. Message thread only.
*/
class PerformanceTestComponent : public juce::Component,
                                 public juce::ChangeListener
{
public:
    enum class State
    {
        idle,
        running,
        done,
        failed
    };

    PerformanceTestComponent (HostController& controller);
    ~PerformanceTestComponent() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Opens the panel as a sheet over parent's window, or brings the open one forward. */
    static void show (juce::Component& parent, HostController& controller);

    /** At shut-down, before the controller goes: deletes the open sheet (and a running test
        with it) at once. */
    static void closeNow();

    void refreshButtons();
    void start();

    /** Makes sure the panel holds the keyboard focus once its sheet is on screen: tries after
        150 ms, then every 250 ms, 13 tries at most. */
    void grabFocusSoon (int attempt);

    /** Ends the modal state of the sheet around the panel, which deletes the panel. */
    void closeSheet();

    /** The callbacks start hands the controller's test. Each holds safeThis and does nothing
        once the panel is gone or being destroyed; progress counts only while running, a
        result only when not idle. */
    PerformanceTest::Progress makeProgressCallback();
    PerformanceTest::Done makeDoneCallback();

    /** The summary line above the table; empty without a reading for the chosen count. */
    juce::String summary() const;

    /** The bar colour of a row's slowest share, given the best (chosen) one's. */
    static juce::Colour barColour (double slowest, double best);

    /** x as a whole percentage, halves to the even neighbour, followed by " %". */
    static juce::String percent (double x);

    HostController& controller;
    State state = State::idle;
    double progress = 0.0;
    juce::String statusText;
    PerformanceTest::Result result;
    juce::TextButton cancelButton;
    juce::TextButton automaticButton;
    juce::TextButton mainButton;
    juce::Component::SafePointer<PerformanceTestComponent> safeThis{ this };

    /** Set first thing in the destructor: the test's callbacks, which hold safeThis (still
        valid then), must not reach a panel being destroyed. */
    bool callbacksCut = false;

    /** The open panel, or null. */
    static PerformanceTestComponent* open;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformanceTestComponent)
};
