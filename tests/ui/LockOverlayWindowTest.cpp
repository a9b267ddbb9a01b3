/*
 * These tests cover the overlay that lies on the main window while the control lock is on, once
 * with real input on the test display and once by drawing it into an image. The first sends
 * clicks, wheel steps and keys through the screen and uses spies to learn that an event has
 * arrived, so that "nothing happened" is judged after delivery and not before it. Both change the
 * one ControlLock that the process shares, and leave it unlocked at their end.
 */
#include "tests/ui/MainComponentRig.h"

using namespace MainComponentRig;

namespace
{
    /** Counts what reaches the content and everything in it. */
    struct MouseSpy : juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override { ++downs; }
        void mouseUp (const juce::MouseEvent&) override { ++ups; }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }

        int downs = 0, ups = 0, wheels = 0;
    };

    /** Sees every key press the overlay gets, before the overlay itself. */
    struct KeySpy : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress&, juce::Component*) override
        {
            ++presses;
            // False leaves the press unused, so JUCE passes it on to the overlay's own handling.
            // True would end it here, and no combination could unlock.
            return false;
        }

        int presses = 0;
    };
} // namespace

TEST (UiLockOverlay, CoversAndDarkensTheWindowSwallowsTheMouseWheelAndKeysAndUnlocksOnCtrlShiftLOrCtrlAltL)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Window rig;
    auto& main = rig.main();
    ASSERT_TRUE (rig.settleAndFocus());

    int appearanceClicks = 0;
    main.onToggleAppearance = [&]
    { ++appearanceClicks; };

    MouseSpy mouse;
    // With true the spy also hears the events of nested children. It therefore counts a click
    // whichever component takes it, and the wait below ends even if the button got it.
    main.addMouseListener (&mouse, true);
    KeySpy keys;
    auto& overlay = *main.lockOverlay;
    overlay.addKeyListener (&keys);

    // Found on every screenshot afresh: the window manager may still move the window.
    const auto shows = [&] (juce::Colour colour)
    {
        return ScreenTest::waitUntil ("the header's background in " + colour.toDisplayString (false), [&] (const ScreenTest::Screenshot& shot)
                                      { return shot.hasColourAt (ScreenTest::onScreen (main, juce::Point<int> (500, 30)), colour); });
    };
    ASSERT_TRUE (shows (Theme::background));

    ControlLock::get().setLocked (true);
    ASSERT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.getBounds(), main.getLocalBounds());
    // JUCE draws and hit-tests the child with the highest index as the front one, so the last
    // index means that the overlay covers its siblings.
    EXPECT_EQ (main.getIndexOfChildComponent (&overlay), main.getNumChildComponents() - 1);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return overlay.hasKeyboardFocus (false); }));
    // 0x73 is 115 of 255, so the cover is about 45 % black: a component of 200 goes down to about
    // 110.
    EXPECT_TRUE (shows (Theme::background.overlaidWith (juce::Colour (0x73000000))));

    // A click on a header button reaches the overlay, not the button.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.appearanceButton)));
    // A button acts on the mouse release before listeners hear of it, so once the spy has counted
    // the release, a click that reached the button would already be in appearanceClicks.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return mouse.ups == 1; }));
    EXPECT_EQ (appearanceClicks, 0);

    // The wheel over the strips moves nothing.
    ASSERT_TRUE (ScreenTest::scrollWheel (ScreenTest::onScreen (main.viewport), false, 3));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return mouse.wheels >= 1; }));
    EXPECT_EQ (main.viewport.getViewPositionY(), 0);

    struct Case
    {
        const char* keys;
        bool unlocks;
    };

    // L unlocks with Ctrl and at least one of Shift and Alt. The other rows each miss one part of
    // that: the Ctrl, the second modifier or the letter.
    const Case cases[] = {
        { "l", false },
        { "ctrl+l", false },
        { "alt+l", false },
        { "ctrl+alt+k", false },
        { "ctrl+alt+l", true },
        { "ctrl+alt+shift+l", true },
        { "shift+l", false },
        { "ctrl+shift+k", false },
        { "ctrl+shift+l", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.keys);
        // Locked anew in each pass, because an unlocking case hides the overlay and with it the
        // keyboard focus goes. The keys are sent only once the focus is back, or they would reach
        // another component.
        ControlLock::get().setLocked (true);
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return overlay.hasKeyboardFocus (false); }));
        // The spy counts a press before the overlay handles it, but within the same key event, so
        // the lock's state can be read as soon as the count has risen.
        const auto before = keys.presses;
        ASSERT_TRUE (ScreenTest::pressKeys (c.keys));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return keys.presses > before; }));
        EXPECT_EQ (ControlLock::get().locked, ! c.unlocks);
        EXPECT_EQ (overlay.isVisible(), ! c.unlocks);
    }

    // Unlocked, the same click acts again and the colours come back.
    EXPECT_TRUE (shows (Theme::background));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.appearanceButton)));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return appearanceClicks == 1; }));

    // The spies are declared after the rig and so are destroyed before its window. They are taken
    // off first, or the components would hold pointers to dead listeners.
    overlay.removeKeyListener (&keys);
    main.removeMouseListener (&mouse);
}

TEST (UiLockOverlay, TextAndTheUnlockKeyGrowWithTheWindowFrom13To26)
{
    struct Case
    {
        int height;
        float textHeight;
    };

    // The sizes fit a fourteenth of the height in whole pixels, held between 13 and 26: 196 / 14
    // is 14, 300 / 14 is 21.4 and gives 21, 900 stays at 26 and 40 at 13.
    const Case cases[] = { { 40, 13 }, { 181, 13 }, { 182, 13 }, { 196, 14 }, { 300, 21 }, { 364, 26 }, { 900, 26 } };

    ControlLock::get().setLocked (true);
    LockOverlay overlay ("Locked");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        EXPECT_EQ (LockOverlay::textHeightFor (c.height), c.textHeight);

        // What the overlay draws equals the cover with the text in that size.
        overlay.setSize (500, c.height);
        // True clears the image to transparent; the comparison below would otherwise start from
        // undefined pixels.
        juce::Image drawn (juce::Image::ARGB, 500, c.height, true);
        juce::Image expected (juce::Image::ARGB, 500, c.height, true);
        {
            // The inner scope ends the Graphics, and with it the drawing, before the pixels are
            // read.
            juce::Graphics g (drawn);
            overlay.paintEntireComponent (g, false);
        }
        {
            juce::Graphics g (expected);
            g.fillAll (juce::Colour (0x73000000));
            g.setColour (juce::Colour (0xe6ffffff));
            g.setFont (Theme::font (c.textHeight, true));
            // At a height of 40 the margins leave 468 by 8 px for two lines of 13 px, so the first
            // case also covers text without enough room.
            g.drawFittedText (juce::String ("Locked\nPress Ctrl+Shift+L to unlock"), juce::Rectangle<int> (500, c.height).reduced (16), juce::Justification::centred, 2);
        }

        // Counts the differing pixels instead of checking each one, so a wrong size gives one
        // failure with its extent and not thousands.
        auto differing = 0;

        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < 500; ++x)
                differing += drawn.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0);
    }

    // There is no Window here whose destructor would unlock, and the lock is shared with the tests
    // that follow.
    ControlLock::get().setLocked (false);
}
