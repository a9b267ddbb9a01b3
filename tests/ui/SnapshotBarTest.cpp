#include "ui/SnapshotBar.h"
#include "tests/ui/SnapshotsTestSupport.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
    /** All that is drawn over the bar's panel colour in an area of the screen. */
    juce::int64 inkIn (const ScreenTest::Screenshot& shot, juce::Rectangle<int> area)
    {
        juce::int64 ink = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ink += ScreenTest::colourDistance (shot.colourAt ({ x, y }), Theme::panel);

        return ink;
    }

    /** A snapshot bar in a window of its own. */
    struct BarWindow
    {
        // Low on the screen by default, clear of the snapshots window, which opens centred.
        BarWindow (HostController& controller, int width, int top = 740)
            : bar (controller)
            , window ("Snapshot bar", holder, { 10, top, width, 44 })
        {
            holder.addAndMakeVisible (bar);
            bar.setBounds (0, 0, width, 44);
        }

        void setWidth (int width)
        {
            window.setSize (width, 44);
            bar.setBounds (0, 0, width, 44);
        }

        /** A point of the bar on the screen. */
        juce::Point<int> at (int x, int y) const { return ScreenTest::onScreen (bar, juce::Point<int> (x, y)); }

        /** A point inside the box at an offset, some px from its left edge. */
        juce::Point<int> inBox (int offset, int fromLeft = 40) const
        {
            const auto box = SnapshotBar::boxBounds (bar.getWidth(), offset);
            return at (box.getX() + fromLeft, box.getCentreY());
        }

        /** The box at an offset on the screen. */
        juce::Rectangle<int> boxOnScreen (int offset) const
        {
            const auto box = SnapshotBar::boxBounds (bar.getWidth(), offset);
            return box + at (0, 0);
        }

        juce::Component holder;
        SnapshotBar bar;
        HostWindow window;
    };

    void storeForced (HostController& controller, int place, const juce::String& name)
    {
        controller.storeSnapshot (place, true);
        controller.renameSnapshot (place, name);
    }
} // namespace

//==============================================================================
TEST (UiSnapshotBarPainting, RingCountFollowsTheWidth)
{
    struct Case
    {
        int width, rings;
    };

    for (const auto c : { Case{ 0, 0 }, Case{ 299, 0 }, Case{ 300, 1 }, Case{ 469, 1 }, Case{ 630, 2 }, Case{ 1000, 3 }, Case{ 1900, 6 } })
        EXPECT_EQ (SnapshotBar::ringCount (c.width), c.rings) << c.width;

    // Neighbours are 150 px wide on a 160 px step, the first 10 px from the 250 px current box.
    EXPECT_EQ (SnapshotBar::boxBounds (1000, 0), juce::Rectangle<int> (375, 8, 250, 28));
    EXPECT_EQ (SnapshotBar::boxBounds (1000, 1), juce::Rectangle<int> (635, 8, 150, 28));
    EXPECT_EQ (SnapshotBar::boxBounds (1000, 3), juce::Rectangle<int> (955, 8, 150, 28));
    EXPECT_EQ (SnapshotBar::boxBounds (1000, -1), juce::Rectangle<int> (215, 8, 150, 28));
    EXPECT_EQ (SnapshotBar::boxBounds (1000, -2), juce::Rectangle<int> (55, 8, 150, 28));
}

