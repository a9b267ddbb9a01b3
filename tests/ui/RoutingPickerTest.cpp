/*
 * Tests the routing box of a channel strip: how typed channels are read, what its pop-up lists for
 * a device and a route, and what a choice does to the channel slot. The tests set the device and
 * the slot in the rig's controller, refresh the strip and then read the box, choose an id or use
 * the real mouse and keyboard. Slots count channels from 0 and the texts from 1. Id 1 is no route,
 * k + 1 is mono channel k, and 1000 + k - 1 is the pair that starts at channel k. Ids from 2001 on
 * are special items, and 3000 is a route the device does not have.
 */
#include "ui/RoutingPicker.h"
#include "tests/ui/MainComponentRig.h"
#include "tests/ui/PopupInput.h"
#include "ui/ChannelStripComponent.h"

using namespace MainComponentRig;

namespace
{
    constexpr int rowH = 22; // the routing box's height at the normal channel height

    /** The pop-up's items as tokens: "id:text" for plain items ("!" when disabled, "✓" when
        ticked), "[MONO]" for a heading, "_" and "_2" for spacers of one and two rows, "|" for
        the divider, "2005:link" for the link switch ("~" when narrow), "/" for a column
        break, "--" for a separator, "#MONO" for a section heading and "sub(1 – 64)" for a
        sub-menu. */
    juce::String describe (const juce::PopupMenu& menu, int h = rowH)
    {
        // Each item gives one token, with a further one when a column ends behind it. A sub-menu
        // is written with its title and tick alone, so its contents need a call of their own.
        juce::StringArray tokens;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            // The special kinds are tested before the plain one, because a custom row or a
            // sub-menu would otherwise be written as an id and a text.
            const auto& item = it.getItem();

            if (item.isSeparator)
                tokens.add ("--");
            else if (item.isSectionHeader)
                tokens.add ("#" + item.text);
            else if (item.subMenu != nullptr)
                tokens.add ("sub(" + item.text + ")" + (item.isTicked ? juce::String (juce::CharPointer_UTF8 ("\xe2\x9c\x93")) : juce::String()));
            else if (auto* custom = item.customComponent.get())
            {
                int w = 0, height = 0;
                custom->getIdealSize (w, height);
                // A custom row is told apart by its component's name and ideal size: a link switch
                // 40 wide is the narrow one, and a nameless row is a spacer, of two rows if it is
                // twice h high and of one row otherwise.
                const auto name = custom->getName();

                if (name == "divider")
                    tokens.add ("|");
                else if (name == "link")
                    tokens.add (juce::String (item.itemID) + ":link" + (w == 40 ? "~" : ""));
                else if (name.isNotEmpty())
                    tokens.add ("[" + name + "]");
                else
                    tokens.add (height == 2 * h ? "_2" : "_");
            }
            else
            {
                tokens.add (juce::String (item.itemID) + ":" + item.text + (item.isEnabled ? "" : "!") + (item.isTicked ? juce::String (juce::CharPointer_UTF8 ("\xe2\x9c\x93")) : juce::String()));
            }

            // The break is a property of the last item in a column, so its token follows that
            // item.
            if (item.shouldBreakAfter)
                tokens.add ("/");
        }

        return tokens.joinIntoString (" ");
    }

    // Both ends are included. The id is one above the channel because id 1 is the item for no
    // route: channels 1 to 2 give 2:1 3:2.
    juce::String monoItems (int from, int to)
    {
        juce::StringArray items;

        for (int k = from; k <= to; ++k)
            items.add (juce::String (k + 1) + ":" + juce::String (k));

        return items.joinIntoString (" ");
    }

    // Lists the pairs that start on odd channels, and to is the last start, not the last channel:
    // from 1 to 3 gives 1000:1-2 1002:3-4. The odd ids between them, such as 1001 for 2-3, belong
    // to pairs starting on an even channel.
    juce::String pairItems (int from, int to)
    {
        juce::StringArray items;

        for (int k = from; k <= to; k += 2)
            items.add (juce::String (1000 + k - 1) + ":" + juce::String (k) + "-" + juce::String (k + 1));

        return items.joinIntoString (" ");
    }

    const juce::String emDash (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
    const juce::String below = juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x93 ")) + "below";
    const juce::String enDash (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));
    const juce::String tick (juce::CharPointer_UTF8 ("\xe2\x9c\x93"));

    struct Picker : WindowFixture
    {
        // Runs after a failed assertion too, so that no open menu or running state is left by a
        // test that stopped half way.
        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            rig().controller.running = false;
            rig().controller.rehearsal = false;
        }

        // A negative input count stands for no device. This changes the controller alone; a box
        // shows it after its strip is refreshed.
        void useDevice (int inputs, int outputs)
        {
            if (inputs < 0)
                rig().controller.selectedDevice.reset();
            else
                rig().controller.selectedDevice = AudioDeviceInfo{ "Test:device", "device", inputs, outputs };
        }
    };

    using UiRoutingPicker = Picker;
} // namespace

