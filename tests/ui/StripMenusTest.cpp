/*
 * Drives the strip menus of the main window with simulated mouse and key input, then checks what
 * reached the channel data, the strip's callbacks or the title of an open plugin window. The usual
 * path is a click that opens a menu, a choice by its text, sometimes an answer in a sheet, and a
 * pumped message loop until the expected state appears. Tests on the fixture share its rig, so
 * each sets up its own channels and closes its menu before opening the next. The swatch geometry
 * is checked without a window, and the plugin window test builds its own server and window.
 */
#include "ui/StripMenus.h"
#include "base/Localisation.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/JackServer.h"
#include "tests/ui/MainComponentRig.h"
#include "tests/ui/PopupInput.h"
#include "ui/ChannelStripComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/PluginEditorWindow.h"

using namespace MainComponentRig;
using TestPlugins::Plugin;

namespace
{
    /** The first component of that type on the desktop, at any depth. */
    template <typename Type>
    Type* findOnDesktop (const std::function<bool (Type&)>& accept = {})
    {
        // Depth first, a parent before its children. It is held in a std::function because a
        // lambda declared with auto could not call itself. An empty accept lets the first showing
        // component of the type through.
        std::function<Type*(juce::Component&)> search = [&] (juce::Component& c) -> Type*
        {
            if (auto* t = dynamic_cast<Type*> (&c); t != nullptr && c.isShowing() && (! accept || accept (*t)))
                return t;

            for (auto* child : c.getChildren())
                if (auto* found = search (*child))
                    return found;

            return nullptr;
        };

        auto& desktop = juce::Desktop::getInstance();

        // Counts down because the desktop keeps its front-most window last, so an open menu or
        // sheet is searched before the windows behind it.
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* found = search (*desktop.getComponent (i)))
                return found;

        return nullptr;
    }

    using PopupInput::choose;
    using PopupInput::menuItem;
    using PopupInput::menuTitles;

    // JUCE makes a shown popup menu modal, so this is true for menus as well as for modal sheets.
    // That is why menuGone() also serves after a sheet has been answered.
    bool anyModal() { return juce::Component::getNumCurrentlyModalComponents() > 0; }

    /** Clicks the colour item at a point, once its menu takes clicks and it is highlighted. */
    ::testing::AssertionResult clickSwatches (juce::PopupMenu::CustomComponent& item, juce::Point<int> at)
    {
        // Taken on entry, so the 300 ms run while the pointer is already moving onto the item. A
        // click sent sooner could reach a menu that does not take clicks yet.
        const auto acceptsFrom = juce::Time::getMillisecondCounter() + 300;

        if (auto moved = ScreenTest::moveMouse (ScreenTest::onScreen (item, at)); ! moved)
            return moved;

        // Highlighting shows that the menu has seen the pointer, so the click below goes to an
        // item that is already under the mouse. Both conditions must hold in the same check.
        if (! dispatchUntil ([&]
                             { return item.isItemHighlighted() && juce::Time::getMillisecondCounter() > acceptsFrom; }))
            return ::testing::AssertionFailure() << "the colour item is not highlighted";

        return ScreenTest::click (ScreenTest::onScreen (item, at));
    }

    /** Clicks the sheet's button with that text. */
    ::testing::AssertionResult answer (const juce::String& text)
    {
        // Set by the condition below as a side effect, so it points to a showing button once the
        // wait succeeds. The search by type matters: a menu item may carry the same text as the
        // sheet's button, as "Reset all routing" does.
        juce::TextButton* button = nullptr;

        if (! dispatchUntil ([&]
                             { return (button = findOnDesktop<juce::TextButton> ([text] (juce::TextButton& b)
                                                                                 { return b.getButtonText() == text; }))
                                      != nullptr; }))
            return ::testing::AssertionFailure() << "no button " << text;

        return ScreenTest::click (ScreenTest::onScreen (*button));
    }

    // Fixture for the tests that open menus. Its helpers return AssertionResult, so that a failed
    // step stops the test at the calling line with its own message.
    struct Menus : WindowFixture
    {
        void TearDown() override
        {
            // A test that stops at a failed assertion can leave a menu or sheet open, and
            // touchMode is not a member of the fixture. All of it is put back here, so that the
            // next test starts with no modal component, mouse sizes and a controller whose flags
            // say it is stopped.
            juce::PopupMenu::dismissAllActiveMenus();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            Theme::touchMode = false;
            rig().controller.running = rig().controller.rehearsal = rig().controller.starting = false;
        }

        auto& channels() { return rig().controller.channels; }

        ::testing::AssertionResult rightClickBadge (int c)
        {
            auto& s = strip (c);
            // The badge's bounds are in the strip's own coordinates, which onScreen() turns into a
            // screen position at each attempt.
            const auto badge = s.badgeBounds().getCentre().roundToInt();

            // A first click on a window that has just come up now and then opens no menu; a
            // user clicks again, and so does the test, once.
            for (int attempt = 0; attempt < 2; ++attempt)
            {
                if (auto shown = ScreenTest::waitUntilShown (*rig().window); ! shown)
                    return shown;

                if (auto clicked = ScreenTest::click (ScreenTest::onScreen (s, badge), 3); ! clicked)
                    return clicked;

                // The first attempt gets the shorter wait, so a lost click costs little time; the
                // second gets the long one, for a slow machine. Returning as soon as something is
                // modal keeps the second click from landing on an open menu.
                if (dispatchUntil (anyModal, attempt == 0 ? 3000 : 20000))
                    return ::testing::AssertionSuccess();
            }

            return ::testing::AssertionFailure() << "no menu";
        }

        ::testing::AssertionResult menuGone()
        {
            if (! dispatchUntil ([]
                                 { return ! anyModal(); }))
                return ::testing::AssertionFailure() << "the menu stays";

            // The menu can be gone before the work it queued has run. Letting posted messages
            // through here means that callers may check the result, or the lack of one, straight
            // away.
            if (! deliverPosted())
                return ::testing::AssertionFailure() << "the message loop is stuck";

            return ::testing::AssertionSuccess();
        }
    };

    using UiStripMenus = Menus;
} // namespace

