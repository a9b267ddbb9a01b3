/*
 * These tests pin down what the main component builds, where it places its parts and which strips
 * a page shows. Those about geometry and paging rules use a Content, which needs no window: they
 * write the fields of the controller or the component, call the method that takes them over and
 * compare exact bounds. Those that need a shown window or real clicks use a Window on the test
 * display. Positions that depend on fonts are put together from text widths measured here, so they
 * hold for whatever font is installed.
 */
#include "tests/ui/MainComponentRig.h"

#include <cmath>

using namespace MainComponentRig;

namespace
{
    // Rounds up, so that a part of a pixel takes a whole one: 23.1 gives 24.
    int ceilWidth (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (font.getStringWidthFloat (text));
    }

    /** The meter's and the tempo display's widths, measured here from their texts. */
    int meterWidth()
    {
        // Each text is rounded up by itself before the sum, which can be wider than rounding once:
        // 20.2 and 20.2 give 21 + 21 = 42, not 41. One of the texts is translated, so the width
        // follows the language.
        return ceilWidth (Theme::font (12.0f, true), "CPU") + ceilWidth (Theme::font (12.0f, true), "DSP")
               + ceilWidth (Theme::font (12.0f), juce::translate ("dropouts")) + ceilWidth (Theme::font (12.0f), "8888") + 258;
    }

    int tempoWidth()
    {
        // The wider of the two texts decides: with 27 and 22 px the display is 47 px wide.
        return std::max (ceilWidth (Theme::font (15.0f, true), "888"), ceilWidth (Theme::font (9.0f, true, 0.6f), "BPM")) + 20;
    }

    /** An application menu of two menus. */
    struct Menus : juce::MenuBarModel
    {
        // The menus behind the names are empty, since the test needs a model to be there but opens
        // none of them.
        juce::StringArray getMenuBarNames() override { return { "File", "View" }; }
        juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
        void menuItemSelected (int, int) override {}
    };

    // Goes by each strip's own visible flag, which is set even when the component is on no window.
    // The result ascends by channel, so its front and back are the first and last strip of the
    // page.
    std::vector<int> visibleStrips (MainComponent& main)
    {
        std::vector<int> shown;

        for (int c = 0; c < main.strips.size(); ++c)
            if (main.strips[c]->isVisible())
                shown.push_back (c);

        return shown;
    }

    // Includes both ends: range (0, 11) has twelve entries. With last below first the result is
    // empty.
    std::vector<int> range (int first, int last)
    {
        std::vector<int> result;

        for (int c = first; c <= last; ++c)
            result.push_back (c);

        return result;
    }

    // Gives the channel an input, which is enough for it to stay when unused strips are hidden.
    // Which input it is makes no difference to these tests.
    void use (HostController& controller, int channel)
    {
        controller.channels[(size_t) channel].inputChannel = 0;
    }
} // namespace

//==============================================================================
TEST (UiMainComponent, BuildsEveryStripShowsPageZeroAndKeepsTheMenuButtonOutUntilThereAreMenus)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Window rig;
    auto& main = rig.main();
    ASSERT_TRUE (waitUntilSettled (*rig.window));

    // Stops the test on a wrong count, because the loop below indexes 48 strips.
    ASSERT_EQ (main.strips.size(), 48);

    for (int c = 0; c < 48; ++c)
    {
        EXPECT_EQ (main.strips[c]->channel, c);
        EXPECT_EQ (main.strips[c]->getParentComponent(), &main.stripsHolder);
    }

    EXPECT_EQ (main.page, 0);
    EXPECT_EQ (visibleStrips (main), range (0, 11));
    // The shown channels run over all four pages, while only those of the current page have a
    // visible strip. Hiding unused strips shortens this list, not the number of strips built.
    EXPECT_EQ (main.shownChannels, range (0, 47));
    EXPECT_TRUE (main.pageBar.isVisible());
    EXPECT_TRUE (main.cpuMeter.isVisible());
    EXPECT_TRUE (main.tempoDisplay.isVisible());
    EXPECT_FALSE (main.undoButton.isVisible());
    EXPECT_FALSE (main.trimReadout.isVisible());
    EXPECT_FALSE (main.lockOverlay->isVisible());
    EXPECT_EQ (main.transportButton.getComponentID(), "transport");
    EXPECT_EQ (main.transportButton.getTitle(), "Start or stop");
    EXPECT_EQ (main.getWidth(), 1088);

    // Without menus the menu button is hidden and the first window button takes its place.
    EXPECT_FALSE (main.menuButton.isVisible());
    EXPECT_EQ (main.minimiseButton.getX(), MainComponent::logoBlockWidth() + 18);
    main.menuButton.triggerClick();
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    Menus menus;
    main.menuModel = &menus;
    main.menuButton.setVisible (true);
    // Called directly, since the component's size stays the same and the new button still needs
    // its place.
    main.resized();
    EXPECT_EQ (main.menuButton.getBounds(), juce::Rectangle<int> (MainComponent::logoBlockWidth() + 18, 12, 34, 30));
    // One place further right: 18 + 34 px of menu button + 6 px of gap = 58.
    EXPECT_EQ (main.minimiseButton.getX(), MainComponent::logoBlockWidth() + 58);
    // The menus are destroyed before the rig, so the pointer is cleared while they still exist.
    main.menuModel = nullptr;
}

