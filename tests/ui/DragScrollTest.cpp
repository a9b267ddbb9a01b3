#include "tests/ui/MainComponentRig.h"

using namespace MainComponentRig;

namespace
{
    /** A control inside a strip that takes every drag for itself, as a trim caption does. */
    struct GestureTaker : juce::Component
    {
        void mouseDrag (const juce::MouseEvent&) override
        {
            DragScrollViewport::controlHasGesture = true;
            ++drags;
        }

        int drags = 0;
    };

    /** The last drag event the strips saw, on the screen. */
    struct DragSpy : juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override { ++downs; }
        void mouseDrag (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
        void mouseUp (const juce::MouseEvent&) override { ++ups; }

        std::optional<juce::Point<int>> last;
        int downs = 0, ups = 0;
    };

    juce::String at (juce::Point<int> p)
    {
        return juce::String (p.x) + " " + juce::String (p.y);
    }

    /** The main window with 24 strips a page, so that the strips reach far below the view. */
    struct Strips
    {
        Strips()
        {
            rig.main().setChannelsPerPage (24);
            rig.main().stripsHolder.addMouseListener (&spy, true);
        }

        ~Strips()
        {
            rig.main().stripsHolder.removeMouseListener (&spy);
        }

        /** Shown where JUCE believes. The drags run without a window manager, which would
            take Alt drags for itself. */
        ::testing::AssertionResult shown() { return ScreenTest::waitUntilShown (*rig.window); }

        /** Waits until the strips saw a drag event at that screen point. */
        ::testing::AssertionResult draggedTo (juce::Point<int> p)
        {
            if (dispatchUntil ([&]
                               { return spy.last == p; }))
                return ::testing::AssertionSuccess();

            return ::testing::AssertionFailure() << "no drag seen at " << p.toString();
        }

        MainComponent& main() { return rig.main(); }
        DragScrollViewport& viewport() { return rig.main().viewport; }
        int position() { return viewport().getViewPositionY(); }

        /** A point over the strips, in the viewport's middle column. */
        juce::Point<int> over (int y)
        {
            return ScreenTest::onScreen (viewport(), juce::Point<int> (viewport().getWidth() / 2, y));
        }

        /** Waits until the view is at y, or fails saying where it is. */
        ::testing::AssertionResult viewAt (int y)
        {
            if (dispatchUntil ([&]
                               { return position() == y; }))
                return ::testing::AssertionSuccess();

            return ::testing::AssertionFailure() << "the view is at " << position() << ", not " << y;
        }

        Window rig;
        DragSpy spy;
    };
} // namespace

TEST (UiDragScroll, StartsAfterEightMostlyVerticalPixelsThenTheContentFollowsThePointer)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    Strips s;
    ASSERT_TRUE (s.shown());
    const auto start = s.over (200);

    struct Move
    {
        int dx, dy;
        bool scrolls; // the move has started scrolling (by its end)
    };

    struct Case
    {
        const char* what;
        std::vector<Move> moves;
    };

    const Case cases[] = {
        { "seven pixels never scroll", { { 0, 7, false }, { 0, -7, false }, { 0, 7, false } } },
        { "eight straight down jump the whole eight", { { 0, 7, false }, { 0, 8, true }, { 0, 30, true }, { 0, -20, true } } },
        { "ten down and six aside do not start", { { 6, 10, false }, { -6, -10, false } } },
        { "ten down and four aside start", { { 4, 10, true }, { 4, 40, true } } },
        { "upwards alike", { { 0, -8, true }, { 0, -60, true } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        s.viewport().setViewPosition (0, 300);
        ASSERT_EQ (s.position(), 300);

        const auto downs = s.spy.downs;
        ASSERT_TRUE (ScreenTest::xdotool (juce::StringArray::fromTokens ("mousemove --sync " + at (start) + " mousedown 1", false)));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return s.spy.downs > downs; }));
        EXPECT_TRUE (s.viewport().dragger.armed);

        for (const auto& m : c.moves)
        {
            ASSERT_TRUE (ScreenTest::moveMouse (start + juce::Point<int> (m.dx, m.dy)));

            if (m.scrolls)
            {
                // The content follows the pointer pixel for pixel.
                EXPECT_TRUE (s.viewAt (300 - m.dy));
                EXPECT_TRUE (DragScrollViewport::scrolling);
            }
            else
            {
                // The move reached the strips and did not scroll.
                ASSERT_TRUE (s.draggedTo (start + juce::Point<int> (m.dx, m.dy)));
                EXPECT_EQ (s.position(), 300);
                EXPECT_FALSE (DragScrollViewport::scrolling);
            }
        }

        const auto ups = s.spy.ups;
        ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return s.spy.ups > ups; }));
        EXPECT_FALSE (DragScrollViewport::scrolling);
        // A release may throw the view on; the next case starts from a view at rest.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ! s.viewport().dragger.isTimerRunning(); }));
    }
}