// Swatches sit at a pitch of s + 8, and each click area reaches 4 pixels beyond the painted box,
// so neighbouring areas touch. With s = 20, column 0 takes x from 4 to 31 and column 1 starts at
// 32. The first row holds swatches 0 to 7 and the second holds 8 alone; any other tested point
// gives -1.
TEST (StripMenusColourItem, SwatchesAreFoundByTheirClickAreas)
{
    for (const auto s : { 20, 30 })
    {
        SCOPED_TRACE (s);

        struct Case
        {
            juce::Point<int> p;
            int swatch;
        };

        // Pairs on both sides of an edge. For s = 20, x = 227 is the last pixel of swatch 7 and
        // 228 is outside; y = 59 still belongs to swatch 8 and 60 does not. The point (32, 40)
        // lies in the second row but under column 1, where there is no swatch.
        const Case cases[]{
            { { 4, 4 }, 0 },
            { { s + 11, s + 11 }, 0 },
            { { 3, 10 }, -1 },
            { { 10, 3 }, -1 },
            { { s + 12, 10 }, 1 },
            { { 4 + 3 * (s + 8), s + 11 }, 3 },
            { { 4 + 8 * (s + 8) - 1, 4 }, 7 },
            { { 4 + 8 * (s + 8), 4 }, -1 },
            { { 10, s + 12 }, 8 },
            { { s + 11, 2 * s + 19 }, 8 },
            { { s + 12, s + 20 }, -1 },
            { { 10, 2 * s + 20 }, -1 },
            { { 4 + 2 * (s + 8), s + 12 }, -1 },
        };

        for (const auto& c : cases)
            EXPECT_EQ (StripMenus::swatchAt (c.p, s), c.swatch) << c.p.toString();

        // Every painted swatch lies inside its own click area.
        for (int k = 1; k <= 8; ++k)
        {
            const auto box = StripMenus::swatchBox (k, s);
            EXPECT_EQ (StripMenus::swatchAt (box.getTopLeft(), s), k);
            // The bottom right of a juce::Rectangle is just outside it, so one pixel is taken off
            // both ways to test the last painted pixel.
            EXPECT_EQ (StripMenus::swatchAt (box.getBottomRight() - juce::Point<int> (1, 1), s), k);
        }
    }
}

