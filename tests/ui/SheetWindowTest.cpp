#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"
#include "tests/ui/DialogLookup.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/ConfirmComponent.h"
#include "ui/LookAndFeel.h"
#include "ui/ScaledHolder.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
    using DialogLookup::findDialog;

    /** A plain colour that paints nothing else; remembers the size it was laid out at and
        every press it received. */
    struct Panel : juce::Component
    {
        explicit Panel (juce::Colour c)
            : colour (c)
        {
        }

        void paint (juce::Graphics& g) override { g.fillAll (colour); }
        // These are unzoomed coordinates: a sheet that is 570 px wide on screen at zoom 1.5
        // records a width of 380 here.
        void resized() override { laidOut = getLocalBounds(); }
        // A press on a child component goes to that child, so only presses on the panel's own
        // background are counted.
        void mouseDown (const juce::MouseEvent&) override { ++presses; }

        juce::Colour colour;
        juce::Rectangle<int> laidOut;
        int presses = 0;
    };

    /** A main window like the program's: its content is a fill-mode holder at a zoom. */
    struct MainWindowLike
    {
        explicit MainWindowLike (float zoom)
        {
            auto owned = std::make_unique<Panel> (juce::Colour (0xff203040));
            panel = owned.get();
            // Fill mode works out the child's size from the holder and the zoom, so the natural
            // size can stay at zero.
            holder = new ScaledHolder (std::move (owned), {}, ScaledHolder::Mode::fill);
            window.setUsingNativeTitleBar (true);
            // The window takes ownership of the holder. Passing false keeps the window from
            // resizing itself to the content, which has no size yet; setBounds below provides one.
            window.setContentOwned (holder, false);
            window.setBounds (100, 80, 900, 600);
            holder->setScale (zoom);
            window.setVisible (true);
        }

        ~MainWindowLike()
        {
            // Sheets are modal, so cancelling all modal components closes any that a test left
            // open. The posted messages are delivered here, while the window member still exists,
            // because members are destroyed only after this body has run.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            deliverPosted();
        }

        juce::DocumentWindow window{ "Main window", juce::Colours::black, 0 };
        // Both plain pointers are borrowed: the window owns the holder, and the holder owns the
        // panel.
        ScaledHolder* holder = nullptr;
        Panel* panel = nullptr;
    };

    // Keeps dispatching messages while it waits, since a sheet may be removed only some time after
    // the input that closes it.
    bool sheetGone (const juce::String& title)
    {
        return dispatchUntil ([&]
                              { return findDialog (title) == nullptr; });
    }

    /** Waits until the window manager (or the server) shows the sheet where JUCE put it. */
    std::optional<ScreenTest::WindowInfo> shownSheet (const juce::String& title)
    {
        auto* sheet = findDialog (title);

        if (sheet == nullptr)
            return {};

        // JUCE's bounds are logical while the window's are physical, so they are converted before
        // comparing. They are read again on each try, so a sheet that is still being moved is
        // compared with its latest position. An empty result means that there is no such dialog or
        // that it never got there.
        if (! ScreenTest::waitForWindow (title, [&] (const ScreenTest::WindowInfo& info)
                                         { return info.viewable && info.bounds == juce::Desktop::getInstance().getDisplays().logicalToPhysical (sheet->getScreenBounds()); }))
            return {};

        return ScreenTest::findWindow (title);
    }

} // namespace

