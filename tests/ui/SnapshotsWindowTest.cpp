/*
 * Drives the snapshots window with real mouse and keyboard input on an X display and checks the
 * result in the controller's snapshots, in the component's own state and in the pixels on the
 * screen. A test usually fills some places through the controller, opens the window and then sends
 * input with xdotool. That input arrives asynchronously, so a step waits with dispatchUntil for
 * its effect before the next one relies on it. A check that nothing happened has no effect to wait
 * for, so settle() delivers the posted messages first. The window outlives a single open() call,
 * and the base fixture's TearDown deletes it.
 */
#include "ui/SnapshotsWindow.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/ui/SnapshotsTestSupport.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
    /** Pixels of an area that differ from a colour by more than a little. */
    int inkIn (const ScreenTest::Screenshot& shot, juce::Rectangle<int> area, juce::Colour ground)
    {
        // The area's right and bottom are exclusive, and an empty area counts 0. The threshold of
        // 24 keeps small differences in colour from counting as ink, so an area of plain ground
        // gives exactly 0 and a test can compare with that.
        int ink = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (ScreenTest::colourDistance (shot.colourAt ({ x, y }), ground) > 24)
                    ++ink;

        return ink;
    }
} // namespace

// Row numbers and indices into controller.snapshots are the same and start at 0, while some
// comments in the tests count from one: index 2 is what they call place 3.
class UiSnapshotsWindow : public SnapshotsUiTest
{
protected:
    // Shows the window and returns its content. The reference stays good while the window is
    // merely hidden, but dangles once closeNow() has deleted it.
    SnapshotsComponent& open()
    {
        SnapshotsWindow::show (controller);
        auto* window = SnapshotsWindow::get();

        // gtest's ASSERT macros return void, so they cannot be used in a function that returns a
        // reference. An exception ends the test instead, and gtest reports it as a failure.
        if (window == nullptr)
            throw std::runtime_error ("no window");

        auto* content = dynamic_cast<SnapshotsComponent*> (window->getContentComponent());

        if (content == nullptr)
            throw std::runtime_error ("no content");

        return *content;
    }

    /** A point of a row on the screen, x px from the row's left. */
    static juce::Point<int> rowPoint (SnapshotsComponent& list, int row, int x = 60, int y = 15)
    {
        // With true, the position is relative to the list box as it is scrolled now, not to the
        // top of all rows. A row scrolled out of view therefore gives a point outside the list,
        // and a point has to be taken again after scrolling.
        const auto position = list.listBox.getRowPosition (row, true);
        return ScreenTest::onScreen (list.listBox, position.getTopLeft() + juce::Point<int> (x, y));
    }

    // The rows come in ascending order, whatever order they were clicked in, so a test can compare
    // with a plain list: rows 1 to 3 with row 0 added last read 0, 1, 2, 3.
    static juce::Array<int> selected (SnapshotsComponent& list)
    {
        juce::Array<int> rows;
        const auto set = list.listBox.getSelectedRows();

        for (int i = 0; i < set.size(); ++i)
            rows.add (set[i]);

        return rows;
    }