TEST (UiDragScroll, NoScrollWithTheRightButtonCtrlAltInATextFieldOrWhenAControlTakesTheDrag)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    Strips s;
    auto& strip = *s.main().strips[5]; // in view from 200 on

    juce::TextEditor field;
    strip.addAndMakeVisible (field);
    field.setBounds (10, 5, 120, 30);
    GestureTaker taker;
    strip.addAndMakeVisible (taker);
    taker.setBounds (200, 5, 80, 30);

    ASSERT_TRUE (s.shown());

    // Every case starts from this view, where the strip with the field is in sight.
    s.viewport().setViewPosition (0, 200);
    const auto inField = ScreenTest::onScreen (field);
    const auto onTaker = ScreenTest::onScreen (taker);

    struct Case
    {
        const char* what;
        juce::Point<int> from;
        const char* press;   // xdotool words that press
        const char* release; // and release
    };

    const Case cases[] = {
        { "right button", s.over (200), "mousedown 3", "mouseup 3" },
        { "Ctrl held", s.over (200), "keydown ctrl mousedown 1", "mouseup 1 keyup ctrl" },
        { "Alt held", s.over (200), "keydown alt mousedown 1", "mouseup 1 keyup alt" },
        { "in a text field", inField, "mousedown 1", "mouseup 1" },
        { "a control that takes the drag", onTaker, "mousedown 1", "mouseup 1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        s.viewport().setViewPosition (0, 200);
        ASSERT_EQ (s.position(), 200);

        juce::String command = "mousemove --sync " + at (c.from) + " " + c.press;

        for (int step = 1; step <= 6; ++step)
            command << " mousemove --sync " << at (c.from + juce::Point<int> (0, step * 20));

        ASSERT_TRUE (ScreenTest::xdotool (juce::StringArray::fromTokens (command, false)));
        ASSERT_TRUE (s.draggedTo (c.from + juce::Point<int> (0, 120)));
        EXPECT_EQ (s.position(), 200);
        EXPECT_FALSE (DragScrollViewport::scrolling);
        const auto ups = s.spy.ups;
        ASSERT_TRUE (ScreenTest::xdotool (juce::StringArray::fromTokens (c.release, false)));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return s.spy.ups > ups; }));
        EXPECT_EQ (s.position(), 200);
        EXPECT_FALSE (s.viewport().dragger.isTimerRunning());
    }

    EXPECT_GT (taker.drags, 0);

    // A control that takes a drag already scrolling stops it where it is.
    s.viewport().setViewPosition (0, 200);
    const auto from = s.over (150);
    ASSERT_TRUE (ScreenTest::xdotool (juce::StringArray::fromTokens ("mousemove --sync " + at (from) + " mousedown 1 mousemove --sync " + at (from + juce::Point<int> (0, 30)), false)));
    ASSERT_TRUE (s.viewAt (170));
    DragScrollViewport::controlHasGesture = true;
    ASSERT_TRUE (ScreenTest::xdotool (juce::StringArray::fromTokens ("mousemove --sync " + at (from + juce::Point<int> (0, 90)) + " mouseup 1", false)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));
    EXPECT_EQ (s.position(), 170);
    EXPECT_FALSE (DragScrollViewport::scrolling);
    EXPECT_FALSE (s.viewport().dragger.isTimerRunning());

    strip.removeChildComponent (&field);
    strip.removeChildComponent (&taker);
}