TEST (Sheet, IsDrawnAtTheZoomOfItsParentAndCentredOverItsWindow)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));

    struct Case
    {
        float zoom;
        juce::Point<int> size, onScreen, laidOut;
    };

    // The window is the content size times the zoom, while the content keeps its own size: 380 x
    // 1.5 = 570, and 512 x 0.75 = 384. For the empty sheet, one pixel at 1.5 ends up as a 2 x 2
    // window.
    const Case cases[] = {
        { 1.5f, { 380, 200 }, { 570, 300 }, { 380, 200 } },
        { 1.0f, { 380, 200 }, { 380, 200 }, { 380, 200 } },
        { 0.75f, { 500, 512 }, { 375, 384 }, { 500, 512 } },
        { 1.5f, { 0, 0 }, { 2, 2 }, { 1, 1 } }, // an empty sheet is one pixel of content
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("zoom " + juce::String (c.zoom) + ", " + c.size.toString());
        MainWindowLike main (c.zoom);
        ASSERT_TRUE (shownInPlace (main.window));

        const auto sheetColour = juce::Colour (0xffc03080);
        auto owned = std::make_unique<Panel> (sheetColour);
        auto* content = owned.get();
        showAsSheet (*main.panel, std::move (owned), c.size, "Zoomed sheet", true, false);

        const auto info = shownSheet ("Zoomed sheet");
        ASSERT_TRUE (info.has_value());
        EXPECT_EQ (info->bounds.getWidth(), c.onScreen.x);
        EXPECT_EQ (info->bounds.getHeight(), c.onScreen.y);
        EXPECT_EQ (content->laidOut.getWidth(), c.laidOut.x);
        EXPECT_EQ (content->laidOut.getHeight(), c.laidOut.y);

        // Centred over the main window, and showing its content edge to edge.
        const auto mainBounds = juce::Desktop::getInstance().getDisplays().logicalToPhysical (main.window.getScreenBounds());
        // One pixel of slack, because an odd difference cannot be halved in whole pixels: 900 -
        // 375 = 525 would need a margin of 262.5 on each side.
        EXPECT_LE (info->bounds.getCentre().getDistanceFrom (mainBounds.getCentre()), 1);

        if (c.size.x > 0)
        {
            // The sheet's colour differs from that of the panel behind it, so the area found must
            // be the sheet's own. Repeated screenshots allow for painting that comes after the
            // window is shown.
            EXPECT_TRUE (ScreenTest::waitUntil ("the sheet's colour fills it", [&] (const ScreenTest::Screenshot& shot)
                                                { return shot.boundsOf (sheetColour) == info->bounds; }));
        }

        EXPECT_TRUE (findDialog ("Zoomed sheet")->isCurrentlyModal());
        EXPECT_TRUE (findDialog ("Zoomed sheet")->isAlwaysOnTop());
    }
}

TEST (Sheet, PressesOutsideCloseItOnlyWhenAsked)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));

    for (const auto closeOnOutsideClick : { true, false })
    {
        SCOPED_TRACE (closeOnOutsideClick ? "closes on outside click" : "stays");
        MainWindowLike main (1.0f);
        ASSERT_TRUE (shownInPlace (main.window));

        auto owned = std::make_unique<Panel> (juce::Colour (0xff30c060));
        auto* content = owned.get();
        showAsSheet (*main.panel, std::move (owned), { 300, 150 }, "Outside", closeOnOutsideClick, false);
        ASSERT_TRUE (shownSheet ("Outside").has_value());

        // Each round presses somewhere else: a move to where the pointer already is would
        // wait for a motion that never comes.
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*main.panel, juce::Point<int> (closeOnOutsideClick ? 40 : 60, 40))));

        if (closeOnOutsideClick)
        {
            EXPECT_TRUE (sheetGone ("Outside"));
        }
        else
        {
            // A press on the sheet itself shows that the earlier one has been handled: it
            // changed nothing, not even below the sheet.
            ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*content)));
            ASSERT_TRUE (dispatchUntil ([&]
                                        { return content->presses == 1; }));
            EXPECT_NE (findDialog ("Outside"), nullptr);
            EXPECT_EQ (main.panel->presses, 0);
        }
    }
}

TEST (Sheet, DragsByItsBackgroundOnlyAndKeepsSomeOfItselfOnScreen)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    // At zoom 1 a distance in the content is the same distance on screen, which the sums below
    // rely on.
    MainWindowLike main (1.0f);

    auto owned = std::make_unique<Panel> (juce::Colour (0xff8060c0));
    auto* content = owned.get();
    auto* button = new juce::TextButton ("Choose");
    content->addAndMakeVisible (button);
    button->setBounds (20, 20, 100, 30);
    int clicks = 0;
    button->onClick = [&clicks]
    { ++clicks; };
    showAsSheet (*main.panel, std::move (owned), { 400, 300 }, "Draggable", true, true);

    auto* sheet = findDialog ("Draggable");
    ASSERT_NE (sheet, nullptr);
    ASSERT_TRUE (shownSheet ("Draggable").has_value());
    const auto start = sheet->getScreenBounds();
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    // Waits for the window's real position rather than asking JUCE for it. The added text becomes
    // part of the failure message, so a failed drag shows where the sheet started and where it
    // should have gone.
    const auto positionIs = [&] (juce::Point<int> expected)
    { return ScreenTest::waitForWindow ("Draggable", [&] (const ScreenTest::WindowInfo& info)
                                        { return info.bounds.getPosition() == expected; })
             << " (expected at " << expected.toString() << ", started at " << start.toString() << ")"; };

    // By a button: the button is clicked, the sheet stays.
    ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (*button), ScreenTest::onScreen (*button) + juce::Point<int> (60, 40)));
    // By the background: it follows.
    ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (*content, juce::Point<int> (300, 200)), ScreenTest::onScreen (*content, juce::Point<int> (360, 240))));
    // This also proves that the drag by the button moved nothing: had the sheet followed both
    // drags, it would be off by (120, 80).
    EXPECT_TRUE (positionIs (start.getPosition() + juce::Point<int> (60, 40)));
    EXPECT_EQ (clicks, 0); // released away from the button

    // As far as the pointer goes, towards each corner: 120 px stay on the screen.
    const auto grab = [&] (int x, int y)
    { return ScreenTest::onScreen (*content, juce::Point<int> (x, y)); };
    // Held at (10, 10), a sheet that followed freely would end with its corner 11 px from the
    // screen's right and bottom edges. The limit stops it at 120 px.
    ASSERT_TRUE (ScreenTest::drag (grab (10, 10), { screen.getRight() - 1, screen.getBottom() - 1 }));
    EXPECT_TRUE (positionIs ({ screen.getRight() - 120, screen.getBottom() - 120 }));

    // Back by the corner that is still on screen, then as far up and left as the pointer goes.
    ASSERT_TRUE (ScreenTest::drag (grab (60, 60), { 500, 400 }));
    ASSERT_TRUE (positionIs ({ 440, 340 }));
    ASSERT_TRUE (ScreenTest::drag (grab (390, 290), { screen.getX(), screen.getY() }));
    // Unlimited, the corner would go to 390 px left of the screen's edge and 290 px above it. With
    // 120 px of the 400 x 300 sheet kept visible, it stops at -280 and -180.
    EXPECT_TRUE (positionIs ({ screen.getX() + 120 - 400, screen.getY() + 120 - 300 }));
}