TEST (RoutingEntry, TypedChannelsAndPairsAreReadByTheirRules)
{
    struct Case
    {
        const char* text;
        // The fields are the left channel counted from 0, whether it is a pair, and the right
        // channel if it is not simply the next one. So 1-2 gives 0, true and nothing, while 1-5
        // gives 0, true and 4. Nothing at all means that the text is refused.
        std::optional<ChannelEntry> expected;
    };

    // With 16 channels, 16 is the last one accepted, and 17 fails both alone and as the right side
    // of a pair. Spaces around the text and leading zeros do no harm, but a sign or separator in
    // front, a channel paired with itself or a third number makes the whole text invalid. A pair
    // may run downwards, and 5-1 keeps 5 as its left side.
    const Case cases[]{
        { "3", ChannelEntry{ 2, false, std::nullopt } },
        { " 16 ", ChannelEntry{ 15, false, std::nullopt } },
        { "1-2", ChannelEntry{ 0, true, std::nullopt } },
        { "1 2", ChannelEntry{ 0, true, std::nullopt } },
        { "1,2", ChannelEntry{ 0, true, std::nullopt } },
        { "1/2", ChannelEntry{ 0, true, std::nullopt } },
        { "1+2", ChannelEntry{ 0, true, std::nullopt } },
        { "1 - 2", ChannelEntry{ 0, true, std::nullopt } },
        { "5-1", ChannelEntry{ 4, true, 0 } },
        { "1-5", ChannelEntry{ 0, true, 4 } },
        { "0003", ChannelEntry{ 2, false, std::nullopt } },
        { "-3", std::nullopt },
        { "+3", std::nullopt },
        { ",3", std::nullopt },
        { "/3", std::nullopt },
        { "0", std::nullopt },
        { "17", std::nullopt },
        { "3-3", std::nullopt },
        { "12345", std::nullopt },
        { "1-2-3", std::nullopt },
        { "", std::nullopt },
        { " ", std::nullopt },
        { "1-17", std::nullopt },
        { "a", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (parseChannelEntry (c.text, 16), c.expected);
    }
}

// Goes through the whole pop-up for a table of devices and routes, then looks into the sub-menus
// of the long layout, and last checks that the rows take on a new channel height.
TEST_F (UiRoutingPicker, PopUpContentsFollowTheDeviceAndTheRoute)
{
    struct Case
    {
        const char* name;
        int channels; // -1: no device
        int strip;
        bool input;
        // Counted from 0 like the slot: 16 is the channel the menu calls 17, and its item has the
        // id 18.
        std::optional<int> channel;
        bool stereo;
        std::optional<int> right;
        juce::String expected;
        // The id the box has to hold: the channel plus 2 for mono, 1000 plus the left channel for
        // a listed pair, 2004 for a pair with its own right channel, and 3000 for a route beyond
        // the device.
        int selected;
    };

    // A mono column holds 16 numbers. The first column starts with the heading, the dash and the
    // link or below item, three rows in all; the spacers of one and two rows put the later
    // columns' numbers level with it.
    const juce::String mono18 = monoItems (1, 16) + " / _ _2 " + monoItems (17, 18);
    const juce::String mono64 = monoItems (1, 16) + " / _ _2 " + monoItems (17, 32) + " / _ _2 " + monoItems (33, 48) + " / _ _2 " + monoItems (49, 64);

    // The edges of the layout. A current pair that starts on an even channel gets an item between
    // the regular ones, and a custom pair takes the place of the spacer above Custom pair. A route
    // the device lacks is listed last, disabled, so that the box can still show it. The link
    // switch is narrow once there is a second mono column. The last strip has a spacer where the
    // others have the below item, and with 130 channels the columns give way to sub-menus of 64.
    const Case cases[]{
        { "no device, input", -1, 0, true, {}, false, {}, "[MONO] 1:" + emDash + " 2005:link", 1 },
        { "no device, output", -1, 0, false, {}, false, {}, "[MONO] 1:" + emDash + " 2001:" + below, 1 },
        { "no device, routed to 3", -1, 0, true, 2, false, {}, "[MONO] 1:" + emDash + " 2005:link 3000:3 (n/a)!", 3000 },
        { "one channel", 1, 0, false, 0, false, {}, "[MONO] 1:" + emDash + " 2001:" + below + " 2:1", 2 },
        { "two channels", 2, 0, false, 0, true, {}, "[MONO] 1:" + emDash + " 2001:" + below + " 2:1 3:2 / | / [STEREO] 2003:Custom pair... _ 1000:1-2", 1000 },
        { "18 channels", 18, 0, true, 16, false, {}, "[MONO] 1:" + emDash + " 2005:link~ " + mono18 + " / | / [STEREO] 2003:Custom pair... _ " + pairItems (1, 17), 18 },
        { "64 channels", 64, 0, false, 62, true, {}, "[MONO] 1:" + emDash + " 2001:" + below + " " + mono64 + " / | / [STEREO] 2003:Custom pair... _ " + pairItems (1, 31) + " / _ " + pairItems (33, 63), 1062 },
        { "pair starting on an even number", 4, 0, true, 1, true, {}, "[MONO] 1:" + emDash + " 2005:link 2:1 3:2 4:3 5:4 / | / [STEREO] 2003:Custom pair... _ 1000:1-2 1001:2-3 1002:3-4", 1001 },
        { "own right channel", 6, 0, true, 0, true, 4, "[MONO] 1:" + emDash + " 2005:link 2:1 3:2 4:3 5:4 6:5 7:6 / | / [STEREO] 2004:1-5 2003:Custom pair... 1000:1-2 1002:3-4 1004:5-6", 2004 },
        { "pair beyond the device", 4, 0, false, 3, true, {}, "[MONO] 1:" + emDash + " 2001:" + below + " 2:1 3:2 4:3 5:4 / | / [STEREO] 2003:Custom pair... _ 1000:1-2 1002:3-4 3000:4-5 (n/a)!", 3000 },
        { "last strip", 2, 47, false, {}, false, {}, "[MONO] 1:" + emDash + " _ 2:1 3:2 / | / [STEREO] 2003:Custom pair... _ 1000:1-2", 1 },
        { "last strip, long", 130, 47, false, {}, false, {}, "1:" + emDash + " 2002:Type a number... -- #MONO sub(1" + enDash + "64) sub(65" + enDash + "128) sub(129" + enDash + "130) -- #STEREO 2003:Custom pair... sub(1" + enDash + "64) sub(65" + enDash + "128) sub(129" + enDash + "130)", 1 },
        { "130 channels, on 129-130", 130, 0, true, 128, true, {}, "1:" + emDash + " 2005:link 2002:Type a number... -- #MONO sub(1" + enDash + "64) sub(65" + enDash + "128) sub(129" + enDash + "130) -- #STEREO 2003:Custom pair... sub(1" + enDash + "64) sub(65" + enDash + "128) sub(129" + enDash + "130)" + tick, 1128 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        useDevice (c.channels, c.channels);
        // The slot is written directly and not through the controller's methods, so that routes
        // beyond the device can be set up too.
        auto& slot = rig().controller.channels[(size_t) c.strip];
        (c.input ? slot.inputChannel : slot.outputChannel) = c.channel;
        (c.input ? slot.inputStereo : slot.outputStereo) = c.stereo;
        (c.input ? slot.inputChannelRight : slot.outputChannelRight) = c.right;
        auto& s = strip (c.strip);
        // Builds the menu anew from the slot and the device; without it the box would still show
        // the case before.
        s.refresh();
        auto& box = (c.input ? s.inputSide : s.outputSide).route;

        EXPECT_EQ (describe (*box.getRootMenu()), c.expected);
        EXPECT_EQ (box.getSelectedId(), c.selected);

        // Puts a fresh slot back, because many cases share strip 0 and a route left on it would
        // leak into the next one.
        slot = ChannelSlot (c.strip);
    }

    // The long layout's sub-menus: 64 numbers in columns of 16, the current one ticked.
    useDevice (130, 130);
    auto& slot = rig().controller.channels[0];
    // Channel 66 in the menu's numbers: id 67, in the second sub-menu, which runs from 65 to 128.
    slot.inputChannel = 65;
    auto& s = strip (0);
    s.refresh();
    const juce::PopupMenu* second = nullptr;
    const juce::PopupMenu* last = nullptr;
    int subMenus = 0;

    // The count goes up for sub-menus only, and just the first three, the mono ones, are looked
    // at. The first and the third are both stored in last, so after the loop it holds the third,
    // 129 to 130. The pointers lead into the box's own menu and are used before the next refresh.
    for (juce::PopupMenu::MenuItemIterator it (*s.inputSide.route.getRootMenu()); it.next();)
        if (auto* sub = it.getItem().subMenu.get(); sub != nullptr && subMenus++ < 3)
        {
            EXPECT_EQ (it.getItem().isTicked, subMenus == 2) << it.getItem().text;
            (subMenus == 2 ? second : last) = sub;
        }

    ASSERT_NE (second, nullptr);
    ASSERT_NE (last, nullptr);
    // The expected text is built without a tick and then gets one on the item of channel 66, the
    // only place where 67:66 occurs.
    EXPECT_EQ (describe (*second), (monoItems (65, 80) + " / " + monoItems (81, 96) + " / " + monoItems (97, 112) + " / " + monoItems (113, 128)).replace ("67:66", "67:66" + tick));
    EXPECT_EQ (describe (*last), "130:129 131:130");
    EXPECT_EQ (s.inputSide.route.getSelectedId(), 67);
    slot = ChannelSlot (0);

    // The rows follow the box when the channel height changes.
    auto headingHeight = [&]
    {
        // The first custom row of the menu is the MONO heading; once h is set the later ones are
        // passed over. The menu is read anew on each call, so the result follows a rebuild.
        int w = 0, h = 0;

        for (juce::PopupMenu::MenuItemIterator it (*s.inputSide.route.getRootMenu()); it.next();)
            if (auto* custom = it.getItem().customComponent.get(); custom != nullptr && h == 0)
                custom->getIdealSize (w, h);

        return h;
    };

    useDevice (8, 8);
    s.refresh();
    EXPECT_EQ (headingHeight(), rowH);
    // The step is global and takes effect through stripHeightChanged. Step 0 makes the box 19
    // pixels high, step 1 makes it 22.
    Theme::stripStep = 0;
    rig().main().stripHeightChanged();
    EXPECT_EQ (s.inputSide.route.getHeight(), 19);
    EXPECT_EQ (headingHeight(), 19);
    // Back to the height that rowH and the default of describe count on.
    Theme::stripStep = 1;
    rig().main().stripHeightChanged();
}

// Checks the rule that a strip may feed the one below it but that no three strips form a chain.
// The strip numbers are the zero-based indices.
TEST_F (UiRoutingPicker, FeedingTheStripBelowStaysTwoStripsDeep)
{
    useDevice (8, 8);
    auto& channels = rig().controller.channels;
    // Reads the menu as it was last built, so a change to the slots needs a refresh before this is
    // asked.
    auto isEnabled = [this] (int c)
    { return strip (c).outputSide.route.isItemEnabled (2001); };

    // Strip 10 feeds strip 11: 11's input box and trim are hidden, 10 shows "below".
    channels[11].inputFromAbove = true;
    // The flag sits on the strip that receives, yet it changes the boxes of its neighbours as
    // well: 10 now shows the link and 9 may no longer feed 10. So the whole window is refreshed
    // and not strip 11 alone.
    rig().main().refresh();
    EXPECT_FALSE (strip (11).inputSide.route.isVisible());
    EXPECT_FALSE (strip (11).inputSide.trim.isVisible());
    EXPECT_EQ (strip (10).outputSide.route.getSelectedId(), 2001);
    EXPECT_TRUE (isEnabled (10));
    EXPECT_FALSE (isEnabled (11)) << "a strip fed from above never feeds further";
    EXPECT_FALSE (isEnabled (9)) << "it would make 9, 10 and 11 a chain of three";
    EXPECT_TRUE (isEnabled (12));

    // Chosen on 9 anyway (a stale pop-up): refused.
    strip (9).outputSide.route.setSelectedId (2001, juce::sendNotificationSync);
    // setSelectedId takes an id even if its item is disabled, so the refusal has to come from the
    // box's handler. With a synchronous notification that handler has run by now.
    EXPECT_FALSE (channels[10].inputFromAbove);

    // Chosen on 12: 13 now takes its input from 12; the output channel of 12 is kept.
    channels[12].outputChannel = 3;
    strip (12).outputSide.route.setSelectedId (2001, juce::sendNotificationSync);
    EXPECT_TRUE (channels[13].inputFromAbove);
    EXPECT_EQ (channels[12].outputChannel, std::optional<int> (3));
    rig().main().refresh();
    // Feeding the strip below goes before the kept output channel, which on its own would show as
    // id 5.
    EXPECT_EQ (strip (12).outputSide.route.getSelectedId(), 2001);

    // The last strip has no such item.
    EXPECT_EQ (strip (47).outputSide.route.indexOfItemId (2001), -1);
}

// A route may change while the controller is stopped or runs in rehearsal. Otherwise the choice
// must leave the slot as it was and the box must return to the route that is set.
TEST_F (UiRoutingPicker, ChoicesAreRefusedWhileRunningOutsideRehearsal)
{
    useDevice (8, 8);
    auto& slot = rig().controller.channels[3];
    slot.inputChannel = 1;
    auto& s = strip (3);
    s.refresh();

    struct Case
    {
        bool running, rehearsal, starting;
        bool accepted;
    };

    // In order: running, starting, running in rehearsal, and stopped. The first two refuse the
    // choice, the last two take it.
    const Case cases[]{ { true, false, false, false }, { false, false, true, false }, { true, true, false, true }, { false, false, false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.running) + juce::String ((int) c.rehearsal) + juce::String ((int) c.starting));
        rig().controller.running = c.running;
        rig().controller.rehearsal = c.rehearsal;
        rig().controller.starting = c.starting;
        // An accepted case changes the slot, so each one starts again from mono channel 2.
        slot.inputChannel = 1;
        slot.inputStereo = false;
        s.refresh();
        // 1004 is 1000 plus the left channel counted from 0, so an accepted choice stores channel
        // 4 with stereo on.
        s.inputSide.route.setSelectedId (1004, juce::sendNotificationSync); // pair 5-6
        EXPECT_EQ (slot.inputChannel, std::optional<int> (c.accepted ? 4 : 1));
        EXPECT_EQ (slot.inputStereo, c.accepted);

        if (! c.accepted)
        {
            // Channel 1 counted from 0 has the id 3. The box took the new id when it was chosen,
            // so it has to be set back after the refusal.
            EXPECT_EQ (s.inputSide.route.getSelectedId(), 3) << "the box is back on the current route";
        }
    }

    rig().controller.running = false;
    rig().controller.rehearsal = false;
    rig().controller.starting = false;
}

// Covers three ways in which box and slot could drift apart: two routes sharing one item id, ids
// that are no routes, and steps with the arrow keys.
TEST_F (UiRoutingPicker, TheBoxShowsTheRouteThatIsSetAndOnlyRouteChoicesBecomeRoutes)
{
    useDevice (6, 6);
    auto& controller = rig().controller;
    auto& slot = controller.channels[5];
    auto& s = strip (5);
    auto& box = s.inputSide.route;

    // A custom pair set over another with the same right channel shows as itself.
    controller.setInputRoute (5, 0, true, 4);
    s.refresh();
    EXPECT_EQ (box.getText(), "1-5");
    // Both custom pairs use id 2004, so the id cannot tell them apart; the text shows whether the
    // box has followed.
    controller.setInputRoute (5, 2, true, 4);
    s.refresh();
    EXPECT_EQ (box.getText(), "3-5");
    EXPECT_EQ (box.getSelectedId(), 2004);

    // Headings, spacers, the divider and the link switch are no routes.
    for (const auto id : { -1, 2005 })
    {
        SCOPED_TRACE (id);
        // The handler runs inside this call and puts the box back, so the checks need no wait.
        box.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (slot.inputChannel, std::optional<int> (2));
        EXPECT_EQ (slot.inputChannelRight, std::optional<int> (4));
        EXPECT_EQ (box.getText(), "3-5") << "the box is back on the route";
    }

    // The arrow keys of the focused box step from route to route, over the link switch.
    controller.setInputRoute (5, std::nullopt, false, std::nullopt);
    s.refresh();
    // A real click brings the keyboard focus to the window but also opens the pop-up, which Escape
    // closes again before the arrow keys are tried.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (box)));
    ASSERT_TRUE (dispatchUntil ([]
                                { return juce::Component::getNumCurrentlyModalComponents() > 0; }));
    ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
    ASSERT_TRUE (dispatchUntil ([]
                                { return juce::Component::getNumCurrentlyModalComponents() == 0; }));

    // The arrow keys reach the box only while it has the focus, so it is asked for here if closing
    // the pop-up has left it elsewhere.
    if (! box.hasKeyboardFocus (false))
        box.grabKeyboardFocus();

    ASSERT_TRUE (dispatchUntil ([&]
                                { return box.hasKeyboardFocus (false); }));

    struct Step
    {
        const char* key;
        std::optional<int> channel;
        int selected;
    };

    // The start is no route, id 1. Down goes straight to id 2 although the link switch stands
    // between them in the menu. The second Up at the top stays on id 1, and the last Down shows
    // that the box still answers after it.
    const Step steps[]{ { "Down", 0, 2 }, { "Down", 1, 3 }, { "Up", 0, 2 }, { "Up", std::nullopt, 1 }, { "Up", std::nullopt, 1 }, { "Down", 0, 2 } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.key) + " to " + juce::String (step.selected));
        ASSERT_TRUE (ScreenTest::pressKeys (step.key));
        // The key comes in through the window system, so the test waits until the box and the slot
        // both have the new route; one of them alone would not be enough.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return box.getSelectedId() == step.selected && slot.inputChannel == step.channel; }))
            << box.getSelectedId() << " " << slot.inputChannel.value_or (-1) << (slot.inputStereo ? " stereo" : "");
        EXPECT_FALSE (slot.inputStereo);
    }
}

