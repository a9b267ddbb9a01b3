#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class HostController;

/** The header's tempo field: the tempo the plugins follow in whole BPM under a "BPM" caption,
    with a beat light beside the caption.

    A click taps the tempo; a pop-up click (right button, or Ctrl with the left) opens the source
    menu: type a tempo, hide the field, where the tempo comes from, and the MIDI message that
    taps it. The outline flashes at every accepted tap and the light blinks on the beat. The
    digits and caption are bright while the console or a MIDI clock drives the tempo, faint
    otherwise.

    Its timer wakes only where something it shows changes (the light's edges, the flash's end),
    or after 250 ms at most, and repaints only what changed: the light alone at its edges.
    Message thread only.
*/
class TempoComponent : public juce::Component,
                       public juce::SettableTooltipClient,
                       public juce::ChangeListener,
                       public juce::Timer
{
public:
    explicit TempoComponent (HostController& controller);
    ~TempoComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    juce::String getTooltip() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void visibilityChanged() override;

    /** The width the header gives the field: the wider of "888" in the digits' font and "BPM"
        in the caption's, plus 20. */
    static int preferredWidth();

    void showSourceMenu();

    /** The menu showSourceMenu shows; each item carries its action. */
    juce::PopupMenu makeSourceMenu();

    void showTempoEditor();

    /** Closes the tempo editor, setting the typed tempo with apply when it lies in 30..300.
        The editor itself is deleted on the next turn of the message loop, since this runs
        inside its own key and focus callbacks. */
    void closeTempoEditor (bool apply);

    /** The tempo source menu's "Learn": starts or stops learning the tap trigger. Starting
        ends a parameter learn and a snapshot trigger learn, which listen for the same
        message. */
    void toggleTapLearning();

    /** The console or a MIDI clock drives the tempo now. */
    bool isLive() const;

    /** Whether the beat light is lit at `time` (seconds of HostController::now): the first 30 %
        of each beat, at most 90 ms, counted from the last tap or tempo set. */
    static bool beatLitAt (double tempo, double time, double beatOrigin);

    /** The first time after `time` at which beatLitAt changes; infinity at a tempo of 0 or
        below. */
    static double nextChangeAfter (double tempo, double time, double beatOrigin);

    /** The beat light's area, as paint draws it (with a pixel around it). */
    juce::Rectangle<int> lightArea() const;

    /** Called after the field asks to be hidden; set by the owner. */
    std::function<void()> onHide;

    bool tapFlash = false;
    bool beatLit = false;
    bool shownLive = false;
    double tapFlashUntil = 0.0; // seconds of HostController::now
    int lastTapCount = 0;
    std::unique_ptr<juce::TextEditor> tempoEditor;
    HostController& controller;

private:
    /** Starts the timer for the next change after `time`. */
    void scheduleTick (double time);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempoComponent)
};
