#include "ui/MainWindow.h"
#include "app/Settings.h"
#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/MainComponent.h"
#include "ui/SnapshotsWindow.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
    /** The program's main window on the test display, over settings of its own. */
    struct Frame
    {
        explicit Frame (const juce::StringPairArray& stored = {})
        {
            for (const auto& key : stored.getAllKeys())
                settings.setValue (key, stored[key]);
        }

        ~Frame()
        {
            window.reset();
            Theme::stripStep = 1;
        }

        MainWindow& build()
        {
            window = std::make_unique<MainWindow> (controller, loadMonitor, settings);
            return *window;
        }

        MainComponent& main() { return window->getMainComponent(); }

        TempHome home;
        juce::ApplicationProperties properties;
        juce::PropertiesFile& settings{ Settings::open (properties) };
        SystemLoadMonitor loadMonitor;
        HostController controller;
        std::unique_ptr<MainWindow> window;
    };

    /** Waits until the X server shows the window at this size and JUCE knows it. */
    ::testing::AssertionResult showsSize (MainWindow& window, int width, int height)
    {
        const auto result = ScreenTest::waitForWindow (window, [&] (const ScreenTest::WindowInfo& info)
                                                       { return info.viewable && info.bounds.getWidth() == width && info.bounds.getHeight() == height; });

        if (! result)
            return result;

        if (! dispatchUntil ([&]
                             { return window.getWidth() == width && window.getHeight() == height; }))
            return ::testing::AssertionFailure() << "JUCE has the window at " << window.getBounds().toString();

        return ::testing::AssertionSuccess();
    }

    /** Clicks the window's background and waits until it has the focus: openbox may keep a
        first click on a window without the focus for itself. The point is off the screen's
        centre, where the pointer starts, since a move to where it already is is never seen. */
    ::testing::AssertionResult focus (MainWindow& window)
    {
        if (auto clicked = ScreenTest::click (ScreenTest::onScreen (window, juce::Point<int> (6, 300))); ! clicked)
            return clicked;

        return ScreenTest::waitForWindow (window, [] (const ScreenTest::WindowInfo& info)
                                          { return ScreenTest::activeWindow() == info.id; });
    }

    juce::String sizeOf (const MainWindow& window)
    {
        return juce::String (window.getWidth()) + " x " + juce::String (window.getHeight());
    }

    /** setZoom (2.0) on the test's display; the window grows to the zoom's minimum width, or
        keeps a larger one. */
    void zoomIsHeldToTheScreen (float expectedZoom, int expectedWidth)
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        Frame frame;
        auto& window = frame.build();
        ASSERT_TRUE (waitUntilSettled (window));

        // A screen narrower than the window's minimum leaves the width to the window manager,
        // which enforces the minimum in its own time: the zoom then only must not shrink it.
        const auto widthBefore = window.getWidth();
        window.setZoom (2.0f);
        EXPECT_NEAR (window.getZoom(), expectedZoom, 1.0e-4f);
        EXPECT_NEAR (Settings::read (frame.settings, Settings::interfaceScale), expectedZoom, 1.0e-4);
        EXPECT_TRUE (showsSize (window, std::max (expectedWidth, widthBefore), window.getHeight()));

        // The largest step is not passed however wide the screen.
        window.zoomBy (true);
        EXPECT_NEAR (window.getZoom(), expectedZoom, 1.0e-4f);
    }
} // namespace

TEST (MainWindow, ZoomStepsRunFromThreeQuartersToDoubleInEightRisingSteps)
{
    const auto& steps = MainWindow::zoomSteps();
    const std::vector<float> expected{ 0.75f, 0.9f, 1.0f, 1.1f, 1.25f, 1.5f, 1.75f, 2.0f };
    EXPECT_EQ (steps, expected);
}