TEST (UiMainComponent, ActionsOfEmptyCallbacksDoNothingAndSetOnesGetTheirArguments)
{
    Content rig;
    auto& main = *rig.main;
    auto& strip = *main.strips[5];

    // Does everything that leads to a callback, first with none set and then with all of them set.
    // An ASSERT in here leaves the lambda only, not the test.
    const auto actAll = [&]
    {
        main.minimiseButton.triggerClick();
        main.defaultSizeButton.triggerClick();
        main.fullScreenButton.triggerClick();
        main.appearanceButton.triggerClick();
        // triggerClick() posts its click, so the buttons' callbacks run here. Without this the
        // strip's direct calls below would come first and the order checked at the end would be
        // different.
        ASSERT_TRUE (deliverPosted());
        strip.onToggleRouting();
        strip.onChannelHeight (2);
        main.tempoDisplay.onHide();
        main.dragOperationEnded ({ "plugin:5:7", nullptr, {} });
        ASSERT_TRUE (deliverPosted());
    };

    // Nothing is set: nothing happens, and nothing breaks.
    actAll();

    juce::StringArray calls;
    main.onMinimise = [&]
    { calls.add ("minimise"); };
    main.onDefaultSize = [&]
    { calls.add ("default size"); };
    main.onToggleFullScreen = [&]
    { calls.add ("full screen"); };
    main.onToggleAppearance = [&]
    { calls.add ("appearance"); };
    main.onToggleRouting = [&]
    { calls.add ("routing"); };
    main.onChannelHeight = [&] (int step)
    { calls.add ("height " + juce::String (step)); };
    main.onToggleTempo = [&]
    { calls.add ("tempo"); };

    // The same 7 that ends the drag description in actAll; the end of the drag has to put it back
    // to 0.
    ChannelStripComponent::draggedPluginUid = 7;
    actAll();
    EXPECT_EQ (calls.joinIntoString (", "), "minimise, default size, full screen, appearance, routing, height 2, tempo");
    EXPECT_EQ (ChannelStripComponent::draggedPluginUid, 0);
}

TEST (UiMainComponent, DestructionLeavesNoListenerOnTheControllerTheLockOrTheLoadMonitor)
{
    TempHome home;
    SystemLoadMonitor monitor;
    HostController controller;

    // Measured rather than taken as zero: the lock is shared by the whole process, and the
    // controller and the monitor may have listeners of their own.
    const auto before = std::make_tuple (listenerCount (controller), listenerCount (ControlLock::get()), listenerCount (monitor));
    // On the heap so that it can be destroyed while the controller and the monitor live on, which
    // is when a listener left behind would matter.
    auto main = std::make_unique<MainComponent> (controller, monitor);
    EXPECT_GT (listenerCount (controller), std::get<0> (before));
    EXPECT_GT (listenerCount (ControlLock::get()), std::get<1> (before));

    main.reset();
    EXPECT_EQ (std::make_tuple (listenerCount (controller), listenerCount (ControlLock::get()), listenerCount (monitor)), before);

    // A change message after the content has gone reaches nobody.
    controller.sendSynchronousChangeMessage();
    // Both directions, so that the lock's listeners are told and the shared lock ends up open for
    // the next test.
    ControlLock::get().setLocked (true);
    ControlLock::get().setLocked (false);
}