TEST (Sheet, ThatIsNotDraggableStaysWhereItIs)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    MainWindowLike main (1.0f);

    auto owned = std::make_unique<Panel> (juce::Colour (0xff60a0c0));
    auto* content = owned.get();
    showAsSheet (*main.panel, std::move (owned), { 400, 300 }, "Fixed", false, false);
    ASSERT_TRUE (shownSheet ("Fixed").has_value());
    const auto start = findDialog ("Fixed")->getScreenBounds();

    ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (*content, juce::Point<int> (300, 200)), ScreenTest::onScreen (*content, juce::Point<int> (360, 240))));
    // A second press shows that the drag has been handled.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*content, juce::Point<int> (100, 100))));
    // The press that began the drag counts as the first one, the click as the second.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return content->presses == 2; }));

    const auto info = ScreenTest::findWindow ("Fixed");
    ASSERT_TRUE (info.has_value());
    // Two views have to agree: the window's bounds on the real screen and the bounds that JUCE
    // believes it has. Either could change without the other.
    EXPECT_EQ (info->bounds, juce::Desktop::getInstance().getDisplays().logicalToPhysical (start));
    EXPECT_EQ (findDialog ("Fixed")->getScreenBounds(), start);
}

TEST (ConfirmSheet, EscapeClosesItCtrlEscapeDoesNotAndTheConfirmButtonShowsItsColour)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Theme::LookAndFeel lookAndFeel;
    // Set before any window is made, so that the sheet and its button are drawn with the theme's
    // colours that the screenshot is searched for.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    struct Case
    {
        float zoom;
        bool danger;
    };

    for (const auto c : { Case{ 1.0f, true }, Case{ 1.5f, false } })
    {
        SCOPED_TRACE ("zoom " + juce::String (c.zoom) + (c.danger ? ", danger" : ", accent"));
        MainWindowLike main (c.zoom);
        ASSERT_TRUE (shownInPlace (main.window));

        int dismissed = 0, checked = 0;
        ConfirmComponent::Options options;
        options.title = "Quit?";
        options.message = "The engine is running.\nQuitting stops it.\nUnsaved changes are kept.";
        options.confirmText = "Quit";
        options.danger = c.danger;
        options.checkboxText = "Don't ask again";
        // With this on, a ticked box also counts on Cancel, so the zero expected for checked at
        // the end shows that Escape is treated differently from Cancel.
        options.checkedAlsoOnCancel = true;
        options.onDismiss = [&]
        { ++dismissed; };
        options.onChecked = [&]
        { ++checked; };
        ConfirmComponent::show (*main.panel, std::move (options));

        const auto info = shownSheet ("Quit?");
        ASSERT_TRUE (info.has_value());
        // The dialog's content is a wrapper, and the confirm component is its first child. The
        // cast gives null if that nesting changes, which the next check catches.
        auto* confirm = dynamic_cast<ConfirmComponent*> (findDialog ("Quit?")->getContentComponent()->getChildComponent (0));
        ASSERT_NE (confirm, nullptr);

        // The pointer rests on the background, so the button is not highlighted.
        ASSERT_TRUE (ScreenTest::moveMouse (ScreenTest::onScreen (*confirm, juce::Point<int> (10, 10))));

        // Three lines of message (40 px) and a checkbox: a 380 x 182 sheet, whose layout puts
        // the confirm button at (250, 136, 110, 30); on screen at the zoom.
        EXPECT_EQ (confirm->getHeight(), 182);
        const auto colour = c.danger ? Theme::danger : Theme::accent;
        // The layout rectangle is scaled first and only then moved to the sheet's place on screen:
        // at zoom 1.5 it becomes (375, 204, 165, 45) relative to the window.
        const auto expected = juce::Rectangle<float> (250.0f, 136.0f, 110.0f, 30.0f) * c.zoom;
        const auto expectedOnScreen = expected.translated ((float) info->bounds.getX(), (float) info->bounds.getY()).toNearestInt();
        // Kept outside the lambda so that the failure message can show the area found in the last
        // screenshot.
        juce::Rectangle<int> seen;
        EXPECT_TRUE (ScreenTest::waitUntil ("the confirm button's colour at its place", [&] (const ScreenTest::Screenshot& shot)
                                            {
            seen = shot.boundsOf (colour, 2, info->bounds);
            // Each edge is compared on its own and may be one pixel off, which leaves room for
            // rounding at a fractional zoom.
            return std::abs (seen.getX() - expectedOnScreen.getX()) <= 1 && std::abs (seen.getY() - expectedOnScreen.getY()) <= 1
                   && std::abs (seen.getRight() - expectedOnScreen.getRight()) <= 1 && std::abs (seen.getBottom() - expectedOnScreen.getBottom()) <= 1; }))
            << "seen " << seen.toString() << ", expected " << expectedOnScreen.toString();

        // Ctrl+Escape leaves it open; a real click ticks the box afterwards.
        ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+Escape"));
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (confirm->checkbox, juce::Point<int> (10, 12))));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return confirm->checkbox.getToggleState(); }));
        EXPECT_NE (findDialog ("Quit?"), nullptr);
        EXPECT_EQ (dismissed, 0);

        // Escape closes it: dismissed once, and the box counts only for Cancel.
        ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
        ASSERT_TRUE (sheetGone ("Quit?"));
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (dismissed, 1);
        EXPECT_EQ (checked, 0);
    }

    // Back to JUCE's built-in look before the local one is destroyed. The windows are gone by now,
    // as each main window ends with its pass of the loop.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (ConfirmSheet, PressOnTheMainWindowDismissesItAndCancelRunsCheckedThenDismiss)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    MainWindowLike main (1.0f);
    ASSERT_TRUE (shownInPlace (main.window));

    std::vector<std::string> calls;
    // Builds a fresh set for each sheet, since show is given the options as its own. The callbacks
    // refer only to calls, which outlives both the lambda and the sheets.
    const auto options = [&]
    {
        ConfirmComponent::Options o;
        o.title = "Remove?";
        o.message = "Remove the plugin?";
        o.confirmText = "Remove";
        o.checkboxText = "Don't ask again";
        o.checkedAlsoOnCancel = true;
        o.onConfirm = [&]
        { calls.push_back ("confirm"); };
        o.onChecked = [&]
        { calls.push_back ("checked"); };
        o.onDismiss = [&]
        { calls.push_back ("dismiss"); };
        return o;
    };

    ConfirmComponent::show (*main.panel, options());
    ASSERT_TRUE (shownSheet ("Remove?").has_value());
    // The sheet is centred, so (20, 20) in the panel is uncovered and the press lands on the main
    // window.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*main.panel, juce::Point<int> (20, 20))));
    ASSERT_TRUE (sheetGone ("Remove?"));
    ASSERT_TRUE (deliverPosted());
    // The box was left unticked here, so a dismissal on its own is expected.
    EXPECT_EQ (calls, (std::vector<std::string>{ "dismiss" }));

    calls.clear();
    ConfirmComponent::show (*main.panel, options());
    ASSERT_TRUE (shownSheet ("Remove?").has_value());
    auto* confirm = dynamic_cast<ConfirmComponent*> (findDialog ("Remove?")->getContentComponent()->getChildComponent (0));
    ASSERT_NE (confirm, nullptr);
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (confirm->checkbox, juce::Point<int> (10, 12))));
    // Cancel must not be clicked before the tick has registered, because its outcome depends on
    // the state of the box.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return confirm->checkbox.getToggleState(); }));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (confirm->cancelButton)));
    ASSERT_TRUE (sheetGone ("Remove?"));
    ASSERT_TRUE (deliverPosted());
    // The exact list checks the order as well as the absence of "confirm".
    EXPECT_EQ (calls, (std::vector<std::string>{ "checked", "dismiss" }));
}