TEST (MainWindow, StartsFromTheStoredSizeAndZoomHeldToSaneValues)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));

    struct Case
    {
        const char* what;
        juce::StringPairArray stored;
        float zoom;
        int width, height;
    };

    const auto stored = [] (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        juce::StringPairArray result;
        for (const auto& [key, value] : values)
            result.set (key, value);
        return result;
    };

    const Case cases[] = {
        // Twelve strips per page need 875 px at zoom 1: the default height leaves the width.
        { "first start", {}, 1.0f, 1088, 657 },
        // A stored height above the page's widens the window; the screen then cuts the height.
        { "tall stored size", stored ({ { "WindowWidth", "1088" }, { "WindowHeight", "1000" } }), 1.0f, 1243, 768 },
        { "zoom below the steps", stored ({ { "InterfaceScale", "-1" } }), 0.75f, 816, 493 },
        { "infinite zoom", stored ({ { "InterfaceScale", "inf" } }), 1.0f, 1088, 657 },
        { "zoom not a number", stored ({ { "InterfaceScale", "nan" } }), 1.0f, 1088, 657 },
        { "sizes that are no sizes", stored ({ { "WindowWidth", "-5" }, { "WindowHeight", "abc" } }), 1.0f, 1088, 657 },
        { "huge sizes", stored ({ { "WindowWidth", "99999999999" }, { "WindowHeight", "4000000" } }), 1.0f, 1280, 768 },
        // Held to the steps, then to what this screen is wide enough for: only the zoom is
        // checked (size 0), and last.
        { "zoom far above the steps", stored ({ { "InterfaceScale", "1e9" } }), 1280.0f / 1088.0f, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Frame frame (c.stored);
        auto& window = frame.build();

        EXPECT_NEAR (window.getZoom(), c.zoom, 1.0e-6f);

        if (c.width == 0)
            continue;

        EXPECT_TRUE (waitUntilSettled (window));

        EXPECT_TRUE (showsSize (window, c.width, c.height)) << sizeOf (window);
        // Centred across the screen (the window manager keeps the top of the frame it first
        // drew, so the height may show less centred once the decorations go).
        EXPECT_NEAR (window.getScreenBounds().getCentreX(), 640, 1);
    }
}

TEST (MainWindow, ZoomStepsGrowTheWindowAndZoomingBackGivesTheSizeBack)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Frame frame;
    auto& window = frame.build();
    ASSERT_TRUE (showsSize (window, 1088, 657));
    ASSERT_TRUE (waitUntilSettled (window));

    struct Step
    {
        const char* what;
        std::function<void()> action;
        float zoom, contentScale;
        int width, height;
    };

    const Step steps[] = {
        // Eight strips per page need 639 px: the window widens to keep the page's proportions.
        { "eight per page, actual size", [&]
          {
              frame.main().setChannelsPerPage (8);
              window.setZoom (1.0f);
          },
          1.0f,
          657.0f / 639.0f,
          1119,
          657 },
        // The window is larger than 0.9 needs both ways: the content keeps its scale.
        { "zoom out", [&]
          { window.zoomBy (false); },
          0.9f,
          657.0f / 639.0f,
          1119,
          657 },
        { "zoom out to the smallest", [&]
          { window.zoomBy (false); },
          0.75f,
          657.0f / 639.0f,
          1119,
          657 },
        { "zoom out at the smallest", [&]
          { window.zoomBy (false); },
          0.75f,
          657.0f / 639.0f,
          1119,
          657 },
        { "zoom in", [&]
          { window.zoomBy (true); },
          0.9f,
          657.0f / 639.0f,
          1119,
          657 },
        // 2.0 does not fit a 1280 px screen: the zoom stops at its width.
        { "double", [&]
          { window.setZoom (2.0f); },
          1280.0f / 1088.0f,
          1280.0f / 1088.0f,
          1280,
          657 },
        { "zoom in at the screen's width", [&]
          { window.zoomBy (true); },
          1280.0f / 1088.0f,
          1280.0f / 1088.0f,
          1280,
          657 },
        // The window was only as wide as the zoom needed: zooming back gives the width back.
        { "not a number", [&]
          { window.setZoom (std::nanf ("")); },
          1.0f,
          657.0f / 639.0f,
          1119,
          657 },
        { "zoom in from actual size", [&]
          { window.zoomBy (true); },
          1.1f,
          1.1f,
          1197,
          657 },
        // 1.25 does not fit either: it stops at the screen's width again.
        { "zoom in again", [&]
          { window.zoomBy (true); },
          1280.0f / 1088.0f,
          1280.0f / 1088.0f,
          1280,
          657 },
        { "zoom out one step", [&]
          { window.zoomBy (false); },
          1.1f,
          1.1f,
          1197,
          657 },
        { "actual size", [&]
          { window.setZoom (1.0f); },
          1.0f,
          657.0f / 639.0f,
          1119,
          657 },
        // Made wider than its zoom needs, the window keeps its width until a zoom needs more,
        // and then follows that zoom back.
        { "widened by hand", [&]
          { window.setSize (1250, 657); },
          1.0f,
          657.0f / 639.0f,
          1250,
          657 },
        { "zoom in within the wider window", [&]
          { window.zoomBy (true); },
          1.1f,
          1.1f,
          1250,
          657 },
        { "zoom out in the wider window", [&]
          { window.zoomBy (false); },
          1.0f,
          657.0f / 639.0f,
          1250,
          657 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.action();
        EXPECT_NEAR (window.getZoom(), step.zoom, 1.0e-4f);
        EXPECT_NEAR (window.getContentScale(), step.contentScale, 1.0e-4f);
        EXPECT_NEAR (Settings::read (frame.settings, Settings::interfaceScale), step.zoom, 1.0e-4);
        // The smallest size follows the zoom, also where the content's scale stays: a window
        // zoomed out can be made as small as the new zoom allows.
        EXPECT_EQ (window.getSizeConstrainer().getMinimumWidth(), juce::roundToInt (1088.0f * step.zoom));
        EXPECT_TRUE (showsSize (window, step.width, step.height)) << sizeOf (window);
        EXPECT_EQ (Settings::read (frame.settings, Settings::windowWidth), step.width);
        EXPECT_EQ (Settings::read (frame.settings, Settings::windowHeight), step.height);
    }
}

