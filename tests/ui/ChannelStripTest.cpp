/*
 * Checks a channel strip against the controller it shows: which cells and buttons follow the
 * plugin chain, where things lie, what is painted, and what real mouse clicks do. The first tests
 * change the controller's channels directly, then call refresh() or paint by hand and read the
 * strip's members, with no audio server. The window tests put strips on screen over a running JACK
 * server, drive them with the mouse and let change messages do the refreshing. Theme settings are
 * shared by the whole process, so they have to be set before a strip is made and put back
 * afterwards.
 */
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/ChannelStripComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/PluginCell.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <map>

using TestPlugins::Plugin;

namespace
{
    // Opaque ground for the painted images. Expected colours are built the same way, with
    // overlaidWith over this black, so translucent theme colours can be compared as plain pixels.
    const juce::Colour black (0xff000000);

    /** The strip's own painting (without its children) over black. */
    juce::Image paintStrip (ChannelStripComponent& strip)
    {
        // Only paint() is called, so the label, switch, meters and cells leave no pixels here, and
        // a pixel test sees nothing but the strip's own drawing.
        juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (black);
        strip.paint (g);
        return image;
    }

    // Common ground for the tests: one controller, and the theme globals that decide a strip's
    // height and layout. Both are set before and after each test, because a test that changes them
    // would otherwise alter the geometry that later tests expect.
    struct StripFixture : ::testing::Test
    {
        void SetUp() override
        {
            Theme::stripStep = 1;
            Theme::showRouting = true;
        }

        void TearDown() override
        {
            Theme::stripStep = 1;
            Theme::showRouting = true;
        }

        /** A chain entry that holds the plugin, without running it. */
        PluginEntry entryFor (Plugin kind) { return PluginEntry (ControllerOnJack::componentOf (kind)); }

        // The height is read from the theme at this moment, so a test that wants another strip
        // height must set Theme::stripStep before calling this. The strip works on the fixture's
        // controller and must not outlive it.
        std::unique_ptr<ChannelStripComponent> makeStrip (int channel)
        {
            auto strip = std::make_unique<ChannelStripComponent> (controller, channel);
            strip->setBounds (0, 0, 1000, ChannelStripComponent::rowHeight());
            return strip;
        }

        /** The cell that shows the plugin with that uid, or null. */
        static PluginCell* cellOf (const ChannelStripComponent& strip, int uid)
        {
            // Looks only among the shown cells, so a hidden cell that still carries an old uid is
            // not found.
            for (auto* cell : strip.shownCells)
                if (cell->pluginId == uid)
                    return cell;

            return nullptr;
        }

        // Declared before the controller, so it is constructed first and destroyed last: the
        // controller lives wholly within its lifetime.
        TempHome home;
        HostController controller;
    };

    using ChannelStripRefresh = StripFixture;
    using ChannelStripPainting = StripFixture;
} // namespace

