/*
 * Checks the theme's palette, fonts, colour ids and logo recolouring against tables of expected
 * values. The palette is a set of changeable globals, so a static object copies it before main()
 * runs, and the first test looks at that copy, whatever other tests do later. The look-and-feel
 * test changes the accent colour itself and has to put it back. The logo tests pass PNG bytes
 * through Theme::makeLogo for night and for day and compare the decoded images pixel by pixel.
 */
#include "ui/Theme.h"
#include "ui/LookAndFeel.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    // Returns addresses, so the colours are read when the caller dereferences them, not when the
    // list is made. The order must match nightValues, as the two are compared by index.
    std::vector<juce::Colour*> palette()
    {
        return { &Theme::background, &Theme::panel, &Theme::panelElevated, &Theme::strokeSubtle, &Theme::strokeStrong, &Theme::textPrimary, &Theme::textSecondary, &Theme::textTertiary, &Theme::accent, &Theme::danger, &Theme::rehearsal, &Theme::warning, &Theme::meterGreen, &Theme::meterYellow, &Theme::meterRed, &Theme::meterTrack };
    }

    // Written as 0xAARRGGBB: 0x12ffffff, for example, is white with alpha 18 of 255, about 7 %
    // opaque.
    const std::vector<juce::uint32> nightValues{ 0xff121418, 0xff1b1d22, 0xff25272d, 0x12ffffff, 0x29ffffff, 0xebffffff, 0x85ffffff, 0x57ffffff, 0xff4a9eff, 0xfffa5c5c, 0xffd4bd78, 0xfffabd4a, 0xff33d185, 0xfffabd4a, 0xfffa5c5c, 0x17ffffff };

    // Read while this file's statics are initialised, which may come before or after the
    // theme's own file: the palette must be in place either way.
    struct PaletteAtStaticInitialisation
    {
        // Runs during static initialisation. Colours that were themselves set up at run time in a
        // file initialised later would still read as zero here, and the first test would fail.
        PaletteAtStaticInitialisation()
        {
            for (auto* colour : palette())
                values.push_back (colour->getARGB());

            // The order is the one the first test's list of expected flags relies on; the step is
            // stored as whether it equals 1.
            flags = { Theme::dayMode, Theme::touchMode, Theme::showRouting, Theme::stripStep == 1, hoverHelpEnabled };
        }

        std::vector<juce::uint32> values;
        std::vector<bool> flags;
    };

    const PaletteAtStaticInitialisation atStaticInitialisation;

    // PNG is lossless, so differences after decoding come from alpha storage or from the
    // recolouring, not from compression.
    juce::MemoryBlock encodePng (const juce::Image& image)
    {
        juce::MemoryOutputStream stream;
        juce::PNGImageFormat().writeImageToStream (image, stream);
        return stream.getMemoryBlock();
    }

    /** Same alpha, and colour channels within the rounding of premultiplied storage. */
    bool sameColour (juce::Colour a, juce::Colour b)
    {
        // At alpha 128 a channel of 230 is stored as about 115 and comes back as about 229, hence
        // the allowance of 2. Alpha itself is not scaled and must match exactly.
        const auto near = [] (int x, int y)
        { return std::abs (x - y) <= 2; };

        return a.getAlpha() == b.getAlpha() && near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen()) && near (a.getBlue(), b.getBlue());
    }

    juce::Image imageOf (const juce::Drawable& drawable)
    {
        // Another kind of drawable gives an empty image, whose size then fails the caller's check
        // instead of crashing the test.
        auto* image = dynamic_cast<const juce::DrawableImage*> (&drawable);
        return image != nullptr ? image->getImage() : juce::Image();
    }
} // namespace

TEST (Theme, PaletteAndFlagsHoldNightValuesBeforeAnyStartUpCode)
{
    // Must be an ASSERT, since the loop below indexes both lists up to this size.
    ASSERT_EQ (atStaticInitialisation.values.size(), nightValues.size());

    for (size_t i = 0; i < nightValues.size(); ++i)
        EXPECT_EQ (atStaticInitialisation.values[i], nightValues[i]) << "palette entry " << i;

    EXPECT_EQ (atStaticInitialisation.flags, (std::vector<bool>{ false, false, true, true, true }));
}

TEST (Theme, FontNamesTheProgramFaceWithStyleAndTracking)
{
    struct Case
    {
        float height;
        bool bold;
        float tracking;
        const char* style;
        // JUCE's kerning factor is a proportion of the font height, so it is tracking divided by
        // height: 0.6 / 12 = 0.05 and -1.15 / 11.5 = -0.1.
        float kerning;
    };

    const Case cases[] = {
        { 13.0f, true, 0.0f, "Bold", 0.0f },
        { 12.0f, false, 0.6f, "Regular", 0.05f },
        { 11.5f, true, -1.15f, "Bold", -0.1f },
        { 17.0f, false, 0.0f, "Regular", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.height) + (c.bold ? " bold" : " plain") + " tracking " + juce::String (c.tracking));
        const auto font = Theme::font (c.height, c.bold, c.tracking);

        EXPECT_EQ (font.getTypefaceName(), "DejaVu Sans");
        EXPECT_EQ (font.getTypefaceStyle(), c.style);
        EXPECT_EQ (font.isBold(), c.bold);
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        EXPECT_NEAR (font.getExtraKerningFactor(), c.kerning, 1e-6);

        // The face is really there, not a stand-in of the font system.
        EXPECT_EQ (font.getTypefacePtr()->getName(), "DejaVu Sans");
    }

    // A tracking that is not a number passes through the division unchanged. It needs isnan,
    // because NaN does not compare equal even to itself.
    EXPECT_TRUE (std::isnan (Theme::font (12.0f, false, std::nanf ("")).getExtraKerningFactor()));
}