TEST (MainWindow, AStoredOrAskedForZoomKeepsTheWindowOnItsScreen)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto onScreen = [screen] (const ScreenTest::WindowInfo& info)
    { return info.viewable && screen.contains (info.bounds); };

    // Double, stored on a wider screen: on this one the window is no wider than the screen.
    {
        juce::StringPairArray stored;
        stored.set ("InterfaceScale", "2");
        Frame frame (stored);
        auto& window = frame.build();
        EXPECT_NEAR (window.getZoom(), (float) screen.getWidth() / 1088.0f, 1.0e-4f);
        ASSERT_TRUE (waitUntilSettled (window));
        EXPECT_TRUE (ScreenTest::waitForWindow (window, onScreen)) << window.getScreenBounds().toString();
    }

    // Near the right edge, a larger zoom grows the window from its top-left corner: it moves back
    // left, no further than needed (the window manager may shift it by a pixel of its own).
    Frame frame;
    auto& window = frame.build();
    ASSERT_TRUE (showsSize (window, 1088, 657));
    ASSERT_TRUE (waitUntilSettled (window));
    window.setTopLeftPosition (150, 100);
    juce::Rectangle<int> placed;
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [&placed] (const ScreenTest::WindowInfo& info)
                                            {
        placed = info.bounds;
        return std::abs (info.bounds.getX() - 150) <= 20; }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return window.getScreenBounds() == placed; }));
    window.setZoom (1.1f);
    ASSERT_EQ (window.getWidth(), 1197);
    EXPECT_TRUE (ScreenTest::waitForWindow (window, [screen] (const ScreenTest::WindowInfo& info)
                                            { return info.bounds.getWidth() == 1197 && screen.contains (info.bounds) && info.bounds.getRight() >= screen.getRight() - 2; }))
        << window.getScreenBounds().toString();
}

TEST (MainWindow, ZoomIsHeldToA1440WideScreen)
{
    if (inOwnProcess ("1440x900"))
        zoomIsHeldToTheScreen (1440.0f / 1088.0f, 1440);
}

TEST (MainWindow, ZoomIsThreeQuartersOnAn800WideScreen)
{
    // 0.75 wins over a screen too narrow for it.
    if (inOwnProcess ("800x600"))
        zoomIsHeldToTheScreen (0.75f, 816);
}

TEST (MainWindow, ZoomReachesDoubleOnAWideScreen)
{
    if (inOwnProcess ("2400x1500"))
        zoomIsHeldToTheScreen (2.0f, 2176);
}

