#include "tests/ui/MainComponentRig.h"
#include "ui/PluginCell.h"
#include "ui/QuickSlider.h"

using namespace MainComponentRig;

namespace
{
    /** A plain component with a tip of its own. */
    struct Tipped : juce::Component, juce::SettableTooltipClient
    {
        explicit Tipped (const juce::String& tip) { setTooltip (tip); }
    };

    /** Waits until the tooltip window shows, or fails. */
    ::testing::AssertionResult tipShows (HelpTooltips& tips)
    {
        if (dispatchUntil ([&]
                           { return tips.isVisible() && tips.isOnDesktop(); }))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "no tooltip";
    }
} // namespace

TEST (UiHelpTooltips, WithHoverHelpOffOnlyStripsAndPluginCellsKeepTheirTips)
{
    // Tips are given only while the program is in the foreground: the window has the focus.
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Window rig;
    auto& main = rig.main();
    ASSERT_TRUE (rig.settleAndFocus());
    auto& tips = main.helpTooltips;
    auto& strip = *main.strips[0];

    PluginCell cell (rig.controller, 0);
    strip.addAndMakeVisible (cell);
    Tipped inCell ("in the cell");
    cell.addAndMakeVisible (inCell);
    QuickSlider slider;
    slider.setTooltip ("quick");
    cell.addAndMakeVisible (slider);
    Tipped inStrip ("in the strip");
    strip.addAndMakeVisible (inStrip);
    ASSERT_TRUE (cell.getTooltip().isNotEmpty());
    main.defaultSizeButton.setTooltip ("Default Size");

    struct Case
    {
        const char* what;
        juce::Component* component;
        juce::String on, off;
    };

    const Case cases[] = {
        { "a header button", &main.defaultSizeButton, "Default Size", "" },
        { "a plugin cell", &cell, cell.getTooltip(), cell.getTooltip() },
        { "something in a cell", &inCell, "in the cell", "in the cell" },
        { "a Quick Control slider", &slider, "quick", "" },
        { "a strip", &strip, strip.getTooltip(), strip.getTooltip() },
        { "something else in a strip", &inStrip, "in the strip", "" },
    };

    for (bool on : { true, false })
    {
        hoverHelpEnabled = on;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (on ? ", hover help on" : ", hover help off"));
            EXPECT_EQ (tips.getTipFor (*c.component), on ? c.on : c.off);
        }
    }

    hoverHelpEnabled = true;
    strip.removeChildComponent (&cell);
    strip.removeChildComponent (&inStrip);
}

TEST (UiHelpTooltips, TipsAppearAfterTheirDelayAndWithHoverHelpOffOnlyOverCells)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Window rig;
    auto& main = rig.main();
    auto& tips = main.helpTooltips;
    auto& strip = *main.strips[1];
    PluginCell cell (rig.controller, 1);
    strip.addAndMakeVisible (cell);
    cell.setBounds (60, 5, 200, 40);
    Tipped inCell ("in the cell");
    cell.addAndMakeVisible (inCell);
    inCell.setBounds (10, 5, 120, 30);
    ASSERT_TRUE (rig.settleAndFocus());

    // Hover help on: a header button's tip, not before its delay.
    // Timed from before the move: the program takes the motion while xdotool still runs.
    // JUCE's tooltip window times the delay on its approximate millisecond counter, checked
    // every 123 ms, so the tip comes somewhat before or after the 600 ms; well after the move
    // all the same.
    const auto moved = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (ScreenTest::moveMouse (ScreenTest::onScreen (main.defaultSizeButton)));
    ASSERT_TRUE (tipShows (tips));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - moved, 400.0);
    EXPECT_TRUE (tips.getScreenBounds().getY() > main.defaultSizeButton.getScreenBounds().getY());

    // Hover help off: over the button nothing shows for several times the delay...
    hoverHelpEnabled = false;
    ASSERT_TRUE (ScreenTest::moveMouse (ScreenTest::onScreen (main, juce::Point<int> (600, 30))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! tips.isVisible(); }));
    ASSERT_TRUE (ScreenTest::moveMouse (ScreenTest::onScreen (main.defaultSizeButton)));
    const auto watchFrom = juce::Time::getMillisecondCounterHiRes();
    auto shown = false;
    dispatchUntil ([&]
                   {
                       shown = shown || tips.isVisible();
                       return juce::Time::getMillisecondCounterHiRes() - watchFrom > 2000.0; });
    EXPECT_FALSE (shown);

    // ... while what lies in a plugin cell keeps its tip.
    ASSERT_TRUE (ScreenTest::moveMouse (ScreenTest::onScreen (inCell)));
    EXPECT_TRUE (tipShows (tips));

    strip.removeChildComponent (&cell);
}
