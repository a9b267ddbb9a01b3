#include "controller/HostController.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/LevelMeterComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    const juce::Colour black (0xff000000);

    /** The meter painted over black, as it shows on a dark strip. */
    juce::Image paintMeter (LevelMeterComponent& meter)
    {
        juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (black);
        meter.paint (g);
        return image;
    }

    /** The pixel is nearer the mark's colour than the colour under it, in every channel: a thin
        mark with rounded ends covers most of its middle pixel, if not all of it. */
    bool mostlyMark (juce::Colour pixel, juce::Colour under, juce::Colour mark)
    {
        auto nearer = [] (int p, int u, int m)
        { return u == m || std::abs (p - m) < std::abs (p - u); };
        return nearer (pixel.getRed(), under.getRed(), mark.getRed()) && nearer (pixel.getGreen(), under.getGreen(), mark.getGreen())
               && nearer (pixel.getBlue(), under.getBlue(), mark.getBlue());
    }

    juce::Colour over (juce::Colour colour)
    {
        return black.overlaidWith (colour);
    }

    /** The first and last x of a row whose pixels have the colour, or {-1, -1}. */
    std::pair<int, int> extentOf (const juce::Image& image, int y, juce::Colour colour)
    {
        int first = -1, last = -1;

        for (int x = 0; x < image.getWidth(); ++x)
            if (ScreenTest::coloursNear (image.getPixelAt (x, y), colour))
            {
                if (first < 0)
                    first = x;
                last = x;
            }

        return { first, last };
    }

    struct MeterFixture : ::testing::Test
    {
        void SetUp() override { Theme::showRouting = true; }
        void TearDown() override { Theme::showRouting = true; }

        TempHome home;
        HostController controller;
    };

    using LevelMeter = MeterFixture;
} // namespace

TEST_F (LevelMeter, ScalePutsTwoThirdsLinearAndOneThirdOnTheTopSixtyDecibels)
{
    struct Case
    {
        float value, expected, tolerance;
    };

    const Case cases[]{
        { 1.0f, 1.0f, 1.0e-6f },       // 0 dBFS fills the bar
        { 2.0f, 1.0f, 1.0e-6f },       // above full scale stays full
        { 0.5f, 0.6332f, 0.0005f },    // about -6 dB: 0.33 + 0.30
        { 0.001f, 0.00067f, 0.0001f }, // -60 dB: the logarithmic third has run out
        { 0.0f, 0.0f, 0.0f },
        { -0.5f, 0.0f, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (LevelMeterComponent::scalePosition (c.value), c.expected, c.tolerance) << c.value;
}

TEST_F (LevelMeter, FillPeakMarkAndColoursFollowTheReading)
{
    LevelMeterComponent meter (controller, 0, true);
    meter.setSize (100, 8); // horizontal: the bar is rows 2 to 5

    struct Case
    {
        float rms, peak;
        juce::Colour fill, mark;
    };

    const Case cases[]{
        { 0.69f, 0.69f, Theme::meterGreen, Theme::textPrimary },
        { 0.7f, 0.7f, Theme::meterYellow, Theme::textPrimary },
        { 0.5f, 0.999f, Theme::meterGreen, Theme::textPrimary },
        { 0.5f, 1.2f, Theme::meterGreen, Theme::meterRed },
        { 1.0f, 1.0f, Theme::meterRed, Theme::meterRed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rms);
        meter.show ({ c.peak, c.rms }, {}, false, 0.0f);
        const auto image = paintMeter (meter);
        const auto fillEnd = LevelMeterComponent::scalePosition (c.rms) * 100.0f;
        const auto [first, last] = extentOf (image, 4, over (c.fill));

        EXPECT_LE (first, 1) << "from the left end (its rounded corner aside)";
        EXPECT_NEAR ((float) last + 1.0f, fillEnd, 1.5f);
        EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (juce::jmin (98, (int) fillEnd + 3), 4), over (Theme::meterTrack)) || c.rms >= 1.0f);
        EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (50, 0), black)) << "the bar keeps 2 px off the top";

        // The mark is 1.5 px wide from where the peak stands (at most 1.5 px before the end):
        // the pixel after that point is covered whole, over the track here.
        const auto markAt = juce::jmin (98.5f, LevelMeterComponent::scalePosition (c.peak) * 100.0f);
        const auto markPixel = image.getPixelAt ((int) std::ceil (markAt), 4);
        const auto under = std::ceil (markAt) + 1.0f < fillEnd ? over (c.fill) : over (Theme::meterTrack);
        EXPECT_TRUE (mostlyMark (markPixel, under, under.overlaidWith (c.mark))) << markPixel.toDisplayString (true);
    }

    // Peak mark without a level: only the mark, in the text colour.
    meter.show ({ 0.25f, 0.0f }, {}, false, 0.0f);
    const auto image = paintMeter (meter);
    const auto markX = (int) std::ceil (LevelMeterComponent::scalePosition (0.25f) * 100.0f);
    EXPECT_TRUE (mostlyMark (image.getPixelAt (markX, 4), over (Theme::meterTrack), over (Theme::meterTrack).overlaidWith (Theme::textPrimary)));
    EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (markX - 4, 4), over (Theme::meterTrack)));
    EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (2, 4), over (Theme::meterTrack))) << "no level, no fill";
}