TEST (MainWindow, PageHeightFitsAndStripHeightResizes)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Frame frame;
    auto& window = frame.build();
    ASSERT_TRUE (showsSize (window, 1088, 657));
    ASSERT_TRUE (waitUntilSettled (window));

    struct Step
    {
        const char* what;
        std::function<void()> action;
        int height;
    };

    const Step steps[] = {
        // A page of twelve needs 875 px: fitting never makes the window taller.
        { "fit twelve per page", [&]
          { window.fitHeightToPage(); },
          657 },
        { "fit eight per page", [&]
          {
              frame.main().setChannelsPerPage (8);
              window.fitHeightToPage();
          },
          639 },
        { "tall strips", [&]
          { window.setStripStep (2); },
          167 + 8 * 74 },
        { "compact strips", [&]
          { window.setStripStep (0); },
          167 + 8 * 51 },
        { "compact again", [&]
          {
              window.setSize (window.getWidth(), 700);
              window.setStripStep (0);
          },
          700 },
        // Every strip on one page is taller than the screen: the screen's height less its margin.
        { "all strips at normal height", [&]
          {
              frame.main().setChannelsPerPage (48);
              window.setStripStep (1);
          },
          768 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const auto topBefore = window.getY();
        step.action();
        // Where the window asked to be; where it shows is the window manager's.
        EXPECT_EQ (window.getY(), topBefore) << "the top edge stays";
        EXPECT_TRUE (showsSize (window, window.getWidth(), step.height)) << sizeOf (window);
    }
}

TEST (MainWindow, RowsTheContentAddsWidenTheWindowButAreNotStored)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));

    // The window grows by what the rows add only as far as the screen's bottom edge, and
    // shrinks by no more than it grew. Both cases start near the middle of the screen: 500 px
    // has room for all three rows, 657 px for less than two.
    for (const auto startHeight : { 500, 657 })
    {
        SCOPED_TRACE ("stored height " + juce::String (startHeight));
        Frame frame;
        frame.settings.setValue ("WindowHeight", startHeight);
        auto& window = frame.build();
        ASSERT_TRUE (showsSize (window, 1088, startHeight));
        ASSERT_TRUE (waitUntilSettled (window));
        const auto room = 800 - window.getBounds().getBottom();
        ASSERT_GT (room, 38) << "the window shows too low to test";
        ASSERT_EQ (room >= 3 * 38, startHeight == 500) << "the window shows too high to test";

        int added = 0;

        for (const auto change : { 38, 38, 38, -200 })
        {
            // The room is measured where the window is now: under load the window manager may
            // still move it a little after it looked settled.
            const auto roomNow = 800 - window.getBounds().getBottom();
            frame.main().onWidenWindow (change);
            added = change > 0 ? added + std::min (change, std::max (roomNow, 0)) : std::max (added + change, 0);
            EXPECT_TRUE (showsSize (window, 1088, startHeight + added)) << sizeOf (window);
            EXPECT_EQ (window.getExtraHeight(), added);
            EXPECT_EQ (Settings::read (frame.settings, Settings::windowHeight), startHeight);
        }

        EXPECT_EQ (added, 0);
    }
}

TEST (MainWindow, DefaultSizeInFullScreenLeavesFullScreenFirst)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Frame frame;
    frame.settings.setValue ("InterfaceScale", "1.1");
    frame.settings.setValue ("WindowHeight", "700");
    auto& window = frame.build();
    auto& main = frame.main();
    ASSERT_TRUE (showsSize (window, 1197, 700));
    ASSERT_TRUE (waitUntilSettled (window));

    // The header's own button, clicked as a user would.
    ASSERT_TRUE (focus (window));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.fullScreenButton)));
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const ScreenTest::WindowInfo& info)
                                            { return info.hasState ("_NET_WM_STATE_FULLSCREEN") && info.bounds == juce::Rectangle<int> (0, 0, 1280, 800); }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return main.fullScreen; }));
    EXPECT_FALSE (main.minimiseButton.isVisible());
    EXPECT_FALSE (main.menuButton.isVisible());
    EXPECT_EQ (main.fullScreenButton.symbolName, "arrow.down.right.and.arrow.up.left");
    EXPECT_EQ (main.fullScreenButton.getTooltip(), "Exit Full Screen");

    // Nothing of full screen is stored, and the content asks for no height there.
    ASSERT_TRUE (deliverPosted());
    main.onWidenWindow (38);
    EXPECT_EQ (window.getExtraHeight(), 0);
    EXPECT_FALSE (frame.settings.containsKey ("WindowWidth"));
    EXPECT_EQ (Settings::read (frame.settings, Settings::windowHeight), 700);

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.defaultSizeButton)));
    EXPECT_TRUE (ScreenTest::waitForWindow (window, [] (const ScreenTest::WindowInfo& info)
                                            { return ! info.hasState ("_NET_WM_STATE_FULLSCREEN") && info.bounds.getWidth() == 1088 && info.bounds.getHeight() == 657; }));
    EXPECT_TRUE (showsSize (window, 1088, 657));
    EXPECT_NEAR (window.getZoom(), 1.0f, 1.0e-6f);
    EXPECT_FALSE (main.fullScreen);
    EXPECT_TRUE (main.minimiseButton.isVisible());
    EXPECT_EQ (main.fullScreenButton.symbolName, "arrow.up.left.and.arrow.down.right");
    EXPECT_EQ (main.fullScreenButton.getTooltip(), "Enter Full Screen");
    EXPECT_EQ (Settings::read (frame.settings, Settings::windowWidth), 1088);
    EXPECT_EQ (Settings::read (frame.settings, Settings::windowHeight), 657);
    EXPECT_NEAR (Settings::read (frame.settings, Settings::interfaceScale), 1.0, 1.0e-9);
}