//==============================================================================
TEST (UiMainLayout, DefaultSizeAsLaidOut)
{
    Content rig;
    auto& main = *rig.main;
    ASSERT_EQ (main.getBounds(), juce::Rectangle<int> (0, 0, 1088, 657));

    const auto meter = meterWidth();
    const auto tempo = tempoWidth();

    EXPECT_EQ (main.lockOverlay->getBounds(), main.getLocalBounds());
    // Ends at 922 + 150 = 1072, 16 px from the right edge. The header's right part is placed from
    // here leftwards.
    EXPECT_EQ (main.transportButton.getBounds(), juce::Rectangle<int> (922, 8, 150, 38));
    // The meter's right edge stays at 888 and the tempo display ends 10 px before the meter, so
    // wider texts push the left edges outwards and leave less room for the window buttons.
    EXPECT_EQ (main.cpuMeter.getBounds(), juce::Rectangle<int> (888 - meter, 10, meter, 34));
    EXPECT_EQ (main.tempoDisplay.getBounds(), juce::Rectangle<int> (878 - meter - tempo, 10, tempo, 34));

    // The logo block holds the logo and the version text ("v" and the build's version, 13 px).
    const auto logoBlock = juce::roundToInt (Theme::font (13.0f).getStringWidthFloat (juce::String ("v") + JUCE_APPLICATION_VERSION_STRING) + 2.0f + 296.0f / 3.0f);
    // The parts are added first and rounded once: a text of 40.5 px gives 40.5 + 2 + 98.67 =
    // 141.17, so 141.
    EXPECT_EQ (MainComponent::logoBlockWidth(), logoBlock);
    // The places are 40 px apart, a 34 px button and a 6 px gap. The menu button is hidden here,
    // so the first place belongs to the minimise button.
    const std::pair<juce::Component*, int> buttons[] = {
        { &main.minimiseButton, 18 + logoBlock },
        { &main.defaultSizeButton, 58 + logoBlock },
        { &main.fullScreenButton, 98 + logoBlock },
        { &main.appearanceButton, 138 + logoBlock },
        { &main.rehearsalButton, 178 + logoBlock }
    };

    for (const auto& [button, x] : buttons)
        EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (x, 12, 34, 30)) << button->getTitle();

    // The device bar from y 62, its row at y 84.
    EXPECT_EQ (main.deviceBox.getBounds(), juce::Rectangle<int> (30, 84, 320, 22));
    EXPECT_EQ (main.scanArea, juce::Rectangle<int> (30, 107, 320, 12));
    // Lower controls are centred on the 22 px row that begins at y 84: 16 px ones begin at 87 and
    // 20 px ones at 85.
    EXPECT_EQ (main.refreshButton.getBounds(), juce::Rectangle<int> (358, 87, 16, 16));
    EXPECT_EQ (main.driverSettingsButton.getBounds(), juce::Rectangle<int> (380, 87, 16, 16));
    EXPECT_EQ (main.sampleRateBox.getBounds(), juce::Rectangle<int> (433, 84, 130, 22));
    EXPECT_EQ (main.deviceRateLabel.getBounds(), juce::Rectangle<int> (433, 107, 180, 12));
    EXPECT_EQ (main.bufferBox.getBounds(), juce::Rectangle<int> (600, 84, 150, 22));
    EXPECT_EQ (main.latencyLabel.getBounds(), juce::Rectangle<int> (600, 107, 300, 12));
    // The session buttons run leftwards from x 1058, 30 px in from the edge, each 52 px wide with
    // 14 px between them. The session name below spans the three, from 874 to 1058.
    EXPECT_EQ (main.saveButton.getBounds(), juce::Rectangle<int> (1006, 85, 52, 20));
    EXPECT_EQ (main.saveAsButton.getBounds(), juce::Rectangle<int> (940, 85, 52, 20));
    EXPECT_EQ (main.openButton.getBounds(), juce::Rectangle<int> (874, 85, 52, 20));
    EXPECT_EQ (main.sessionNameArea, juce::Rectangle<int> (874, 109, 184, 12));

    // No snapshot row; four pages of twelve.
    EXPECT_FALSE (main.snapshotBar.isVisible());
    EXPECT_TRUE (main.pageBar.isVisible());
    // Ends at y 159. The viewport follows 8 px lower at 167 and ends at 649, 8 px above the bottom
    // edge.
    EXPECT_EQ (main.pageBar.getBounds(), juce::Rectangle<int> (16, 133, 1056, 26));
    EXPECT_EQ (main.viewport.getBounds(), juce::Rectangle<int> (16, 167, 1070, 482));

    // Twelve rows of 51 px, 8 px apart; the holder leaves room for the scroll bar and 8 px.
    const auto scrollBar = main.viewport.getVerticalScrollBar().isVisible() ? main.viewport.getScrollBarThickness() : 0;
    // The twelve rows need 700 px and the viewport has 482, hence a vertical bar. Its thickness
    // comes off the holder's width, so no horizontal one is needed.
    EXPECT_TRUE (main.viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE (main.viewport.getHorizontalScrollBar().isVisible());
    // A gap follows each strip but the last, which is why 8 px come off again: 12 * 59 - 8 = 700.
    EXPECT_EQ (main.stripsHolder.getHeight(), 12 * 59 - 8);
    EXPECT_EQ (main.stripsHolder.getWidth(), 1070 - scrollBar - 8);

    for (int c = 0; c < 12; ++c)
        EXPECT_EQ (main.strips[c]->getBounds(), juce::Rectangle<int> (0, c * 59, main.stripsHolder.getWidth(), 51)) << c;

    // A strip of another page shares the row of its place on its page.
    EXPECT_EQ (main.strips[13]->getY(), 59);
}