TEST_F (UiStripMenus, BadgeMenuCopiesAndPastesWithTheMidiQuestionOnlyWhenNeeded)
{
    auto& ch = channels();
    ch[0].replacePlugins ({ PluginEntry (ControllerOnJack::componentOf (Plugin::gain)), PluginEntry (ControllerOnJack::componentOf (Plugin::state)) });
    // Kept from before the paste, to show later that pasted entries get ids of their own rather
    // than those of the source.
    const auto sourceIds = std::vector<int>{ ch[0].plugins[0].uid, ch[0].plugins[1].uid };
    rig().main().refresh();

    // Nothing to paste yet; an empty channel has nothing to copy.
    ASSERT_TRUE (rightClickBadge (3));
    EXPECT_EQ (menuTitles(), juce::StringArray ({ "Copy plugins", "Paste plugins", "Recall safe", "Colour" }));
    // A disabled item does not have the menuItem role, so the role tells whether it can be chosen.
    // A missing item counts as disabled too, which is why the titles are compared first.
    auto enabled = [] (const juce::String& text)
    {
        auto* item = menuItem (text);
        return item != nullptr && item->getAccessibilityHandler()->getRole() == juce::AccessibilityRole::menuItem;
    };

    EXPECT_FALSE (enabled ("Copy plugins"));
    EXPECT_FALSE (enabled ("Paste plugins"));
    EXPECT_TRUE (enabled ("Recall safe"));
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (menuGone());

    ASSERT_TRUE (rightClickBadge (0));
    ASSERT_TRUE (choose ("Copy plugins"));
    ASSERT_TRUE (menuGone());
    ASSERT_EQ (rig().controller.pluginClipboard.size(), 2u);

    // Paste without MIDI control: at once, with new ids.
    ASSERT_TRUE (rightClickBadge (1));
    // Channel 1 is still empty, so it has nothing to copy, while the clipboard filled from channel
    // 0 already allows a paste.
    EXPECT_FALSE (enabled ("Copy plugins"));
    EXPECT_TRUE (enabled ("Paste plugins"));
    ASSERT_TRUE (choose ("Paste plugins"));
    // Waits for the component as well as the count, because the names below are read through the
    // optional.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ch[1].plugins.size() == 2 && ch[1].plugins[0].component.has_value(); }));
    EXPECT_EQ (ch[1].plugins[0].component->name, ch[0].plugins[0].component->name);
    EXPECT_EQ (ch[1].plugins[1].component->name, ch[0].plugins[1].component->name);

    for (const auto& entry : ch[1].plugins)
        EXPECT_TRUE (std::find (sourceIds.begin(), sourceIds.end(), entry.uid) == sourceIds.end()) << "new ids";

    // With MIDI control in the clipboard, a question with both answers.
    rig().controller.pluginClipboard[0].midiEnabled = true;

    // Both passes paste from the same clipboard, whose flag is set once above. The answer without
    // MIDI control may therefore change only the pasted copy: if it cleared the clipboard's flag,
    // the second pass would get no question.
    for (const auto withMidi : { false, true })
    {
        SCOPED_TRACE (withMidi ? "Copy MIDI control" : "Without MIDI control");
        const auto target = withMidi ? 5 : 4;
        ASSERT_TRUE (rightClickBadge (target));
        ASSERT_TRUE (choose ("Paste plugins"));
        ASSERT_TRUE (answer (withMidi ? "Copy MIDI control" : "Without MIDI control"));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ch[(size_t) target].plugins[0].component.has_value(); }));
        EXPECT_EQ (ch[(size_t) target].plugins[0].midiEnabled, withMidi);
    }
}

