/*
 * Drives plugin cells directly, without the strip that normally holds them, and compares their
 * layout, tooltips and painted pixels with expected values. The first two tests call the text and
 * geometry code with no window; the later ones share a fixture with a display and a JACK server.
 * Those put cells into a scrolling window, change the controller's channel and plugin entries by
 * hand, send real mouse input, then poll until the cell, the screen or the plugin parameter shows
 * the result. A cell reads its entry from the controller, so entries must be added before its cell
 * is made.
 */
#include "ui/PluginCell.h"

#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/PopupMenuInput.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/ChannelStripComponent.h"
#include "ui/DragScrollViewport.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

using namespace ControllerOnJack;
using Plugin = TestPlugins::Plugin;

namespace
{
    // Three bytes in UTF-8 but a single character, which is why the tests can take it off again by
    // dropping one character.
    const juce::String cellEllipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    /** A window of cells, each a row of its own at a given width, inside a drag-scrolling
        viewport whose content is taller than the window; the content is the drag container, as
        the main component is in the program. */
    class SingleCellWindow : public juce::DocumentWindow
    {
    public:
        class Content : public juce::Component, public juce::DragAndDropContainer
        {
        public:
            void paint (juce::Graphics& g) override { g.fillAll (Theme::background); }

            // The uid of the dragged plugin is static and so shared between cells. Clearing it
            // here, wherever the drop landed, is what ends the lifted look; the repaint of the
            // container redraws the cells inside it.
            void dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&) override
            {
                ChannelStripComponent::draggedPluginUid = 0;
                repaint();
            }
        };

        SingleCellWindow()
            : juce::DocumentWindow ("Plugin cells", Theme::background, 0)
        {
            setUsingNativeTitleBar (true);
            viewport.setViewedComponent (&content, false);
            // Passing true also delivers the mouse events of nested children, so a press on a cell
            // or on its slider reaches the dragger and can turn into a scroll.
            content.addMouseListener (&viewport.dragger, true);
            // Both scroll bars stay hidden while vertical scrolling remains allowed, so a cell
            // keeps its full width and the view can still move.
            viewport.setScrollBarsShown (false, false, true, false);
            // With the window 500 px high, 2000 px of content leave a scroll range of 0 to 1500.
            content.setSize (600, 2000);
            setContentNonOwned (&viewport, false);
            setSize (600, 500);
            setTopLeftPosition (40, 200);
            setVisible (true);
        }

        // The viewport and the content are members that the window doesn't own as components, so
        // they are detached here before the members go. Members are destroyed in reverse order:
        // the cells first, then the content they sit in, then the viewport.
        ~SingleCellWindow() override
        {
            content.removeMouseListener (&viewport.dragger);
            clearContentComponent();
        }

        /** A cell of the channel in the next row, width w, 40 px high, 10 px apart. */
        PluginCell& add (HostController& controller, int channel, int position, int width, int height = 40)
        {
            // Each cell is a heap object owned by the array, so a returned reference stays valid
            // when later cells make the array grow.
            auto& cell = *cells.add (std::make_unique<PluginCell> (controller, channel));
            cell.position = position;
            // The slot is indexed without a check, so it has to exist even for a cell meant to
            // show no plugin. The uid is copied once; a cell doesn't follow a later change of the
            // slot through this field.
            cell.pluginId = controller.channels[(size_t) channel].plugins[(size_t) position].uid;
            cell.setBounds (10, nextY, width, height);
            // Starting at 10 with the default height, rows begin at 10, 60, 110 and so on. A test
            // may set nextY beforehand to start further down.
            nextY += height + 10;
            content.addAndMakeVisible (cell);
            return cell;
        }

        /** What the strip's refresh does for a cell's Quick Controls. */
        static void refreshQuick (PluginCell& cell)
        {
            auto params = cell.quickParameters();
            cell.quickCount = (int) params.size();
            // Both places are written even when fewer parameters were found, so a label left from
            // an earlier refresh is blanked. " STRENGTH " becomes "STRENGTH".
            for (size_t k = 0; k < 2; ++k)
                cell.quick[k].label = k < params.size() ? params[k]->getName (64).trim().toUpperCase() : juce::String();
            cell.compact = false;
            cell.refreshQuickControl();
            cell.resized();
            cell.repaint();
        }

        DragScrollViewport viewport;
        Content content;
        juce::OwnedArray<PluginCell> cells;
        int nextY = 10;
    };

    using PopupMenuInput::screenArea;

    /** Records the change gestures of a parameter. */
    struct GestureLog : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
        juce::StringArray events;
    };
} // namespace