TEST (UiMainLayout, HeaderButtonsSqueezeToEachClampAndHiddenOnesCloseUp)
{
    Content rig;
    auto& main = *rig.main;
    const auto logo = MainComponent::logoBlockWidth();
    // At a width W the tempo display begins at W - 210 - meter - tempo, and the room is that minus
    // the logo block and 30. Solved for W, this is the sum to add to a wanted room.
    const auto rightOfButtons = logo + 240 + meterWidth() + tempoWidth();

    struct Case
    {
        const char* what;
        std::vector<juce::Component*> visible;
        int room; // the width the buttons have: the tempo display's x - the logo block - 30
        int width, gap;
    };

    const std::vector<juce::Component*> five{ &main.minimiseButton, &main.defaultSizeButton, &main.fullScreenButton, &main.appearanceButton, &main.rehearsalButton };
    const std::vector<juce::Component*> seven{ &main.menuButton, &main.minimiseButton, &main.defaultSizeButton, &main.fullScreenButton, &main.appearanceButton, &main.rehearsalButton, &main.undoButton };
    // Not the first button in the row, so this set also shows that hidden buttons before it leave
    // no hole: it moves to the first place.
    const std::vector<juce::Component*> oneOnly{ &main.rehearsalButton };

    // Five buttons need 5 * 34 + 4 * 6 = 194. With 190 the gaps become (190 - 170) / 4 = 5 and at
    // 178 they reach their least, 2. From there the buttons give way: (150 - 8) / 5 = 28.4 gives
    // 28, and (215 - 12) / 7 = 29 for seven. Below 24 they do not shrink, even when they no longer
    // fit. A button alone has no gap to give, so its width shrinks at once.
    const Case cases[] = {
        { "five that fit exactly", five, 194, 34, 6 },
        { "gaps shrink first", five, 190, 34, 5 },
        { "gaps at their least", five, 178, 34, 2 },
        { "then the buttons", five, 150, 28, 2 },
        { "buttons at their least", five, 100, 24, 2 },
        { "no room at all", five, -100, 24, 2 },
        { "seven that fit", seven, 274, 34, 6 },
        { "seven squeezed", seven, 250, 34, 2 },
        { "seven at 29", seven, 215, 29, 2 },
        { "one alone, roomy", oneOnly, 40, 34, 6 },
        { "one alone, squeezed", oneOnly, 30, 30, 6 },
        { "one alone at its least", oneOnly, 10, 24, 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Goes over all seven, not just the wanted ones, because the visibility of the case before
        // is still set.
        for (auto* button : seven)
            button->setVisible (std::find (c.visible.begin(), c.visible.end(), button) != c.visible.end());

        // Comes after the visibility, since the layout reads it. JUCE calls resized() only when
        // the size really changes, so a case needs another room than the one before it.
        main.setSize (c.room + rightOfButtons, 657);
        // Checks the test's own arithmetic first: with a wrong room the widths below would mean
        // nothing.
        ASSERT_EQ (main.tempoDisplay.getX() - logo - 30, c.room);

        auto x = logo + 18;

        for (auto* button : c.visible)
        {
            EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (x, 12, c.width, 30)) << button->getTitle();
            x += c.width + c.gap;
        }
    }

    // Without the tempo display the meter bounds the room.
    main.setTempoShown (false);
    EXPECT_FALSE (main.tempoDisplay.isVisible());
    for (auto* button : seven)
        button->setVisible (std::find (five.begin(), five.end(), button) != five.end());
    // The meter begins 200 px plus its own width from the right edge, where the tempo display had
    // 210, so 140 gives a room of 150. That is the room of the five squeezed buttons above, and
    // the width is again 28.
    main.setSize (rightOfButtons - tempoWidth() + 140, 657);
    EXPECT_EQ (main.cpuMeter.getX() - logo - 30, 150);
    EXPECT_EQ (main.minimiseButton.getWidth(), 28);
}