    ::testing::AssertionResult clickWith (const juce::String& key, juce::Point<int> at)
    {
        // One xdotool call presses the key, clicks and releases the key, so the modifier is not
        // left down for the input that follows. The move goes without --sync, so it cannot hang
        // when the pointer is already at the point.
        return ScreenTest::xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "keydown", key, "click", "1", "keyup", key });
    }

    /** Drags a row to a point: it starts within the row, so that the drag begins over the row
        that was pressed, then moves there in steps and rests a moment before the release. */
    static ::testing::AssertionResult dragRow (juce::Point<int> from, juce::Point<int> to)
    {
        // The whole drag is collected into one command, so the button goes down and comes up
        // within a single xdotool run.
        juce::StringArray command{ "mousemove", "--sync", juce::String (from.x), juce::String (from.y), "mousedown", "1" };

        for (const auto dx : { 4, 8, 12 })
            command.addArray ({ "mousemove", "--sync", juce::String (from.x + dx), juce::String (from.y) });

        // The long part of the way begins where the three small steps ended, 12 px right of the
        // press.
        const auto start = from + juce::Point<int> (12, 0);

        for (int i = 1; i <= 8; ++i)
        {
            // Multiplying before dividing makes the last step land exactly on the target. For a
            // distance of 100 the steps are 12, 25, 37 and so on up to 800 / 8 = 100; dividing
            // first would end at 8 * 12 = 96.
            const auto p = start + (to - start) * i / 8;
            command.addArray ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y) });
        }

        // The pointer already stands on the target here, and a synchronous move to the same point
        // would wait for a motion that never comes. Going 1 px aside and back gives two real
        // motions over the target before the release.
        command.addArray ({ "mousemove", "--sync", juce::String (to.x + 1), juce::String (to.y), "mousemove", "--sync", juce::String (to.x), juce::String (to.y), "mouseup", "1" });
        return ScreenTest::xdotool (command);
    }

    // The names of the first places, with "-" for an empty one. The count must not exceed the
    // number of places, as the index is not checked.
    juce::StringArray names (int count)
    {
        juce::StringArray result;

        for (int i = 0; i < count; ++i)
            result.add (controller.snapshots[(size_t) i].has_value() ? controller.snapshots[(size_t) i]->name : "-");

        return result;
    }
};

//==============================================================================
TEST_F (UiSnapshotsWindow, ShowBringsTheOneWindowForwardClosingHidesItAndCloseNowDeletesIt)
{
    // Stored before the window opens, which makes place 0 the current one that the first selection
    // check expects.
    storePlace (0, 0.2f, "Verse");
    auto& list = open();
    auto* window = SnapshotsWindow::get();
    ASSERT_TRUE (waitUntilSettled (*window));
    EXPECT_EQ (window->getName(), "Snapshots");
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_EQ (list.getWidth(), 700);
    EXPECT_EQ (list.getHeight(), 640);
    EXPECT_EQ (selected (list), juce::Array<int> ({ 0 })) << "the current place is selected at first";

    // Row 3 is neither the current place nor the row selected at first. Finding it still selected
    // later shows that the window was hidden and kept, since a new one would start at row 0.
    ASSERT_TRUE (ScreenTest::click (rowPoint (list, 3)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 3 }); }));

    // Another window takes the focus; a second show brings the same window forward.
    juce::Component other;
    HostWindow otherWindow ("Other", other, { 20, 20, 300, 200 });
    ASSERT_TRUE (shownInPlace (otherWindow));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (other)));
    // The other window must really be active first, or the check after the second show could pass
    // without that show having done anything.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (otherWindow); }));
    SnapshotsWindow::show (controller);
    EXPECT_EQ (SnapshotsWindow::get(), window);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (*window); }));

    // The close button and the window's close request only hide it: the selection stays.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (list.closeButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! SnapshotsWindow::isShowing(); }));
    // isShowing() tells the application's side; this waits until the X server no longer shows the
    // window either.
    EXPECT_TRUE (ScreenTest::waitForWindow (*window, [] (const ScreenTest::WindowInfo& info)
                                            { return ! info.viewable; }));
    SnapshotsWindow::show (controller);
    EXPECT_EQ (SnapshotsWindow::get(), window);
    EXPECT_TRUE (SnapshotsWindow::isShowing());
    EXPECT_EQ (selected (list), juce::Array<int> ({ 3 }));

    // Called directly, as JUCE calls it for a close request from the window manager. It takes
    // effect at once, so the checks need no waiting.
    window->userTriedToCloseWindow();
    EXPECT_FALSE (SnapshotsWindow::isShowing());
    EXPECT_EQ (SnapshotsWindow::get(), window);

    // closeNow deletes it; the next show makes a new one.
    juce::Component::SafePointer<SnapshotsComponent> content (&list);
    // The deletion happens within the call: the SafePointer turns null without the message loop
    // running. From here on list and window must not be used.
    SnapshotsWindow::closeNow();
    EXPECT_EQ (SnapshotsWindow::get(), nullptr);
    EXPECT_EQ (content.getComponent(), nullptr);
    EXPECT_FALSE (SnapshotsWindow::isShowing());
}