//==============================================================================
// The name cut to fit: the longest prefix that fits with "…", trailing spaces dropped.
TEST (PluginCellName, CutToTheLongestPrefixThatFitsWithAnEllipsis)
{
    const auto font = Theme::font (13.0f);
    const juce::String name = "Quenora Test Plugin With A Name Far Too Long For Any Cell";

    // From wide to narrow, so that the same checks cover a light cut and one that leaves hardly
    // any characters.
    for (float width : { 400.0f, 200.0f, 120.0f, 60.0f, 25.0f })
    {
        SCOPED_TRACE (width);
        const auto fitted = PluginCell::fittedName (name, font, width);
        if (font.getStringWidthFloat (name) <= width)
        {
            EXPECT_EQ (fitted, name);
            continue;
        }
        // Fatal on failure, because the next line takes the last character to be the ellipsis.
        ASSERT_TRUE (fitted.endsWith (cellEllipsis));
        const auto prefix = fitted.dropLastCharacters (1);
        EXPECT_TRUE (name.startsWith (prefix));
        EXPECT_EQ (prefix, prefix.trimEnd()) << "no space before the ellipsis";
        EXPECT_LE (font.getStringWidthFloat (fitted), width);
        // One character more would not fit (or would only add spaces).
        const auto longer = name.substring (0, prefix.length() + 1).trimEnd() + cellEllipsis;
        // The two are equal when the next character is a space. After "Quenora Test" (12
        // characters), the 13-character prefix ends in a space, is trimmed back to 12 and gives
        // the same text, so there is nothing wider to measure.
        if (longer != fitted)
        {
            EXPECT_GT (font.getStringWidthFloat (longer), width) << fitted;
        }
    }

    // The prefix before a space: "Quenora Test" + "…", not "Quenora Test " + "…".
    const auto upToSpace = font.getStringWidthFloat ("Quenora Test T" + cellEllipsis) - 0.5f;
    // The width is half a pixel short of what the "T" needs. Thirteen characters fit, but the
    // thirteenth is the space, which has to go.
    EXPECT_EQ (PluginCell::fittedName (name, font, upToSpace), "Quenora Test" + cellEllipsis);

    // Not even one character: the ellipsis alone; names of one character, any length, odd characters.
    EXPECT_EQ (PluginCell::fittedName (name, font, 3.0f), cellEllipsis);
    // The ellipsis is the smallest result for a name that doesn't fit, even where it is itself
    // wider than the room given. A caller therefore can't rely on the result fitting a very small
    // width.
    EXPECT_EQ (PluginCell::fittedName ("W", font, 1.0f), cellEllipsis);
    // An empty name counts as fitting at width 0, so it gets no ellipsis.
    EXPECT_EQ (PluginCell::fittedName ("", font, 0.0f), "");
    // Mixes multi-byte characters with quotes, percent signs and a literal backslash, to show that
    // cutting goes by characters and that nothing in the name is treated as formatting.
    const auto odd = juce::String (juce::CharPointer_UTF8 ("\xc3\x9c\xc3\xb1\xc3\xaf \xe2\x80\x94 \"'%1%2\\n"));
    EXPECT_TRUE (PluginCell::fittedName (odd, font, 20.0f).endsWith (cellEllipsis));
}

// Where the sliders lie: the widths of a cell with a long name.
TEST (PluginCellQuickBounds, SlidersAtTheCellWidths)
{
    TempHome home;
    HostController controller;
    addPlugin (controller, 0, Plugin::longName);
    PluginCell cell (controller, 0);
    cell.pluginId = controller.channels[0].plugins[0].uid;
    // This step is shared state that outlives a test, so it is set before any pixel position is
    // compared.
    Theme::stripStep = 1;

    struct Case
    {
        int width, count;
        juce::Rectangle<int> first, second;
    };

    // At 400 px the first slider ends at 114 + 95 = 209; its value text starts 3 px on and takes
    // 34, up to 246. The second starts 12 px later at 258, and its value ends at 353 + 3 + 34 =
    // 390, 10 px from the edge. One slider at 300 px ends its value at 253 + 37 = 290, the same
    // margin. Two at 300 px give none at all, not just one.
    const Case cases[]{
        { 400, 2, { 114, 6, 95, 18 }, { 258, 6, 95, 18 } },
        { 300, 1, { 104, 6, 149, 18 }, {} },
        { 300, 2, {}, {} },
        { 150, 1, {}, {} },
        { 8, 1, {}, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " px, " + juce::String (c.count));
        cell.setSize (c.width, 40);
        // Setting the count directly tests the geometry without a running plugin or any real
        // parameter.
        cell.quickCount = c.count;
        EXPECT_EQ (cell.quickBounds (0), c.first);
        EXPECT_EQ (cell.quickBounds (1), c.second);
        if (! c.first.isEmpty())
        {
            // The value text has the slider's height and starts 3 px to its right, so it moves
            // along with the slider.
            EXPECT_EQ (cell.quickValueArea (0), juce::Rectangle<int> (c.first.getRight() + 3, c.first.getY(), 34, c.first.getHeight()));
        }
        // Called by hand because setSize() lays out again only when the size changes. The second
        // 300 px case keeps the size and changes just the count, so its sliders would keep their
        // old visibility.
        cell.resized();
        EXPECT_EQ (cell.quick[0].slider->isVisible(), ! c.first.isEmpty());
        EXPECT_EQ (cell.quick[1].slider->isVisible(), ! c.second.isEmpty());
    }
    // An index past the two places gives an empty rectangle, which the layout treats as "not
    // shown".
    EXPECT_EQ (cell.quickBounds (2), juce::Rectangle<int>());
}

