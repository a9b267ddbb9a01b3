#include "platform/Native.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"

#include <gtest/gtest.h>

using ScreenTest::WindowInfo;

namespace
{
    class ColourPanel : public juce::Component
    {
    public:
        explicit ColourPanel (juce::Colour c)
            : colour (c)
        {
        }

        void paint (juce::Graphics& g) override { g.fillAll (colour); }

        const juce::Colour colour;
    };

    /** A top-level window with the window manager's title bar, filled with one colour. */
    class ColourWindow : public juce::DocumentWindow
    {
    public:
        enum class Show
        {
            now,
            later
        };

        ColourWindow (const juce::String& title, juce::Colour colour, juce::Rectangle<int> bounds, int buttons = allButtons, Show show = Show::now)
            : juce::DocumentWindow (title, colour, buttons)
        {
            setUsingNativeTitleBar (true);
            setResizable (true, false);
            setContentOwned (new ColourPanel (colour), false);
            setBounds (bounds);
            addToDesktop();

            if (show == Show::now)
                setVisible (true);
        }

        void closeButtonPressed() override {}

        juce::Component& panel() { return *getContentComponent(); }
    };

    constexpr int screenWidth = 1280, screenHeight = 800;

    // Where a window comes back to from full screen is the window manager's business; under a
    // heavy load openbox now and then brings it back at the full-screen size. The tests check
    // the state and the frame, which are ours, and wait for a new window to be where JUCE
    // thinks it is before taking it into full screen.

    bool isUndecorated (const WindowInfo& w)
    {
        return w.frameExtents == juce::Array<int> ({ 0, 0, 0, 0 });
    }

    bool isFullScreenOnScreen (const WindowInfo& w)
    {
        return w.hasState ("_NET_WM_STATE_FULLSCREEN") && w.bounds == juce::Rectangle<int> (0, 0, screenWidth, screenHeight);
    }

    class NativeWindows : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes)); }
    };
} // namespace

TEST_F (NativeWindows, TitleBarHiddenOnceShownAgainAndHiddenWindowStillManaged)
{
    ColourWindow window ("Native title bar", juce::Colours::teal, { 100, 100, 400, 300 });
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    int decoratedTop = 0;
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [&] (const WindowInfo& w)
                                            {
        decoratedTop = w.frameTop();
        return w.viewable && decoratedTop > 0; }));

    // Twice, through the content component: its window is the one that changes.
    Native::hideTitleBar (window.panel(), false);
    Native::hideTitleBar (window, false);
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return w.viewable && w.wmState == "Normal" && isUndecorated (w); }));

    // One show undoes both hides.
    Native::showTitleBar (window);
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [&] (const WindowInfo& w)
                                            { return w.frameTop() == decoratedTop; }));

    // Hidden again, it can still go full screen, come back and be minimised.
    Native::hideTitleBar (window, true);
    ASSERT_TRUE (ScreenTest::waitForWindow (window, isUndecorated));

    Native::toggleFullScreen (window);
    ASSERT_TRUE (ScreenTest::waitForWindow (window, isFullScreenOnScreen));
    Native::toggleFullScreen (window);
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return ! w.hasState ("_NET_WM_STATE_FULLSCREEN") && isUndecorated (w); }));

    Native::minimise (window);
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return w.wmState == "Iconic"; }));
}

TEST_F (NativeWindows, TitleBarHiddenBeforeTheWindowIsShownNeverAppears)
{
    ColourWindow window ("Native bare from the start", juce::Colours::maroon, { 120, 140, 320, 200 }, juce::DocumentWindow::allButtons, ColourWindow::Show::later);
    Native::hideTitleBar (window, false);
    window.setVisible (true);

    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return w.viewable && w.wmState == "Normal" && ! w.frameExtents.isEmpty(); }));
    const auto info = ScreenTest::describeWindow (ScreenTest::windowIdOf (window));
    ASSERT_TRUE (info.has_value());
    EXPECT_TRUE (isUndecorated (*info)) << info->frameTop();

    Native::showTitleBar (window);
    EXPECT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return w.frameTop() > 0; }));
}

