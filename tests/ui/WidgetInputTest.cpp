/*
 * Sends real pointer and key input through xdotool to a SegmentedControl and a LockOverlay in a
 * native window, and checks what they act on and what they let through. A Probe beside or under
 * the widget counts the input that reaches it. Events are handled later, in the message loop and
 * in the order they were sent, so each test closes a batch with one event whose effect it can wait
 * for and only then checks that nothing else happened. ControlLock is shared by the whole process,
 * so the overlay test unlocks it before it begins.
 */
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/ControlLock.h"
#include "ui/LockOverlay.h"
#include "ui/SegmentedControl.h"

#include <gtest/gtest.h>

namespace
{
    /** Counts what reaches it; stands for the controls under an overlay. */
    struct Probe : juce::Component
    {
        // Without this the probe could never take the focus, and a key count of zero would say
        // nothing about the overlay.
        Probe() { setWantsKeyboardFocus (true); }
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
        bool keyPressed (const juce::KeyPress&) override
        {
            ++keys;
            // Marks the key as used, so it does not travel on to the parent components.
            return true;
        }

        int presses = 0, wheels = 0, keys = 0;
    };

    struct TestWindow : juce::DocumentWindow
    {
        explicit TestWindow (const juce::String& title)
            : juce::DocumentWindow (title, juce::Colours::black, 0)
        {
            setUsingNativeTitleBar (true);
            // The content is a member, so the window must not delete it. False keeps the window at
            // its own size rather than fitting it to the content.
            setContentNonOwned (&content, false);
            setBounds (120, 100, 400, 300);
            setVisible (true);
        }

        juce::Component content;
    };

} // namespace

TEST (SegmentedControl, ChoosesBySideOfThePressOnReleaseAndIgnoresDragsAndSecondaryClicks)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    TestWindow window ("Segmented");
    SegmentedControl control ("AU", "VST3");
    Probe probe; // a click on it marks that every earlier event has been handled
    window.content.addAndMakeVisible (control);
    window.content.addAndMakeVisible (probe);
    control.setBounds (50, 50, 200, 30);
    probe.setBounds (50, 150, 100, 40);

    // Holds every notification in order, so the comparison also catches one that is sent twice.
    std::vector<bool> changes;
    int secondary = 0;
    control.onChange = [&] (bool right)
    { changes.push_back (right); };
    control.onSecondaryClick = [&] (const juce::MouseEvent&)
    { ++secondary; };
    ASSERT_TRUE (shownInPlace (window));

    enum class Gesture
    {
        click,
        rightClick,
        ctrlClick,
        drag,
        nudge
    };

    struct Case
    {
        const char* name;
        bool startRight;
        Gesture gesture;
        // Measured from the left edge of the control, which is 200 wide, so its middle is at 100.
        int fromX, toX;
        std::vector<bool> changes;
        bool endRight;
        int secondary;
    };

    // The side of the press counts, not that of the release: pressed at 99 and released at 101
    // chooses the left half, and exactly 100 already belongs to the right. A press on the half
    // that is already selected reports nothing. The drag from 20 to 180 would report a change if
    // the release decided.
    const Case cases[] = {
        { "click on the right half", false, Gesture::click, 150, 150, { true }, true, 0 },
        { "click on the selected half", true, Gesture::click, 150, 150, {}, true, 0 },
        { "pressed 1 px left of the middle, released 1 px right of it", true, Gesture::nudge, 99, 101, { false }, false, 0 },
        { "pressed exactly at the middle", false, Gesture::click, 100, 100, { true }, true, 0 },
        { "a drag across", false, Gesture::drag, 20, 180, {}, false, 0 },
        { "right click", false, Gesture::rightClick, 150, 150, {}, false, 1 },
        { "ctrl click", false, Gesture::ctrlClick, 150, 150, {}, false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        control.rightSelected = c.startRight;
        changes.clear();
        secondary = 0;
        // The probe is clicked once in each case and never reset, so the wait below compares with
        // this count.
        const auto presses = probe.presses;
        const auto from = ScreenTest::onScreen (control, juce::Point<int> (c.fromX, 15));
        const auto to = ScreenTest::onScreen (control, juce::Point<int> (c.toX, 15));

        switch (c.gesture)
        {
            case Gesture::click:
                ASSERT_TRUE (ScreenTest::click (from));
                break;
            case Gesture::rightClick:
                ASSERT_TRUE (ScreenTest::click (from, 3));
                break;
            case Gesture::ctrlClick:
                ASSERT_TRUE (ScreenTest::moveMouse (from));
                // The key is held and released in the same xdotool call as the click, so ctrl is
                // down for this click and not left down for the next case.
                ASSERT_TRUE (ScreenTest::xdotool ({ "keydown", "ctrl", "click", "1", "keyup", "ctrl" }));
                break;
            case Gesture::drag:
                ASSERT_TRUE (ScreenTest::drag (from, to));
                break;
            case Gesture::nudge:
                // Too short for a drag, and for the kit's stepped drag.
                ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (from.x), juce::String (from.y), "mousedown", "1", "mousemove", juce::String (to.x), juce::String (to.y), "mouseup", "1" }));
                break;
        }

        // Sent last and so handled last. The cases that expect no change depend on this, as they
        // have no effect of their own to wait for.
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (probe)));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return probe.presses == presses + 1; }));
        EXPECT_EQ (changes, c.changes);
        EXPECT_EQ (control.rightSelected, c.endRight);
        EXPECT_EQ (secondary, c.secondary);
    }
}