// Tells three presses on the box apart: a drag opens nothing, a click opens the pop-up on release,
// and a hold opens it while the button is still down.
TEST_F (UiRoutingPicker, TheBoxOpensOnReleaseOrOnAHoldButNeverOnADrag)
{
    useDevice (8, 8);
    auto& slot = rig().controller.channels[1];
    auto& s = strip (1);
    s.refresh();
    auto& box = s.inputSide.route;
    const auto at = ScreenTest::onScreen (box);
    auto menuShown = []
    { return juce::Component::getNumCurrentlyModalComponents() > 0; };

    // A drag of 20 px over the box opens nothing.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "mousedown", "1", "mousemove", juce::String (at.x), juce::String (at.y + 20), "mouseup", "1" }));
    // The press has been seen and the timer is no longer running, so a hold can no longer open the
    // pop-up by the time the test looks.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return box.pressEvent.has_value() && ! box.isTimerRunning(); }));
    // Runs what the release may have posted, so that a pop-up opened by mistake would be up before
    // the check.
    ASSERT_TRUE (deliverPosted());
    ASSERT_TRUE (deliverPosted());
    EXPECT_FALSE (menuShown()) << "a drag opens nothing";
    // Clears the press the drag left behind, so that the click below starts from a clean state.
    box.pressEvent.reset();

    // A click opens it on release.
    ASSERT_TRUE (ScreenTest::click (at));
    ASSERT_TRUE (dispatchUntil (menuShown));
    EXPECT_FALSE (box.openedByHold);
    juce::PopupMenu::dismissAllActiveMenus();
    // Dismissing is not finished when the call returns, and a menu still open would take the next
    // press instead of the box.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! menuShown(); }));

    // A steady hold opens it while held; the release over an item chooses it.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "mousedown", "1" }));
    // The button stays down from here until the release over the item further below.
    ASSERT_TRUE (dispatchUntil (menuShown));
    EXPECT_TRUE (box.openedByHold);
    juce::Component* five = nullptr;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
        if (auto* menu = juce::Component::getCurrentlyModalComponent (0))
            for (auto* item : menu->getChildren())
                if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == "5" && item->isShowing())
                    five = item;
        return five != nullptr; }));
    // A menu takes no release within its first 250 ms; past that, with the item highlighted
    // under the held button, the release chooses it.
    const auto acceptsFrom = juce::Time::getMillisecondCounter() + 300;
    const auto target = ScreenTest::onScreen (*five);
    // Moves to a point 3 pixels beside the centre first, so that the move right before the release
    // is again a real one inside the item.
    ASSERT_TRUE (ScreenTest::moveMouse (target.translated (-3, 0)));
    // Accessibility focus stands for the highlight here. The limit of 300 ms was taken after the
    // pop-up had opened and leaves 50 ms beyond the menu's own 250.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return five->getAccessibilityHandler()->hasFocus (false) && juce::Time::getMillisecondCounter() > acceptsFrom; }))
        << "the item is highlighted under the held button";
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (target.x), juce::String (target.y), "mouseup", "1" }));
    // The item 5 is channel 4 in the slot.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return slot.inputChannel == std::optional<int> (4); }));
    EXPECT_FALSE (box.openedByHold) << "the release ends the hold";
    EXPECT_FALSE (slot.inputStereo);
}