TEST_F (NativeWindows, FullScreenOnAndOffCallsObserversUntilTheirTokensGo)
{
    ColourWindow window ("Native full screen", juce::Colours::navy, { 150, 120, 420, 280 });
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));

    std::vector<bool> kept, released;
    auto keptToken = Native::observeFullScreen (window.panel(), [&] (bool on)
                                                {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        kept.push_back (on); });
    auto releasedToken = Native::observeFullScreen (window, [&] (bool on)
                                                    { released.push_back (on); });
    ASSERT_NE (keptToken, nullptr);
    ASSERT_NE (releasedToken, nullptr);
    EXPECT_FALSE (Native::isFullScreen (window));

    Native::toggleFullScreen (window);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! kept.empty(); }));
    EXPECT_EQ (kept, std::vector<bool> ({ true }));
    EXPECT_EQ (released, std::vector<bool> ({ true }));
    EXPECT_TRUE (Native::isFullScreen (window.panel()));
    ASSERT_TRUE (ScreenTest::waitForWindow (window, isFullScreenOnScreen));

    releasedToken.reset();
    Native::toggleFullScreen (window);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return kept.size() == 2; }));
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return ! w.hasState ("_NET_WM_STATE_FULLSCREEN") && w.frameTop() > 0; }));
    ASSERT_TRUE (deliverPosted());

    EXPECT_EQ (kept, std::vector<bool> ({ true, false }));
    EXPECT_EQ (released, std::vector<bool> ({ true }));
    EXPECT_FALSE (Native::isFullScreen (window));

    // The window's other state changes (focus, stacking, iconify) are no full-screen changes.
    keptToken.reset();
    kept.clear();
    auto quietToken = Native::observeFullScreen (window, [&] (bool on)
                                                 { kept.push_back (on); });
    Native::minimise (window);
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return w.wmState == "Iconic" && w.hasState ("_NET_WM_STATE_HIDDEN"); }));
    ASSERT_TRUE (deliverPosted());
    EXPECT_TRUE (kept.empty());
}

TEST_F (NativeWindows, MinimiseWaitsForTheCurrentEventAndNeedsNoMinimiseButton)
{
    // Only a close button: the window's own hints do not offer minimising.
    ColourWindow window ("Native minimise", juce::Colours::olive, { 200, 150, 300, 200 }, juce::DocumentWindow::closeButton);
    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return w.viewable && w.wmState == "Normal"; }));

    Native::minimise (window);

    // Nothing has been sent yet: the event being handled (this test) has not ended.
    const auto meanwhile = ScreenTest::describeWindow (ScreenTest::windowIdOf (window));
    ASSERT_TRUE (meanwhile.has_value());
    EXPECT_EQ (meanwhile->wmState, "Normal");

    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return w.wmState == "Iconic" && ! w.viewable; }));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return window.isMinimised(); }));

    // A window gone before its turn comes is left alone.
    auto doomed = std::make_unique<ColourWindow> ("Native minimise doomed", juce::Colours::orange, juce::Rectangle<int> (250, 200, 200, 150));
    ASSERT_TRUE (ScreenTest::waitForWindow (*doomed, [] (const WindowInfo& w)
                                            { return w.viewable; }));
    Native::minimise (doomed->panel());
    doomed.reset();
    EXPECT_TRUE (deliverPosted());
}

TEST_F (NativeWindows, FloatingWindowStaysOverTheFocusedFullScreenMainWindow)
{
    const auto mainColour = juce::Colour (0x20, 0x40, 0xc0);
    const auto floatingColour = juce::Colour (0xf0, 0x90, 0x10);
    const auto aboveOnlyColour = juce::Colour (0x10, 0xc0, 0x50);

    ColourWindow main ("Native main", mainColour, { 60, 60, 500, 400 });
    Native::hideTitleBar (main, true);

    // As the program does it: asked to float before it is first shown.
    ColourWindow floating ("Native floating", floatingColour, { 700, 100, 240, 160 }, juce::DocumentWindow::closeButton, ColourWindow::Show::later);
    Native::floatOverFullScreen (floating);
    floating.setVisible (true);

    // For comparison: only kept above ordinary windows, as JUCE's always-on-top window is.
    ColourWindow aboveOnly ("Native above only", aboveOnlyColour, { 700, 400, 240, 160 }, juce::DocumentWindow::closeButton, ColourWindow::Show::later);
    aboveOnly.setAlwaysOnTop (true);
    aboveOnly.setVisible (true);

    ASSERT_TRUE (ScreenTest::waitForWindow (floating, [] (const WindowInfo& w)
                                            { return w.viewable && w.hasState ("_NET_WM_STATE_ABOVE") && w.transientFor == 0; }));
    ASSERT_TRUE (ScreenTest::waitForWindow (aboveOnly, [] (const WindowInfo& w)
                                            { return w.viewable && w.hasState ("_NET_WM_STATE_ABOVE"); }));

    ASSERT_TRUE (ScreenTest::waitUntilShown (main));
    ASSERT_TRUE (ScreenTest::waitUntilShown (floating));
    ASSERT_TRUE (ScreenTest::waitUntilShown (aboveOnly));

    Native::toggleFullScreen (main);
    ASSERT_TRUE (ScreenTest::waitForWindow (main, isFullScreenOnScreen));
    ASSERT_TRUE (ScreenTest::waitForWindow (floating, [&] (const WindowInfo& w)
                                            { return w.transientFor == ScreenTest::windowIdOf (main); }));

    // The user clicks into the full-screen main window, which takes the focus.
    ASSERT_TRUE (ScreenTest::click ({ 300, 600 }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (main); }));

    const auto floatingCentre = ScreenTest::onScreen (floating.panel());
    const auto aboveOnlyCentre = ScreenTest::onScreen (aboveOnly.panel());
    EXPECT_TRUE (ScreenTest::waitForColourGone (aboveOnlyCentre, aboveOnlyColour));
    EXPECT_TRUE (ScreenTest::colourAt (aboveOnlyCentre, mainColour));
    EXPECT_TRUE (ScreenTest::colourAt (floatingCentre, floatingColour));

    // Out of full screen the floating window is on its own again.
    Native::toggleFullScreen (main);
    ASSERT_TRUE (ScreenTest::waitForWindow (floating, [] (const WindowInfo& w)
                                            { return w.transientFor == 0 && w.hasState ("_NET_WM_STATE_ABOVE"); }));
}

