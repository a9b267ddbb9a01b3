#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A translucent cover over a window's controls while the ControlLock is locked. It takes the
    mouse, the keyboard and the wheel, so nothing below it reacts, and unlocks on Ctrl+Shift+L,
    or on Ctrl+Alt+L where the desktop passes that key on (several desktops lock the screen with
    it and never hand it to the program). Below its text it names the key that unlocks.

    The owner adds it as a child without making it visible, keeps it covering its bounds and
    destroys it with itself; the overlay shows and hides itself as the lock changes.
*/
class LockOverlay : public juce::Component, public juce::ChangeListener
{
public:
    explicit LockOverlay (juce::String textToShow);
    ~LockOverlay() override;

    /** Shown, in front and with the keyboard focus while locked; hidden otherwise. */
    void refresh();

    /** The text's height for an overlay of the given height: 13 below 182 px, else a
        fourteenth of the height up to 26. */
    static float textHeightFor (int height) noexcept;

    /** The keys that lock and unlock the controls, the one every desktop leaves to
        applications first: Ctrl+Shift+L, then Ctrl+Alt+L. */
    static juce::Array<juce::KeyPress> lockKeys();

    /** Whether the key locks or unlocks: Ctrl with Shift or Alt (or both), and L in either
        case; other modifiers may be held too. */
    static bool isLockKey (const juce::KeyPress& key) noexcept;

    /** The line under the overlay's text that names the unlock key, translated. */
    static juce::String unlockHint();

    /** What the overlay draws: its text, and the unlock hint on a line of its own. */
    juce::String shownText() const;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::String text;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockOverlay)
};