//==============================================================================
class UiPluginCell : public ::testing::Test
{
protected:
    TempHome home;
    LogLines log;
    std::optional<JackServer> server;
    HostController controller;

    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs without its display or its
        // server. TearDown still runs.
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        Theme::stripStep = 1;
        ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));
    }

    void TearDown() override
    {
        // Cancelling ends open modal components through posted messages. These are delivered while
        // the controller still exists and before it is stopped, so that nothing left over arrives
        // in the next test.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        deliverPosted();
        controller.stop();
    }

    PluginEntry& entryAt (int channel, int position) { return controller.channels[(size_t) channel].plugins[(size_t) position]; }
};

// Each cell shows one state and the plain cell serves as the control: most marks are also checked
// to be absent there, which shows that the chosen area and colour can tell the states apart.
TEST_F (UiPluginCell, PaintsNameStateAndMarks)
{
    auto& plain = addPlugin (controller, 0, Plugin::gain);
    auto& bypassed = addPlugin (controller, 1, Plugin::gain);
    bypassed.bypass = true;
    auto& fed = addPlugin (controller, 2, Plugin::sidechain);
    // Inputs count from zero, so 0 is a real input and makes the plugin fed. The next sidechain
    // plugin is fed the other way, by the uid of another plugin.
    fed.sidechainInput = 0;
    const auto sourceId = addPlugin (controller, 3, Plugin::gain).uid;
    auto& fedBypassed = addPlugin (controller, 3, Plugin::sidechain);
    fedBypassed.sidechainSourceUid = sourceId;
    fedBypassed.bypass = true;
    auto& loading = addPlugin (controller, 4, Plugin::gain);
    auto& safe = addPlugin (controller, 5, Plugin::gain);
    safe.recallSafe = true;
    auto& safeInSafe = addPlugin (controller, 6, Plugin::gain);
    safeInSafe.recallSafe = true;
    // With the whole channel left out of snapshots, the cell's own recall mark has nothing to add
    // and must not be drawn.
    controller.channels[6].excludedFromSnapshots = true;
    addPlugin (controller, 7, Plugin::longName);

    SingleCellWindow window;
    // Ten rows of 40 px with 10 px gaps end at 460 + 40 = 500, exactly the window's height, so one
    // screenshot can hold them all.
    auto& plainCell = window.add (controller, 0, 0, 260);
    auto& bypassedCell = window.add (controller, 1, 0, 260);
    auto& fedCell = window.add (controller, 2, 0, 260);
    auto& fedBypassedCell = window.add (controller, 3, 1, 260);
    auto& loadingCell = window.add (controller, 4, 0, 260);
    auto& safeCell = window.add (controller, 5, 0, 260);
    auto& safeInSafeCell = window.add (controller, 6, 0, 260);
    auto& emptyCell = window.add (controller, 8, 0, 260);
    auto& longCell = window.add (controller, 7, 0, 160);
    auto& tinyCell = window.add (controller, 7, 0, 36);
    controller.probeIds.insert (loading.uid); // its trial load is queued
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    ASSERT_TRUE (ScreenTest::waitUntil ("the cells painted", [&] (auto& shot)
                                        { return shot.count (Theme::panelElevated, 2, screenArea (emptyCell)) > 1000; }));
    // One picture serves every check made while stopped, so they all describe the same moment.
    const auto shot = ScreenTest::Screenshot::take();

    // The name's ink: primary for a plain plugin, tertiary when bypassed or loading.
    const auto nameArea = [] (const PluginCell& cell)
    { return screenArea (cell).withTrimmedLeft (10).withWidth (120).withSizeKeepingCentre (120, 14); };
    // The text colours may be translucent, while a screenshot holds opaque pixels, so each
    // expected colour is first blended over the cell's fill.
    const auto primaryOn = Theme::panelElevated.overlaidWith (Theme::textPrimary);
    const auto tertiaryOn = Theme::panelElevated.overlaidWith (Theme::textTertiary);
    EXPECT_GT (shot.count (primaryOn, 3, nameArea (plainCell)), 10);
    for (auto* cell : { &bypassedCell, &loadingCell })
    {
        EXPECT_EQ (shot.count (primaryOn, 3, nameArea (*cell)), 0);
        EXPECT_GT (shot.count (tertiaryOn, 3, nameArea (*cell)), 10);
    }

    // Strike-through across the middle of the box, in the name's colour, or the arrow's.
    const auto middleRow = [] (const PluginCell& cell)
    { return screenArea (cell).withTrimmedLeft (10).withWidth (60).withY (screenArea (cell).getCentreY()).withHeight (1); };
    // (glyphs crossing the line make some of its pixels brighter; none shows the bare box)
    EXPECT_EQ (shot.count (Theme::panelElevated, 2, middleRow (bypassedCell)), 0);
    EXPECT_GT (shot.count (tertiaryOn, 3, middleRow (bypassedCell)), 10);
    EXPECT_GT (shot.count (Theme::panelElevated, 2, middleRow (plainCell)), 10);
    // 0x73 is 115 of 255, about 45 % of the accent over the fill.
    const auto dimAccent = Theme::panelElevated.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x73));
    EXPECT_EQ (shot.count (Theme::panelElevated, 2, middleRow (fedBypassedCell)), 0);
    EXPECT_GT (shot.count (dimAccent, 3, middleRow (fedBypassedCell)), 10);

    // The sidechain arrow at the top left of the text area: opaque, or half-transparent when bypassed.
    const auto arrowArea = [] (const PluginCell& cell)
    { return screenArea (cell).withTrimmedLeft (10).withWidth (16).withY (screenArea (cell).getY() + 6 + 2).withHeight (7); };
    EXPECT_GT (shot.count (Theme::accent, 3, arrowArea (fedCell)), 8);
    EXPECT_GT (shot.count (dimAccent, 3, arrowArea (fedBypassedCell)), 8);
    EXPECT_EQ (shot.count (Theme::accent, 3, arrowArea (plainCell)), 0);

    // "loading…" at the right end, in the secondary text colour.
    const auto rightEnd = [] (const PluginCell& cell)
    { return screenArea (cell).withTrimmedLeft (150).withTrimmedRight (28).withSizeKeepingCentre (82, 14); };
    const auto secondaryOn = Theme::panelElevated.overlaidWith (Theme::textSecondary);
    EXPECT_GT (shot.count (secondaryOn, 3, rightEnd (loadingCell)), 10);
    EXPECT_EQ (shot.count (secondaryOn, 3, rightEnd (plainCell)), 0);

    // Recall safe: the danger edge down the left and right sides, not inside a recall-safe channel.
    const auto edge = [] (const PluginCell& cell, bool right)
    {
        auto area = screenArea (cell);
        return juce::Rectangle<int> (right ? area.getRight() - 3 : area.getX(), area.getCentreY() - 3, 3, 6);
    };
    const auto dangerOn = Theme::panelElevated.overlaidWith (Theme::danger.withAlpha ((juce::uint8) 0xE6));
    EXPECT_GE (shot.count (dangerOn, 20, edge (safeCell, false)), 6);
    EXPECT_GE (shot.count (dangerOn, 20, edge (safeCell, true)), 6);
    EXPECT_EQ (shot.count (dangerOn, 20, edge (safeInSafeCell, false)), 0);
    EXPECT_EQ (shot.count (dangerOn, 20, edge (plainCell, false)), 0);

    // The chevron while stopped, on every cell, also on an empty one.
    const auto chevron = [] (const PluginCell& cell)
    { return screenArea (cell).withTrimmedRight (10).removeFromRight (12).withSizeKeepingCentre (12, 12); };
    for (auto* cell : { &plainCell, &emptyCell, &longCell })
        EXPECT_GT (shot.count (tertiaryOn, 30, chevron (*cell)), 3) << cell->getWidth();

    // The long name ends before the chevron with its gap; a tiny cell shows the ellipsis alone.
    const auto nameEnd = screenArea (longCell).getRight() - 10 - 12 - 6;
    EXPECT_EQ (shot.count (primaryOn, 60, screenArea (longCell).withLeft (nameEnd).withTrimmedRight (22)), 0);
    EXPECT_GT (shot.count (primaryOn, 60, screenArea (longCell).withRight (nameEnd)), 20);
    // The room for the name is 160 - 20 - 12 - 6 = 122 px, with the 20 being both side margins.
    EXPECT_EQ (longCell.shownName(), PluginCell::fittedName (TestPlugins::pluginName (Plugin::longName), Theme::font (13.0f), 160.0f - 20.0f - 12.0f - 6.0f));
    // By the same sum a 36 px cell has 36 - 38 = -2 px left; a negative width must also give the
    // ellipsis.
    EXPECT_EQ (tinyCell.shownName(), cellEllipsis);
    EXPECT_EQ (emptyCell.shownName(), "No Plugin");

    // Running: no chevron.
    controller.probeIds.clear();
    route (controller, 0, 0, 0);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    plainCell.repaint();
    EXPECT_TRUE (ScreenTest::waitUntil ("the chevron gone", [&] (auto& s)
                                        { return s.count (tertiaryOn, 30, chevron (plainCell)) == 0; }));
    juce::ignoreUnused (plain);
}