TEST (LockOverlay, SwallowsKeysAndTheWheelAndCtrlAltLUnlocks)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    // Starts from the unlocked state, so that locking further down is a real change.
    ControlLock::get().setLocked (false);

    TestWindow window ("Locked window");
    Probe probe;
    LockOverlay overlay ("Controls are locked");
    window.content.addAndMakeVisible (probe);
    // Added after the probe, so it lies on top, and without being made visible: showing it is left
    // to the lock.
    window.content.addChildComponent (overlay);
    probe.setBounds (window.content.getLocalBounds());
    overlay.setBounds (window.content.getLocalBounds());
    ASSERT_TRUE (shownInPlace (window));

    int lockChanges = 0;
    // Unregisters in its destructor, so a failed assertion that leaves the test early can't leave
    // a dead listener registered with the shared ControlLock.
    struct Counter : juce::ChangeListener
    {
        explicit Counter (int& n)
            : count (n)
        {
            ControlLock::get().addChangeListener (this);
        }
        ~Counter() override { ControlLock::get().removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (lockChanges);

    ControlLock::get().setLocked (true);
    // The overlay is up as soon as setLocked returns, before the message loop runs again.
    ASSERT_TRUE (overlay.isVisible());
    const auto centre = ScreenTest::onScreen (overlay);

    // The overlay's dimming shows over the probe.
    ASSERT_TRUE (ScreenTest::click (centre));
    // The keys below go to whatever has the focus, so they are sent only once the overlay itself
    // holds it.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return overlay.hasKeyboardFocus (false); }));

    // Near misses of the unlocking shortcut. Each lacks ctrl, alt or both, and none of them may
    // unlock or reach the probe.
    for (const auto* keys : { "l", "ctrl+l", "alt+l", "shift+l" })
    {
        SCOPED_TRACE (keys);
        ASSERT_TRUE (ScreenTest::pressKeys (keys));
    }

    // Each at its own point: a move to where the pointer already is would wait for a motion
    // that never comes.
    ASSERT_TRUE (ScreenTest::scrollWheel (centre + juce::Point<int> (10, 0), false, 3));
    ASSERT_TRUE (ScreenTest::scrollWheel (centre + juce::Point<int> (20, 0), true, 3));

    // Handled in order: once this unlocks, every earlier input has been handled too.
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+alt+l"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! ControlLock::get().locked; }));

    EXPECT_FALSE (overlay.isVisible());
    // One for the lock and one for the unlock. The first setLocked came before the counter was
    // registered, and a near miss that toggled the lock would push the count higher.
    EXPECT_EQ (lockChanges, 2);
    EXPECT_EQ (probe.keys, 0);
    EXPECT_EQ (probe.wheels, 0);
    EXPECT_EQ (probe.presses, 0);

    // Unlocked, input reaches the controls again.
    ASSERT_TRUE (ScreenTest::click (centre + juce::Point<int> (30, 0)));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return probe.presses == 1; }));
}
