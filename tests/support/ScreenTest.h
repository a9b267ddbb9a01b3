#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** Checking real windows on the test display: real X input, window-manager state and pixels.

    Usage, in a test that shows JUCE windows:

        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        MyWindow window;                               // shown on VirtualDisplay::forWindows()
        ASSERT_TRUE (ScreenTest::waitUntilShown (window));
        ASSERT_TRUE (ScreenTest::waitForWindow ("My window", [] (auto& w) { return w.frameTop() > 0; }));
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (window.okButton)));
        EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (panel, { 10, 10 }), juce::Colours::red));
        auto shot = ScreenTest::Screenshot::take();    // or look at the pixels yourself
        EXPECT_EQ (shot.boundsOf (juce::Colours::red), juce::Rectangle<int> (100, 80, 50, 20));

    - Input is xdotool, run as a child process while this thread pumps the message loop, so the
      program sees it as it would a user's. Points are physical screen pixels (onScreen converts).
    - Window state comes from xwininfo and xprop, by title or by X window id.
    - Every wait has a deadline and looks again until its condition holds; there is no fixed
      pause anywhere. A pixel check that fails keeps its screenshot as a PNG beside the test log
      (build/.../tests/screenshots/<suite>.<test>-<n>.png) and names it in the failure.
    - Painting that needs no window is better checked offscreen, on a juce::Image.
*/
namespace ScreenTest
{
    /** How far a pixel is from a colour: the sum of the three channel differences. */
    /** Each of red, green and blue within tolerance of the other colour's (alpha is ignored). */
    inline bool coloursNear (juce::Colour a, juce::Colour b, int tolerance = 3)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    inline int colourDistance (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    }

    enum class WindowManager
    {
        no,
        yes
    };

    /** The test process's display (VirtualDisplay::forWindows), with openbox on it when asked.
        Fails (with the reason) when either does not run. */
    ::testing::AssertionResult prepare (WindowManager windowManager);

    /** Stops (or starts again) what prepare starts for X input to be handled at once: an event
        sent to the process's own windows every 10 ms. A benchmark that measures what the
        program costs at rest pauses it, since the program has no such thing. */
    void pauseEventWaker (bool paused);

    /** Pumps the message loop until this process has handled every X event that the server
        had sent it when this was called (focus changes that the window manager made, moves,
        exposures). JUCE acts on such an event when it handles it, not when it happened: a
        window's focus-in handled late takes the keyboard focus back from whatever component
        of the window had it meanwhile. */
    ::testing::AssertionResult handleEventsSentSoFar (int deadlineMs = 20000);

    /** A deadline for waits: generous, since it only bounds a test that is failing anyway. */
    constexpr int defaultDeadlineMilliseconds = 20000;

    //==============================================================================
    /** The physical screen pixel of a point of the component (its centre by default). */
    juce::Point<int> onScreen (const juce::Component& component, std::optional<juce::Point<int>> local = {});

    /** Runs xdotool with the arguments, pumping the message loop until it ends; true when it
        succeeded. The functions below are made of it. */
    ::testing::AssertionResult xdotool (const juce::StringArray& arguments);

    ::testing::AssertionResult moveMouse (juce::Point<int> to);
    ::testing::AssertionResult click (juce::Point<int> at, int button = 1);
    /** Presses at from, moves to to in steps, releases there. */
    ::testing::AssertionResult drag (juce::Point<int> from, juce::Point<int> to, int button = 1);
    /** Keys in xdotool's form, with modifiers: "Escape", "ctrl+Escape", "ctrl+alt+l". They go
        to the window that has the keyboard focus. */
    ::testing::AssertionResult pressKeys (const juce::String& keys);
    /** Scrolls the wheel at a point: up (button 4) or down (5), count notches. */
    ::testing::AssertionResult scrollWheel (juce::Point<int> at, bool up, int count = 1);