// One button press runs through all the steps: over the middle of the target, then near its end,
// then out to empty space. Each colour is checked while the button is still down.
TEST_F (UiPluginCell, LiftedWhileDraggedAndDropTargetColours)
{
    const auto draggedId = addPlugin (controller, 0, Plugin::gain).uid;
    addPlugin (controller, 1, Plugin::state);

    SingleCellWindow window;
    auto& source = window.add (controller, 0, 0, 240);
    auto& target = window.add (controller, 1, 0, 240);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    ASSERT_TRUE (ScreenTest::waitUntil ("the cells painted", [&] (auto& shot)
                                        { return shot.count (Theme::panelElevated, 2, screenArea (target)) > 1000; }));

    // Press on the source, move onto the target's middle half and hold there (a real drag).
    const auto from = ScreenTest::onScreen (source, juce::Point<int> (40, 20));
    // In a 240 px cell the middle half runs from 60 to 180. A drop at 120 replaces the plugin
    // there; 225 lies in the right-hand quarter, where a drop inserts.
    const auto replaceAt = ScreenTest::onScreen (target, juce::Point<int> (120, 20));
    const auto insertAt = ScreenTest::onScreen (target, juce::Point<int> (225, 20));
    ASSERT_TRUE (ScreenTest::moveMouse (from));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousedown", "1" }));
    // The pointer travels in ten small moves, as a hand would, so the press is followed by drag
    // events on the way instead of one jump.
    for (int step = 1; step <= 10; ++step)
        ASSERT_TRUE (ScreenTest::moveMouse (from + (replaceAt - from) * step / 10));

    // Waits for both ends of the drag: the source has published its uid and the target has noticed
    // the pointer.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ChannelStripComponent::draggedPluginUid == draggedId && target.dragHover; }));
    EXPECT_TRUE (target.dropReplaces);
    // Moves each colour channel a fifth of the way to white, c becoming 0.8c + 51, so a channel at
    // 55 becomes 95.
    const auto liftedFill = juce::Colour ((juce::uint8) juce::roundToInt (255.0f - 0.8f * (255.0f - Theme::panelElevated.getRed())),
                                          (juce::uint8) juce::roundToInt (255.0f - 0.8f * (255.0f - Theme::panelElevated.getGreen())),
                                          (juce::uint8) juce::roundToInt (255.0f - 0.8f * (255.0f - Theme::panelElevated.getBlue())));
    const auto warningFill = Theme::panelElevated.overlaidWith (Theme::warning.withAlpha ((juce::uint8) 0x33));
    const auto accentFill = Theme::panelElevated.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x2E));
    // A band of the box above the name (the dragged picture follows the pointer, right of these).
    const auto band = [] (const PluginCell& cell)
    { return juce::Rectangle<int> (screenArea (cell).getX() + 14, screenArea (cell).getY() + 9, 24, 3); };
    const auto sourceInside = band (source);
    const auto targetInside = band (target);
    EXPECT_TRUE (ScreenTest::waitUntil ("the source lifted and the target in the replace colour", [&] (auto& shot)
                                        { return shot.count (liftedFill, 3, sourceInside) == 72 && shot.count (warningFill, 3, targetInside) == 72; }));

    // Onto the left quarter: the insert colour.
    for (int step = 1; step <= 5; ++step)
        ASSERT_TRUE (ScreenTest::moveMouse (replaceAt + (insertAt - replaceAt) * step / 5));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! target.dropReplaces; }));
    EXPECT_TRUE (ScreenTest::waitUntil ("the target in the insert colour", [&] (auto& shot)
                                        { return shot.count (accentFill, 3, targetInside) == 72; }));

    // Released outside any cell: nothing changes, and the lifted look ends with the drag.
    const auto away = ScreenTest::onScreen (window.content, juce::Point<int> (500, 300));
    ASSERT_TRUE (ScreenTest::moveMouse (away));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
    // The content's dragOperationEnded clears the uid, so this wait shows that the container saw
    // the end of the drag.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ChannelStripComponent::draggedPluginUid == 0; }));
    EXPECT_FALSE (target.dragHover);
    EXPECT_EQ (controller.channels[0].plugins[0].uid, draggedId);
    // A drag that changes nothing must not leave an undo step either.
    EXPECT_TRUE (controller.undoSteps.empty());
    EXPECT_TRUE (ScreenTest::waitUntil ("the source no longer lifted", [&] (auto& shot)
                                        { return shot.count (liftedFill, 3, sourceInside) == 0; }));
}