TEST_F (UiStripMenus, PastePluginsOnlyWhileTheChainsMayBeEdited)
{
    auto& ch = channels();
    auto& controller = rig().controller;
    ch[0].replacePlugins ({ PluginEntry (ControllerOnJack::componentOf (Plugin::gain)) });
    rig().main().refresh();
    ASSERT_TRUE (rightClickBadge (0));
    ASSERT_TRUE (choose ("Copy plugins"));
    ASSERT_TRUE (menuGone());
    ASSERT_EQ (controller.pluginClipboard.size(), 1u);

    // Sets the flags directly, without starting an engine; they are the state that the menu is
    // tested against.
    const auto setEngine = [&controller] (bool running, bool rehearsal, bool starting)
    {
        controller.running = running;
        controller.rehearsal = rehearsal;
        controller.starting = starting;
    };

    struct Case
    {
        bool running, rehearsal, starting, editable;
    };

    // The expected rule is: not starting, and either stopped or in rehearsal. The last row shows
    // that starting wins, since running with rehearsal alone would allow the edit.
    const Case cases[]{
        { false, false, false, true },
        { true, true, false, true },
        { true, false, false, false },
        { false, false, true, false },
        { true, true, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.running) + juce::String ((int) c.rehearsal) + juce::String ((int) c.starting));
        setEngine (c.running, c.rehearsal, c.starting);
        // Channel 1 is opened in every case and nothing is chosen, so chains and clipboard stay
        // the same and the flags are the only difference between the cases.
        ASSERT_TRUE (rightClickBadge (1));
        auto* item = menuItem ("Paste plugins");
        ASSERT_NE (item, nullptr);
        EXPECT_EQ (item->getAccessibilityHandler()->getRole() == juce::AccessibilityRole::menuItem, c.editable);
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (menuGone());
    }

    // The MIDI question answered once the engine has started: the chain stays as the engine
    // plays it.
    setEngine (false, false, false);
    controller.pluginClipboard[0].midiEnabled = true;
    ASSERT_TRUE (rightClickBadge (2));
    ASSERT_TRUE (choose ("Paste plugins"));
    // The sheet must be up before the flags change. Paste is chosen while editing is allowed, so
    // what is tested is the check made when the answer arrives.
    ASSERT_TRUE (dispatchUntil ([]
                                { return findOnDesktop<ConfirmComponent>() != nullptr; }));
    setEngine (true, false, false);
    ASSERT_TRUE (answer ("Copy MIDI control"));
    ASSERT_TRUE (dispatchUntil ([]
                                { return findOnDesktop<ConfirmComponent>() == nullptr; }));
    // An absence is checked below, so a paste that was still queued must have had its chance to
    // run first.
    ASSERT_TRUE (deliverPosted());
    // Comes after the messages are delivered. Set earlier, it would let a late answer find the
    // chains editable and paste after all.
    setEngine (false, false, false);
    // Looks at the components and not at the number of entries, so an entry without a plugin does
    // not count as a paste.
    EXPECT_FALSE (std::any_of (ch[2].plugins.begin(), ch[2].plugins.end(), [] (const PluginEntry& e)
                               { return e.component.has_value(); }));
}