TEST (UiSnapshotBarPainting, PaintsTheCarouselWithFainterOuterRingsFadedEndsAndNoCurrentPlace)
{
    if (! inOwnProcess ("1920x1080"))
        return;

    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    TempHome home;
    HostController controller;

    for (int place = 0; place < 14; ++place)
        storeForced (controller, place, "Cue");

    controller.currentSnapshot = 6;
    BarWindow shown (controller, 1900, 100);
    ASSERT_TRUE (shownInPlace (shown.window));

    // Rings 1 to 4 on the left (places 5 to 2): the same name, one digit each; each ring's
    // ink, measured right of its number, is fainter than the ring inside it.
    ASSERT_TRUE (ScreenTest::waitUntil ("the current box drawn", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.hasColourAt (shown.at (950, 11), Theme::panel.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x38)), 3); }));
    {
        const auto shot = ScreenTest::Screenshot::take();
        juce::int64 inner = -1;

        for (int ring = 1; ring <= 4; ++ring)
        {
            const auto box = shown.boxOnScreen (-ring);
            const auto ink = inkIn (shot, box.withTrimmedLeft (50).reduced (0, 1));
            EXPECT_GT (ink, 0) << "ring " << ring;

            if (inner >= 0)
            {
                EXPECT_LT (ink, inner) << "ring " << ring << " is not fainter than ring " << ring - 1 << "; kept " << shot.keep().getFullPathName();
            }

            inner = ink;
        }

        // A sharp neighbour shows the neighbour colour itself; blurred rings only a mix.
        EXPECT_TRUE (shot.hasColourAt (shown.boxOnScreen (-1).getTopRight() + juce::Point<int> (-6, 3), Theme::panelElevated, 2));
        EXPECT_FALSE (shot.hasColourAt (shown.boxOnScreen (-2).getTopRight() + juce::Point<int> (-6, 3), Theme::panelElevated, 2));
    }

    // At 700 px the left neighbour lies in the fade from the end button's inner edge: nearly
    // the panel at the button, more of the box further in.
    shown.setWidth (700);
    ASSERT_TRUE (shownInPlace (shown.window));
    ASSERT_TRUE (ScreenTest::waitUntil ("the left end faded", [&] (const ScreenTest::Screenshot& shot)
                                        {
                                            const auto nearButton = ScreenTest::colourDistance (shot.colourAt (shown.at (137, 11)), Theme::panel);
                                            const auto further = ScreenTest::colourDistance (shot.colourAt (shown.at (210, 11)), Theme::panel);
                                            return nearButton <= 3 && further > nearButton + 12; }));

    // No current place: "—" and "no snapshot" in a faint box, no left neighbours, and the
    // first right neighbour is the place numbered 1.
    controller.currentSnapshot = -1;
    controller.clearSnapshotPlace (0);
    shown.setWidth (1900);
    ASSERT_TRUE (shownInPlace (shown.window));
    shown.bar.repaint();
    EXPECT_EQ (shown.bar.placeAt (1), 0);
    EXPECT_EQ (shown.bar.placeAt (-1), -1);
    EXPECT_TRUE (ScreenTest::waitUntil ("the faint middle box and no left neighbours", [&] (const ScreenTest::Screenshot& shot)
                                        {
                                            const auto left = juce::Rectangle<int> (224, 9, SnapshotBar::boxBounds (1900, 0).getX() - 224 - 2, 26) + shown.at (0, 0);
                                            return shot.hasColourAt (shown.at (950, 11), Theme::panel.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x14)), 3)
                                                   && inkIn (shot, left) == 0
                                                   && shot.hasColourAt (shown.boxOnScreen (1).getTopRight() + juce::Point<int> (-6, 3), Theme::panelElevated, 2); }));
}

TEST (UiSnapshotBarPainting, AddBoxOnlyRightAfterTheLastPlaceAndBelowTwoHundred)
{
    if (! inOwnProcess ("1920x1080"))
        return;

    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    TempHome home;
    HostController controller;
    storeForced (controller, 14, "Cue");
    BarWindow shown (controller, 1400, 100);
    ASSERT_TRUE (shownInPlace (shown.window));

    // 16 places, the current one is 14: offset 1 is place 15, offset 2 the add box (in the
    // second ring, so a fainter fill), offset 3 nothing.
    const auto fill = [&] (const ScreenTest::Screenshot& shot, int offset)
    { return ScreenTest::colourDistance (shot.colourAt (shown.boxOnScreen (offset).getTopLeft() + juce::Point<int> (6, 3)), Theme::panel); };
    const auto filled = [&] (const ScreenTest::Screenshot& shot, int offset)
    { return fill (shot, offset) >= 15; };

    EXPECT_TRUE (ScreenTest::waitUntil ("the add box after place 16", [&] (const ScreenTest::Screenshot& shot)
                                        { return filled (shot, 1) && filled (shot, 2) && fill (shot, 3) <= 2; }));

    // 200 places: no add box.
    while (controller.addSnapshotPlace())
    {
    }

    ASSERT_EQ ((int) controller.snapshots.size(), 200);
    storeForced (controller, 198, "Cue");
    shown.bar.repaint();
    EXPECT_TRUE (ScreenTest::waitUntil ("no add box at 200 places", [&] (const ScreenTest::Screenshot& shot)
                                        { return filled (shot, 1) && fill (shot, 2) <= 2; }));
}

//==============================================================================
class UiSnapshotBar : public SnapshotsUiTest
{
};