// A tooltip is read straight from the cell, with no hovering. The test follows it through four
// stages: unprobed, queued, probed while stopped, and running.
TEST_F (UiPluginCell, TooltipsRunningAndNot)
{
    const auto latencyId = addPlugin (controller, 0, Plugin::latency).uid;
    route (controller, 0, 0, 0);
    auto& sidechain = addPlugin (controller, 1, Plugin::sidechain);
    const auto sidechainId = sidechain.uid;
    sidechain.sidechainInput = 1;
    route (controller, 1, 1, 1);
    auto& controls = addPlugin (controller, 2, Plugin::controls);
    const auto controlsId = controls.uid;
    route (controller, 2, 0, 1);

    SingleCellWindow window;
    auto& latencyCell = window.add (controller, 0, 0, 260);
    auto& sidechainCell = window.add (controller, 1, 0, 260);
    auto& controlsCell = window.add (controller, 2, 0, 260);
    auto& emptyCell = window.add (controller, 3, 0, 260);

    // Not running and never probed; then probed.
    const auto notRunningEnd = juce::translate ("\nClick to choose a plugin.\nWith the engine running, a click opens its window and a right-click puts one of its parameters on the strip as a Quick Control.");
    const auto dragEnd = notRunningEnd + juce::translate ("\nDrag it onto another channel to move it there; hold Alt or Shift as you drop it to copy it instead.");
    EXPECT_EQ (latencyCell.getTooltip(), "Quenora Test Latency (VST3)" + dragEnd);
    EXPECT_EQ (emptyCell.getTooltip(), "No Plugin" + notRunningEnd);
    // A queued id alone is enough for the loading line; no probe has been started here.
    controller.probeIds.insert (latencyId);
    EXPECT_EQ (latencyCell.getTooltip(), "Quenora Test Latency (VST3)\n" + juce::String (juce::CharPointer_UTF8 ("Loading\xe2\x80\xa6")) + dragEnd);
    controller.probeIds.clear();

    controller.probePlugin (1, sidechainId);
    controller.probePlugin (0, latencyId);
    // Both conditions are needed: the queue can already be empty while the last plugin is still
    // being loaded. Loading plugins takes time, hence the long limit.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.probeIds.empty() && ! controller.probing; },
                                60000));
    ASSERT_EQ (entryAt (1, 0).probedLatency, 0);
    EXPECT_EQ (sidechainCell.getTooltip(), "Quenora Test Sidechain (VST3)\nLatency: 0.00 ms, 2 in / 2 out, has a sidechain" + dragEnd);
    EXPECT_EQ (latencyCell.getTooltip(), "Quenora Test Latency (VST3)\nLatency: 0.00 ms, 2 in / 2 out" + dragEnd);

    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    const auto dash = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));
    const auto runningMiddle = juce::translate ("\nClick to open its window. Choosing a different plugin means stopping first.");
    const auto noQuick = juce::translate ("\nRight-click for Quick Control: up to two of its parameters, here on the strip.");
    // While stopped, a probed latency of zero reads "0.00 ms"; while running, the same zero reads
    // "no latency".
    EXPECT_EQ (latencyCell.getTooltip(), "Quenora Test Latency (VST3)" + dash + "no latency" + runningMiddle + noQuick);

    // 64 samples at 48 kHz: two decimals; 960: one decimal from 10 ms up.
    struct Case
    {
        float normalised;
        juce::String text;
    };
    // The fractions are of 48000 samples, one second at this rate. 64 / 48000 is 1.333 ms and
    // shows as 1.33, while 960 / 48000 is exactly 20 ms and shows as 20.0.
    for (auto& c : { Case{ 64.0f / 48000.0f, "64 samples of latency (1.33 ms)" }, Case{ 960.0f / 48000.0f, "960 samples of latency (20.0 ms)" } })
    {
        ASSERT_TRUE (setParameter (controller, latencyId, "Latency", c.normalised));
        // Polled, because a latency change isn't expected in the tooltip at the moment the
        // parameter is set.
        EXPECT_TRUE (dispatchUntil ([&]
                                    { return latencyCell.getTooltip() == "Quenora Test Latency (VST3)" + dash + c.text + runningMiddle + noQuick; }))
            << latencyCell.getTooltip();
    }

    EXPECT_EQ (sidechainCell.getTooltip(), "Quenora Test Sidechain (VST3)" + dash + "no latency\nSidechain: Input 2" + runningMiddle + noQuick);

    // The Quick Control lines name the parameters in their own case, trimmed.
    EXPECT_EQ (controlsCell.getTooltip(), "Quenora Test Controls (VST3)" + dash + "no latency" + runningMiddle + "\nRight-click for Quick Control, which is on STRENGTH.");
    // Stored names match in any case, and the tooltip uses the plugin's own spelling: "drive"
    // shows as "Drive", "MIX" as "Mix".
    entryAt (2, 0).quickControl = "drive";
    entryAt (2, 0).quickControl2 = "MIX";
    EXPECT_EQ (controlsCell.getTooltip(), "Quenora Test Controls (VST3)" + dash + "no latency" + runningMiddle + "\nRight-click for Quick Control, which is on Drive and Mix.");
    juce::ignoreUnused (controlsId);
}