TEST_F (UiStripMenus, RecallSafeCoversTheLinkedRunAndItsPlugins)
{
    auto& ch = channels();

    // Channel 5 gets a plugin as well although it is not linked, so that the end of the run can be
    // checked on its plugin too.
    for (int c = 2; c <= 5; ++c)
        ch[(size_t) c].replacePlugins ({ PluginEntry (ControllerOnJack::componentOf (Plugin::gain)) });

    ch[3].inputFromAbove = true; // 2 feeds 3
    ch[4].inputFromAbove = true; // and 3 feeds 4, as a session may hold
    rig().main().refresh();

    ASSERT_TRUE (rightClickBadge (4));
    ASSERT_NE (menuItem ("Recall safe"), nullptr);
    EXPECT_FALSE (menuItem ("Recall safe")->getAccessibilityHandler()->getCurrentState().isChecked());
    ASSERT_TRUE (choose ("Recall safe"));
    // The click was on strip 4, the lowest of the run, and the wait is for channel 2 at the top,
    // so the choice has to travel up both links.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ch[2].excludedFromSnapshots; }));

    for (int c = 2; c <= 4; ++c)
    {
        EXPECT_TRUE (ch[(size_t) c].excludedFromSnapshots) << c;
        EXPECT_TRUE (ch[(size_t) c].plugins[0].recallSafe) << c;
    }

    EXPECT_FALSE (ch[5].excludedFromSnapshots);
    EXPECT_FALSE (ch[5].plugins[0].recallSafe);
    EXPECT_FALSE (ch[1].excludedFromSnapshots);

    // Ticked now; chosen again on the top strip it is taken off the whole run.
    ASSERT_TRUE (rightClickBadge (2));
    ASSERT_NE (menuItem ("Recall safe"), nullptr);
    EXPECT_TRUE (menuItem ("Recall safe")->getAccessibilityHandler()->getCurrentState().isChecked());
    ASSERT_TRUE (choose ("Recall safe"));
    // The other direction: chosen on strip 2, the change must reach the lowest channel and its
    // plugin.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! ch[4].excludedFromSnapshots && ! ch[4].plugins[0].recallSafe; }));
}

TEST_F (UiStripMenus, ColourSwatchesSetTheColourOfTheChannelDirectlyAbove)
{
    auto& ch = channels();
    ch[4].inputFromAbove = true;
    ch[5].inputFromAbove = true; // a run of three: 3, 4, 5
    ch[3].colour = 2;
    rig().main().refresh();

    // Opens the sub-menu and returns its custom item, or null if none appears, which the callers
    // assert. The width is waited for as well, since a click position means nothing before the
    // item is laid out.
    auto colourItem = [&]() -> juce::PopupMenu::CustomComponent*
    {
        juce::PopupMenu::CustomComponent* found = nullptr;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // returns a pointer.
        EXPECT_TRUE (choose ("Colour")) << "opens the sub-menu";
        dispatchUntil ([&]
                       {
            found = findOnDesktop<juce::PopupMenu::CustomComponent>();
            return found != nullptr && found->getWidth() > 0; });
        return found;
    };

    // Swatch size in pixels for each mode, and the source of the numbers below: the pitch is 28
    // with the mouse sizes and 38 with the touch sizes.
    auto s = [] (bool touch)
    { return touch ? 30 : 20; };

    struct Case
    {
        const char* name;
        int strip;
        bool touch;
        juce::Point<int> at; // in the item, for the swatch side of the case
        int expectedChannel;
        int expectedColour;
    };

    // A strip fed from above colours the channel one step up, not the top of its run: strip 5
    // changes channel 4. As for positions, x = 8 + 5 * 28 + 10 = 158 gives (158 - 4) / 28, so
    // column 5; in touch sizes y = 61 gives (61 - 4) / 38, so the second row and swatch 8. Colours
    // carry over from case to case, and each expected colour differs from the one the channel has
    // by then, so the wait cannot succeed before the click has worked.
    const Case cases[]{
        { "swatch 5 on the top strip", 3, false, { 8 + 5 * 28 + 10, 18 }, 3, 5 },
        { "swatch 8, second row, on the middle strip: its source is the top", 4, false, { 18, 20 + 26 }, 3, 8 },
        { "swatch 3 on the lowest: its source is the middle, one step", 5, false, { 8 + 3 * 28 + 10, 18 }, 4, 3 },
        { "none, touch sizes", 3, true, { 8 + 15, 8 + 15 }, 3, 0 },
        { "swatch 8 in touch sizes", 5, true, { 18, 30 + 16 + 15 }, 4, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Theme::touchMode = c.touch;
        ASSERT_TRUE (rightClickBadge (c.strip));
        auto* item = colourItem();
        ASSERT_NE (item, nullptr);

        int w = 0, h = 0;
        item->getIdealSize (w, h);
        // Eight columns at a pitch of s + 8 plus a margin of 8 make 8 * s + 72, and two rows make
        // 2 * s + 24: 232 by 64 with the mouse sizes, 312 by 84 with the touch sizes.
        EXPECT_EQ (w, 8 * s (c.touch) + 72);
        EXPECT_EQ (h, 2 * s (c.touch) + 24);

        // A copy of all channels, since ch is a reference and would show the new colours on both
        // sides of the comparison.
        const auto before = ch;
        ASSERT_TRUE (clickSwatches (*item, c.at));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ch[(size_t) c.expectedChannel].colour == c.expectedColour && ! anyModal(); }))
            << ch[(size_t) c.expectedChannel].colour;

        // Covers the run and one channel on either side of it, so a colour that spreads along the
        // links or beyond them is noticed.
        for (int k = 2; k <= 6; ++k)
        {
            if (k != c.expectedChannel)
            {
                EXPECT_EQ (ch[(size_t) k].colour, before[(size_t) k].colour) << "channel " << k;
            }
        }
    }

    // A click between the swatches closes the menu and changes nothing.
    Theme::touchMode = false;
    ASSERT_TRUE (rightClickBadge (3));
    auto* item = colourItem();
    ASSERT_NE (item, nullptr);
    const auto before = ch[3].colour;
    // With a pitch of 28, x = 60 is in column 2 and y = 50 in the second row, which holds swatch 8
    // in column 0 alone, so no swatch is hit.
    ASSERT_TRUE (clickSwatches (*item, juce::Point<int> (60, 50)));
    ASSERT_TRUE (menuGone());
    EXPECT_EQ (ch[3].colour, before);
}