TEST_F (LevelMeter, StereoSplitsTheAreaAndTrimMarksItsPlace)
{
    LevelMeterComponent meter (controller, 0, true);

    // Horizontal, 13 px high: the area is 9 px, two bars of 4 with 1 between them.
    meter.setSize (100, 13);
    meter.show ({ 1.0f, 0.5f }, { 0.0f, 0.0f }, true, 0.0f);
    auto image = paintMeter (meter);
    const auto green = over (Theme::meterGreen);
    const auto track = over (Theme::meterTrack);

    for (int y = 0; y < 13; ++y)
    {
        SCOPED_TRACE (y);
        const auto expected = y >= 2 && y <= 5 ? green : (y >= 7 && y <= 10 ? track : black);
        EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (20, y), expected)) << image.getPixelAt (20, y).toDisplayString (true);
    }

    // Vertical (routing hidden): the same split across the width, filling from the bottom.
    Theme::showRouting = false;
    meter.setSize (13, 100);
    meter.repaint();
    image = paintMeter (meter);

    for (int x = 0; x < 13; ++x)
    {
        SCOPED_TRACE (x);
        const auto expected = x >= 2 && x <= 5 ? green : (x >= 7 && x <= 10 ? track : black);
        EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (x, 80), expected)) << image.getPixelAt (x, 80).toDisplayString (true);
    }

    EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (3, 20), track)) << "the level fills from the bottom";

    // Trim marks: 3 px in the accent colour over the whole height (width when vertical).
    Theme::showRouting = true;
    meter.setSize (103, 8);
    const auto accent = over (Theme::accent);

    struct Case
    {
        float trim;
        int markLeft; // (w - 3) × (trim + 12) / 24
    };

    for (const auto c : { Case{ -12.0f, 0 }, Case{ 12.0f, 100 }, Case{ 6.0f, 75 }, Case{ 0.0f, -1 } })
    {
        SCOPED_TRACE (c.trim);
        meter.show ({}, {}, false, c.trim);
        image = paintMeter (meter);
        const auto [first, last] = extentOf (image, 4, accent);
        EXPECT_EQ (first, c.markLeft);

        if (c.markLeft >= 0)
        {
            EXPECT_EQ (last, c.markLeft + 2);
        }
    }
}

TEST_F (LevelMeter, RefreshRuleRepaintsOnlyOnADifference)
{
    LevelMeterComponent input (controller, 3, true), output (controller, 3, false);
    auto& slot = controller.channels[3];
    auto& shown = controller.shownLevels[3];

    EXPECT_FALSE (input.refreshFromController()) << "a new meter already shows the zeroed table";

    shown[2] = { 0.5f, 0.25f };
    EXPECT_FALSE (input.refreshFromController());
    EXPECT_TRUE (output.refreshFromController());
    EXPECT_EQ (output.first.peak, 0.5f);
    EXPECT_FALSE (output.refreshFromController()) << "identical values again";

    slot.outputStereo = true;
    EXPECT_TRUE (output.refreshFromController());
    EXPECT_TRUE (output.stereo);

    slot.inputTrimDb = -3.5f;
    EXPECT_TRUE (input.refreshFromController());
    EXPECT_EQ (input.trim, -3.5f);

    shown[1].rms = 0.125f;
    EXPECT_TRUE (input.refreshFromController());
    EXPECT_EQ (input.second.rms, 0.125f);
    EXPECT_EQ (input.repaintsAsked, 2);
    EXPECT_EQ (output.repaintsAsked, 2);
}