TEST_F (UiSnapshotBar, ClicksRecallAStoredPlaceAddOnePlaceAndIgnoreAnEmptyOne)
{
    storePlace (13, 0.3f, "Verse");
    storePlace (14, 0.7f, "Chorus");
    setValue (0.5f);
    BarWindow shown (controller, 1400);
    ASSERT_TRUE (shownInPlace (shown.window));

    // Current 14; the box left of it is place 13: its value comes back into the plugin.
    ASSERT_TRUE (ScreenTest::click (shown.inBox (-1)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.currentSnapshot == 13; }));
    EXPECT_NEAR (pluginValue(), 0.3f, 0.01f);

    // Current 13: offset 2 is the empty place 15, offset 3 the add box. The empty place does
    // nothing; the add box adds exactly one place.
    ASSERT_TRUE (ScreenTest::click (shown.inBox (2)));
    ASSERT_TRUE (ScreenTest::click (shown.inBox (3, 10)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshots.size() == 17; }));
    settle();
    EXPECT_EQ (controller.snapshots.size(), 17u);
    EXPECT_EQ (controller.currentSnapshot, 13);
    EXPECT_FALSE (controller.snapshots[15].has_value());
    EXPECT_FALSE (controller.snapshots[16].has_value());
    EXPECT_NEAR (pluginValue(), 0.3f, 0.01f);
}

TEST_F (UiSnapshotBar, MenuStoresPastTheEndAndClearsTheCurrentPlaceWithItsMarks)
{
    storePlace (14, 0.7f, "Chorus");
    BarWindow shown (controller, 1400);
    ASSERT_TRUE (shownInPlace (shown.window));

    // Touching the plugin marks the current place: the dot and OVERWRITE in the warning colour.
    const auto dot = shown.at (SnapshotBar::boxBounds (1400, 0).getRight() - 19 + 3, 21);
    const auto overwritePoint = shown.at (20, 12);

    // The look-and-feel shades a button's colour by its focus: the warning colour is told by
    // its warmth.
    const auto overwriteWarm = [&] (bool warm)
    {
        return ScreenTest::waitUntil (warm ? "OVERWRITE in the warning colour" : "OVERWRITE in its own colour", [&] (const ScreenTest::Screenshot& shot)
                                      {
                                          const auto c = shot.colourAt (overwritePoint);
                                          return warm ? (c.getRed() > 0xb0 && c.getRed() - c.getBlue() > 0x60) : (c.getRed() - c.getBlue() < 0x20); });
    };
    EXPECT_TRUE (shown.bar.overwriteButton.isEnabled());
    setValue (0.2f);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshotModified; }));
    EXPECT_TRUE (ScreenTest::waitForColourAt (dot, Theme::warning, 3));
    EXPECT_TRUE (overwriteWarm (true));

    // A right-click on the add box (place 16), "Store": one place more, stored, current.
    ASSERT_TRUE (ScreenTest::click (shown.inBox (2), 3));
    auto* store = waitForMenuItem ("Store");
    ASSERT_NE (store, nullptr);
    auto* clear = findMenuItem ("Clear");
    ASSERT_NE (clear, nullptr);
    EXPECT_FALSE (menuItemEnabled (*clear));
    ASSERT_TRUE (clickMenuItem (*store));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.currentSnapshot == 16; }));
    EXPECT_EQ (controller.snapshots.size(), 17u);
    ASSERT_TRUE (controller.snapshots[16].has_value());
    EXPECT_EQ (controller.snapshots[16]->name, "Snapshot 17");
    EXPECT_TRUE (ScreenTest::waitForColourGone (dot, Theme::warning, 3));

    // Touched again, then a Ctrl-click on the current box and "Clear": no current place, no dot,
    // OVERWRITE disabled and back in its own colour.
    setValue (0.6f);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshotModified; }));
    ASSERT_TRUE (overwriteWarm (true));
    const auto current = shown.inBox (0);
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (current.x), juce::String (current.y), "keydown", "ctrl", "click", "1", "keyup", "ctrl" }));
    clear = waitForMenuItem ("Clear");
    ASSERT_NE (clear, nullptr);
    EXPECT_TRUE (menuItemEnabled (*clear));
    ASSERT_TRUE (clickMenuItem (*clear));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.currentSnapshot == -1; }));
    EXPECT_FALSE (controller.snapshots[16].has_value());
    EXPECT_FALSE (controller.snapshotModified);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! shown.bar.overwriteButton.isEnabled(); }));
    EXPECT_TRUE (overwriteWarm (false));
}