TEST (UiMainLayout, RowsFollowTheNoticesTheSnapshotRowAndTheChannelHeight)
{
    Content rig;
    auto& main = *rig.main;
    auto& c = rig.controller;

    struct Case
    {
        int notices;
        bool snapshots;
        int step, stripHeight;
    };

    // The fifth case worked through: the snapshot row moves the page bar to 133 + 52 = 185 and the
    // viewport to 219. Two notices take 76 px, so its height is 657 - 8 - 76 - 219 = 354. Strips
    // of 43 px make the holder 12 * 51 - 8 = 604 px high.
    const Case cases[] = {
        { 0, false, 1, 51 },
        { 1, false, 1, 51 },
        { 2, false, 1, 51 },
        { 0, true, 1, 51 },
        { 2, true, 0, 43 },
        { 1, true, 2, 66 },
        // Steps outside 0..2 count as the nearest.
        { 0, false, -3, 43 },
        { 0, false, 7, 66 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (juce::String (k.notices) + " notices, snapshots " + (k.snapshots ? "on" : "off") + ", step " + juce::String (k.step));
        // Each text that is not empty is one notice. Both are written in each case, so that none
        // is left over from the case before.
        c.statusMessage = k.notices >= 1 ? "Status" : "";
        c.deviceNotice = k.notices >= 2 ? "Device" : "";
        c.snapshotsEnabled = k.snapshots;
        Theme::stripStep = k.step;
        // The fields above were written without a change message. This call lays the whole
        // component out again, not just the strips, so the rows above them follow too.
        main.stripHeightChanged();

        auto top = 133;
        EXPECT_EQ (main.snapshotBar.isVisible(), k.snapshots);

        if (k.snapshots)
        {
            EXPECT_EQ (main.snapshotBar.getBounds(), juce::Rectangle<int> (16, 133, 1056, 44));
            // The row's 44 px and the 8 px below it.
            top += 52;
        }

        EXPECT_EQ (main.pageBar.getBounds(), juce::Rectangle<int> (16, top, 1056, 26));
        top += 34;

        // The viewport ends 8 px above the notices' reserve.
        EXPECT_EQ (main.viewport.getBounds(), juce::Rectangle<int> (16, top, 1070, 657 - 8 - 38 * k.notices - top));
        EXPECT_EQ (MainComponent::stripHeight(), k.stripHeight);
        EXPECT_EQ (main.stripsHolder.getHeight(), 12 * (k.stripHeight + 8) - 8);

        for (int s = 0; s < 12; ++s)
            EXPECT_EQ (main.strips[s]->getBounds(), juce::Rectangle<int> (0, s * (k.stripHeight + 8), main.stripsHolder.getWidth(), k.stripHeight));
    }
}

TEST (UiMainLayout, WindowsTooSmallLayOutWithoutNegativeSizes)
{
    Content rig;
    auto& main = *rig.main;

    // 40 px high: the header takes all of it and everything below gets no height.
    main.setSize (1088, 40);
    // The header is normally 54 px high. Cut to 40, it keeps its controls centred: (40 - 38) / 2 =
    // 1 for this button, (40 - 34) / 2 = 3 for the meter and (40 - 30) / 2 = 5 for the window
    // buttons.
    EXPECT_EQ (main.transportButton.getBounds(), juce::Rectangle<int> (922, 1, 150, 38));
    EXPECT_EQ (main.cpuMeter.getY(), 3);
    EXPECT_EQ (main.minimiseButton.getBounds(), juce::Rectangle<int> (MainComponent::logoBlockWidth() + 18, 5, 34, 30));
    // The device box keeps its 22 px below the top of the device bar, although the bar now begins
    // at the bottom edge and nothing of it can be seen.
    EXPECT_EQ (main.deviceBox.getY(), 40 + 22);
    EXPECT_EQ (main.pageBar.getBounds(), juce::Rectangle<int> (16, 40, 1056, 0));
    EXPECT_EQ (main.viewport.getBounds(), juce::Rectangle<int> (16, 40, 1070, 0));

    // Includes no size at all, widths smaller than the side margins together, and a height of 60,
    // where the header fits but the device bar at y 62 does not begin.
    const juce::Rectangle<int> sizes[] = { { 0, 0, 200, 100 }, { 0, 0, 5, 5 }, { 0, 0, 0, 0 }, { 0, 0, 30, 700 }, { 0, 0, 1088, 60 } };

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.toString());
        main.setBounds (size);

        EXPECT_GE (main.sessionNameArea.getWidth(), 0);
        EXPECT_GE (main.scanArea.getWidth(), 0);
        EXPECT_LE (main.viewport.getBottom(), size.getHeight());
        EXPECT_LE (main.pageBar.getBottom(), size.getHeight());
        EXPECT_EQ (main.lockOverlay->getBounds(), size);
    }
}