// Checks two things in the open pop-up: custom rows are stretched to the full width of their part,
// and a click on the link switch works without closing the menu.
TEST_F (UiRoutingPicker, TheLinkSwitchTurnsInTheOpenPopUpAndTheHeadingsReachTheDivider)
{
    // With 18 channels there are two mono columns, so the heading and the switch start narrower
    // than the mono part and have to be widened.
    useDevice (18, 18);
    auto& s = strip (0);
    s.refresh();
    // The click below turns the switch over, so it has to be off at the start.
    ASSERT_FALSE (rig().controller.linkInOut);
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (s.inputSide.route)));

    juce::Component *menu = nullptr, *link = nullptr, *mono = nullptr, *divider = nullptr, *stereo = nullptr;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
        menu = juce::Component::getCurrentlyModalComponent (0);

        if (menu == nullptr)
            return false;

        // The custom component is the first child of the menu's own item component. The item is
        // what gets stored, since its bounds are in the menu's coordinates and can be compared
        // with the divider's edge and the menu's width. They are looked up on every try until the
        // layout is done.
        for (auto* item : menu->getChildren())
            if (auto* custom = item->getChildComponent (0))
            {
                if (custom->getName() == "link") link = item;
                if (custom->getName() == "MONO") mono = item;
                if (custom->getName() == "divider") divider = item;
                if (custom->getName() == "STEREO") stereo = item;
            }

        // Widened once the pop-up laid its items out.
        return link != nullptr && mono != nullptr && divider != nullptr && stereo != nullptr
               && mono->getRight() == divider->getX() && link->getRight() == divider->getX()
               && stereo->getRight() == menu->getWidth(); }))
        << (mono != nullptr ? mono->getBounds().toString() : "") << " / " << (divider != nullptr ? divider->getBounds().toString() : "");

    // The screen agrees: the widened switch's text runs past the first mono column.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*link, juce::Point<int> (30, link->getHeight() / 2))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return rig().controller.linkInOut; }));
    ASSERT_TRUE (deliverPosted());
    // The same pointer as before means that the pop-up was neither closed nor opened anew.
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent (0), menu) << "the pop-up stays open";
    // Counts pixels inside the switch's item only. Both corners are converted to screen points, so
    // the area stays right if the screen is scaled.
    EXPECT_TRUE (ScreenTest::waitUntil ("the switch in the danger colour", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.count (Theme::danger, 40, juce::Rectangle<int> (ScreenTest::onScreen (*link, juce::Point<int> (0, 0)), ScreenTest::onScreen (*link, juce::Point<int> (link->getWidth(), link->getHeight())))) > 20; }));
}