TEST_F (UiSnapshotBar, StoppedEngineShowsTheNoticeUntilItIsSwitchedOff)
{
    storePlace (0, 0.3f, "Verse");
    controller.stop();
    ASSERT_FALSE (controller.running);
    int noticeOffCalls = 0;
    controller.onSnapshotNoticeOff = [&]
    { ++noticeOffCalls; };

    BarWindow shown (controller, 1000);
    ASSERT_TRUE (shownInPlace (shown.window));

    // A click on the current place: the notice, and nothing else (the engine is not started).
    ASSERT_TRUE (ScreenTest::click (shown.inBox (0)));
    auto* notice = waitForQuestion ("Snapshots need the engine running");
    ASSERT_NE (notice, nullptr);
    EXPECT_FALSE (controller.running || controller.starting);
    EXPECT_FALSE (notice->cancelButton.isVisible());
    EXPECT_EQ (notice->confirmButton.getButtonText(), "OK");
    EXPECT_EQ (notice->checkbox.getButtonText(), "Don't show this again");

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (notice->checkbox, juce::Point<int> (10, notice->checkbox.getHeight() / 2))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return notice->checkbox.getToggleState(); }));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (notice->confirmButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! anySheetOpen(); }));
    settle();
    EXPECT_TRUE (controller.snapshotNoticeOff);
    EXPECT_EQ (noticeOffCalls, 1);

    // From now on a recall or OVERWRITE on a stopped engine does nothing at all. The list
    // button's click after them shows when they have been handled.
    ASSERT_TRUE (ScreenTest::click (shown.inBox (0)));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (shown.bar.overwriteButton)));
    ASSERT_TRUE (clickAt (ScreenTest::onScreen (shown.bar.listButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return SnapshotsWindow::isShowing(); }));
    settle();
    EXPECT_FALSE (anySheetOpen());
    EXPECT_FALSE (controller.running || controller.starting);
}

TEST_F (UiSnapshotBar, ListButtonTextFollowsTheWindow)
{
    BarWindow shown (controller, 1000);
    ASSERT_TRUE (shownInPlace (shown.window));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return shown.bar.listButton.getButtonText() == "SHOW LIST"; }));

    // Its own click: at once, in the same handler.
    ASSERT_TRUE (clickAt (ScreenTest::onScreen (shown.bar.listButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return SnapshotsWindow::isShowing(); }));
    EXPECT_EQ (shown.bar.listButton.getButtonText(), "HIDE LIST");
    auto* window = SnapshotsWindow::get();
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));

    ASSERT_TRUE (clickAt (ScreenTest::onScreen (shown.bar.listButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! SnapshotsWindow::isShowing(); }));
    EXPECT_EQ (shown.bar.listButton.getButtonText(), "SHOW LIST");
    EXPECT_EQ (SnapshotsWindow::get(), window) << "hidden, not closed";

    // Shown or closed elsewhere: within the bar's timer.
    SnapshotsWindow::show (controller);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return shown.bar.listButton.getButtonText() == "HIDE LIST"; }));
    SnapshotsWindow::closeNow();
    EXPECT_EQ (SnapshotsWindow::get(), nullptr);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return shown.bar.listButton.getButtonText() == "SHOW LIST"; }));
}

TEST_F (UiSnapshotBar, ListButtonFollowsTheWindowShownHiddenOrClosedElsewhereAtOnce)
{
    BarWindow shown (controller, 1000);
    ASSERT_TRUE (shownInPlace (shown.window));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return shown.bar.listButton.getButtonText() == "SHOW LIST"; }));

    // The window tells the bar; the bar looks for nothing on a clock of its own. Each change
    // is followed by the time what was posted with it has been delivered.
    struct Step
    {
        const char* what;
        std::function<void()> act;
        const char* text;
    };

    const Step steps[] = {
        { "shown from the menu", [&]
          { SnapshotsWindow::show (controller); },
          "HIDE LIST" },
        { "its close button", [&]
          { SnapshotsWindow::get()->closeButtonPressed(); },
          "SHOW LIST" },
        { "shown again", [&]
          { SnapshotsWindow::show (controller); },
          "HIDE LIST" },
        { "hidden", [&]
          { SnapshotsWindow::hide(); },
          "SHOW LIST" },
        { "shown once more", [&]
          { SnapshotsWindow::show (controller); },
          "HIDE LIST" },
        { "closed", [&]
          { SnapshotsWindow::closeNow(); },
          "SHOW LIST" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (shown.bar.listButton.getButtonText(), step.text);
    }
}