// Channel 7 is given a link, an output, stereo and a trim, so that one reset has several things to
// clear. Channels 6 and 8 are the neighbours that must keep theirs, and channel 10 is far from the
// clicked strips and shows whether the reset of all has happened.
TEST_F (UiStripMenus, RoutingMenuResetsThisChannelOrAllAfterAsking)
{
    auto& ch = channels();
    rig().controller.selectedDevice = AudioDeviceInfo{ "Test:device", "device", 8, 8 };
    ch[6].outputChannel = 1;
    ch[7].inputFromAbove = true;
    ch[7].outputChannel = 3;
    ch[7].outputStereo = true;
    ch[7].outputTrimDb = 4.0f;
    ch[8].inputFromAbove = true;
    ch[10].inputChannel = 5;
    rig().main().refresh();

    // This channel: its routing and trims, and its link to the one above only.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (strip (7).outputSide.trim), 3));
    ASSERT_TRUE (choose ("Reset routing of this channel"));
    // Waits for the link alone; the checks that follow expect the output, stereo and trim to have
    // been cleared along with it.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! ch[7].inputFromAbove; }));
    EXPECT_FALSE (ch[7].outputChannel.has_value());
    EXPECT_FALSE (ch[7].outputStereo);
    EXPECT_EQ (ch[7].outputTrimDb, 0.0f);
    EXPECT_TRUE (ch[8].inputFromAbove) << "the strip below stays fed from this one";
    EXPECT_EQ (ch[6].outputChannel, std::optional<int> (1));

    // All: asked first; cancelled changes nothing, confirmed clears every channel.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (strip (6).outputSide.route), 3));
    ASSERT_TRUE (choose ("Reset all routing"));
    ASSERT_TRUE (answer ("Cancel"));
    ASSERT_TRUE (menuGone());
    EXPECT_EQ (ch[10].inputChannel, std::optional<int> (5));

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (strip (6).outputSide.route), 3));
    ASSERT_TRUE (choose ("Reset all routing"));
    EXPECT_EQ (ch[10].inputChannel, std::optional<int> (5)) << "nothing before the answer";
    ASSERT_TRUE (answer ("Reset all routing"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! ch[10].inputChannel.has_value(); }));
    // Both values survived the reset of channel 7 above, so finding them gone here is the work of
    // the second reset.
    EXPECT_FALSE (ch[6].outputChannel.has_value());
    EXPECT_FALSE (ch[8].inputFromAbove);
}

