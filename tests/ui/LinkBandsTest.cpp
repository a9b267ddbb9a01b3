/*
 * Screenshots of the main window are compared with the colours expected in the gaps between strips
 * whose channels feed one another. A test prepares the controller's channels, announces the
 * change, waits until the window has settled, then collects named points and colours in a Checks
 * and polls screenshots until one of them matches throughout. The points come from Gap as
 * functions, so they are worked out again for each screenshot. The first test writes the channels'
 * state by hand and goes through both palettes; the second needs a JACK server, because its mark
 * for the slowest strip comes from a running graph.
 */
#include "tests/support/ControllerOnJack.h"
#include "tests/support/JackServer.h"
#include "tests/ui/MainComponentRig.h"
#include "ui/Appearance.h"

using namespace MainComponentRig;

namespace
{
    /** Points in the gap under strip c - 1 (the 8 px between it and strip c), on the screen. */
    struct Gap
    {
        // Takes the strip's bounds once, relative to the strips' holder, so a Gap has to be made
        // after the layout it is used with. c is the lower strip and must be at least 1.
        Gap (MainComponent& m, int c)
            : main (m)
            , upper (m.strips[c - 1]->getBounds())
        {
        }

        /** Found on the screen when asked: the window manager may still move the window. */
        std::function<juce::Point<int>()> at (int x) const
        {
            // The function keeps a pointer to this Gap, which must therefore live until the checks
            // have run. The + 4 is the middle of the 8 px: under a first strip of 51 px the gap
            // covers y 51 to 58 and the point is at y 55.
            return [this, x]
            { return ScreenTest::onScreen (main.stripsHolder, juce::Point<int> (upper.getX() + x, upper.getBottom() + 4)); };
        }

        // Counts from the last pixel column inwards, so that 0 is still on the strip: with a width
        // of 1000 it asks for x 999.
        std::function<juce::Point<int>()> fromRight (int x) const { return at (upper.getWidth() - 1 - x); }

        MainComponent& main;
        juce::Rectangle<int> upper;
    };

    // The colour seen where a translucent one is painted on an opaque one. An alpha of 0x24 is 36
    // of 255, about 14 %.
    juce::Colour over (juce::Colour below, juce::Colour colour, juce::uint8 alpha)
    {
        return below.overlaidWith (colour.withAlpha (alpha));
    }

    // The channel given is the lower one of the pair; the band is then looked for in Gap (main,
    // channel).
    void feedFromAbove (HostController& c, int channel)
    {
        c.channels[(size_t) channel].inputFromAbove = true;
    }

    /** Every colour check of one screenshot, by name, so that a failure says which. */
    struct Checks
    {
        void add (const juce::String& name, std::function<juce::Point<int>()> at, juce::Colour colour) { items.push_back ({ name, std::move (at), colour }); }

        ::testing::AssertionResult hold()
        {
            // Emptied at the start of each screenshot, so after a timeout it lists the mismatches
            // of the last one only, not those of frames still being repainted.
            juce::String failing;
            const auto held = ScreenTest::waitUntil ("the link bands", [&] (const ScreenTest::Screenshot& shot)
                                                     {
                                                         failing.clear();

                                                         for (const auto& item : items)
                                                         {
                                                             const auto at = item.at();

                                                             if (! shot.hasColourAt (at, item.colour, 3))
                                                                 failing << item.name << " is " << shot.colourAt (at).toDisplayString (false) << ", not " << item.colour.toDisplayString (false) << "\n";
                                                         }

                                                         return failing.isEmpty(); });
            return held ? held : (::testing::AssertionFailure() << failing << held.message());
        }

        struct Item
        {
            juce::String name;
            std::function<juce::Point<int>()> at;
            juce::Colour colour;
        };

        std::vector<Item> items;
    };
} // namespace