TEST (MainWindow, ClosingAsksTheApplicationToQuit)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Frame frame;
    auto& window = frame.build();
    int quitRequests = 0;
    window.onQuitRequest = [&]
    { ++quitRequests; };
    ASSERT_TRUE (waitUntilSettled (window));

    // The window manager's close (Alt+F4 under openbox) on the focused window.
    ASSERT_TRUE (focus (window));
    ASSERT_TRUE (ScreenTest::pressKeys ("alt+F4"));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return quitRequests == 1; }));
    EXPECT_TRUE (window.isShowing());
}

TEST (MainWindow, DraggingTheLeftEdgeStopsAtThePagesWidth)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Frame frame;
    frame.settings.setValue ("WindowWidth", "1200");
    frame.settings.setValue ("WindowHeight", "760");
    auto& window = frame.build();
    frame.main().setChannelsPerPage (8);
    ASSERT_TRUE (showsSize (window, 1200, 760));
    const auto start = window.getBounds();

    struct Case
    {
        const char* what;
        bool left;
        int newLeft, newWidth;
        int x, width;
    };

    // At 760 px the page of eight needs round (760 / 639 x 1088) = 1294 px: wider than asked.
    const Case cases[] = {
        { "left edge", true, start.getX() + 150, start.getWidth() - 150, start.getRight() - 1294, 1294 },
        { "right edge", false, start.getX(), start.getWidth() - 150, start.getX(), 1294 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each step of a drag, as a resizer of JUCE's own passes it (the window manager resizing
        // an X11 window knows only the minimum and maximum sizes).
        juce::Rectangle<int> bounds{ c.newLeft, start.getY(), c.newWidth, start.getHeight() };
        window.getSizeConstrainer().checkBounds (bounds, start, { 0, 0, 1280, 800 }, false, c.left, false, ! c.left);
        EXPECT_EQ (bounds.getX(), c.x);
        EXPECT_EQ (bounds.getWidth(), c.width);
        EXPECT_EQ (bounds.getHeight(), 760);
        EXPECT_EQ (bounds.getY(), start.getY());
    }
}

TEST (MainWindow, ItsEdgesResizeItWithoutATitleBarWithinItsLimits)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Frame frame;
    frame.settings.setValue ("WindowWidth", "1150");
    frame.settings.setValue ("WindowHeight", "700");
    auto& window = frame.build();
    // A page of twelve needs no more width than the zoom's at these heights.
    frame.main().setChannelsPerPage (12);
    ASSERT_TRUE (showsSize (window, 1150, 700));
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const ScreenTest::WindowInfo& info)
                                            { return info.frameExtents == juce::Array<int> ({ 0, 0, 0, 0 }); }))
        << "no title bar";

    struct Case
    {
        const char* what;
        juce::Point<int> from; // in the window, given from its edges below
        juce::Point<int> by;
        juce::Rectangle<int> expected; // relative to the window's place before the drag
    };

    // The minimum is 1088 x 226 at zoom 1.0; a drag past it stops there, the far edge kept.
    const auto minimumWidth = 1088;

    for (int step = 0; step < 5; ++step)
    {
        const auto before = ScreenTest::describeWindow (ScreenTest::windowIdOf (window));
        ASSERT_TRUE (before.has_value());
        const auto b = before->bounds;
        const auto w = b.getWidth(), h = b.getHeight();

        const Case cases[] = {
            { "right edge in", { w - 2, h / 2 }, { -40, 0 }, { 0, 0, w - 40, h } },
            { "bottom edge up", { w / 2, h - 2 }, { 0, -120 }, { 0, 0, w, h - 120 } },
            { "left edge out", { 1, h / 2 }, { -30, 0 }, { -30, 0, w + 30, h } },
            { "right edge past the minimum", { w - 2, h / 3 }, { -300, 0 }, { 0, 0, minimumWidth, h } },
            { "bottom-right corner out", { w - 2, h - 2 }, { 60, 50 }, { 0, 0, w + 60, h + 50 } },
        };

        const auto& c = cases[step];
        SCOPED_TRACE (c.what);
        const auto from = b.getPosition() + c.from;
        ASSERT_TRUE (ScreenTest::drag (from, from + c.by));
        const auto expected = c.expected + b.getPosition();
        EXPECT_TRUE (ScreenTest::waitForWindow (window, [&] (const ScreenTest::WindowInfo& info)
                                                { return info.bounds == expected; }))
            << "expected " << expected.toString();
        EXPECT_TRUE (dispatchUntil ([&]
                                    { return window.getWidth() == expected.getWidth() && window.getHeight() == expected.getHeight(); }));
    }

    // The size the user left it at is the one kept.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return Settings::read (frame.settings, Settings::windowWidth) == window.getWidth()
                                         && Settings::read (frame.settings, Settings::windowHeight) == window.getHeight(); }));
}