// One strip goes through all the cases in turn, so each refresh must also undo what the case
// before it left: the step from four plugins to two has to hide two cells.
TEST_F (ChannelStripRefresh, CellsAddAndClearButtonsFollowTheChain)
{
    auto strip = makeStrip (2);
    auto& slot = controller.channels[2];

    // A chain state with the run flags, and what the strip must show for it. An empty place counts
    // as a cell: one plugin and an empty place give cellsShown 2.
    struct Case
    {
        const char* name;
        int plugins;
        bool emptyPlace; // one entry without a plugin after the plugins
        juce::String label;
        bool running, rehearsal;
        int cellsShown;
        bool addVisible, addEnabled, clearEnabled;
    };

    // Adding needs a free place and no empty entry waiting, so two plugins enable the button,
    // while one plugin with an empty place does not. Visibility follows a rule of its own: four
    // plugins, or running outside rehearsal, hide the button. That is why the locked case expects
    // it hidden and yet enabled. Clearing needs something that may go: a label at any time,
    // plugins only while the chain is open.
    const Case cases[]{
        { "empty channel", 0, true, {}, false, false, 1, true, false, false },
        { "empty channel with a label", 0, true, "Vox", false, false, 1, true, false, true },
        { "two plugins", 2, false, {}, false, false, 2, true, true, true },
        { "a plugin and an empty place", 1, true, {}, false, false, 2, true, false, true },
        { "four plugins", 4, false, {}, false, false, 4, false, false, true },
        { "running: chains locked", 2, false, {}, true, false, 2, false, true, false },
        { "running with a label", 2, false, "Kick", true, false, 2, false, true, true },
        { "rehearsal: chains open", 2, false, {}, true, true, 2, true, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<PluginEntry> chain;

        // Gain and State alternate, so neighbouring entries hold different plugins.
        for (int i = 0; i < c.plugins; ++i)
            chain.push_back (entryFor (i % 2 == 0 ? Plugin::gain : Plugin::state));

        if (c.emptyPlace)
            chain.emplace_back();

        // The channel and the run flags are written directly, with no engine started, so the strip
        // learns of them only through the refresh() below.
        slot.replacePlugins (chain);
        slot.label = c.label;
        controller.running = c.running;
        controller.rehearsal = c.rehearsal;
        strip->refresh();

        EXPECT_EQ ((int) strip->shownCells.size(), c.cellsShown);
        // Counts the visible ones among all the strip's cells as well. A cell dropped from
        // shownCells but left visible would pass the check above and fail here.
        EXPECT_EQ (std::count_if (strip->cells.begin(), strip->cells.end(), [] (PluginCell* cell)
                                  { return cell->isVisible(); }),
                   c.cellsShown);
        EXPECT_EQ ((int) strip->cellSlots.size(), c.cellsShown) << "laid out again when the count changes";
        EXPECT_EQ (strip->addButton.isVisible(), c.addVisible);
        EXPECT_EQ (strip->addButton.isEnabled(), c.addEnabled);
        EXPECT_EQ (strip->addButton.getAlpha(), c.addEnabled ? 1.0f : 0.0f) << "a disabled add button is fully transparent";
        EXPECT_EQ (strip->clearButton.isEnabled(), c.clearEnabled);

        for (size_t i = 0; i < strip->shownCells.size(); ++i)
        {
            // The cells must stand in chain order: cell i carries the uid of entry i and knows its
            // own position.
            EXPECT_EQ (strip->shownCells[i]->pluginId, slot.plugins[i].uid);
            EXPECT_EQ (strip->shownCells[i]->position, (int) i);
        }
    }

    // Nothing was really started, so the flags go back before the controller is destroyed.
    controller.running = false;
    controller.rehearsal = false;
}

// A cell belongs to a plugin's uid, not to a position. The test notes the cell of each plugin,
// then moves, removes and adds entries and checks that the survivors are still shown by the same
// cell objects.
TEST_F (ChannelStripRefresh, CellsKeepTheirPluginAcrossMovesAndRemovals)
{
    auto strip = makeStrip (0);
    auto& slot = controller.channels[0];
    slot.replacePlugins ({ entryFor (Plugin::gain), entryFor (Plugin::state), entryFor (Plugin::filter) });
    strip->refresh();

    // Filled once, before the first change, and used as the reference for the rest of the test.
    std::map<int, PluginCell*> cellFor;

    for (const auto& entry : slot.plugins)
        cellFor[entry.uid] = cellOf (*strip, entry.uid);

    // Three keys mean three different uids; with a shared uid the comparisons below would prove
    // nothing.
    ASSERT_EQ (cellFor.size(), 3u);

    // A move: each plugin stays in its own cell, and the cells glide to their new places.
    std::swap (slot.plugins[0], slot.plugins[2]);
    // A copy, because refresh() may rewrite the strip's own list. The number of cells stays three,
    // so the places must not change, only who stands in them.
    const auto slotsBefore = strip->cellSlots;
    strip->refresh();

    for (const auto& entry : slot.plugins)
        EXPECT_EQ (cellOf (*strip, entry.uid), cellFor[entry.uid]);

    // After the swap the filter plugin comes first, so the first shown cell must be the one that
    // stood third.
    EXPECT_EQ (strip->shownCells.front(), cellFor[slot.plugins[0].uid]);
    EXPECT_EQ (strip->cellSlots.front(), slotsBefore.front()) << "the first place is the same place";
    EXPECT_TRUE (juce::Desktop::getInstance().getAnimator().isAnimating (strip->shownCells.front())) << "moved cells are animated";

    // A removal: the others keep their cells; the row is laid out again at once.
    const auto removed = slot.plugins[1].uid;
    // The uid was copied first, since the entry is gone after the erase. What remains is filter,
    // gain.
    slot.plugins.erase (slot.plugins.begin() + 1);
    strip->refresh();
    ASSERT_EQ (strip->shownCells.size(), 2u);

    for (const auto& entry : slot.plugins)
        EXPECT_EQ (cellOf (*strip, entry.uid), cellFor[entry.uid]);

    EXPECT_FALSE (cellFor[removed]->isVisible());
    // Going from three cells to two changes the width of each place, so the glide begun by the
    // move has to end and the cell must already stand in its final bounds. An animation still
    // running would go on pulling it towards the old place.
    EXPECT_FALSE (juce::Desktop::getInstance().getAnimator().isAnimating (strip->shownCells.front()));
    EXPECT_EQ (strip->shownCells.front()->getBounds(), strip->cellSlots.front());

    // A new plugin takes a free cell, never one that shows another plugin.
    slot.plugins.push_back (entryFor (Plugin::latency));
    // The newcomer may take the cell freed by the removal, so the checks below exclude only the
    // two cells in use.
    strip->refresh();
    ASSERT_EQ (strip->shownCells.size(), 3u);
    EXPECT_NE (strip->shownCells.back(), cellFor[slot.plugins[0].uid]);
    EXPECT_NE (strip->shownCells.back(), cellFor[slot.plugins[1].uid]);
}

// Two neighbouring channels, 4 and 5, show that a strip's colour can come from the channel above
// it, while the switch state comes from its own channel.
TEST_F (ChannelStripRefresh, BypassSwitchLabelTintAndColourSource)
{
    auto top = makeStrip (4);
    auto below = makeStrip (5);
    auto& upper = controller.channels[4];
    auto& lower = controller.channels[5];

    // The switch is the inverse of the stored flag: bypass true must read as off, bypass false as
    // on.
    upper.bypass = true;
    top->refresh();
    EXPECT_FALSE (top->bypassSwitch.getToggleState()) << "on = the plugins run";
    upper.bypass = false;
    top->refresh();
    EXPECT_TRUE (top->bypassSwitch.getToggleState());

    struct Case
    {
        const char* name;
        int upperColour, lowerColour;
        bool fedFromAbove;
        int shownByLower; // colour index the lower strip shows, 0 = none
    };

    // Worked through: with upper 3, lower 2 and the link set, the lower strip shows 3, its own 2
    // being ignored. With upper 0 it shows none rather than falling back to its own 2. Index 11 is
    // held to the last hue, 8.
    const Case cases[]{
        { "own colour", 0, 2, false, 2 },
        { "no colour", 3, 0, false, 0 },
        { "fed from above shows the upper colour", 3, 2, true, 3 },
        { "fed from an uncoloured strip shows none", 0, 2, true, 0 },
        { "a colour above 8 draws hue 8", 0, 11, false, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        upper.colour = c.upperColour;
        lower.colour = c.lowerColour;
        lower.inputFromAbove = c.fedFromAbove;
        // Only the lower strip is refreshed, so it must take the upper colour from the
        // controller's channel and not from the upper strip.
        below->refresh();

        if (c.shownByLower == 0)
        {
            // The override itself must be gone. The case before this one set a background, so a
            // refresh that merely skips uncoloured strips would leave the old tint behind.
            EXPECT_FALSE (below->labelEditor.isColourSpecified (juce::TextEditor::backgroundColourId));
        }
        else
        {
            // The tint is the panel colour moved 22 % of the way to the hue, so the label stays
            // readable on it.
            EXPECT_EQ (below->labelEditor.findColour (juce::TextEditor::backgroundColourId),
                       Theme::panelElevated.interpolatedWith (ChannelStripComponent::hueOf (c.shownByLower), 0.22f));
        }
    }

    // Channel 0 never looks above it.
    auto first = makeStrip (0);
    // The link is set on purpose although no channel lies above index 0. Following it would mean
    // reading channel -1; the strip must fall back to its own colour, here 0.
    controller.channels[0].inputFromAbove = true;
    controller.channels[0].colour = 0;
    EXPECT_EQ (first->colourSource(), 0);
}

// Appending either does everything, with a new last entry, one undo step and a trial, or leaves
// the chain and the undo list as they were. A refusal must not leave an undo step that changes
// nothing.
TEST_F (ChannelStripRefresh, AChosenPluginIsAppendedAsOneUndoStepAndPutOnTrial)
{
    auto strip = makeStrip (6);
    auto& slot = controller.channels[6];
    const auto chosen = ControllerOnJack::componentOf (Plugin::state);

    struct Case
    {
        const char* name;
        std::vector<Plugin> chain;
        bool emptyPlace, appended;
    };

    // The limit is four entries: three plugins grow to four, and four stay four. An empty entry
    // blocks appending even with room left, so one plugin with an empty place stays at two
    // entries.
    const Case cases[]{
        { "a plugin: room for more", { Plugin::gain }, false, true },
        { "three plugins: the fourth", { Plugin::gain, Plugin::filter, Plugin::gain }, false, true },
        { "four plugins: full", { Plugin::gain, Plugin::filter, Plugin::gain, Plugin::filter }, false, false },
        { "an empty place is left to be filled first", { Plugin::gain }, true, false },
        { "the empty channel: its one place is the cell's", {}, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<PluginEntry> chain;

        for (auto kind : c.chain)
            chain.push_back (entryFor (kind));

        if (c.emptyPlace)
            chain.emplace_back();

        slot.replacePlugins (chain);
        // Undo steps pile up over the cases because the controller is shared, so each case
        // compares with its own starting count.
        const auto before = slot.plugins.size();
        const auto undoBefore = controller.undoSteps.size();

        // The chain was changed without refreshing the strip, so the decision has to rest on the
        // channel's present entries, not on what the cells last showed.
        strip->appendPlugin (chosen);

        EXPECT_EQ (slot.plugins.size(), before + (c.appended ? 1u : 0u));
        EXPECT_EQ (controller.undoSteps.size(), undoBefore + (c.appended ? 1u : 0u));

        if (c.appended)
        {
            // The new entry must be the last one, and its own uid, not that of an earlier plugin
            // of the same kind, must be listed for the trial.
            EXPECT_EQ (slot.plugins.back().component->name, chosen.name);
            EXPECT_EQ (controller.probeIds.count (slot.plugins.back().uid), 1u) << "the new plugin is put on trial";
        }
    }
}

// Hue indices start at 1, since 0 means no colour; hue n is therefore entry n - 1 of each table
// here. A change to either palette has to be made in these tables too.
TEST_F (ChannelStripRefresh, TheHueTablesFollowTheAppearance)
{
    const juce::uint32 night[]{ 0xFFD6C69C, 0xFF6099E0, 0xFF42B5A4, 0xFF7EB057, 0xFFEA8835, 0xFFAF74AF, 0xFFCF5B50, 0xFF8A97AA };
    const juce::uint32 day[]{ 0xFFA8915A, 0xFF3F78C8, 0xFF1F9486, 0xFF5A9A35, 0xFFD06A10, 0xFF9A5A9A, 0xFFBD3F35, 0xFF66758A };
    // The fixture does not look after dayMode, so the test keeps the old value and puts it back.
    // The checks in between are EXPECTs, which do not return early, so the last line is reached
    // even when a colour differs.
    const auto wasDay = Theme::dayMode;

    // The mode flips between the two calls for the same index, so hueOf() must read it on each
    // call and cannot keep a table chosen once.
    for (int n = 1; n <= 8; ++n)
    {
        Theme::dayMode = false;
        EXPECT_EQ (ChannelStripComponent::hueOf (n).getARGB(), night[n - 1]) << n;
        Theme::dayMode = true;
        EXPECT_EQ (ChannelStripComponent::hueOf (n).getARGB(), day[n - 1]) << n;
    }

    Theme::dayMode = wasDay;
}

// Pins the horizontal grid of a strip 1000 wide, read from the right edge inwards, and the
// vertical centring at each height. The expected places are computed here from plain numbers, so a
// change to the layout must be repeated in them.
TEST_F (ChannelStripPainting, RowLayoutAtTheThreeHeightsWithAndWithoutRouting)
{
    struct Case
    {
        int step;
        bool routing;
        int height, labelH, switchH, row, meterH;
    };

    // Step 1 worked through: height 51 leaves 31 inside the 10-pixel margins, so a label 28 high
    // starts at 10 + 3 / 2 = 11. At step 0 the label (24) is one pixel taller than the inside
    // (23); integer division turns -1 / 2 into 0 and it starts at 10.
    const Case cases[]{
        { 0, true, 43, 24, 19, 27, 7 },
        { 1, true, 51, 28, 22, 32, 8 },
        { 2, true, 66, 36, 29, 42, 9 },
        { 1, false, 51, 28, 22, 32, 32 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.step) + (c.routing ? " with routing" : " without routing"));
        // Both settings come before makeStrip(), because the new strip takes its height and lays
        // out its children from them. Each case therefore makes a strip of its own.
        Theme::stripStep = c.step;
        Theme::showRouting = c.routing;
        auto strip = makeStrip (0);
        EXPECT_EQ (strip->getHeight(), c.height);
        const auto area = juce::Rectangle<int> (10, 10, 980, c.height - 20);

        EXPECT_EQ (strip->labelEditor.getBounds(), juce::Rectangle<int> (60, 10 + (area.getHeight() - c.labelH) / 2, 72, c.labelH));
        // 972 + 18 = 990, the right margin. The switch ends 12 pixels before it (898 + 62 = 960),
        // and the output block 12 pixels before the switch, at 886.
        EXPECT_EQ (strip->clearButton.getBounds(), juce::Rectangle<int> (972, 10 + (area.getHeight() - 18) / 2, 18, 18));
        EXPECT_EQ (strip->bypassSwitch.getBounds(), juce::Rectangle<int> (898, 10 + (area.getHeight() - c.switchH) / 2, 62, c.switchH));

        // With routing the output block starts at 886 - 105 = 781 and the input block at 781 - 12
        // - 105 = 664. Without it the blocks are 36 wide, at 850 and 802, and the space saved goes
        // to the cells.
        const auto blockWidth = c.routing ? 105 : 36;
        const auto outputX = 886 - blockWidth;
        const auto inputX = outputX - 12 - blockWidth;
        EXPECT_EQ (strip->outputSide.trim.getX(), outputX);
        EXPECT_EQ (strip->inputSide.trim.getX(), inputX);
        EXPECT_EQ (strip->outputSide.meter->getHeight(), c.meterH);
        // With routing the meter is a flat bar as wide as its block. Without it the meter stands
        // upright, 14 wide and 32 high at step 1.
        EXPECT_EQ (strip->outputSide.meter->getWidth(), c.routing ? 105 : 14);
        EXPECT_EQ (strip->outputSide.route.isVisible(), c.routing);

        // Empty channel: the add button (visible, transparent) and one cell share the rest.
        EXPECT_EQ (strip->addButton.getRight(), inputX - 12);
        // 144 is the label's right edge, 60 + 72, and the gap of 12.
        EXPECT_EQ (strip->cellsArea.getX(), 144);
        EXPECT_EQ (strip->cellsArea.getRight(), strip->addButton.getX() - 12);
        ASSERT_EQ (strip->cellSlots.size(), 1u);
        EXPECT_EQ (strip->cellSlots[0].getWidth(), strip->cellsArea.getWidth());
    }
}

// Paints strips off screen and probes single pixels. The model is set before the strips are made,
// and later changes to the load and the bypass flag are followed by a new paint, with no refresh()
// in between.
TEST_F (ChannelStripPainting, LinkedStripsBadgesLoadBarAndBypassedMark)
{
    // Channels 10, 11, 12: a run of three linked strips, as a session file can hold them.
    for (int c : { 11, 12 })
        controller.channels[(size_t) c].inputFromAbove = true;

    // Only the top channel of the run has a colour. The middle strip takes hue 4 from it; the
    // bottom one looks at channel 11, whose own colour is 0, so the hue does not travel on down
    // the run.
    controller.channels[10].colour = 4;
    auto top = makeStrip (10);
    auto middle = makeStrip (11);
    auto bottom = makeStrip (12);
    const auto h = ChannelStripComponent::rowHeight();
    // The panel colour as it ends up on the black ground. Pixels inside a strip are compared with
    // this, and cut-off corners with bare black.
    const auto panel = black.overlaidWith (Theme::panel);

    auto topImage = paintStrip (*top);
    auto middleImage = paintStrip (*middle);
    auto bottomImage = paintStrip (*bottom);

    // The middle strip is square at both ends; the top one rounded on top only; the bottom one
    // rounded at the bottom only.
    EXPECT_TRUE (ScreenTest::coloursNear (middleImage.getPixelAt (0, 0), panel, 6)) << "square top";
    EXPECT_TRUE (ScreenTest::coloursNear (middleImage.getPixelAt (1, h - 1), panel, 6)) << "open at the bottom: no outline there";
    EXPECT_TRUE (ScreenTest::coloursNear (topImage.getPixelAt (0, 0), black)) << "rounded top corner";
    EXPECT_TRUE (ScreenTest::coloursNear (topImage.getPixelAt (2, h - 1), panel, 6)) << "square bottom";
    EXPECT_TRUE (ScreenTest::coloursNear (bottomImage.getPixelAt (0, h - 1), black)) << "rounded bottom corner";
    EXPECT_FALSE (ScreenTest::coloursNear (bottomImage.getPixelAt (2, 0), black)) << "square top";

    // Badges: the top one shows its number and reaches the bottom edge; the middle one shows
    // the arrow in the colour of the strip above it and reaches the top edge; the bottom one,
    // fed from an uncoloured strip, shows the arrow in the accent colour (one step only).
    ASSERT_FALSE (controller.engine.compensationOn) << "no ring over the badges here";
    // At step 1 the row is 51 high, so badgeTop is (51 - 32) / 2 = 9.5. The top badge runs from
    // 9.5 down to 51, the linked ones from 0 to 41.5, so the badges of neighbouring strips each
    // reach the edge they share.
    const auto side = 32.0f, badgeTop = ((float) h - side) * 0.5f;
    EXPECT_EQ (top->badgeBounds(), juce::Rectangle<float> (10.0f, badgeTop, 32.0f, (float) h - badgeTop));
    EXPECT_EQ (middle->badgeBounds(), juce::Rectangle<float> (10.0f, 0.0f, 32.0f, side + badgeTop));
    EXPECT_EQ (bottom->badgeBounds(), juce::Rectangle<float> (10.0f, 0.0f, 32.0f, side + badgeTop));
    const auto hue = ChannelStripComponent::hueOf (4);
    const auto badgeFill = black.overlaidWith (Theme::panel.interpolatedWith (hue, 0.28f));
    // x 14 lies within the badge (10 to 42). Row 1 is above 9.5, so only a badge stretched to the
    // top edge covers it; on the top strip the same pixel must still be panel.
    EXPECT_TRUE (ScreenTest::coloursNear (middleImage.getPixelAt (14, 1), badgeFill, 6)) << "the badge reaches the top edge";
    EXPECT_TRUE (ScreenTest::coloursNear (topImage.getPixelAt (14, h - 1), badgeFill, 6)) << "the badge reaches the bottom edge";
    EXPECT_TRUE (ScreenTest::coloursNear (topImage.getPixelAt (14, 1), panel, 6));
    // Half the row, 25 at step 1. The probes below sit two pixels higher, on the thin stroke, and
    // the wide tolerance of 40 leaves room for a blended edge.
    const auto centreY = h / 2;
    // The arrow's upright stroke at x 19 (26 - 7), above the centre.
    EXPECT_TRUE (ScreenTest::coloursNear (middleImage.getPixelAt (19, centreY - 2), black.overlaidWith (hue), 40));
    EXPECT_TRUE (ScreenTest::coloursNear (bottomImage.getPixelAt (19, centreY - 2), black.overlaidWith (Theme::accent), 40));
    EXPECT_FALSE (ScreenTest::coloursNear (topImage.getPixelAt (19, centreY - 2), black.overlaidWith (hue), 40)) << "a number, not an arrow";

    // Load bar: empty at 0, green, yellow from 0.7, full and red at 1 or more.
    struct Case
    {
        float load;
        juce::Colour colour;
    };

    // 0.7 checks the threshold itself, which must already be yellow, and 1.4 checks that an
    // overload fills the bar without running past its top.
    for (const auto c : { Case{ 0.3f, Theme::meterGreen }, Case{ 0.7f, Theme::meterYellow }, Case{ 1.4f, Theme::meterRed } })
    {
        SCOPED_TRACE (c.load);
        top->load = c.load;
        topImage = paintStrip (*top);
        const auto barH = 28.0f;
        const auto y0 = ((float) h - barH) * 0.5f;
        // The fill grows from the bottom. At step 1 the bar runs from 11.5 to 39.5: load 0.3 fills
        // from 31.1, so row 34 is probed; 0.7 fills from 19.9, row 22; 1.4 counts as 1, row 14.
        // The extra 2 keeps the probe off the blended top row of the fill.
        const auto filledFrom = (int) std::ceil (y0 + (1.0f - juce::jmin (c.load, 1.0f)) * barH) + 2;
        EXPECT_TRUE (ScreenTest::coloursNear (topImage.getPixelAt (51, filledFrom), black.overlaidWith (c.colour)));

        if (c.load < 1.0f)
        {
            // Row 13 at step 1, above the fill for both 0.3 and 0.7. A full bar has no track left
            // to see, hence the condition.
            EXPECT_TRUE (ScreenTest::coloursNear (topImage.getPixelAt (51, (int) y0 + 2), panel.overlaidWith (Theme::meterTrack))) << "above the fill";
        }
    }

    top->load = 0.0f;
    topImage = paintStrip (*top);
    EXPECT_TRUE (ScreenTest::coloursNear (topImage.getPixelAt (51, h / 2), panel.overlaidWith (Theme::meterTrack)));

    // BYPASSED under the switch, right-aligned.
    const auto switchBox = top->bypassSwitch.getBounds();
    // Ten rows starting one pixel below the switch; at step 1 the switch ends at 36, so rows 37 to
    // 46.
    const juce::Rectangle<int> markArea (switchBox.getX(), switchBox.getBottom() + 1, switchBox.getWidth(), 10);
    auto inkIn = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        int ink = 0;

        // Counts pixels clearly brighter than the panel, stopping at the image's last row in case
        // the area reaches below the strip.
        for (int y = area.getY(); y < juce::jmin (area.getBottom(), image.getHeight()); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.3f)
                    ++ink;

        return ink;
    };

    // The zero also shows that the panel alone stays under the brightness threshold, so ink
    // counted after the bypass can only come from the mark.
    EXPECT_EQ (inkIn (topImage, markArea), 0);
    controller.channels[10].bypass = true;
    topImage = paintStrip (*top);
    // A lower limit, not an exact count, since the number of lit pixels depends on the font.
    EXPECT_GT (inkIn (topImage, markArea), 10);
}

namespace
{
    /** Strips on a window of their own, over a controller on a private JACK server. */
    struct StripWindowFixture : StripFixture
    {
        // The order matters. Open dialogs go first, while the strips that asked for them still
        // exist; then the window, which shows the content without owning it; then the strips.
        // Messages still waiting are delivered last, while the controller in the base class is
        // alive, and a late change message finds no strips to refresh.
        ~StripWindowFixture() override
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            window.reset();
            strips.clear();
            deliverPosted();
        }

        // Call it once in a test. Strips are stored in the order given, so strips[i] is the i-th
        // channel of the list, not channel i: after show ({ 0, 2 }), strips[1] shows channel 2.
        void show (std::initializer_list<int> channels)
        {
            window = std::make_unique<juce::DocumentWindow> ("Strips", juce::Colours::black, 0);
            // Each strip takes its row and a gap of 8: at step 1 two strips need 2 * (51 + 8) =
            // 118 pixels.
            content.setSize (1000, (int) channels.size() * (ChannelStripComponent::rowHeight() + 8));
            int y = 0;

            for (auto c : channels)
            {
                strips.push_back (std::make_unique<ChannelStripComponent> (controller, c));
                content.addAndMakeVisible (*strips.back());
                strips.back()->setBounds (0, y, 1000, ChannelStripComponent::rowHeight());
                y += ChannelStripComponent::rowHeight() + 8;
            }

            window->setUsingNativeTitleBar (true);
            // The content is a member of the fixture, so the window must not own it; true makes
            // the window take the content's size.
            window->setContentNonOwned (&content, true);
            window->setTopLeftPosition (20, 40);
            window->setVisible (true);
            // From here on a change message refreshes the strips, so the window tests wait for
            // results instead of calling refresh().
            controller.addChangeListener (&refresher);
        }

        /** Every change message refreshes the strips, as the main window does. */
        struct Refresher : juce::ChangeListener
        {
            explicit Refresher (StripWindowFixture& f)
                : fixture (f)
            {
            }
            void changeListenerCallback (juce::ChangeBroadcaster*) override
            {
                // All the strips are refreshed, not only the one clicked, because one action can
                // change several channels, as Alt-click on a bypass switch does.
                for (auto& strip : fixture.strips)
                    strip->refresh();
            }
            StripWindowFixture& fixture;
        } refresher{ *this };

        ::testing::AssertionResult altClick (juce::Point<int> at)
        {
            // The pointer is put in place before Alt goes down, so the key is held only for the
            // click itself.
            if (auto moved = ScreenTest::moveMouse (at); ! moved)
                return moved;

            ScreenTest::xdotool ({ "keydown", "alt" });
            // The result is kept and returned only after Alt is released. Returning at once on a
            // failed click would leave the key held down for whatever runs next.
            auto clicked = ScreenTest::click (at);
            ScreenTest::xdotool ({ "keyup", "alt" });
            return clicked;
        }

        // Declared before the strips and the window, so it outlives both: the strips are its
        // children and the window points to it.
        juce::Component content;
        std::vector<std::unique_ptr<ChannelStripComponent>> strips;
        std::unique_ptr<juce::DocumentWindow> window;
        ControllerOnJack::LogLines log;
    };

    using UiChannelStrip = StripWindowFixture;
} // namespace

