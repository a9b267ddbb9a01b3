/*
 * Checks symbol rendering through the pixels produced and the counters of the symbol cache. Tests
 * fetch images with Native::symbol or paint them on a clear canvas with Native::drawSymbol, and
 * inkOf reduces the result to coverage, bounds and strongest colour. The cache outlives a single
 * test, so the fixture clears it first; after that the expected misses, renders and entries depend
 * on the order of calls within the test.
 */
#include "platform/Native.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    // Every name the windows draw; each must be in the bundled set.
    const juce::StringArray symbolNamesInUse{
        "arrow.clockwise",
        "arrow.counterclockwise",
        "arrow.down.right.and.arrow.up.left",
        "arrow.up.left.and.arrow.down.right",
        "arrow.uturn.backward",
        "checkmark",
        "chevron.down",
        "chevron.right",
        "chevron.up.chevron.down",
        "exclamationmark.circle.fill",
        "exclamationmark.triangle.fill",
        "folder",
        "gearshape",
        "line.3.horizontal",
        "magnifyingglass",
        "moon",
        "play.circle.fill",
        "plus",
        "square",
        "square.and.arrow.down",
        "square.and.arrow.down.on.square",
        "stop.circle.fill",
        "stop.fill",
        "sun.max",
        "xmark",
        "xmark.circle",
    };

    // What inkOf measures. An image without ink keeps zero coverage, empty bounds and a
    // transparent mostOpaque, while pixels still holds its full size.
    struct Ink
    {
        juce::int64 coverage = 0; // the sum of alpha over the image
        int opaquePixels = 0;
        int pixels = 0;
        juce::Rectangle<int> bounds;
        juce::Colour mostOpaque;
    };

    Ink inkOf (const juce::Image& image)
    {
        Ink ink;
        ink.pixels = image.getWidth() * image.getHeight();
        // The edges start inverted, so the first inked pixel replaces all four; right stays at -1
        // when there is none.
        int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                const auto alpha = pixel.getAlpha();

                if (alpha == 0)
                    continue;

                ink.coverage += alpha;
                ink.opaquePixels += alpha == 255 ? 1 : 0;

                // The comparison is strict, so among equally opaque pixels the first in row order
                // is kept.
                if (alpha > ink.mostOpaque.getAlpha())
                    ink.mostOpaque = pixel;

                left = std::min (left, x);
                top = std::min (top, y);
                right = std::max (right, x);
                bottom = std::max (bottom, y);
            }
        }

        // Both edges are inclusive, hence the added one: ink in columns 3 to 7 is 5 wide.
        if (right >= 0)
            ink.bounds = { left, top, right - left + 1, bottom - top + 1 };

        return ink;
    }

    // Leaves alpha out of the text, so two colours compare equal when only their opacity differs.
    juce::String rgb (juce::Colour c)
    {
        return c.toDisplayString (false);
    }

    /** Each test starts from an empty cache, so counts are its own. */
    class NativeSymbols : public ::testing::Test
    {
    protected:
        // Tests compare absolute counts, so clearing has to reset the miss and render counters
        // along with the entries.
        void SetUp() override { Native::clearSymbolCache(); }
    };
} // namespace

TEST_F (NativeSymbols, EveryNameInUseRendersTintedInkAndBoldIsHeavier)
{
    const auto tint = juce::Colour (0x20, 0x90, 0xe0);

    for (const auto& name : symbolNamesInUse)
    {
        SCOPED_TRACE (name.toStdString());
        const auto regular = Native::symbol (name, 15.0f, false, tint);
        const auto bold = Native::symbol (name, 15.0f, true, tint);
        // A null image ends the test here, with the trace giving the symbol's name, before any
        // pixels are measured.
        ASSERT_TRUE (regular.isValid());
        ASSERT_TRUE (bold.isValid());
        EXPECT_EQ (regular.getWidth(), 60);
        EXPECT_EQ (regular.getHeight(), 60);

        const auto ink = inkOf (regular);
        // A shape: some solid ink, yet far from a filled square.
        EXPECT_GT (ink.opaquePixels, 40);
        // The cast makes the product 64-bit. For 60 by 60 pixels the limit is 3600 * 255 * 3 / 4 =
        // 688500.
        EXPECT_LT (ink.coverage, (juce::int64) ink.pixels * 255 * 3 / 4);
        // ARGB pixels are stored premultiplied by alpha, so faint edge pixels lose colour
        // precision; the most opaque one shows the tint unrounded.
        EXPECT_EQ (rgb (ink.mostOpaque), rgb (tint));
        // Drawn inside the image, not cut at its edges.
        EXPECT_TRUE (juce::Rectangle<int> (1, 1, 58, 58).contains (ink.bounds)) << ink.bounds.toString();

        EXPECT_GT (inkOf (bold).coverage, ink.coverage);
    }

    // The loop above proved that each listed name is bundled. The size and the loop below catch
    // the reverse, a bundled name absent from the list.
    EXPECT_EQ (Native::symbolNames().size(), symbolNamesInUse.size());

    for (const auto& name : Native::symbolNames())
        EXPECT_TRUE (symbolNamesInUse.contains (name)) << name;
}