TEST (MainWindow, ItsDisplayHoldsMostOfItAndTheLaterOneOnATie)
{
    // Xvfb puts both screens' origins at 0,0: a window inside both overlaps them equally.
    if (! inOwnProcess ("1440x1000,1800x800"))
        return;

    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    ASSERT_EQ (displays.size(), 2);
    ASSERT_EQ (displays[0].userArea, juce::Rectangle<int> (0, 0, 1440, 1000));
    ASSERT_EQ (displays[1].userArea, juce::Rectangle<int> (0, 0, 1800, 800));

    Frame frame;
    auto& window = frame.build();
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));

    struct Case
    {
        const char* what;
        juce::Rectangle<int> bounds;
        float zoom; // setZoom (2.0) stops at the display's width
    };

    const Case cases[] = {
        { "inside both: a tie", { 100, 100, 1088, 657 }, 1800.0f / 1088.0f },
        { "below the shorter screen", { 0, 820, 1088, 150 }, 1440.0f / 1088.0f },
        { "mostly below the shorter screen", { 0, 600, 1088, 300 }, 1440.0f / 1088.0f },
        { "right of the narrower screen", { 1500, 100, 200, 200 }, 1800.0f / 1088.0f },
        { "on no screen: the last", { 3000, 3000, 1088, 657 }, 1800.0f / 1088.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        window.setZoom (1.0f);
        window.setBounds (c.bounds);
        window.setZoom (2.0f);
        EXPECT_NEAR (window.getZoom(), c.zoom, 1.0e-4f);
    }
}

TEST (MainWindow, MinimiseButtonIconifiesTheWindow)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Frame frame;
    auto& window = frame.build();
    ASSERT_TRUE (waitUntilSettled (window));

    ASSERT_TRUE (focus (window));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (frame.main().minimiseButton)));
    EXPECT_TRUE (ScreenTest::waitForWindow (window, [] (const ScreenTest::WindowInfo& info)
                                            { return info.wmState == "Iconic"; }));
}

TEST (MainWindow, TheSnapshotsWindowOpensCentredOnTheMainWindowsDisplay)
{
    // Xvfb puts both screens' origins at 0,0: a window inside both overlaps them equally.
    if (! inOwnProcess ("1440x1000,1800x800"))
        return;

    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    ASSERT_EQ (juce::Desktop::getInstance().getDisplays().displays.size(), 2);

    Frame frame;
    auto& window = frame.build();
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));

    struct Case
    {
        const char* what;
        juce::Rectangle<int> mainWindow;
        juce::Point<int> centre; // of the display the main window is on
    };

    const Case cases[] = {
        { "inside both: the later one", { 100, 100, 1088, 657 }, { 900, 400 } },
        { "below the shorter screen", { 0, 820, 1088, 150 }, { 720, 500 } },
        { "right of the narrower screen", { 1500, 100, 200, 200 }, { 900, 400 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SnapshotsWindow::closeNow();
        window.setBounds (c.mainWindow);
        SnapshotsWindow::show (frame.controller);

        const auto expected = juce::Rectangle<int> (700, 640).withCentre (c.centre);
        EXPECT_TRUE (ScreenTest::waitForWindow (juce::translate ("Snapshots"), [&] (const ScreenTest::WindowInfo& info)
                                                { return info.viewable && info.bounds == expected; }))
            << expected.toString();
    }

    SnapshotsWindow::closeNow();
}