    //==============================================================================
    /** What the X server and the window manager say of a top-level window. */
    struct WindowInfo
    {
        unsigned long id = 0;
        /** The client area on the screen (without the frame), from xwininfo. */
        juce::Rectangle<int> bounds;
        /** Mapped and every ancestor mapped. */
        bool viewable = false;
        /** WM_STATE: "Normal", "Iconic", "Withdrawn" or empty without a window manager. */
        juce::String wmState;
        /** _NET_WM_STATE atoms, such as "_NET_WM_STATE_FULLSCREEN". */
        juce::StringArray netStates;
        /** _NET_FRAME_EXTENTS: left, right, top, bottom; empty when the window manager set none. */
        juce::Array<int> frameExtents;
        /** WM_TRANSIENT_FOR, or 0. */
        unsigned long transientFor = 0;

        bool hasState (const juce::String& atom) const { return netStates.contains (atom); }
        int frameTop() const { return frameExtents.size() == 4 ? frameExtents[2] : -1; }
    };

    /** The X window of a component's peer, or 0. */
    unsigned long windowIdOf (const juce::Component& component);

    std::optional<WindowInfo> describeWindow (unsigned long id);
    /** The window the window manager says has the focus (_NET_ACTIVE_WINDOW), or 0. */
    unsigned long activeWindow();

    /** The top-level window whose title is exactly this (the first one when there are several). */
    std::optional<WindowInfo> findWindow (const juce::String& title);

    /** Pumps the message loop until the window exists and the condition holds, or the deadline;
        the failure tells the window's last state. */
    ::testing::AssertionResult waitForWindow (const juce::String& title, const std::function<bool (const WindowInfo&)>& condition, int deadlineMs = defaultDeadlineMilliseconds);
    ::testing::AssertionResult waitForWindow (const juce::Component& window, const std::function<bool (const WindowInfo&)>& condition, int deadlineMs = defaultDeadlineMilliseconds);

    /** Pumps the message loop until the window is viewable and JUCE knows where it is: the
        window manager moves a new window (to make room for its frame, or to place it), and
        onScreen is right only once JUCE has heard of the move. */
    ::testing::AssertionResult waitUntilShown (const juce::Component& window, int deadlineMs = defaultDeadlineMilliseconds);

    //==============================================================================
    /** What the whole screen shows, read with xwd. */
    class Screenshot
    {
    public:
        /** A null image when it could not be taken. */
        static Screenshot take();

        const juce::Image& getImage() const noexcept { return image; }
        bool isValid() const { return image.isValid(); }

        juce::Colour colourAt (juce::Point<int> at) const;
        /** Each of red, green and blue within tolerance of the colour's (alpha is ignored). */
        bool hasColourAt (juce::Point<int> at, juce::Colour colour, int tolerance = 2) const;
        /** The smallest rectangle holding every pixel of the colour within the area (the whole
            screen by default); empty when there is none. */
        juce::Rectangle<int> boundsOf (juce::Colour colour, int tolerance = 2, std::optional<juce::Rectangle<int>> within = {}) const;
        /** How many pixels of the area have the colour. */
        int count (juce::Colour colour, int tolerance = 2, std::optional<juce::Rectangle<int>> within = {}) const;

        /** Writes the screenshot as a PNG beside the test log; returns the file. */
        juce::File keep() const;

    private:
        juce::Image image;
    };

    /** Takes screenshots, pumping the message loop between them, until the condition holds;
        on failure keeps the last screenshot and says what was waited for. */
    ::testing::AssertionResult waitUntil (const juce::String& description, const std::function<bool (const Screenshot&)>& condition, int deadlineMs = defaultDeadlineMilliseconds);

    ::testing::AssertionResult waitForColourAt (juce::Point<int> at, juce::Colour colour, int tolerance = 2, int deadlineMs = defaultDeadlineMilliseconds);
    ::testing::AssertionResult waitForColourGone (juce::Point<int> at, juce::Colour colour, int tolerance = 2, int deadlineMs = defaultDeadlineMilliseconds);

    /** One check on a fresh screenshot; on failure the screenshot is kept. */
    ::testing::AssertionResult colourAt (juce::Point<int> at, juce::Colour colour, int tolerance = 2);
} // namespace ScreenTest