TEST_F (NativeSymbols, ImageIsFourPixelsPerPointAndBadSizesGiveNull)
{
    const struct
    {
        float pointSize;
        // Four times the point size, with fractions taken up: 12.5 gives 50, while 0.3 gives 1.2
        // and is expected as 2.
        int side; // 0: a null image
    } cases[] = {
        { 15.0f, 60 },
        { 8.0f, 32 },
        { 12.5f, 50 },
        { 0.3f, 2 },
        { 0.0f, 0 },
        { -4.0f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 0 },
        { 100000.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pointSize);
        const auto image = Native::symbol ("plus", c.pointSize, false, juce::Colours::white);
        EXPECT_EQ (image.isValid(), c.side > 0);
        // A null juce::Image reports a width and height of 0, so the rejected sizes go through the
        // same checks as the valid ones.
        EXPECT_EQ (image.getWidth(), c.side);
        EXPECT_EQ (image.getHeight(), c.side);
    }
}

TEST_F (NativeSymbols, UnknownNameGivesNullImageLookedUpOnceAndDrawsNothing)
{
    // Several of these are near misses: lookup has to be exact, so a different case, an added
    // suffix or prefix, or a relative path makes a name unknown.
    const juce::StringArray unknown{ "", "no.such.symbol", "Checkmark", "checkmark.svg", "symbol-checkmark", "Chinese", "../plus" };

    for (const auto& name : unknown)
        EXPECT_FALSE (Native::symbol (name, 15.0f, false, juce::Colours::red).isValid()) << name;

    // Seven names give seven misses and no renders. The second round must leave the misses at
    // seven, so a failed lookup is itself remembered, for symbol and drawSymbol alike.
    const auto afterFirst = Native::symbolCacheStatistics();
    EXPECT_EQ (afterFirst.misses, unknown.size());
    EXPECT_EQ (afterFirst.renders, 0);

    // Cleared on creation, so any alpha found later was put there by drawSymbol.
    juce::Image canvas (juce::Image::ARGB, 80, 80, true);
    {
        // The inner block ends the Graphics before the canvas is read, so all drawing is finished
        // by then.
        juce::Graphics g (canvas);

        for (const auto& name : unknown)
        {
            EXPECT_FALSE (Native::symbol (name, 15.0f, false, juce::Colours::red).isValid());
            Native::drawSymbol (g, name, { 0.0f, 0.0f, 80.0f, 80.0f }, 15.0f, juce::Colours::red, false);
        }
    }

    EXPECT_EQ (inkOf (canvas).coverage, 0);
    EXPECT_EQ (Native::symbolCacheStatistics().misses, afterFirst.misses);
}

TEST_F (NativeSymbols, EachColourAndWeightIsRenderedOnceAndCachedApart)
{
    const auto red = Native::symbol ("checkmark", 15.0f, false, juce::Colours::red);
    const auto blue = Native::symbol ("checkmark", 15.0f, false, juce::Colours::blue);
    const auto redBold = Native::symbol ("checkmark", 15.0f, true, juce::Colours::red);
    const auto translucent = Native::symbol ("checkmark", 15.0f, false, juce::Colours::red.withAlpha (0.5f));

    auto statistics = Native::symbolCacheStatistics();
    // Colour, alpha and weight each tell entries apart: the four calls differ in at least one of
    // them, so none can reuse another's image.
    EXPECT_EQ (statistics.renders, 4);
    EXPECT_EQ (statistics.entries, 4);
    EXPECT_EQ (rgb (inkOf (red).mostOpaque), rgb (juce::Colours::red));
    EXPECT_EQ (rgb (inkOf (blue).mostOpaque), rgb (juce::Colours::blue));
    // Half opacity is 128 of 255, and the tint's alpha scales the ink, so even a solid part of the
    // shape reaches no more than that.
    EXPECT_EQ (inkOf (translucent).mostOpaque.getAlpha(), 128);

    // The same arguments again: the very same images, nothing rendered.
    EXPECT_TRUE (Native::symbol ("checkmark", 15.0f, false, juce::Colours::red) == red);
    // Image's == compares the shared pixel data by identity, not by content, so a second rendering
    // of the same symbol would fail here.
    EXPECT_TRUE (Native::symbol ("checkmark", 15.0f, false, juce::Colours::blue) == blue);
    EXPECT_TRUE (Native::symbol ("checkmark", 15.0f, true, juce::Colours::red) == redBold);
    EXPECT_FALSE (red == blue);

    statistics = Native::symbolCacheStatistics();
    EXPECT_EQ (statistics.renders, 4);
    EXPECT_EQ (statistics.entries, 4);
}