TEST_F (UiSnapshotsWindow, ItsEdgesResizeItWithoutATitleBarWithin520x500And1400x1000)
{
    SnapshotsWindow::show (controller);
    const auto title = juce::translate ("Snapshots");
    // The size and frame are read from the X server under the window's title, not from the
    // component. Frame extents of 0 on all four sides mean that the window manager draws no title
    // bar or border.
    ASSERT_TRUE (ScreenTest::waitForWindow (title, [] (const ScreenTest::WindowInfo& info)
                                            { return info.viewable && info.bounds.getWidth() == 700 && info.bounds.getHeight() == 640
                                                     && info.frameExtents == juce::Array<int> ({ 0, 0, 0, 0 }); }));

    struct Case
    {
        const char* what;
        juce::Point<int> from;
        juce::Point<int> by;
        int width, height;
    };

    // The steps build on each other, so the bounds are read again before each one. The width goes
    // 700, 600, then 400 held at 520; the height goes 640, then 440 held at 500, then 650.
    for (int step = 0; step < 4; ++step)
    {
        const auto before = ScreenTest::findWindow (title);
        ASSERT_TRUE (before.has_value());
        const auto b = before->bounds;
        const auto w = b.getWidth(), h = b.getHeight();

        // The array is built anew in each round because its points and sizes come from the current
        // bounds; only the entry for this step is used. Each drag starts 2 px inside the window's
        // outer edge, where the resize border takes the press.
        const Case cases[] = {
            { "right edge in", { w - 2, h / 2 }, { -100, 0 }, w - 100, h },
            { "right edge past the smallest width", { w - 2, h / 2 }, { -200, 0 }, 520, h },
            { "bottom edge past the smallest height", { w / 2, h - 2 }, { 0, -200 }, 520, 500 },
            { "bottom edge down", { w / 3, h - 2 }, { 0, 150 }, 520, 650 },
        };

        const auto& c = cases[step];
        SCOPED_TRACE (c.what);
        const auto from = b.getPosition() + c.from;
        ASSERT_TRUE (ScreenTest::drag (from, from + c.by));
        // The top-left corner has to stay where it was, also when the drag goes past the smallest
        // size: the window must stop shrinking rather than be pushed along.
        EXPECT_TRUE (ScreenTest::waitForWindow (title, [&] (const ScreenTest::WindowInfo& info)
                                                { return info.bounds == juce::Rectangle<int> (b.getX(), b.getY(), c.width, c.height); }));
    }
}

TEST_F (UiSnapshotsWindow, LockOverlayCoversItAndTheHeaderDragsTheWindow)
{
    auto& list = open();
    auto* window = SnapshotsWindow::get();
    ASSERT_TRUE (waitUntilSettled (*window));

    // Locked: the overlay covers the whole window, the list below it shaded.
    const auto inList = ScreenTest::onScreen (list.listBox, juce::Point<int> (200, list.listBox.getHeight() - 8));
    // The point has to show the plain background first, since the shaded colour expected below is
    // worked out from it.
    ASSERT_TRUE (ScreenTest::waitForColourAt (inList, Theme::background));
    ControlLock::get().setLocked (true);
    EXPECT_TRUE (list.lockOverlay.isVisible());
    EXPECT_EQ (list.lockOverlay.getBounds(), list.getLocalBounds());
    // JUCE paints children in index order, so the last index is the frontmost one: the overlay
    // lies above the other children and gets their clicks.
    EXPECT_EQ (list.getIndexOfChildComponent (&list.lockOverlay), list.getNumChildComponents() - 1);
    // The overlay colour is black with alpha 0x73, 115 of 255 or about 45 %, so each channel drops
    // to about 55 % of its value. The tolerance of 3 allows for rounding in the blend.
    EXPECT_TRUE (ScreenTest::waitForColourAt (inList, Theme::background.overlaidWith (juce::Colour (0x73000000)), 3));
    ControlLock::get().setLocked (false);
    EXPECT_FALSE (list.lockOverlay.isVisible());
    EXPECT_TRUE (ScreenTest::waitForColourAt (inList, Theme::background));

    // A drag in the header moves the window by as much; a drag that starts below it does not.
    const auto before = window->getScreenPosition();
    // From (300, 30) to (380, 90) is 80 px right and 60 px down, the offset the window must have
    // moved by. Both points are turned into screen points before the drag starts, so the moving
    // window does not shift the target.
    ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (list, juce::Point<int> (300, 30)), ScreenTest::onScreen (list, juce::Point<int> (380, 90))));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return window->getScreenPosition() == before + juce::Point<int> (80, 60); }))
        << window->getScreenPosition().toString();
    // The next drag's start is worked out from the window's position, so the move has to be
    // complete on the screen first.
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));

    const auto moved = window->getScreenPosition();
    const auto body = ScreenTest::onScreen (list, juce::Point<int> (420, 300)); // between the columns' controls
    ASSERT_TRUE (ScreenTest::drag (body, body + juce::Point<int> (40, 40)));
    settle();
    EXPECT_EQ (window->getScreenPosition(), moved);
}