//==============================================================================
TEST (UiPaging, ShownChannelsPagesAndTabs)
{
    Content rig;
    auto& main = *rig.main;
    auto& c = rig.controller;

    // Puts the shared component back before each case. The channels and the flag are plain fields,
    // so updateShown() has to follow them, and the page comes last because the calls before it may
    // keep the old place.
    const auto reset = [&]
    {
        for (auto& slot : c.channels)
        {
            slot.inputChannel.reset();
            slot.inputFromAbove = false;
        }

        main.hideUnusedStrips = false;
        main.setChannelsPerPage (12);
        main.updateShown();
        main.showPage (0);
    };

    // Joins the tab texts into one string. The channel numbers in them count from 1, while the
    // cases' channels count from 0.
    const auto tabs = [&]
    {
        juce::StringArray texts;

        for (int p = 0; p < main.pageCount(); ++p)
            texts.add (main.pageBar.tabText (p));

        return texts.joinIntoString (" | ");
    };

    // What a case does and the state it leaves. The actions work on the same component one after
    // another and rely on reset() before each.
    struct Case
    {
        const char* what;
        std::function<void()> act;
        int page, perPage;
        int firstShown, lastShown; // channels (from 0) shown on the page
        const char* tabs;          // empty: not checked
    };

    const Case cases[] = {
        { "hiding unused strips with none in use shows them all", [&]
          {
              main.showPage (2);
              main.hideUnusedStrips = true;
              main.updateShown();
          },
          2,
          12,
          24,
          35,
          "" },
        { "hiding keeps the channel that began the page", [&]
          {
              // Of the 24 even channels, 24 is the thirteenth, at index 12, so its page is 12 / 12
              // = 1. That page runs to channel 46, which the tab calls 47.
              for (int ch = 0; ch < 48; ch += 2)
                  use (c, ch);
              main.showPage (2); // channels 24..35, from 0
              main.hideUnusedStrips = true;
              main.updateShown();
          },
          1,
          12,
          24,
          46,
          "1 \xe2\x80\x93 23 | 25 \xe2\x80\x93 47" },
        { "a hidden first channel counts the shown ones below it", [&]
          {
              for (int ch : { 3, 10, 20, 24, 30, 40 })
                  use (c, ch);
              // Set before the page is chosen: page 1 begins at channel 8 only with eight per
              // page. The six used channels then make a single page, and the one below channel 8
              // gives 1 / 8 = 0.
              main.setChannelsPerPage (8);
              main.showPage (1); // channels 8..15: 8 is not used, one shown channel lies below it
              main.hideUnusedStrips = true;
              main.updateShown();
          },
          0,
          8,
          3,
          40,
          "4 \xe2\x80\x93 41" },
        { "hiding a page's first channel goes to the shown one after it", [&]
          {
              // 24 shown channels lie below the hidden one, so the next, channel 25, has index 24
              // and is on page 24 / 12 = 2.
              for (int ch = 0; ch < 48; ++ch)
                  if (ch != 24)
                      use (c, ch);
              main.showPage (2);
              main.hideUnusedStrips = true;
              main.updateShown();
          },
          2,
          12,
          25,
          36,
          "" },
        { "with none after it, the last shown channel's page", [&]
          {
              // Page 3 began at channel 36, and the 20 shown channels all lie below it. The last
              // of them has index 19, so its page is 19 / 12 = 1.
              for (int ch = 0; ch < 20; ++ch)
                  use (c, ch);
              main.showPage (3);
              main.hideUnusedStrips = true;
              main.updateShown();
          },
          1,
          12,
          12,
          19,
          "1 \xe2\x80\x93 12 | 13 \xe2\x80\x93 20" },
        { "a channel fed from above counts as used", [&]
          {
              use (c, 5);
              c.channels[6].inputFromAbove = true;
              main.hideUnusedStrips = true;
              main.updateShown();
          },
          0,
          12,
          5,
          6,
          "" },
        { "16 per page behaves as 12", [&]
          {
              // Goes to 24 first, so that the 12 at the end must come from the request for 16 and
              // is not simply the size from reset().
              main.setChannelsPerPage (24);
              main.setChannelsPerPage (16);
          },
          0,
          12,
          0,
          11,
          "1 \xe2\x80\x93 12 | 13 \xe2\x80\x93 24 | 25 \xe2\x80\x93 36 | 37 \xe2\x80\x93 48" },
        { "the current size again changes nothing", [&]
          {
              main.showPage (3);
              main.setChannelsPerPage (12);
          },
          3,
          12,
          36,
          47,
          "" },
        { "12 on page 3 to 24", [&]
          {
              // The page began at channel 36, and 36 / 24 = 1. The new page begins at 24, so the
              // old first channel is still on it, but no longer first.
              main.showPage (3);
              main.setChannelsPerPage (24);
          },
          1,
          24,
          24,
          47,
          "1 \xe2\x80\x93 24 | 25 \xe2\x80\x93 48" },
        { "and back to 12", [&]
          {
              main.showPage (3);
              main.setChannelsPerPage (24);
              // Counts from the page now shown, which begins at channel 24: 24 / 12 = 2. The page
              // 3 of the start is not remembered.
              main.setChannelsPerPage (12);
          },
          2,
          12,
          24,
          35,
          "" },
        { "48 per page: one page, no bar", [&]
          {
              main.showPage (3);
              // 36 / 48 = 0. The one tab still has a text, though the bar is hidden with fewer
              // than two pages.
              main.setChannelsPerPage (48);
          },
          0,
          48,
          0,
          47,
          "1 \xe2\x80\x93 48" },
        { "sizes that are no page sizes give 12", [&]
          {
              for (int n : { 0, -8, 49, 100, 7 })
              {
                  // Leaves 12 before each try, so that falling back to 12 can be told from
                  // ignoring the number.
                  main.setChannelsPerPage (8);
                  main.setChannelsPerPage (n);
              }
          },
          0,
          12,
          0,
          11,
          "" },
        { "13 shown channels", [&]
          {
              // One more than a page holds: the second page has a single channel, and its tab
              // names it as both first and last.
              for (int ch = 0; ch < 13; ++ch)
                  use (c, ch);
              main.hideUnusedStrips = true;
              main.updateShown();
          },
          0,
          12,
          0,
          11,
          "1 \xe2\x80\x93 12 | 13 \xe2\x80\x93 13" },
        { "tabs count the shown channels", [&]
          {
              // 28 channels are shown. The first twelve reach up to channel 13 because 1 and 4 are
              // left out, so that tab ends at 14; the next twelve end at 26 and four remain.
              for (int ch = 0; ch < 30; ++ch)
                  if (ch != 1 && ch != 4)
                      use (c, ch);
              main.hideUnusedStrips = true;
              main.updateShown();
          },
          0,
          12,
          0,
          13,
          "1 \xe2\x80\x93 14 | 15 \xe2\x80\x93 26 | 27 \xe2\x80\x93 30" },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        reset();
        k.act();

        EXPECT_EQ (main.page, k.page);
        EXPECT_EQ (main.channelsPerPage, k.perPage);
        EXPECT_EQ (main.pageBar.isVisible(), main.pageCount() >= 2);

        const auto shown = visibleStrips (main);
        // Stops here when nothing is visible, since front() and back() need at least one entry.
        ASSERT_FALSE (shown.empty());
        EXPECT_EQ (shown.front(), k.firstShown);
        EXPECT_EQ (shown.back(), k.lastShown);
        // At most, not exactly: the last page may be only partly filled.
        EXPECT_LE ((int) shown.size(), k.perPage);

        // Every shown strip sits in the row of its place on the page.
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ (main.strips[shown[i]]->getY(), (int) i * 59);

        if (juce::String (k.tabs).isNotEmpty())
        {
            // The dash in the tabs is written as its UTF-8 bytes, which a juce::String takes
            // correctly only when told the encoding.
            EXPECT_EQ (tabs(), juce::String (juce::CharPointer_UTF8 (k.tabs)));
        }
    }

    // Paging never moves the view.
    reset();
    // Within reach before and after: twelve rows leave 700 - 482 = 218 px to scroll, and 24 rows
    // leave more. A changed position would therefore come from the paging and not from a limit.
    main.viewport.setViewPosition (0, 100);
    main.showPage (2);
    main.setChannelsPerPage (24);
    EXPECT_EQ (main.viewport.getViewPositionY(), 100);
}