// Follows delay compensation from the engine to the screen: the slow channel gets its latency, the
// engine delays the other one, and only then are ring, tooltip and click checked.
TEST_F (UiChannelStrip, BadgeTooltipAndAClickOnItSwitchCompensation)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (ControllerOnJack::useServer (controller));

    // Channel 1 with the latency plugin (480 samples = 10 ms), channel 2 with none.
    ControllerOnJack::route (controller, 0, 0, 0);
    const auto latencyId = ControllerOnJack::addPlugin (controller, 0, Plugin::latency).uid;
    ControllerOnJack::route (controller, 1, 1, 1);
    ControllerOnJack::addPlugin (controller, 1, Plugin::gain);
    controller.setDelayCompensation (true);
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << log.text();
    // The value is passed as a share of 48000 samples, 480 / 48000 = 0.01, and appears in the
    // tooltips below as 10.0 ms.
    ASSERT_TRUE (ControllerOnJack::setParameter (controller, latencyId, "Latency", 480.0f / 48000.0f));
    // The test asks for the update itself on every round, since the new latency may not have
    // reached the engine yet. It goes on only when the graph exists, has the two routed channels
    // and holds the second one back.
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    controller.engine.updateDelayCompensation();
                                    auto* graph = controller.engine.graph.get();
                                    return graph != nullptr && graph->strips.size() == 2 && graph->strips[1]->delay.load() > 0; }))
        << "the other channel is held back";

    show ({ 0, 1 });
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    auto& slow = *strips[0];
    auto& held = *strips[1];
    // In the strip's own coordinates; onScreen() turns them into the screen positions that the
    // mouse and the colour probe need.
    const auto badgeCentre = [] (ChannelStripComponent& s)
    { return s.badgeBounds().getCentre().roundToInt(); };

    // Ring colours: the slowest strip in danger, the other in warning.
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (slow, badgeCentre (slow).withX (11)), juce::Colour (0xff000000).overlaidWith (Theme::panel).overlaidWith (Theme::danger.withAlpha ((juce::uint8) 0xd9)), 12));
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (held, badgeCentre (held).withX (11)), juce::Colour (0xff000000).overlaidWith (Theme::panel).overlaidWith (Theme::warning.withAlpha ((juce::uint8) 0xd9)), 12));

    // Tooltips, with hover help on and off.
    const auto wasHelp = hoverHelpEnabled;
    // The tooltip depends on the pointer being over the badge, so the test waits until the strip
    // has noticed the move.
    ASSERT_TRUE (ScreenTest::moveMouse (ScreenTest::onScreen (held, badgeCentre (held))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return held.getTooltip().isNotEmpty(); }));
    // Hover help governs only the explanation. The figures stay without it, and with it the
    // explanation follows on a line of its own. The Gain channel adds no latency itself (0.0) but
    // waits 10.0 ms for the other one.
    hoverHelpEnabled = false;
    EXPECT_EQ (held.getTooltip(), trf ("Latency: %1 ms", juce::String ("0.0")) + trf (", held back %1 ms", juce::String ("10.0")));
    hoverHelpEnabled = true;
    EXPECT_EQ (held.getTooltip(), trf ("Latency: %1 ms", juce::String ("0.0")) + trf (", held back %1 ms", juce::String ("10.0")) + "\n" + juce::translate ("Held back to line up with the channel with the most latency. Click to leave it out of delay compensation"));
    ASSERT_TRUE (ScreenTest::moveMouse (ScreenTest::onScreen (slow, badgeCentre (slow))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return slow.getTooltip().startsWith (trf ("Latency: %1 ms", juce::String ("10.0"))); }));
    EXPECT_TRUE (slow.getTooltip().endsWith (juce::translate ("This channel has the most latency: the others are held back to match it. Click to leave it out of delay compensation")));
    EXPECT_EQ (held.getTooltip(), juce::String()) << "the mouse is not over its badge";

    // A press that leaves the badge does nothing; a click switches the channel out and back in.
    ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (held, badgeCentre (held)), ScreenTest::onScreen (held, juce::Point<int> (200, held.getHeight() / 2))));
    // Nothing is expected to happen, so there is no condition to wait for. Pending messages are
    // delivered first, so a switch that did take place would be seen by the check below.
    ASSERT_TRUE (deliverPosted());
    EXPECT_TRUE (controller.channels[1].compensated);

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (held, badgeCentre (held))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.channels[1].compensated; }));
    ASSERT_TRUE (ScreenTest::moveMouse (ScreenTest::onScreen (held, badgeCentre (held))));
    // Once left out, the channel is no longer held back, so that part of the text is gone and the
    // explanation offers the way back.
    EXPECT_EQ (held.getTooltip(), trf ("Latency: %1 ms", juce::String ("0.0")) + "\n" + juce::translate ("Left out of delay compensation. Click to put it back in"));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (held, badgeCentre (held))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.channels[1].compensated; }));

    // Stopped, without hover help: nothing to say.
    controller.stop();
    hoverHelpEnabled = false;
    EXPECT_EQ (held.getTooltip(), juce::String());
    // This setting is shared by the whole program, so the value found at the start is put back for
    // later tests.
    hoverHelpEnabled = wasHelp;
}