TEST_F (UiSnapshotsWindow, RowsShowTheCurrentPlaceSelectionNumberDotTriggerAndDash)
{
    // The order matters: the place stored last is the current one, so index 2 gets the current
    // row's fill and the modified dot, and index 0 is left to show the plain selection.
    storePlace (0, 0.2f, "Verse");
    storePlace (2, 0.6f, "Chorus");
    controller.setSnapshotMidiTrigger (0, MidiTrigger::fromString ("note:1:60"));
    // The flag is set directly, which tells nobody, so changed() has to follow to announce it.
    controller.snapshotModified = true;
    controller.changed (HostController::Change::display);

    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));
    ASSERT_TRUE (ScreenTest::click (rowPoint (list, 0)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 0 }); }));

    const auto width = list.listBox.getRowPosition (0, true).getWidth();
    // An area within a row, x px from its left. It leaves out the row's top 4 px and is 22 px
    // high, which keeps it off the row's edges.
    const auto rowArea = [&] (int row, int x, int w)
    { return juce::Rectangle<int> (x, 4, w, 22) + rowPoint (list, row, 0, 0); };
    // The current row's fill is the accent colour at alpha 0x38, 56 of 255 or about 22 %, over the
    // background. The ink counts in that row need this mixed colour as their ground.
    const auto currentFill = Theme::background.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x38));

    // The current place's row, the selected row, a row that is neither, and the modified dot.
    EXPECT_TRUE (ScreenTest::waitUntil ("the rows painted", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.hasColourAt (rowPoint (list, 2, width - 4), currentFill, 3)
                                                 && shot.hasColourAt (rowPoint (list, 0, width - 4), Theme::panelElevated, 2)
                                                 && shot.hasColourAt (rowPoint (list, 1, width - 4), Theme::background, 2)
                                                 && shot.hasColourAt (rowPoint (list, 2, width - 19 + 3), Theme::warning, 3); }));

    // All counts below use one picture, taken only after the wait above has seen the rows painted,
    // so they describe the same moment.
    const auto shot = ScreenTest::Screenshot::take();
    // Numbers: accent ink in the current row, some ink in every row.
    EXPECT_GT (shot.count (Theme::accent, 12, rowArea (2, 10, 26)), 0);
    // Paired with the next check: the number in a row that is not current is drawn, but not in the
    // accent colour.
    EXPECT_EQ (shot.count (Theme::accent, 12, rowArea (1, 10, 26)), 0);
    EXPECT_GT (inkIn (shot, rowArea (1, 10, 26), Theme::background), 0);
    // Place 1's trigger at the right end; none for place 3.
    EXPECT_GT (inkIn (shot, rowArea (0, width - 80, 60), Theme::panelElevated), 0);
    // This area ends at width - 30, before the modified dot at about width - 16, which would
    // otherwise count as ink. Row 0 has no dot, so its area above may reach to width - 20.
    EXPECT_EQ (inkIn (shot, rowArea (2, width - 80, 50), currentFill), 0);
    // An empty place: the dash right after the number and nothing further right.
    EXPECT_GT (inkIn (shot, rowArea (1, 36, 16), Theme::background), 0);
    EXPECT_EQ (inkIn (shot, rowArea (1, 60, width - 70), Theme::background), 0);
    // A stored name: ink where the name goes.
    EXPECT_GT (inkIn (shot, rowArea (2, 36, 60), currentFill), 0);
}