TEST_F (NativeSymbols, CacheKeepsABoundedNumberDroppingTheLeastRecentlyUsed)
{
    // Puts the index in the low bits under a full alpha byte, so each index gives a distinct
    // opaque colour and thus its own cache entry.
    const auto colour = [] (int i)
    { return juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) i)); };

    // Fills the cache exactly, with colour 0 the oldest. At 4 points each image is only 16 by 16
    // pixels, which keeps the many renders cheap.
    for (int i = 0; i < Native::symbolCacheCapacity; ++i)
        Native::symbol ("plus", 4.0f, false, colour (i));

    EXPECT_EQ (Native::symbolCacheStatistics().entries, Native::symbolCacheCapacity);

    // The oldest entry used again becomes the newest; the next oldest is the one to go.
    Native::symbol ("plus", 4.0f, false, colour (0));
    // One entry too many: colour 0 has just been refreshed, so colour 1 is dropped.
    Native::symbol ("plus", 4.0f, false, colour (Native::symbolCacheCapacity));

    auto statistics = Native::symbolCacheStatistics();
    EXPECT_EQ (statistics.entries, Native::symbolCacheCapacity);
    // The initial fill plus the one extra colour; asking for colour 0 again was a hit and added
    // nothing.
    EXPECT_EQ (statistics.renders, Native::symbolCacheCapacity + 1);

    // Colour 0 must still be cached, so the count stands. Colour 1, asked for next, was dropped
    // and has to be rendered again.
    Native::symbol ("plus", 4.0f, false, colour (0));
    EXPECT_EQ (Native::symbolCacheStatistics().renders, statistics.renders);

    Native::symbol ("plus", 4.0f, false, colour (1));
    EXPECT_EQ (Native::symbolCacheStatistics().renders, statistics.renders + 1);

    // Many more colours than fit: the cache stays at its bound.
    for (int i = 0; i < 3 * Native::symbolCacheCapacity; ++i)
        Native::symbol ("plus", 4.0f, false, colour (1000 + i));

    EXPECT_EQ (Native::symbolCacheStatistics().entries, Native::symbolCacheCapacity);
}

TEST_F (NativeSymbols, DrawnAtItsPointSizeCentredOnTheArea)
{
    const struct
    {
        juce::Rectangle<float> area;
        float pointSize;
    } cases[] = {
        { { 20.0f, 30.0f, 40.0f, 20.0f }, 15.0f },
        { { 50.0f, 50.0f, 10.0f, 10.0f }, 40.0f }, // larger than the area: not fitted into it
        { { 0.0f, 0.0f, 100.0f, 100.0f }, 8.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString().toStdString() + " at " + std::to_string (c.pointSize));
        juce::Image canvas (juce::Image::ARGB, 120, 120, true);
        {
            juce::Graphics g (canvas);
            Native::drawSymbol (g, "stop.fill", c.area, c.pointSize, juce::Colours::black, false);
        }

        // The filled square spans 16 of the 24 units of the symbol's box.
        const auto ink = inkOf (canvas).bounds.toFloat();
        // 15 points give a side of 10 pixels, 40 give about 26.7 and 8 about 5.3. The 40-point
        // square overflows its 10-pixel area but must keep the centre at 55, 55.
        const auto expectedSide = c.pointSize * 16.0f / 24.0f;
        // Bounds are whole pixels and count partly covered ones, so the measured side can exceed
        // the exact one by a fraction at either edge.
        EXPECT_NEAR (ink.getWidth(), expectedSide, 1.5f);
        EXPECT_NEAR (ink.getHeight(), expectedSide, 1.5f);
        EXPECT_NEAR (ink.getCentreX(), c.area.getCentreX(), 1.0f);
        EXPECT_NEAR (ink.getCentreY(), c.area.getCentreY(), 1.0f);
    }
}