// Checks the bypass at three levels: the controller's channels, the flags in the engine's strips,
// and the sound a JACK client gets back.
TEST_F (UiChannelStrip, AltClickOnBypassWhileRunningBypassesEveryChannelInTheEngine)
{
    // No window manager: openbox keeps Alt-clicks for moving windows.
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    // Filled in by useStereoServer() and kept here, so that the server lasts until the end of the
    // test.
    std::optional<JackServer> server;
    ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));

    // Two channels whose Gain plugins are turned down to silence: only a bypass lets the
    // signal through.
    int gainIds[2]{};

    for (int c = 0; c < 2; ++c)
    {
        ControllerOnJack::route (controller, c, c, c);
        // Only the uid is kept; it is enough to find the plugin again once the engine runs.
        gainIds[c] = ControllerOnJack::addPlugin (controller, c, Plugin::gain).uid;
    }

    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << log.text();

    for (int c = 0; c < 2; ++c)
        ASSERT_TRUE (ControllerOnJack::setParameter (controller, gainIds[c], "Strength", 0.0f));

    JackTestClient client (2, 2);
    ASSERT_TRUE (client.isOpen()) << client.getError();
    ASSERT_TRUE (client.connectToProgram());

    // Plays a constant 0.5 on both channels and returns the peak that comes back on one. Only the
    // second half, frames 4800 to 9599, is measured, so the start of the signal does not count. A
    // failed or timed-out run gives -1, which matches none of the expected levels.
    auto heard = [&] (int channel)
    {
        constexpr int frames = 9600;
        juce::AudioBuffer<float> signal (2, frames);

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                signal.setSample (c, i, 0.5f);

        if (! client.start (signal, frames) || ! client.waitUntilFinished (30000))
            return -1.0f;

        return client.getRecording().getMagnitude (channel, frames / 2, frames / 2);
    };

    // The starting point: with Strength at 0 both channels are silent, so the 0.5 heard later can
    // only have gone round the plugins.
    ASSERT_EQ (heard (0), 0.0f);
    ASSERT_EQ (heard (1), 0.0f);

    show ({ 0, 1 });
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    // Only the first strip's switch is clicked, yet the wait is for channel 1, which changes only
    // if Alt carried the bypass over to the others.
    ASSERT_TRUE (altClick (ScreenTest::onScreen (strips[0]->bypassSwitch)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.channels[1].bypass; }));

    // Includes the channels that have neither a route nor a strip on screen.
    for (const auto& slot : controller.channels)
        EXPECT_TRUE (slot.bypass);

    // The engine keeps its own atomic flag for each strip, so the change must have been passed on
    // to it without a restart.
    for (auto& strip : controller.engine.graph->strips)
        EXPECT_TRUE (strip->bypass.load());

    EXPECT_FLOAT_EQ (heard (0), 0.5f);
    EXPECT_FLOAT_EQ (heard (1), 0.5f) << "the other channel too";
    EXPECT_FALSE (strips[1]->bypassSwitch.getToggleState()) << "the other strip follows on its refresh";

    // A plain click brings back one channel only.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (strips[1]->bypassSwitch)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.channels[1].bypass; }));
    // Without Alt the click touches its own channel only: channel 0 still lets 0.5 through, while
    // channel 1 goes through its silent Gain again.
    EXPECT_TRUE (controller.channels[0].bypass);
    EXPECT_FLOAT_EQ (heard (0), 0.5f);
    EXPECT_EQ (heard (1), 0.0f);
}