TEST (UiPaging, AClickAtThePageBarsRightEndShowsTheLastPageInTheAccent)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Window rig;
    auto& main = rig.main();
    ASSERT_TRUE (waitUntilSettled (*rig.window));
    ASSERT_EQ (main.pageCount(), 4);

    auto& bar = main.pageBar;
    // The last pixel column lies in the 3 px margin beside the last tab, so this also shows that
    // the margin belongs to the tab next to it.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (bar, juce::Point<int> (bar.getWidth() - 1, bar.getHeight() / 2))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return main.page == 3; }));
    EXPECT_EQ (visibleStrips (main), range (36, 47));

    // The current tab is filled with the accent over the bar's panel; the others are not.
    const auto tab = ((float) bar.getWidth() - 6.0f - 12.0f) / 4.0f;
    // The bar has 3 px at each end and three gaps of 4 px. At a width of 1056 a tab is (1056 - 18)
    // / 4 = 259.5 px wide, and the point for tab 2 is 3 + 2 * 263.5 + 4 = 534, just inside its
    // left edge and clear of the text in the middle.
    const auto tabLeft = [&] (int p)
    { return juce::Point<int> (juce::roundToInt (3.0f + (float) p * (tab + 4.0f)) + 4, 6); };
    const auto tinted = Theme::panel.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x24));

    // The points are found on every screenshot afresh: the window manager may still move the window.
    const auto tabs = [&] (int tintedTab)
    {
        return ScreenTest::waitUntil ("tab " + juce::String (tintedTab) + " in the accent", [&] (const ScreenTest::Screenshot& shot)
                                      {
                                          // Looks at all four tabs in the same screenshot, so the
                                          // accent has to have left the old tab as well as reached
                                          // the new one.
                                          for (int p = 0; p < 4; ++p)
                                              if (! shot.hasColourAt (ScreenTest::onScreen (bar, tabLeft (p)), p == tintedTab ? tinted : Theme::panel, 3))
                                                  return false;

                                          return true; });
    };
    EXPECT_TRUE (tabs (3));

    // A click on the first tab, then with the other button and Ctrl held: the same.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (bar, juce::Point<int> (2, bar.getHeight() / 2))));
    // The click at x 2 fell in the margin before the first tab, the opposite end of the bar.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return main.page == 0; }));
    EXPECT_TRUE (tabs (0));
    // Ctrl is pressed and released within one command, so it is not held down for later input. The
    // --sync option waits until the pointer has arrived, or the click could land at its old place.
    ASSERT_TRUE (ScreenTest::xdotool (juce::StringArray::fromTokens ("mousemove --sync " + juce::String (ScreenTest::onScreen (bar, tabLeft (2)).x) + " " + juce::String (ScreenTest::onScreen (bar, tabLeft (2)).y) + " keydown ctrl click 3 keyup ctrl", false)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return main.page == 2; }));
}