TEST_F (UiPluginCell, QuickControlsChoiceAndColour)
{
    route (controller, 0, 0, 0);
    const auto gainId = addPlugin (controller, 0, Plugin::gain).uid;
    const auto controlsId = addPlugin (controller, 0, Plugin::controls).uid;
    route (controller, 1, 1, 1);
    addPlugin (controller, 1, Plugin::controls);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();

    SingleCellWindow window;
    auto& gainCell = window.add (controller, 0, 0, 400);
    auto& controlsCell = window.add (controller, 0, 1, 400);
    auto& otherCell = window.add (controller, 1, 0, 400);
    // Returns the names untrimmed and in the order found, so the spaces in " STRENGTH " show that
    // the match ignored them.
    const auto names = [] (PluginCell& cell)
    {
        juce::StringArray result;
        for (auto* p : cell.quickParameters())
            result.add (p->getName (64));
        return result.joinIntoString ("|");
    };

    // The default "Strength" goes to the first plugin that has it, in any case.
    EXPECT_EQ (names (gainCell), "Strength");
    EXPECT_EQ (names (controlsCell), "");
    // The default is given once per channel: this channel has its own, although channel 0 already
    // uses one.
    EXPECT_EQ (names (otherCell), " STRENGTH ");
    // Barring the first plugin passes the default on to the next one in the channel that has such
    // a parameter.
    controller.channels[0].plugins[0].noQuickControl = true;
    EXPECT_EQ (names (gainCell), "");
    EXPECT_EQ (names (controlsCell), " STRENGTH ");
    SingleCellWindow::refreshQuick (controlsCell);
    EXPECT_EQ (controlsCell.quick[0].label, "STRENGTH");
    EXPECT_EQ (controlsCell.quickCount, 1);

    // Once any name is stored, no default; names that are blank, not automatable or absent are skipped.
    controller.channels[0].plugins[0].noQuickControl = false;
    // "hidden" yields no control, yet storing it turns off the default for the whole channel, so
    // the gain plugin loses its slider too.
    ASSERT_TRUE (controller.addQuickControl (0, controlsId, "hidden"));
    EXPECT_EQ (names (gainCell), "");
    EXPECT_EQ (names (controlsCell), "");
    controller.channels[0].plugins[1].quickControl = "nothing";
    controller.channels[0].plugins[1].quickControl2 = "tone";
    EXPECT_EQ (names (controlsCell), "Tone");
    // The result follows the two stored fields, not the plugin's parameter order: quickControl
    // first, then quickControl2.
    controller.channels[0].plugins[1].quickControl = "mix";
    EXPECT_EQ (names (controlsCell), "Mix|Tone");
    // A blank name still counts as stored: it yields no parameter and also keeps the default from
    // coming back.
    controller.channels[1].plugins[0].quickControl = " ";
    EXPECT_EQ (names (otherCell), "");
    juce::ignoreUnused (gainId);

    // Slider colours: the accent, the strip's hue with the tint, the channel above's when fed from it.
    SingleCellWindow::refreshQuick (controlsCell);
    SingleCellWindow::refreshQuick (otherCell);
    EXPECT_EQ (controlsCell.quickColour, Theme::accent);
    // The tint alone isn't enough; the hue appears once the channel has a colour as well.
    controller.channels[0].quickTint = true;
    controlsCell.refreshQuickControl();
    EXPECT_EQ (controlsCell.quickColour, Theme::accent) << "no strip colour: still the accent";
    controller.channels[0].colour = 3;
    controlsCell.refreshQuickControl();
    EXPECT_EQ (controlsCell.quickColour, ChannelStripComponent::hueOf (3));
    EXPECT_EQ (controlsCell.quick[0].slider->findColour (juce::Slider::thumbColourId), ChannelStripComponent::hueOf (3));
    controller.channels[1].quickTint = true;
    // The blank name would leave this cell without a slider, and the last check looks for one on
    // screen. Channel 1 has no colour set here, so the hue it shows must come from channel 0.
    controller.channels[1].plugins[0].quickControl = "drive";
    controller.channels[1].inputFromAbove = true;
    SingleCellWindow::refreshQuick (otherCell);
    EXPECT_EQ (otherCell.quickColour, ChannelStripComponent::hueOf (3));
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    const auto hueOn = ChannelStripComponent::hueOf (3);
    EXPECT_TRUE (ScreenTest::waitUntil ("the slider in the strip's hue", [&] (auto& shot)
                                        { return shot.count (hueOn, 6, screenArea (*otherCell.quick[0].slider)) > 10; }));
}

