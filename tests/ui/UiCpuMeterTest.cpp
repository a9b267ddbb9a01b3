#include "app/SystemLoadMonitor.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/PaintCounter.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/CpuMeterComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ControllerOnJack;
using Plugin = TestPlugins::Plugin;

namespace
{
    int ceilWidth (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (font.getStringWidthFloat (text));
    }

    /** Where the meter's items sit at its preferred width, in its own coordinates. */
    struct Layout
    {
        explicit Layout (int height)
        {
            const auto bold = Theme::font (12.0f, true);
            const auto plain = Theme::font (12.0f);
            rh = height - 12;
            cpuBar = 12 + ceilWidth (bold, "CPU") + 8;
            dspText = { cpuBar + 58 + 16, 6, ceilWidth (bold, "DSP"), rh };
            dspBar = { dspText.getRight() + 8, 6 + (rh - 18) / 2, 58, 18 };
            pp = { dspBar.getRight() + 8, 6, 20, rh };
            light = { pp.getRight() + 8, 6 + (rh - 9) / 2, 9, 9 };
            const auto countX = light.getRight() + 5 + ceilWidth (plain, TRANS ("dropouts")) + 4;
            count = { countX, 6, ceilWidth (plain, "8888"), rh };
        }

        int rh = 0, cpuBar = 0;
        juce::Rectangle<int> dspText, dspBar, pp, light, count;
    };

    /** The parent the meter sits in: lays it out at its preferred width, as the header does. */
    struct Header : juce::Component
    {
        explicit Header (CpuMeterComponent& m)
            : meter (m)
        {
            addAndMakeVisible (meter);
        }

        void paint (juce::Graphics& g) override { g.fillAll (Theme::background); }
        void resized() override
        {
            ++layouts;
            meter.setBounds (20, 20, meter.preferredWidth(), 34);
        }

        CpuMeterComponent& meter;
        int layouts = 0;
    };

    struct TestWindow : juce::DocumentWindow
    {
        explicit TestWindow (CpuMeterComponent& meter)
            : juce::DocumentWindow ("CPU meter", Theme::background, 0)
            , header (meter)
        {
            setUsingNativeTitleBar (true);
            setContentNonOwned (&header, false);
            setBounds (60, 60, 700, 80);
            setVisible (true);
        }

        Header header;
    };

    juce::Rectangle<int> onScreen (const juce::Component& c, juce::Rectangle<int> local)
    {
        const auto topLeft = ScreenTest::onScreen (c, local.getTopLeft());
        return { topLeft.x, topLeft.y, local.getWidth(), local.getHeight() };
    }

    /** How far the brightest pixel of the area stands above the panel, 0..255. */
    int brightestAbovePanel (const ScreenTest::Screenshot& shot, juce::Rectangle<int> area)
    {
        auto most = 0.0f;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                most = juce::jmax (most, shot.colourAt ({ x, y }).getPerceivedBrightness());

        return juce::roundToInt ((most - Theme::panel.getPerceivedBrightness()) * 255.0f);
    }

    /** The fill colours a bar can show, and how many pixels of each the bar holds. */
    struct BarColours
    {
        int green = 0, amber = 0, red = 0;
    };

    BarColours barColours (const ScreenTest::Screenshot& shot, juce::Rectangle<int> bar)
    {
        return { shot.count (Theme::meterGreen, 6, bar), shot.count (Theme::warning, 6, bar), shot.count (Theme::meterRed, 6, bar) };
    }

    juce::String describe (const BarColours& c)
    {
        return "green " + juce::String (c.green) + ", amber " + juce::String (c.amber) + ", red " + juce::String (c.red);
    }
} // namespace