TEST (Theme, LookAndFeelSetsTheColourIdsFromThePalette)
{
    const auto white = juce::Colour (0xffffffff);
    const auto none = juce::Colour (0x00000000);

    // In both palettes: a look-and-feel built after the switch follows it.
    for (const auto day : { false, true })
    {
        SCOPED_TRACE (day ? "day" : "night");
        // The accent is a global that other tests and look-and-feels read too, so its value is
        // kept for the end of the round.
        const auto saved = Theme::accent;

        // Replacing this one colour is enough to show whether the ids are filled from the
        // palette's current values: entries based on the accent must differ between the rounds.
        if (day)
            Theme::accent = juce::Colour (0xff3f6fe8);

        Theme::LookAndFeel lookAndFeel;

        // Built after the switch, so the expected colours are those of the current round and one
        // table serves both.
        const std::vector<std::pair<int, juce::Colour>> table{
            { 0x1005700, Theme::background },
            { 0x1005701, Theme::textPrimary },
            { 0x1000b00, Theme::panelElevated },
            { 0x1000a00, Theme::textPrimary },
            { 0x1000e00, Theme::textSecondary },
            { 0x1000c00, none },
            { 0x1000f00, Theme::accent.withAlpha ((juce::uint8) 0x80) },
            { 0x1000700, Theme::panelElevated },
            { 0x1000600, Theme::textPrimary },
            { 0x1000900, Theme::accent },
            { 0x1000800, white },
            { 0x1000601, Theme::textTertiary },
            { 0x1000200, Theme::panelElevated },
            { 0x1000201, Theme::textPrimary },
            { 0x1000202, Theme::accent.withAlpha ((juce::uint8) 0x66) },
            { 0x1000203, Theme::textPrimary },
            { 0x1000204, Theme::accent },
            { 0x1000205, none },
            { 0x1000206, none },
            { 0x1000100, Theme::panelElevated },
            { 0x1000101, Theme::accent },
            { 0x1000102, Theme::textPrimary },
            { 0x1000103, white },
            { 0x1002800, Theme::panel },
            { 0x1002810, none },
            { 0x1000400, Theme::textTertiary },
            { 0x1001800, Theme::panel },
            { 0x1001810, Theme::textPrimary },
            { 0x1001820, Theme::strokeSubtle },
            { 0x1001b00, Theme::panelElevated },
            { 0x1001c00, Theme::textPrimary },
            { 0x1001c10, Theme::strokeStrong },
        };

        // The id is printed in hexadecimal, so a failure can be found in the table as written.
        for (const auto& [id, expected] : table)
            EXPECT_EQ (lookAndFeel.findColour (id).getARGB(), expected.getARGB()) << std::hex << "colour id 0x" << id;

        // The scheme, from which the base derives the ids it is not given.
        using Scheme = juce::LookAndFeel_V4::ColourScheme;
        const auto& scheme = lookAndFeel.getCurrentColourScheme();
        const std::vector<std::pair<Scheme::UIColour, juce::Colour>> schemeTable{
            { Scheme::windowBackground, Theme::background },
            { Scheme::widgetBackground, Theme::panel },
            { Scheme::menuBackground, Theme::panelElevated },
            { Scheme::outline, Theme::strokeSubtle },
            { Scheme::defaultText, Theme::textPrimary },
            { Scheme::defaultFill, Theme::accent },
            { Scheme::highlightedText, Theme::textPrimary },
            { Scheme::highlightedFill, Theme::panelElevated },
            { Scheme::menuText, Theme::textPrimary },
        };

        for (const auto& [index, expected] : schemeTable)
            EXPECT_EQ (scheme.getUIColour (index).getARGB(), expected.getARGB()) << "scheme entry " << (int) index;

        // A derived id the table leaves to the base comes from the scheme.
        EXPECT_EQ (lookAndFeel.findColour (juce::Slider::thumbColourId).getARGB(), Theme::accent.getARGB());

        // Reached even when a comparison fails, because the loop uses EXPECT and not ASSERT, which
        // would return early and leave the day accent behind.
        Theme::accent = saved;
    }
}