TEST_F (UiStripMenus, ShiftClickDoesWhatAltClickDoesUnderAWindowManagerThatKeepsAltClicks)
{
    // openbox (this window's manager, as many others) keeps Alt+click for moving windows.
    auto& ch = channels();
    rig().controller.selectedDevice = AudioDeviceInfo{ "Test:device", "device", 8, 8 };
    ch[3].label = "Kick";
    rig().main().refresh();

    // Moves the pointer before Shift goes down, so that the key is held for the click alone.
    const auto shiftClick = [] (juce::Point<int> at)
    {
        if (auto moved = ScreenTest::moveMouse (at); ! moved)
            return moved;

        ScreenTest::xdotool ({ "keydown", "shift" });
        auto clicked = ScreenTest::click (at);
        // Released before the result is returned, also when the click failed. A Shift left down
        // would change the clicks and keys that follow.
        ScreenTest::xdotool ({ "keyup", "shift" });
        return clicked;
    };

    // Bypass: every channel.
    ASSERT_TRUE (shiftClick (ScreenTest::onScreen (strip (2).bypassSwitch)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ch[2].bypass; }));
    ASSERT_TRUE (deliverPosted());

    for (const auto& slot : ch)
        EXPECT_TRUE (slot.bypass);

    // The routing menu, from each part of either side.
    auto& s = strip (3);

    for (auto* part : std::initializer_list<juce::Component*>{ &s.inputSide.trim, &s.inputSide.route, s.inputSide.meter.get(), &s.outputSide.trim, &s.outputSide.route, s.outputSide.meter.get() })
    {
        // The bounds are added to the trace because parts on the two sides can share a title.
        SCOPED_TRACE (part->getTitle() + " " + part->getBounds().toString());
        ASSERT_TRUE (shiftClick (ScreenTest::onScreen (*part)));
        EXPECT_TRUE (dispatchUntil ([]
                                    { return menuItem ("Reset routing of this channel") != nullptr; }))
            << menuTitles().joinIntoString (", ");
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (menuGone());
    }

    // Clear: the question about every channel.
    ASSERT_TRUE (shiftClick (ScreenTest::onScreen (s.clearButton)));
    // The title contains the number of channels, so this 48 has to follow the controller's channel
    // count. Looking for the exact title also shows that the question is about all channels and
    // not just the clicked one.
    const auto allTitle = trf ("Clear all %1 channels?", 48);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return findOnDesktop<juce::DialogWindow> ([&] (juce::DialogWindow& w)
                                                                            { return w.getName() == allTitle; })
                                         != nullptr; }));
    ASSERT_TRUE (answer ("Cancel"));
    ASSERT_TRUE (menuGone());
    EXPECT_EQ (ch[3].label, "Kick");
}

TEST_F (UiStripMenus, ViewChoicesReachTheStripHooks)
{
    auto& s = strip (2);
    std::vector<int> heights;
    int toggles = 0;
    // Replaces the strip's callbacks with recorders, so the test sees what the menu asks for
    // without the window changing its layout.
    s.onChannelHeight = [&] (int step)
    { heights.push_back (step); };
    s.onToggleRouting = [&]
    { ++toggles; };

    auto openViewMenu = [&]
    {
        // A point 6 pixels left of the cells and 6 from the top, on the strip's background, where
        // a right click opens the view menu.
        return ScreenTest::click (ScreenTest::onScreen (s, juce::Point<int> (s.cellsArea.getX() - 6, 6)), 3);
    };

    ASSERT_TRUE (openViewMenu());
    ASSERT_TRUE (dispatchUntil (anyModal));
    EXPECT_EQ (menuTitles(), juce::StringArray ({ "Hide Routing", "Channel Height: Compact", "Channel Height: Normal", "Channel Height: Tall" }));
    ASSERT_TRUE (choose ("Channel Height: Tall"));
    // Tall is the last of the three heights and arrives as 2. Comparing the whole vector also
    // shows that the callback ran once.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return heights == std::vector<int>{ 2 }; }));

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (s.inputSide.trim), 3));
    ASSERT_TRUE (choose ("Hide Routing"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return toggles == 1; }));
    // Hide Routing is offered in the trim's menu too, and choosing it there must leave the height
    // callback alone.
    EXPECT_EQ (heights, std::vector<int>{ 2 });
}