TEST_F (NativeWindows, ComponentsWithoutAWindowAreLeftAlone)
{
    juce::Component loose;
    juce::Component child;
    loose.addAndMakeVisible (child);
    auto calls = 0;

    for (auto* component : { &loose, &child })
    {
        EXPECT_FALSE (Native::isFullScreen (*component));
        EXPECT_EQ (Native::observeFullScreen (*component, [&] (bool)
                                              { ++calls; }),
                   nullptr);
        Native::toggleFullScreen (*component);
        Native::minimise (*component);
        Native::hideTitleBar (*component, true);
        Native::showTitleBar (*component);
        Native::floatOverFullScreen (*component);
    }

    // Put on the desktop afterwards, the window is an ordinary one: nothing was remembered.
    loose.setBounds (300, 300, 200, 120);
    loose.setName ("Native loose");
    loose.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    loose.setVisible (true);
    ASSERT_TRUE (ScreenTest::waitForWindow (loose, [] (const WindowInfo& w)
                                            { return w.viewable && w.frameTop() > 0; }));
    ASSERT_TRUE (deliverPosted());

    const auto info = ScreenTest::describeWindow (ScreenTest::windowIdOf (loose));
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->wmState, "Normal");
    EXPECT_FALSE (info->hasState ("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_FALSE (info->hasState ("_NET_WM_STATE_ABOVE"));
    EXPECT_EQ (calls, 0);
}

TEST_F (NativeWindows, AMenuOpenedInAStillWindowStaysOpen)
{
    // A window nothing has repainted for longer than JUCE keeps its buffer: the click's
    // repaint sets the window's bounds again, and the window manager's answer must not
    // close the menu the click opened.
    Native::keepMenusOpen();

    ColourWindow window ("Native still window", juce::Colours::teal, { 200, 150, 300, 200 });
    juce::TextButton button ("Choose");
    window.panel().addAndMakeVisible (button);
    button.setBounds (20, 20, 120, 30);

    juce::PopupMenu menu;
    menu.addItem (1, "First choice");
    menu.addItem (2, "Second choice");
    button.onClick = [&]
    { menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button)); };

    ASSERT_TRUE (ScreenTest::waitForWindow (window, [] (const WindowInfo& w)
                                            { return w.viewable && w.wmState == "Normal"; }));
    ASSERT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (window.panel(), juce::Point<int> (200, 150)), juce::Colours::teal));

    const auto menuShowing = []
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing() && dynamic_cast<juce::TopLevelWindow*> (c) == nullptr)
                return true;

        return false;
    };

    // Still for four seconds, then a click on the button.
    const auto stillUntil = juce::Time::getMillisecondCounter() + 4000;
    dispatchUntil ([&]
                   { return juce::Time::getMillisecondCounter() > stillUntil; });
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (button)));
    ASSERT_TRUE (dispatchUntil (menuShowing, 10000));

    // The window manager answers the bounds within a few milliseconds; a menu closed by it
    // would be gone well within this second and a half.
    EXPECT_FALSE (dispatchUntil ([&]
                                 { return ! menuShowing(); },
                                 1500))
        << "the menu closed by itself";
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! menuShowing(); }));
}

// What paintNow paints reaches the screen while the message thread stays away from its loop (as
// a plugin being created holds it), also right after a paint the display may still be reading.
TEST_F (NativeWindows, PaintNowShowsTheWindowWithoutTheMessageLoop)
{
    struct Swatch : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (colour); }
        juce::Colour colour = juce::Colours::darkgrey;
    } swatch;

    swatch.setName ("Native paint now");
    swatch.setBounds (300, 300, 240, 160);
    swatch.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    swatch.setVisible (true);
    ASSERT_TRUE (ScreenTest::waitForWindow (swatch, [] (const WindowInfo& w)
                                            { return w.viewable; }));
    const auto centre = swatch.getScreenBounds().getCentre();
    ASSERT_TRUE (ScreenTest::waitForColourAt (centre, swatch.colour));

    for (const auto colour : { juce::Colours::red, juce::Colours::lime, juce::Colours::blue })
    {
        SCOPED_TRACE (colour.toDisplayString (false).toStdString());
        swatch.colour = colour;
        swatch.repaint();
        Native::paintNow (swatch);

        // Screenshots alone from here on: nothing lets the message loop run.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 20000;
        auto shown = false;

        while (! shown && juce::Time::getMillisecondCounterHiRes() < end)
            shown = ScreenTest::Screenshot::take().hasColourAt (centre, colour);

        EXPECT_TRUE (shown);
    }
}