// A pixel turns to ink when it is not fully transparent, its smallest channel is at least 176 and
// its channels spread by less than 40. The cases sit on both sides of these limits: 200, 200, 239
// is inked and 200, 200, 240 is kept.
TEST (Theme, DayLogoRecoloursOnlyLightNearlyGreyPixels)
{
    struct Case
    {
        juce::uint8 r, g, b, a;
        bool becomesInk;
    };

    const Case cases[] = {
        { 200, 200, 239, 255, true },  // spread 39
        { 200, 200, 240, 255, false }, // spread 40
        { 175, 255, 255, 255, false }, // smallest channel below 176
        { 176, 176, 176, 255, true },
        { 255, 255, 255, 255, true },
        { 230, 230, 230, 128, true }, // keeps its own alpha
        { 74, 158, 255, 255, false }, // a coloured mark
        { 255, 255, 255, 0, false },  // fully transparent
    };

    // One row with a pixel per case, so x is both the column and the index into the cases.
    juce::Image source (juce::Image::ARGB, (int) std::size (cases), 1, true);

    for (int x = 0; x < (int) std::size (cases); ++x)
        source.setPixelAt (x, 0, juce::Colour (cases[x].r, cases[x].g, cases[x].b, cases[x].a));

    const auto png = encodePng (source);
    const auto night = Theme::makeLogo (png.getData(), png.getSize(), false);
    const auto day = Theme::makeLogo (png.getData(), png.getSize(), true);
    ASSERT_NE (night, nullptr);
    ASSERT_NE (day, nullptr);

    const auto nightImage = imageOf (*night);
    const auto dayImage = imageOf (*day);
    // Also stops the test when imageOf() returned an empty image.
    ASSERT_EQ (dayImage.getBounds(), source.getBounds());

    for (int x = 0; x < (int) std::size (cases); ++x)
    {
        const auto& c = cases[x];
        SCOPED_TRACE (juce::String (c.r) + "," + juce::String (c.g) + "," + juce::String (c.b) + " alpha " + juce::String (c.a));
        // Read back from the source instead of taken from the case, so the expected colour has
        // been through the same premultiplied storage. The fully transparent white, for one, has
        // lost its colour there.
        const auto original = source.getPixelAt (x, 0);
        const auto recoloured = dayImage.getPixelAt (x, 0);

        EXPECT_TRUE (sameColour (nightImage.getPixelAt (x, 0), original)) << nightImage.getPixelAt (x, 0).toString();
        // Ink replaces the colour but not the opacity: the pixel with alpha 128 becomes ink at
        // alpha 128, which keeps soft edges of the lettering soft.
        const auto expected = c.becomesInk ? juce::Colour (0xff111110).withAlpha (original.getAlpha()) : original;
        EXPECT_TRUE (sameColour (recoloured, expected)) << recoloured.toString() << " instead of " << expected.toString();
    }
}

TEST (Theme, LogoFromNothingOrUndecodableBytesIsNone)
{
    const char garbage[] = "not an image at all";

    // Three ways to have no picture: no data, a valid pointer with size 0, and bytes in no known
    // image format. Each must give null, not an empty drawable.
    EXPECT_EQ (Theme::makeLogo (nullptr, 0, false), nullptr);
    EXPECT_EQ (Theme::makeLogo (garbage, 0, true), nullptr);
    EXPECT_EQ (Theme::makeLogo (garbage, sizeof (garbage), true), nullptr);
}

TEST (Theme, HeaderLogoHasGreyLetteringThatTheDayVersionInks)
{
    const auto night = Theme::makeLogo (BinaryData::HeaderLogo_png, (size_t) BinaryData::HeaderLogo_pngSize, false);
    const auto day = Theme::makeLogo (BinaryData::HeaderLogo_png, (size_t) BinaryData::HeaderLogo_pngSize, true);
    ASSERT_NE (night, nullptr);
    ASSERT_NE (day, nullptr);

    const auto nightImage = imageOf (*night);
    const auto dayImage = imageOf (*day);
    // The counts below depend on this very picture, so its size is pinned first.
    ASSERT_EQ (nightImage.getWidth(), 1015);
    ASSERT_EQ (nightImage.getHeight(), 435);

    int inked = 0, coloured = 0, opaque = 0;

    for (int y = 0; y < nightImage.getHeight(); ++y)
    {
        for (int x = 0; x < nightImage.getWidth(); ++x)
        {
            const auto before = nightImage.getPixelAt (x, y);
            const auto after = dayImage.getPixelAt (x, y);

            if (before.getAlpha() == 255)
                ++opaque;

            // Inked means changed by the day version and now carrying the red and blue of
            // 0xff111110. Coloured means opaque, unchanged and clearly saturated, which leaves out
            // greys. A pixel counts for one of the two at most.
            if (before != after && after.getRed() == 0x11 && after.getBlue() == 0x10)
                ++inked;
            else if (before.getAlpha() == 255 && before == after && before.getSaturation() > 0.3f)
                ++coloured;
        }
    }

    // Lettering that the day version inks, and a mark that keeps its colour.
    EXPECT_GT (inked, 5000);
    // Lower limits, not exact counts: at half-transparent edges, rounding can keep an inked pixel
    // from matching 0x11 and 0x10 exactly.
    EXPECT_GT (coloured, 2000);
    EXPECT_GT (opaque, inked);
}