TEST (UiCpuMeter, ShowsTheEnginesLoadDropoutsAndParallelProcessingOnScreen)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    TempHome home;
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    HostController controller;
    SystemLoadMonitor monitor;
    ASSERT_TRUE (useServer (controller));
    route (controller, 0, 0, 0);
    const auto burner = addPlugin (controller, 0, Plugin::burner).uid;
    const auto second = addPlugin (controller, 0, Plugin::burner).uid;
    route (controller, 1, 1, 1); // a second strip, for a strip worker to take
    addPlugin (controller, 1, Plugin::burner);
    controller.setThreadCount (1);

    CpuMeterComponent meter (monitor, controller);
    TestWindow window (meter);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    const Layout layout (meter.getHeight());
    ASSERT_EQ (meter.getWidth(), meter.preferredWidth());

    const auto dspBar = onScreen (meter, layout.dspBar);
    const auto pp = onScreen (meter, layout.pp);
    const auto light = ScreenTest::onScreen (meter, layout.light.getCentre());
    const auto countBox = onScreen (meter, layout.count);
    const auto dspText = onScreen (meter, layout.dspText);

    // The "P/P" ink in its three strengths: 0x33, 0x73 and 0xC7 white over the panel.
    auto ppShows = [&] (int alpha)
    {
        return ScreenTest::waitUntil ("P/P at alpha " + juce::String (alpha), [&] (const ScreenTest::Screenshot& shot)
                                      {
                                          const auto expected = alpha * (255 - juce::roundToInt (Theme::panel.getPerceivedBrightness() * 255.0f)) / 255;
                                          const auto seen = brightestAbovePanel (shot, pp);
                                          return seen > expected * 6 / 10 && seen <= expected + 20; });
    };

    auto barShows = [&] (const char* what, std::function<bool (const BarColours&)> holds)
    {
        BarColours last;
        auto result = ScreenTest::waitUntil (what, [&] (const ScreenTest::Screenshot& shot)
                                             {
                                                 last = barColours (shot, dspBar);
                                                 return holds (last); });
        return result << " (last seen: " << describe (last) << ", load " << controller.shownLoad << ")";
    };

    // Stopped, audio thread only: an empty DSP bar, a tertiary "DSP", "P/P" faint, "0", no reset.
    EXPECT_TRUE (barShows ("an empty DSP bar", [] (const BarColours& c)
                           { return c.green + c.amber + c.red == 0; }));
    EXPECT_TRUE (ScreenTest::waitUntil ("a tertiary DSP caption", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.count (Theme::panel.overlaidWith (Theme::textTertiary), 8, dspText) > 0
                                                 && shot.count (Theme::panel.overlaidWith (Theme::textSecondary), 8, dspText) == 0; }));
    EXPECT_TRUE (ppShows (0x33));
    EXPECT_FALSE (meter.resetButton.isEnabled());

    // Stopped with more than one thread allowed: "P/P" half lit.
    controller.setThreadCount (0);
    EXPECT_TRUE (ppShows (0x73));
    controller.setThreadCount (1);
    EXPECT_TRUE (ppShows (0x33));

    ASSERT_TRUE (startAndSettle (controller)) << controller.statusMessage;
    ASSERT_TRUE (controller.engine.workers.workers.empty());
    EXPECT_TRUE (ppShows (0x33)); // running on the audio thread alone

    // The DSP bar's colour by the load the burner makes: green, amber from 75 %, red from 90 %.
    // The worst mark of the start's first blocks goes first: it may be amber on a slow build,
    // and a loaded machine can stall a block after the reset too, so the only amber the green
    // bar may hold is that thin mark, and only while the worst reading asks for it.
    controller.resetLoadStatistics();
    ASSERT_TRUE (setParameter (controller, burner, "Duty", 0.2f));
    EXPECT_TRUE (barShows ("a green DSP bar", [&] (const BarColours& c)
                           { return c.green > 18 * 4 && c.red == 0
                                    && (c.amber == 0 || (controller.shownWorstLoad >= 0.75 && c.amber <= 2 * 18)); }));
    ASSERT_TRUE (setParameter (controller, burner, "Duty", 0.8f));
    EXPECT_TRUE (barShows ("an amber DSP bar", [] (const BarColours& c)
                           { return c.amber > 18 * 40 && c.red == 0; }));

    // Dropouts count while a signal passes, once the first seconds are over.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.statisticsResetPending == 0.0 && HostController::now() - controller.runningSince > 4.5; }));
    controller.shownLevels[0][2].peak = 0.25f; // as the main window's meters would hold them
    ASSERT_TRUE (setParameter (controller, burner, "Duty", 1.0f));
    ASSERT_TRUE (setParameter (controller, second, "Duty", 0.5f));
    EXPECT_TRUE (barShows ("a red DSP bar", [] (const BarColours& c)
                           { return c.red > 18 * 50; }));
    EXPECT_TRUE (ScreenTest::waitUntil (
        "the dropout light and a red count with its glow",
        [&] (const ScreenTest::Screenshot& shot)
        {
                                            const auto glow = shot.colourAt ({ countBox.getX() + 3, countBox.getCentreY() - 9 });
                                            return controller.dropoutCount > 0
                                                   && shot.hasColourAt (light, Theme::meterRed, 6)
                                                   && shot.count (Theme::meterRed, 20, countBox) > 3
                                                   && glow.getRed() > Theme::panel.getRed() + 12 && glow.getRed() > glow.getGreen() + 8; },
        40000));
    ASSERT_TRUE (setParameter (controller, burner, "Duty", 0.2f));
    ASSERT_TRUE (setParameter (controller, second, "Duty", 0.0f));

    // The worst block went past the whole block: the mark at the bar's end in amber, never red,
    // and "DSP" amber.
    ASSERT_GE (controller.shownWorstLoad, 1.0);
    EXPECT_TRUE (ScreenTest::waitUntil ("the worst mark at the bar's end", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.hasColourAt ({ dspBar.getX() + 57, dspBar.getCentreY() }, Theme::warning, 6)
                                                 && shot.hasColourAt ({ dspBar.getX() + 56, dspBar.getCentreY() }, Theme::warning, 6)
                                                 && shot.count (Theme::warning, 30, dspText) > 0; }));

    // The light goes out a moment after the last dropout; the count stays.
    EXPECT_TRUE (ScreenTest::waitForColourGone (light, Theme::meterRed, 6));
    EXPECT_GT (controller.dropoutCount, 0);
    EXPECT_TRUE (meter.resetButton.isEnabled());

    // The reset zeroes the count and the worst reading together; the worst then follows the
    // blocks played since, in the colour its value asks for. A loaded machine may drop a block
    // or play a late one right after the reset, so both are compared with what they were.
    const auto countBefore = controller.dropoutCount;
    const auto worstBefore = controller.shownWorstLoad;
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (meter.resetButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.dropoutCount < countBefore && controller.shownWorstLoad < worstBefore; }))
        << controller.dropoutCount << " " << controller.shownWorstLoad;
    EXPECT_TRUE (ScreenTest::waitUntil ("a tertiary 0 without glow and the new worst mark", [&] (const ScreenTest::Screenshot& shot)
                                        {
                                            const auto worst = controller.shownWorstLoad;
                                            const auto markX = dspBar.getX() + (int) juce::jmin (56.0, worst * 58.0);
                                            // A dropout after the reset shows red again, as it should.
                                            return (shot.count (Theme::meterRed, 20, countBox) == 0 || controller.dropoutCount > 0)
                                                   && worst > 0.0
                                                   && shot.hasColourAt ({ markX + 1, dspBar.getCentreY() }, worst >= 0.75 ? Theme::warning : Theme::meterGreen, 6); }));

    // Stopped with nothing to reset: the button is disabled.
    controller.stop();
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! meter.resetButton.isEnabled(); }));

    // Running with strip workers: "P/P" bright, with its glow.
    controller.setThreadCount (0);
    ASSERT_TRUE (startAndSettle (controller)) << controller.statusMessage;

    if (controller.engine.workers.workers.empty())
        GTEST_SKIP() << "this machine gives the engine no strip worker";

    EXPECT_TRUE (ppShows (0xc7));
    controller.stop();
}