TEST_F (UiPluginCell, QuickSliderGestures)
{
    route (controller, 0, 0, 0);
    const auto controlsId = addPlugin (controller, 0, Plugin::controls).uid;
    ASSERT_TRUE (startAndSettle (controller)) << log.text();

    JackTestClient client (1, 1);
    ASSERT_TRUE (client.isOpen()) << client.getError();
    ASSERT_TRUE (client.connectToProgram());

    SingleCellWindow window;
    // Content y 210 seen from a view position of 200 puts the cell 10 px below the top of the
    // window, with room to scroll both ways.
    window.nextY = 210;
    window.viewport.setViewPosition (0, 200);
    auto& cell = window.add (controller, 0, 0, 400);
    SingleCellWindow::refreshQuick (cell);
    ASSERT_EQ (cell.quickCount, 1);
    auto& slider = *cell.quick[0].slider;
    ASSERT_TRUE (slider.isVisible());
    auto* strength = controller.runningInstance (controlsId)->getParameters()[0];
    // A local object registered with a plugin instance that outlives it, so it is removed again at
    // the end of the test.
    GestureLog gestures;
    strength->addListener (&gestures);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return std::abs (slider.getValue() - 0.5) < 1.0e-4; }));

    // Where the slider shows now (the test scrolls it away and back).
    const auto at = [&] (double proportion)
    {
        const auto track = screenArea (slider);
        return juce::Point<int> (track.getX() + juce::roundToInt (proportion * track.getWidth()), track.getCentreY());
    };

    // A vertical drag scrolls the strips and leaves the value.
    const auto viewY = window.viewport.getViewPositionY();
    // The 2 px sideways are a slight drift: the larger movement decides that this is a scroll and
    // not a change of value.
    ASSERT_TRUE (ScreenTest::drag (at (0.5), at (0.5) + juce::Point<int> (2, -120)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return window.viewport.getViewPositionY() > viewY; }));
    EXPECT_NEAR (strength->getValue(), 0.5f, 1.0e-4f);
    EXPECT_TRUE (gestures.events.isEmpty());
    // A flick coasts on from its release: the release handled first (xdotool has ended once the
    // server took it, not once this process did), then the coast waited out. Looked at before
    // the release, the coast would start later and scroll the slider from under the next drag.
    ASSERT_TRUE (ScreenTest::handleEventsSentSoFar());
    EXPECT_FALSE (DragScrollViewport::scrolling);
    // The dragger's timer moves the view after the release, so a stopped timer means that the view
    // has come to rest.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! window.viewport.dragger.isTimerRunning(); }));
    window.viewport.setViewPosition (0, 200);
    ASSERT_TRUE (ScreenTest::waitUntil ("the slider back in place", [&] (auto& shot)
                                        { return shot.count (Theme::accent, 6, screenArea (slider)) > 10; }));

    // A horizontal drag moves the parameter, from where the press began, within one gesture.
    ASSERT_TRUE (ScreenTest::drag (at (0.5), at (0.9)));
    // The events come in pairs, so two of them mean that the release has been handled too, and not
    // just the press.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return gestures.events.size() >= 2; }))
        << strength->getValue() << " " << slider.getValue() << " " << gestures.events.joinIntoString (",") << " scrolling " << DragScrollViewport::scrolling << " viewY " << window.viewport.getViewPositionY() << " at " << at (0.5).toString();
    EXPECT_EQ (gestures.events.joinIntoString (","), "begin,end");
    EXPECT_NEAR (strength->getValue(), 0.9f, 0.05f); // the thumb's inset makes the ends a little nearer
    EXPECT_NEAR (slider.getValue(), strength->getValue(), 1.0e-4);
    // The flag is static; left set, it would still claim the gesture for a slider after the
    // release.
    EXPECT_FALSE (DragScrollViewport::controlHasGesture);

    // Heard: a steady 0.25 comes out scaled by the new strength (0..2).
    juce::AudioBuffer<float> signal (1, 48000);
    for (int i = 0; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, 0.25f);
    ASSERT_TRUE (client.start (signal, 24000));
    ASSERT_TRUE (client.waitUntilFinished (30000));
    // The strength of 0 to 1 stands for a gain of 0 to 2. At 0.9 the steady 0.25 comes out as 0.25
    // * 2 * 0.9 = 0.45, while at 0.5 it would have been unchanged.
    EXPECT_NEAR (client.getRecordedSample (0, 20000), 0.25f * 2.0f * strength->getValue(), 1.0e-3f);

    // A plain click sets the value where it lands.
    gestures.events.clear();
    ASSERT_TRUE (ScreenTest::click (at (0.2)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return gestures.events.size() >= 2; }));
    EXPECT_NEAR (strength->getValue(), 0.2f, 0.05f);

    // Read back: a change made in the plugin shows; a held slider is left alone.
    strength->setValueNotifyingHost (0.7f);
    // The slider doesn't learn of the change by itself here, so each round of the wait asks the
    // cell to read the parameter again.
    ASSERT_TRUE (dispatchUntil ([&]
                                { cell.refreshQuickControl(); return std::abs (slider.getValue() - 0.7) < 1.0e-3; }));
    EXPECT_EQ (cell.quick[0].valueText, strength->getCurrentValueAsText());
    // The press lands on the thumb's present place, so pressing by itself hardly moves the value.
    ASSERT_TRUE (ScreenTest::moveMouse (at (0.7)));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousedown", "1" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return slider.isMouseButtonDown (false); }));
    // The parameter changes under the held slider. A refresh must not pull the thumb from under
    // the pointer, so it stays at 0.7 while the parameter is at 0.1.
    strength->setValueNotifyingHost (0.1f);
    cell.refreshQuickControl();
    EXPECT_NEAR (slider.getValue(), 0.7, 1.0e-3);
    ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! slider.isMouseButtonDown (false); }));
    cell.refreshQuickControl();
    strength->removeListener (&gestures);
}