// Takes the entry box through bad text, a corrected pair, Escape, a click outside and a missing
// device. The slot may change only on valid text with Return.
TEST_F (UiRoutingPicker, TheTypedEntryTakesAChannelOrAPairAndKeepsBadText)
{
    useDevice (16, 16);
    auto& slot = rig().controller.channels[2];
    auto& s = strip (2);
    s.refresh();

    // The entry is a call-out box whose content has the editor as its first child. The result is
    // null as soon as one of these steps fails, which the tests read as the entry being closed.
    auto entryEditor = []() -> juce::TextEditor*
    {
        if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Component::getCurrentlyModalComponent (0)))
            if (auto* content = box->getChildComponent (0))
                return dynamic_cast<juce::TextEditor*> (content->getChildComponent (0));

        return nullptr;
    };

    auto open = [&]
    {
        // 2003 is the Custom pair item. The wait goes on until the editor has the focus, because
        // the typed keys go to whatever has it.
        s.inputSide.route.setSelectedId (2003, juce::sendNotificationSync);
        juce::TextEditor* editor = nullptr;
        return dispatchUntil ([&]
                              { return (editor = entryEditor()) != nullptr && editor->hasKeyboardFocus (false); });
    };

    // Invalid text turns red and the box stays; after an edit valid text sets a custom pair.
    ASSERT_TRUE (open());
    // 2003 is an action and no route, so the box must not stay on it, even while the entry is
    // still open.
    EXPECT_EQ (s.inputSide.route.getSelectedId(), 1) << "the box shows the current route again";
    // One above the device's 16 channels, so Return must refuse it.
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "17" }));
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return entryEditor() != nullptr && entryEditor()->findColour (juce::TextEditor::textColourId) == Theme::danger; }));
    // Two strokes remove both digits. The edit alone has to bring the normal colour back, before
    // any new Return.
    ASSERT_TRUE (ScreenTest::xdotool ({ "key", "BackSpace", "BackSpace" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return entryEditor() != nullptr && entryEditor()->findColour (juce::TextEditor::textColourId) == Theme::textPrimary; }));
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "5-1" }));
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return entryEditor() == nullptr && slot.inputChannel == std::optional<int> (4); }));
    EXPECT_TRUE (slot.inputStereo);
    // The order is kept as typed: 5 is the left side, stored as 4, and 1 the right side, stored as
    // 0. The right one is not next to the left, so it is stored and the box shows id 2004.
    EXPECT_EQ (slot.inputChannelRight, std::optional<int> (0));
    rig().main().refresh();
    EXPECT_EQ (s.inputSide.route.getSelectedId(), 2004);

    // Escape closes it without a change; so does a click outside.
    ASSERT_TRUE (open());
    // Valid text this time, so the slot staying on channel 4 shows that Escape drops it and does
    // not accept it.
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "3" }));
    ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return entryEditor() == nullptr; }));
    EXPECT_EQ (slot.inputChannel, std::optional<int> (4));

    ASSERT_TRUE (open());
    // A point near the window's lower right corner, away from the entry box of strip 2.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*rig().window, juce::Point<int> (rig().window->getWidth() - 40, rig().window->getHeight() - 20))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return entryEditor() == nullptr; }));

    // Without a device it does not open.
    useDevice (-1, -1);
    s.inputSide.route.setSelectedId (2003, juce::sendNotificationSync);
    // Gives an entry box opened by mistake the chance to appear before the check.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (entryEditor(), nullptr);
}