TEST_F (UiSnapshotsWindow, DoubleClickAndReturnRecallButNotWithSeveralRowsSelected)
{
    storePlace (0, 0.2f, "Verse");
    storePlace (1, 0.8f, "Chorus");
    // A value that neither place holds, so that a recall shows in the plugin: 0.2 for place 0 and
    // 0.8 for place 1. Place 1 was stored last and is current, so the wait for place 0 below
    // cannot pass too early.
    setValue (0.5f);
    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));

    const auto row0 = rowPoint (list, 0);
    // Both clicks come from one command, 60 ms apart, which is close enough to count as a
    // double-click.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (row0.x), juce::String (row0.y), "click", "--repeat", "2", "--delay", "60", "1" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.currentSnapshot == 0; }));
    EXPECT_NEAR (pluginValue(), 0.2f, 0.01f);

    ASSERT_TRUE (ScreenTest::click (rowPoint (list, 1)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 1 }); }));
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.currentSnapshot == 1; }));
    EXPECT_NEAR (pluginValue(), 0.8f, 0.01f);

    // Shift selects a run, Ctrl adds one row.
    ASSERT_TRUE (clickWith ("shift", rowPoint (list, 3)));
    // The run goes from row 1, the last one clicked without a modifier, to row 3.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 1, 2, 3 }); }));
    ASSERT_TRUE (clickWith ("ctrl", rowPoint (list, 0)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 0, 1, 2, 3 }); }));

    // Return with several rows selected does nothing (the last one clicked is stored); the
    // Ctrl-click after it shows when it has been handled.
    setValue (0.5f);
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    ASSERT_TRUE (clickWith ("ctrl", rowPoint (list, 5)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 0, 1, 2, 3, 5 }); }));
    settle();
    // Had Return recalled the last clicked row, row 0, the value would be 0.2 and the current
    // place 0. The value is the stronger check, as place 1 was current already and recalling it
    // would change only the value, to 0.8.
    EXPECT_NEAR (pluginValue(), 0.5f, 0.01f);
    EXPECT_EQ (controller.currentSnapshot, 1);
}

TEST_F (UiSnapshotsWindow, PopupDeletesTheSelectedPlacesAskingOnlyForTwoOrMore)
{
    // Gives 0.1, 0.2, 0.3 and 0.5. Place 3 stays empty, for the disabled item and for the mixed
    // selection later on.
    for (const auto place : { 0, 1, 2, 4 })
        storePlace (place, 0.1f * (float) (place + 1));

    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));

    // Three stored places selected: "Delete 3 Snapshots", then the question.
    ASSERT_TRUE (ScreenTest::click (rowPoint (list, 0)));
    ASSERT_TRUE (clickWith ("shift", rowPoint (list, 2)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 0, 1, 2 }); }));
    // The right click lands on a row that is already selected and must keep the whole selection,
    // or the item would not speak of 3 snapshots.
    ASSERT_TRUE (clickAt (rowPoint (list, 1), 3));
    auto* item = waitForMenuItem ("Delete 3 Snapshots");
    ASSERT_NE (item, nullptr);
    EXPECT_TRUE (menuItemEnabled (*item));
    ASSERT_TRUE (clickMenuItem (*item));
    auto* question = waitForQuestion ("Delete 3 snapshots?");
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->confirmButton.getButtonText(), "Delete");
    EXPECT_TRUE (controller.snapshots[0].has_value()) << "nothing before the answer";
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (question->confirmButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.snapshots[0].has_value() && ! controller.snapshots[1].has_value() && ! controller.snapshots[2].has_value(); }));
    EXPECT_TRUE (controller.snapshots[4].has_value());

    // Only an empty place selected: the item is there, disabled.
    ASSERT_TRUE (clickAt (rowPoint (list, 3), 3));
    // A right click on a row outside the selection selects that row alone before its menu counts.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 3 }); }));
    item = waitForMenuItem ("Delete");
    ASSERT_NE (item, nullptr);
    EXPECT_FALSE (menuItemEnabled (*item));
    ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
    // The old menu has to be gone before the next click, which it would otherwise take as a click
    // outside it. The search for "Delete" further down could also find the old, disabled item.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return findMenuItem ("Delete") == nullptr; }));

    // One stored place among empty ones: "Delete", at once, without a question.
    ASSERT_TRUE (clickWith ("shift", rowPoint (list, 4)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 3, 4 }); }));
    ASSERT_TRUE (clickAt (rowPoint (list, 4), 3));
    // The item counts stored places, not selected rows: of rows 3 and 4 only 4 holds a snapshot,
    // so the text has no number and no question follows.
    item = waitForMenuItem ("Delete");
    ASSERT_NE (item, nullptr);
    EXPECT_TRUE (menuItemEnabled (*item));
    ASSERT_TRUE (clickMenuItem (*item));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.snapshots[4].has_value(); }));
    // A sheet opened by a posted message would be up after this, so the check that none is open
    // means something.
    settle();
    EXPECT_FALSE (anySheetOpen());
}