TEST_F (LevelMeter, AChangeTooSmallToMoveABarOnTheScreenWaitsUntilItAddsUp)
{
    // Vertical bars 100 px long: near 0.25, 0.001 of the value moves the level's end about
    // 0.09 px, near 0.5 the peak mark about 0.08 px.
    Theme::showRouting = false;
    LevelMeterComponent meter (controller, 3, true);
    meter.setBounds (0, 0, 10, 100);
    ASSERT_TRUE (meter.show ({ 0.5f, 0.25f }, {}, false, 0.0f));

    struct Step
    {
        float peak, rms;
        bool repaints;
        const char* what;
    };

    const Step steps[] = {
        { 0.5f, 0.2505f, false, "the level's end moves 0.04 px" },
        { 0.5f, 0.2520f, false, "0.17 px from what is shown" },
        { 0.5f, 0.2540f, true, "0.34 px: shown" },
        { 0.5f, 0.2530f, false, "back by 0.09 px" },
        { 0.5020f, 0.2540f, false, "the peak mark moves 0.15 px" },
        { 0.5040f, 0.2540f, true, "0.31 px: shown" },
        { 0.5040f, 0.6999f, true, "a long way" },
        { 0.5040f, 0.7000f, true, "the level turns yellow, by a hair" },
        { 0.9999f, 0.7000f, true, "the peak mark a long way" },
        { 1.0f, 0.7000f, true, "the peak mark turns red, by a hair" },
        { 1.0f, 1.0f, true, "the level turns red" },
        { 0.0f, 0.0f, true, "silence" },
        { 0.0f, 0.0001f, false, "a level of 0.007 px" },
        { 0.001f, 0.0001f, true, "a peak mark appears, 0.07 px from the bottom" },
    };

    auto asked = meter.repaintsAsked;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        EXPECT_EQ (meter.show ({ step.peak, step.rms }, {}, false, 0.0f), step.repaints);
        EXPECT_EQ (meter.repaintsAsked - asked, step.repaints ? 1 : 0);
        asked = meter.repaintsAsked;

        // The meter holds the newest values, which it draws at its next paint.
        EXPECT_EQ (meter.first.rms, step.rms);
        EXPECT_EQ (meter.first.peak, step.peak);
    }

    // Stereo: the second bar is held to the same rule; a mono side's second bar is not drawn.
    ASSERT_TRUE (meter.show ({ 0.5f, 0.25f }, { 0.5f, 0.25f }, true, 0.0f));
    EXPECT_FALSE (meter.show ({ 0.5f, 0.25f }, { 0.5f, 0.2505f }, true, 0.0f));
    EXPECT_TRUE (meter.show ({ 0.5f, 0.25f }, { 0.5f, 0.2540f }, true, 0.0f));
    ASSERT_TRUE (meter.show ({ 0.5f, 0.25f }, {}, false, 0.0f));
    EXPECT_FALSE (meter.show ({ 0.5f, 0.25f }, { 0.9f, 0.9f }, false, 0.0f));
}

TEST_F (LevelMeter, BallisticsTakeTheTableAndCountTicks)
{
    auto& levels = controller.levels;
    const auto& shown = controller.shownLevels;

    // A single peak of 1.0 shows at once and is gone on the 86th tick after it.
    levels.raise (levels.outputLeft (5), 1.0f, 0.0f);
    EXPECT_TRUE (LevelMeterComponent::followLevels (controller));
    EXPECT_EQ (shown[5][2].peak, 1.0f);

    int ticks = 0;

    while (shown[5][2].peak > 0.0f && ticks < 200)
    {
        EXPECT_TRUE (LevelMeterComponent::followLevels (controller));
        ++ticks;
    }

    EXPECT_EQ (ticks, 86);
    EXPECT_FALSE (LevelMeterComponent::followLevels (controller)) << "nothing left to change";

    // A steady rms of 1.0 after silence: 0.6, 0.84, 0.936.
    for (const auto expected : { 0.6f, 0.84f, 0.936f })
    {
        levels.raise (levels.inputRight (7), 1.0f, 1.0f);
        LevelMeterComponent::followLevels (controller);
        EXPECT_NEAR (shown[7][1].rms, expected, 1.0e-6f);
    }

    // Falling, the level never drops faster than the decay.
    levels.raise (levels.inputRight (7), 0.0f, 0.1f);
    LevelMeterComponent::followLevels (controller);
    EXPECT_NEAR (shown[7][1].rms, 0.936f * 0.94f, 1.0e-6f);

    // Reading clears the table: the next tick sees nothing new.
    EXPECT_EQ (levels.take (levels.inputRight (7)).rms, 0.0f);

    // A clear asked by a stop counts as a change even when nothing moved.
    for (int i = 0; i < 200; ++i)
        LevelMeterComponent::followLevels (controller);

    EXPECT_FALSE (LevelMeterComponent::followLevels (controller));
    controller.metersNeedClearing = true;
    EXPECT_TRUE (LevelMeterComponent::followLevels (controller));
    EXPECT_FALSE (controller.metersNeedClearing);
}

TEST_F (LevelMeter, AReadingThatIsNotFiniteCountsAsFullScaleForOneTick)
{
    auto& levels = controller.levels;
    const auto& shown = controller.shownLevels;

    levels.raise (levels.outputRight (0), std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity());
    LevelMeterComponent::followLevels (controller);
    EXPECT_EQ (shown[0][3].peak, 1.0f);
    EXPECT_NEAR (shown[0][3].rms, 0.6f, 1.0e-6f);

    LevelMeterComponent::followLevels (controller);
    EXPECT_NEAR (shown[0][3].peak, 0.94f, 1.0e-6f) << "it decays like any reading";

    int ticks = 1;

    while (shown[0][3].peak > 0.0f && ticks < 200)
    {
        LevelMeterComponent::followLevels (controller);
        ++ticks;
    }

    EXPECT_EQ (ticks, 86);
    EXPECT_EQ (shown[0][3].rms, 0.0f);
}