TEST (UiCpuMeter, AWidthChangeLaysTheHeaderOutAgain)
{
    TempHome home;
    HostController controller;
    SystemLoadMonitor monitor;
    monitor.stopReadings();
    CpuMeterComponent meter (monitor, controller);
    Header header (meter);
    header.setBounds (0, 0, 800, 54);
    const auto englishWidth = meter.getWidth();
    const auto layouts = header.layouts;

    // Another language's caption is wider: the next change message lays the header out again.
    auto* spanish = new juce::LocalisedStrings ("language: Spanish\n\"dropouts\" = \"cortes de sonido largos\"\n", false);
    juce::LocalisedStrings::setCurrentMappings (spanish);
    monitor.takeReading();
    EXPECT_TRUE (dispatchUntil ([&]
                                { return header.layouts > layouts; }));
    EXPECT_GT (meter.getWidth(), englishWidth);
    EXPECT_EQ (meter.getWidth(), meter.preferredWidth());

    // At its width, a change message lays nothing out.
    const auto settled = header.layouts;
    monitor.takeReading();
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (header.layouts, settled);

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

namespace
{
    /** Counts its own ticks: a timer of the test's. Started after a component's timer of the
        same interval, its count trails that one's by one at most. */
    struct CpuMeterTickCounter : juce::Timer
    {
        explicit CpuMeterTickCounter (int ms) { startTimer (ms); }
        void timerCallback() override { ++ticks; }
        int ticks = 0;
    };
} // namespace

TEST (UiCpuMeter, AtRestOnlyAReadingThatMovesTheCpuBarRepaintsAndOnlyTheBar)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    TempHome home;
    ChangeCounter changes; // outlives the controller it listens to
    HostController controller;
    ASSERT_FALSE (controller.running);

    // The machine's counters from a file of the test's: one processor.
    const auto stat = home.folder().getChildFile ("stat");
    const auto counters = [&] (int busy, int idle)
    { return stat.replaceWithText ("cpu0 " + juce::String (busy) + " 0 0 " + juce::String (idle) + " 0 0 0 0 0 0\n", false, false, "\n"); };
    ASSERT_TRUE (counters (0, 0));
    SystemLoadMonitor monitor (stat.getFullPathName().toStdString());
    monitor.stopReadings();

    CpuMeterComponent meter (monitor, controller);
    TestWindow window (meter);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));

    // The first paints are done, and the new controller's own first changes (its device
    // listing) told, once five ticks in a row brought no change message.
    controller.addChangeListener (&changes);
    {
        CpuMeterTickCounter ticks (100);
        int quietSince = 0, seen = -1;
        ASSERT_TRUE (dispatchUntil ([&]
                                    {
                                        if (changes.count != seen)
                                        {
                                            seen = changes.count;
                                            quietSince = ticks.ticks;
                                        }

                                        return ticks.ticks - quietSince >= 5; }));
    }

    PaintCounter counter;
    counter.watch (window);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return counter.paints (meter) > 0; }));
    counter.reset();
    const auto changesBefore = changes.count;

    // Nothing changes: a second's worth of the meter's 100 ms ticks, as the test's own timer
    // counts them, paint nothing.
    {
        CpuMeterTickCounter ticks (100);
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ticks.ticks >= 10; }));
    }

    ASSERT_EQ (changes.count, changesBefore) << "the controller changed meanwhile";

    EXPECT_EQ (counter.paints (meter), 0);
    EXPECT_EQ (counter.repaints (meter), 0);
    EXPECT_EQ (counter.repaints (window.header), 0) << "nothing repaints around the meter either";

    // Readings: 25 % repaints the bar (and no more of the meter, nor the reset button); the
    // same 25 % again paints nothing; 60 % repaints it again.
    const auto reading = [&] (int busy, int idle)
    {
        EXPECT_TRUE (counters (busy, idle));
        monitor.takeReading();
        EXPECT_TRUE (deliverPosted());
        EXPECT_TRUE (deliverPosted());
    };

    reading (0, 0);
    reading (25, 75);
    ASSERT_NEAR (monitor.coreLoads.at (0), 25.0, 1e-9);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return counter.paints (meter) > 0; }));
    EXPECT_EQ (counter.paints (meter.resetButton), 0);
    const auto afterFirst = counter.of (meter);
    EXPECT_EQ (afterFirst.wholeRepaints, 0);
    EXPECT_LT (afterFirst.repaintedArea.getRight(), Layout (meter.getHeight()).dspText.getX()) << "the CPU bar's part alone";

    reading (50, 150);
    ASSERT_NEAR (monitor.coreLoads.at (0), 25.0, 1e-9);
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (counter.of (meter).repaints, afterFirst.repaints) << "the same load again";

    reading (110, 190);
    ASSERT_NEAR (monitor.coreLoads.at (0), 60.0, 1e-9);
    EXPECT_GT (counter.of (meter).repaints, afterFirst.repaints);

    // On screen: 60 % of the bar's 58 pixels are green.
    const Layout layout (meter.getHeight());
    const auto bar = onScreen (meter, { layout.cpuBar, 6 + (layout.rh - 18) / 2, 58, 18 });
    EXPECT_TRUE (ScreenTest::waitUntil ("a CPU bar 60 % full", [&] (const ScreenTest::Screenshot& shot)
                                        { return std::abs (shot.count (Theme::meterGreen, 6, bar.withTrimmedTop (8).withHeight (1)) - 35) <= 2; }));
}