TEST_F (UiSnapshotsWindow, DeletingEmptiesThePlacesChosenWhenTheMenuOpenedWhateverHappensMeanwhile)
{
    for (const auto place : { 0, 1, 2, 3 })
        storePlace (place, 0.1f * (float) (place + 1), "P" + juce::String (place));

    // Storing left place 3 current. Going back to place 0 makes the later recall of place 3 a real
    // change that moves the selection.
    controller.recallSnapshot (0);
    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));

    // Two chosen, then a recall by MIDI or the console while the question is open selects the
    // recalled row: the answer deletes the two chosen, not the recalled one.
    ASSERT_TRUE (ScreenTest::click (rowPoint (list, 1)));
    ASSERT_TRUE (clickWith ("shift", rowPoint (list, 2)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 1, 2 }); }));
    ASSERT_TRUE (clickAt (rowPoint (list, 1), 3));
    auto* item = waitForMenuItem ("Delete 2 Snapshots");
    ASSERT_NE (item, nullptr);
    ASSERT_TRUE (clickMenuItem (*item));
    auto* question = waitForQuestion ("Delete 2 snapshots?");
    ASSERT_NE (question, nullptr);
    controller.recallSnapshot (3);
    // The selection must have moved before the answer is given; otherwise deleting the rows
    // selected at that moment would give the same result as deleting the chosen ones.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 3 }); }));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (question->confirmButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! anySheetOpen(); }));
    settle();
    EXPECT_EQ (names (4), juce::StringArray ({ "P0", "-", "-", "P3" }));

    // One chosen: deleted at once from the menu, even when a recall moved the selection while
    // the menu was open.
    ASSERT_TRUE (clickAt (rowPoint (list, 3), 3));
    item = waitForMenuItem ("Delete");
    ASSERT_NE (item, nullptr);
    // The menu was opened on row 3, so that is the place to delete although row 0 is selected by
    // the time the item is clicked.
    controller.recallSnapshot (0);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 0 }); }));
    ASSERT_TRUE (clickMenuItem (*item));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.snapshots[3].has_value(); }));
    settle();
    EXPECT_EQ (names (4), juce::StringArray ({ "P0", "-", "-", "-" }));

    // Chosen places are followed where they move; one emptied meanwhile is gone, and another
    // snapshot stored in its place afterwards is not the one chosen.
    storePlace (1, 0.3f, "Q1");
    storePlace (2, 0.4f, "Q2");
    settle();
    ASSERT_TRUE (ScreenTest::click (rowPoint (list, 1)));
    ASSERT_TRUE (clickWith ("shift", rowPoint (list, 2)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 1, 2 }); }));
    ASSERT_TRUE (clickAt (rowPoint (list, 2), 3));
    item = waitForMenuItem ("Delete 2 Snapshots");
    ASSERT_NE (item, nullptr);
    ASSERT_TRUE (clickMenuItem (*item));
    question = waitForQuestion ("Delete 2 snapshots?");
    ASSERT_NE (question, nullptr);

    controller.moveSnapshotPlace (2, 0); // Q2, P0, Q1
    ASSERT_EQ (names (4), juce::StringArray ({ "Q2", "P0", "Q1", "-" }));
    controller.clearSnapshotPlace (2); // Q1 is gone
    storePlace (2, 0.5f, "R");         // and R takes its place
    settle();
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (question->confirmButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! anySheetOpen(); }));
    settle();
    // Q2 was chosen at index 2 and is deleted at index 0, where it moved. Deleting by the old
    // indices 1 and 2 would have removed P0 and R instead and left Q2.
    EXPECT_EQ (names (4), juce::StringArray ({ "-", "P0", "R", "-" }));
}