// Channel 0 has a label and channel 2 has none, which gives both forms of the question. Two
// questions are cancelled; the third is confirmed while running, when the chain is locked.
TEST_F (UiChannelStrip, ClearAsksWithTheChannelsNameAndWhileRunningClearsOnlyTheLabel)
{
    // No window manager: openbox keeps Alt-clicks for moving windows.
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (ControllerOnJack::useServer (controller));
    ControllerOnJack::route (controller, 0, 0, 0);
    ControllerOnJack::addPlugin (controller, 0, Plugin::gain);
    ControllerOnJack::addPlugin (controller, 2, Plugin::state);
    controller.channels[0].label = "Vox";

    show ({ 0, 2 });
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));

    // Waits for a visible dialog with exactly this title and returns it, or null if none appears
    // in time. The title is the only mark it goes by, so finding the dialog also proves the
    // wording of the question.
    auto sheetTitled = [] (const juce::String& title)
    {
        juce::DialogWindow* found = nullptr;
        dispatchUntil ([&]
                       {
                           auto& desktop = juce::Desktop::getInstance();

                           for (int i = 0; i < desktop.getNumComponents(); ++i)
                               if (auto* w = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
                                   if (w->getName() == title && w->isShowing())
                                       found = w;

                           return found != nullptr; });
        return found;
    };

    // The question is the first child of the dialog's content. The dialog must be on screen before
    // the click, because the mouse works on screen positions and not on components.
    auto answer = [] (juce::DialogWindow* sheet, bool confirm) -> ::testing::AssertionResult
    {
        auto* question = dynamic_cast<ConfirmComponent*> (sheet->getContentComponent()->getChildComponent (0));

        if (question == nullptr)
            return ::testing::AssertionFailure() << "no question";

        if (auto shown = ScreenTest::waitUntilShown (*sheet); ! shown)
            return shown;

        return ScreenTest::click (ScreenTest::onScreen (confirm ? question->confirmButton : question->cancelButton));
    };

    // Titles: by label, by number, and all 48 with Alt.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (strips[1]->clearButton)));
    // strips[1] is channel 2 here, and names count from 1, hence "channel 3".
    auto* sheet = sheetTitled (trf ("Clear %1?", trf ("channel %1", 3)));
    ASSERT_NE (sheet, nullptr);
    ASSERT_TRUE (answer (sheet, false));
    // An open modal dialog keeps clicks from the strips, so it has to be gone before the next one.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    // Gives a clear that ran in spite of the cancel the time to show itself before the plugin is
    // checked.
    ASSERT_TRUE (deliverPosted());
    EXPECT_TRUE (controller.channels[2].plugins[0].component.has_value()) << "cancelled";

    ASSERT_TRUE (altClick (ScreenTest::onScreen (strips[0]->clearButton)));
    sheet = sheetTitled (trf ("Clear all %1 channels?", 48));
    ASSERT_NE (sheet, nullptr);
    ASSERT_TRUE (answer (sheet, false));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));

    // Running outside rehearsal: clearing takes the label only.
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << log.text();
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (strips[0]->clearButton)));
    sheet = sheetTitled (trf ("Clear %1?", juce::String ("Vox")));
    ASSERT_NE (sheet, nullptr);
    // Taken with the question already open, so the comparison covers just what the confirmation
    // does.
    const auto undoBefore = controller.undoSteps.size();
    ASSERT_TRUE (answer (sheet, true));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.channels[0].label.isEmpty(); }));
    // The label is gone by now, so a plugin still in place shows that the clear stopped at the
    // locked chain.
    EXPECT_TRUE (controller.channels[0].plugins[0].component.has_value());
    EXPECT_EQ (controller.undoSteps.size(), undoBefore) << "no change of the chain, no undo step";
    // With the label gone and the chain locked, the button must turn itself off. The strip learns
    // of it through the change message, hence the wait.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! strips[0]->clearButton.isEnabled(); }))
        << "nothing left that may be cleared now";
}