TEST_F (UiStripMenus, TheLabelTakesTenCharactersAndGivesTheFocusBack)
{
    auto& s = strip (3);
    auto& slot = channels()[3];
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (s.labelEditor)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return s.labelEditor.hasKeyboardFocus (true); }));
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "abcdefghijk" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return slot.label == "abcdefghij"; }))
        << slot.label;
    // The label already matches after the tenth key, when the eleventh may still be on its way. It
    // has to be handled before the editor's text can prove that it was refused.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (s.labelEditor.getText(), "abcdefghij") << "the 11th character is refused";
    EXPECT_GT (s.labelTouched, 0.0);

    // Escape gives the focus away and keeps the text.
    ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! s.labelEditor.hasKeyboardFocus (true); }));
    EXPECT_EQ (slot.label, "abcdefghij");

    // A pasted longer text is cut to 10.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (s.labelEditor)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return s.labelEditor.hasKeyboardFocus (true); }));
    // The field is full with ten characters, so the paste has to replace them. "Lead vocal, left"
    // is then cut after "Lead vocal", which is exactly ten.
    s.labelEditor.selectAll();
    juce::SystemClipboard::copyTextToClipboard ("Lead vocal, left");
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+v"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return slot.label == "Lead vocal"; }))
        << slot.label;
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! s.labelEditor.hasKeyboardFocus (true); }));

    // A click on the strip's background leaves no caret in the field.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (s, juce::Point<int> (s.cellsArea.getX() - 6, 6))));
    // Two rounds, because a message handled in the first may post another, and a late change of
    // focus would otherwise be missed.
    ASSERT_TRUE (deliverPosted());
    ASSERT_TRUE (deliverPosted());
    EXPECT_FALSE (s.labelEditor.hasKeyboardFocus (true));
}

TEST (UiStripLabel, OpenPluginWindowsAreRetitledAtEachKeystroke)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    JackServer server;
    // The server is declared before the window, so it is destroyed after it and outlives the
    // controller that uses it.
    ASSERT_TRUE (server.isRunning()) << server.getError();
    Window rig;
    auto& controller = rig.controller;
    PluginEditorWindow::install (controller);
    ASSERT_TRUE (rig.settleAndFocus());
    ASSERT_TRUE (ControllerOnJack::useServer (controller));
    ControllerOnJack::route (controller, 0, 0, 0);
    const auto uid = ControllerOnJack::addPlugin (controller, 0, Plugin::gain).uid;
    const auto pluginName = controller.channels[0].plugins[0].component->name;
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller));
    controller.openEditor (0, uid);
    // Checked before the subscript below, which would insert an empty entry for an unknown id.
    ASSERT_EQ (controller.editors.count (uid), 1u);
    auto* window = dynamic_cast<juce::Component*> (controller.editors[uid].get());
    ASSERT_NE (window, nullptr);
    // With no label on the channel, the window carries the plugin's name alone.
    EXPECT_EQ (window->getName(), pluginName);

    auto& s = *rig.main().strips[0];
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (s.labelEditor)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return s.labelEditor.hasKeyboardFocus (true); }));

    // Types just the last character of each text: "K", then "i", then "c". Waiting for the title
    // after each one shows that it follows every key and does not wait for Return or a loss of
    // focus.
    for (const auto* expected : { "K", "Ki", "Kic" })
    {
        ASSERT_TRUE (ScreenTest::xdotool ({ "type", juce::String (expected).getLastCharacters (1) }));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return window->getName() == expected; }))
            << window->getName();
    }

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (ScreenTest::pressKeys ("BackSpace"));

    // Three deletions empty the label, and the title must then fall back to the plugin's name
    // instead of staying blank.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.channels[0].label.isEmpty() && window->getName() == pluginName; }))
        << window->getName();
    controller.stop();
}