namespace
{
    /** Where the view was when the strips saw the release (after the dragger, before any coast). */
    struct ReleaseSpy : juce::MouseListener
    {
        explicit ReleaseSpy (juce::Viewport& v)
            : viewport (v)
        {
        }
        void mouseUp (const juce::MouseEvent&) override { at = viewport.getViewPositionY(); }

        juce::Viewport& viewport;
        std::optional<int> at;
    };

    juce::String upwardFlick (juce::Point<int> from, bool thenPress)
    {
        juce::String command = "mousemove --sync " + at (from) + " mousedown 1";

        for (int step = 1; step <= 6; ++step)
            command << " mousemove --sync " << at (from - juce::Point<int> (0, step * 20));

        command << " mouseup 1";

        if (thenPress)
            command << " mousedown 1";

        return command;
    }
} // namespace

TEST (UiDragScroll, AFlickCoastsToTheEndAndAReleaseAfterHoldingStillStopsDead)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    Strips s;
    ASSERT_TRUE (s.shown());
    auto& viewport = s.viewport();
    ReleaseSpy release (viewport);
    s.main().stripsHolder.addMouseListener (&release, true);
    const auto end = s.main().stripsHolder.getHeight() - viewport.getViewHeight();
    ASSERT_GT (end, 600);

    // A quick upward flick of 120 px: the view goes on by itself to the content's end.
    viewport.setViewPosition (0, end - 180);
    ASSERT_TRUE (ScreenTest::xdotool (juce::StringArray::fromTokens (upwardFlick (s.over (300), false), false)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return release.at.has_value(); }));
    EXPECT_EQ (*release.at, end - 60);
    EXPECT_TRUE (s.viewAt (end));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! viewport.dragger.isTimerRunning(); }));
    EXPECT_EQ (s.position(), end);

    // The same drag downwards with the pointer held still before the release stops where it
    // is. The pause is far above the 80 ms that count as still, for a loaded machine.
    viewport.setViewPosition (0, 300);
    const auto down = s.over (100);
    juce::String held = "mousemove --sync " + at (down) + " mousedown 1";

    for (int step = 1; step <= 6; ++step)
        held << " mousemove --sync " << at (down + juce::Point<int> (0, step * 20));

    ASSERT_TRUE (ScreenTest::xdotool (juce::StringArray::fromTokens (held, false)));
    ASSERT_TRUE (s.viewAt (180));
    const auto lastMove = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return juce::Time::getMillisecondCounterHiRes() - lastMove > 300.0; }));
    release.at.reset();
    ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return release.at.has_value(); }));
    EXPECT_FALSE (viewport.dragger.isTimerRunning());
    EXPECT_EQ (viewport.dragger.velocity, 0.0f);
    EXPECT_EQ (s.position(), 180);

    // A new press right after a flick stops the coast at once.
    viewport.setViewPosition (0, 100);
    const auto ups = s.spy.ups;
    ASSERT_TRUE (ScreenTest::xdotool (juce::StringArray::fromTokens (upwardFlick (s.over (300), true), false)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return s.spy.ups > ups && juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));
    EXPECT_FALSE (viewport.dragger.isTimerRunning());
    const auto stopped = s.position();
    EXPECT_LT (stopped, end);
    ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return s.spy.ups > ups + 1; }));
    EXPECT_EQ (s.position(), stopped);
    EXPECT_FALSE (viewport.dragger.isTimerRunning());

    s.main().stripsHolder.removeMouseListener (&release);
}