TEST_F (UiSnapshotsWindow, DraggingARowMovesItsPlaceByTheGapRule)
{
    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));

    // Puts the places into a known state before each drag: 16 places, P0 to P5 in the first six
    // and none current. It writes to the controller directly, so changed() and settle() are needed
    // for the list to show it.
    const auto arrange = [&]
    {
        controller.snapshots.assign (16, std::nullopt);

        for (int place = 0; place < 6; ++place)
        {
            Snapshot snapshot;
            snapshot.name = "P" + juce::String (place);
            controller.snapshots[(size_t) place] = snapshot;
        }

        controller.currentSnapshot = -1;
        controller.changed (HostController::Change::setup);
        settle();
    };

    const auto listTop = list.listBox.getY();
    const auto listBottom = list.listBox.getBottom();
    const auto x = list.listBox.getX() + 60;
    // The row's top in the component's coordinates, which the cases' targets use; getRowPosition
    // alone counts from the top of the list box.
    const auto rowTop = [&] (int row)
    { return listTop + list.listBox.getRowPosition (row, true).getY(); };

    struct Case
    {
        const char* what;
        int from;
        juce::Point<int> to; // in the component
        const char* order;   // the first six places afterwards, and the last one
        int selectedAfter;   // -1: the selection is not checked
    };

    // The upper half of a row means the gap above it, the lower half the gap below, and gap n lies
    // above row n. Taking the row out first closes up the rows after it, so a gap further down
    // ends one lower: row 1 into gap 5 lands at 4, and row 0 into the last gap, 16, lands at 15.
    // Row 2 into gap 2 or 3 stays at 2. Beside the list there is no gap, so nothing moves.
    const Case cases[] = {
        { "onto its own upper half", 2, { x, rowTop (2) + 8 }, "P0 P1 P2 P3 P4 P5 -", 2 },
        { "just below itself", 2, { x, rowTop (2) + 23 }, "P0 P1 P2 P3 P4 P5 -", 2 },
        { "above the first row", 2, { x, rowTop (0) + 6 }, "P2 P0 P1 P3 P4 P5 -", 0 },
        { "below row 5", 1, { x, rowTop (4) + 24 }, "P0 P2 P3 P4 P1 P5 -", 4 },
        { "the margin above the list", 3, { x, listTop - 20 }, "P3 P0 P1 P2 P4 P5 -", 0 },
        { "the margin below the list", 0, { x, listBottom + 20 }, "P1 P2 P3 P4 P5 - P0", 15 },
        { "beside the list", 1, { list.listBox.getRight() + 30, rowTop (3) }, "P0 P1 P2 P3 P4 P5 -", -1 },
    };

    // Moves the press through 30, 70, 110, 150 and 190 px from the row's left, then starts over.
    int caseIndex = 0;

    for (const auto& c : cases)
    {
        // The framework takes no new drag until the last one's image has gone.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ! list.isDragAndDropActive(); }));
        arrange();

        // Each press lands apart from the last one, so that no two make a double-click.
        const auto pressX = 30 + 40 * (caseIndex++ % 5);
        ASSERT_TRUE (dragRow (rowPoint (list, c.from, pressX), ScreenTest::onScreen (list, c.to))) << c.what;

        // Declared outside the wait so that the last order seen is there for the failure message.
        auto order = names (6);
        order.add (controller.snapshots[15].has_value() ? controller.snapshots[15]->name : "-");

        EXPECT_TRUE (dispatchUntil ([&]
                                    {
                                        order = names (6);
                                        order.add (controller.snapshots[15].has_value() ? controller.snapshots[15]->name : "-");
                                        // The drop is finished when the order is right, the
                                        // insertion mark is gone (gap -1) and the moved place's
                                        // new row is the only one selected.
                                        return order.joinIntoString (" ") == c.order && list.dropGap == -1 && (c.selectedAfter < 0 || selected (list) == juce::Array<int> ({ c.selectedAfter })); },
                                    5000))
            << c.what << ": " << order.joinIntoString (" ") << ", selected " << (selected (list).isEmpty() ? -1 : selected (list)[0]);
    }

    // The insertion mark while a row is held over the lower half of row 3 (the gap above row
    // 4). The row is taken at its bottom, so that its image hangs above the pointer.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! list.isDragAndDropActive(); }));
    arrange();
    const auto from = rowPoint (list, 0, 60, 28);
    const auto over = ScreenTest::onScreen (list, juce::Point<int> (x, rowTop (3) - 8));
    // The command ends without a mouseup, so the row is still held while the mark is checked; the
    // release comes in a later command. The last two moves are 4 px apart so that the drag gets a
    // motion right at the target.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", "--sync", juce::String (from.x), juce::String (from.y), "mousedown", "1", "mousemove", "--sync", juce::String (from.x + 6), juce::String (from.y), "mousemove", "--sync", juce::String (from.x + 12), juce::String (from.y), "mousemove", "--sync", juce::String (over.x), juce::String (over.y - 4), "mousemove", "--sync", juce::String (over.x), juce::String (over.y) }));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return list.dropGap == 3; }));
    const auto markY = rowTop (3);
    // The mark is drawn on the line between the two rows, at the top of the row with index 3. It
    // is read near the list's right edge, away from the column where the row is held.
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (list, juce::Point<int> (list.listBox.getRight() - 6, markY)), Theme::accent, 3));
    const auto away = ScreenTest::onScreen (list, juce::Point<int> (list.listBox.getRight() + 60, markY));
    // Released beside the list, where no gap applies: the mark must go and the order must stay.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (away.x), juce::String (away.y), "mouseup", "1" }));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return list.dropGap == -1; }));
    settle();
    EXPECT_EQ (names (6).joinIntoString (" "), "P0 P1 P2 P3 P4 P5");

    // Only a single place of ours is dragged or taken.
    juce::SparseSet<int> two;
    // Range ends are exclusive: { 1, 3 } holds rows 1 and 2, while { 12, 13 } below holds row 12
    // alone. Place 12 is empty here, so an empty place can be dragged too.
    two.addRange ({ 1, 3 });
    EXPECT_TRUE (list.getDragSourceDescription (two).isVoid());
    juce::SparseSet<int> one;
    one.addRange ({ 12, 13 });
    EXPECT_EQ (list.getDragSourceDescription (one).toString(), "snapshot-place:12");
    // A description with another prefix is refused even though it comes from the same component,
    // so the text alone decides.
    EXPECT_FALSE (list.isInterestedInDragSource ({ "plugin:0:12", &list, {} }));
    EXPECT_TRUE (list.isInterestedInDragSource ({ "snapshot-place:3", &list, {} }));
}