TEST (UiLinkBands, BridgeBandSideLinesAndEdgesInTheNightAndDayColours)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Window rig;
    auto& main = rig.main();
    auto& c = rig.controller;

    // 0 -> 1: a coloured upper channel; 2 -> 3: none, the accent; 4 -> 5: a colour above 8
    // counts as 8; 6 -> 7: both recall safe; 8 -> 9: only the lower one; 10 -> 11: not
    // compensated. 1 -> 2 is no link.
    for (int ch : { 1, 3, 5, 7, 9, 11 })
        feedFromAbove (c, ch);

    c.channels[0].colour = 3;
    c.channels[4].colour = 12;
    c.channels[6].excludedFromSnapshots = c.channels[7].excludedFromSnapshots = true;
    c.channels[9].excludedFromSnapshots = true;
    c.channels[11].compensated = false;
    c.setDelayCompensation (true);
    // The channels' fields were written directly, so the change is announced by hand before the
    // window is looked at.
    c.changed (HostController::Change::display);
    ASSERT_TRUE (waitUntilSettled (*rig.window));

    struct Palette
    {
        bool day;
        juce::Colour hue3, hue8;
    };

    // The hues are written out here instead of being asked from the palette, so a changed palette
    // entry fails the test instead of moving both sides of the comparison.
    const Palette palettes[] = { { false, juce::Colour (0xff42b5a4), juce::Colour (0xff8a97aa) },
                                 { true, juce::Colour (0xff1f9486), juce::Colour (0xff66758a) } };

    for (const auto& palette : palettes)
    {
        SCOPED_TRACE (palette.day ? "day" : "night");
        // Comes before the Theme colours below are read: they are compared with a window painted
        // in this palette and have to be taken anew in each pass.
        Appearance::setPalette (palette.day);
        main.stripHeightChanged();

        const auto panel = Theme::panel;
        const auto sideLine = over (panel, Theme::accent, 0x8c);
        const auto accentBand = over (panel, Theme::accent, 0x24);
        // 28 % of the way from the panel to the hue: a component of 100 in the panel and 200 in
        // the hue gives about 128.
        const auto band3 = panel.interpolatedWith (palette.hue3, 0.28f);
        const auto band8 = panel.interpolatedWith (palette.hue8, 0.28f);

        // The upper rows, then the lower ones scrolled into view.
        main.viewport.setViewPosition (0, 0);
        Checks checks;
        const Gap g1 (main, 1), g2 (main, 2), g3 (main, 3), g5 (main, 5), g7 (main, 7);
        checks.add ("bridge", g1.at (5), panel);
        checks.add ("bridge's right part", g1.at (300), panel);
        checks.add ("band of colour 3", g1.at (25), band3);
        checks.add ("left side line", g1.at (0), sideLine);
        checks.add ("right side line", g1.fromRight (0), sideLine);
        // Two layers: the edge lies on the band, so the band's colour is the ground it is mixed
        // with, not the panel.
        checks.add ("compensation edge", g1.at (10), over (band3, Theme::warning, 0xd9));
        checks.add ("second compensation edge", g1.at (40), over (band3, Theme::warning, 0xd9));
        checks.add ("accent band", g3.at (25), accentBand);
        checks.add ("band of colour 8", g5.at (25), band8);
        checks.add ("recall-safe edge", g7.at (1), over (panel, Theme::danger, 0xe6));
        checks.add ("right recall-safe edge", g7.fromRight (1), over (panel, Theme::danger, 0xe6));
        checks.add ("no band where no link", g2.at (25), Theme::background);
        EXPECT_TRUE (checks.hold());

        // More than the view can scroll, which JUCE limits to the lowest position. Gap 11 needs
        // it: with 51 px strips its point is at y 645 of the holder.
        main.viewport.setViewPosition (0, main.stripsHolder.getHeight());
        Checks lower;
        const Gap g9 (main, 9), g11 (main, 11);
        lower.add ("one recall-safe channel has none", g9.at (1), panel);
        lower.add ("no compensation edge when not compensated", g11.at (10), accentBand);
        lower.add ("its band", g11.at (25), accentBand);
        EXPECT_TRUE (lower.hold());
    }

    // The palette outlives the window, and the rig's destructor does not put it back as it does
    // the strip step, so later tests would run in the day colours.
    Appearance::setPalette (false);
}

TEST (UiLinkBands, TheStripWithTheMostLatencyHasItsCompensationEdgesInTheDangerColour)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    // Declared before the rig and so destroyed after it: the controller inside the rig goes first,
    // while its server still exists.
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    Window rig;
    auto& main = rig.main();
    auto& c = rig.controller;
    ASSERT_TRUE (ControllerOnJack::useServer (c));

    // Channel 0 carries the latency into channel 1, which it feeds: channel 1 has the most.
    ControllerOnJack::route (c, 0, 0, 0);
    const auto pluginId = ControllerOnJack::addPlugin (c, 0, TestPlugins::Plugin::latency).uid;
    feedFromAbove (c, 1);
    c.channels[1].outputChannel = 1;
    feedFromAbove (c, 3);
    c.setDelayCompensation (true);
    ASSERT_TRUE (ControllerOnJack::startAndSettle (c));
    ASSERT_TRUE (ControllerOnJack::setParameter (c, pluginId, "Latency", 256.0f / 48000.0f));
    // The mark for the slowest strip appears some time after the parameter has changed, and there
    // may be no graph yet, which counts as not ready. The display is announced only once strip 1
    // carries the mark; a picture taken earlier could still show the warning colour there.
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    if (c.engine.graph == nullptr)
                                        return false;

                                    for (const auto& strip : c.engine.graph->strips)
                                        if (strip->route.slot == 1 && strip->slowest.load())
                                            return true;

                                    return false; }));
    c.changed (HostController::Change::display);
    ASSERT_TRUE (waitUntilSettled (*rig.window));

    // No channel has been given a colour here, so the expected ground of both links is the accent
    // band.
    const auto accentBand = over (Theme::panel, Theme::accent, 0x24);
    Checks checks;
    const Gap g1 (main, 1), g3 (main, 3);
    checks.add ("edge of the slowest", g1.at (10), over (accentBand, Theme::danger, 0xd9));
    checks.add ("second edge of the slowest", g1.at (40), over (accentBand, Theme::danger, 0xd9));
    // Channel 3 is linked as well but is not the slowest, which shows that the danger colour
    // belongs to one strip and not to the compensated links in general.
    checks.add ("edge of another", g3.at (10), over (accentBand, Theme::warning, 0xd9));
    EXPECT_TRUE (checks.hold());

    c.stop();
}