TEST_F (UiSnapshotsWindow, AddingSelectsTheNewRowAndARecallByMidiSelectsItsPlace)
{
    JackMidiPeer peer (1, 0, "snapshot-keys");
    ASSERT_TRUE (peer.isOpen()) << peer.getError();
    controller.snapshotMidi.openInputs();
    storePlace (0, 0.2f, "Verse");
    storePlace (3, 0.7f, "Bridge");
    controller.setSnapshotMidiTrigger (3, MidiTrigger::fromString ("note:1:62"));
    // Storing left place 3 current. Without this recall the wait after the MIDI note would pass
    // before any note had arrived.
    controller.recallSnapshot (0);

    auto& list = open();
    ASSERT_TRUE (waitUntilSettled (*SnapshotsWindow::get()));
    ASSERT_TRUE (ScreenTest::click (rowPoint (list, 0)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 0 }); }));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (list.addButton)));
    // The list had 16 places, so the added one makes 17 and its row has index 16.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.snapshots.size() == 17 && selected (list) == juce::Array<int> ({ 16 }); }));

    // Note-on on channel 1 for note 62, matching the trigger "note:1:62" of place 3. The velocity
    // must not be 0, as MIDI treats such a note-on as a note-off.
    ASSERT_GE (peer.send (0, { 0x90, 62, 100 }), 0);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.currentSnapshot == 3; }));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return selected (list) == juce::Array<int> ({ 3 }); }));
    // The value shows that the note recalled the stored state and did not merely move the
    // selection; before it the plugin was at place 0's 0.2.
    EXPECT_NEAR (pluginValue(), 0.7f, 0.01f);
}
