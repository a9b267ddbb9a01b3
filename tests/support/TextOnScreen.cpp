/*
 * Looks for a text on a screenshot by drawing it afresh and comparing pixels. Each look is drawn
 * at eight fractions of a pixel; each drawing becomes a stencil of places that must show ink and
 * places that must show background, and the stencil is slid over the area until it fits. The image
 * area is copied once beforehand, because the same pixels are compared many times. The font
 * helpers stand apart from the search: one asks fontconfig for a family's file, the other opens
 * that file with FreeType to list the characters it cannot draw.
 */
#include "tests/support/TextOnScreen.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
    struct Rgb
    {
        float r = 0, g = 0, b = 0;
    };

    // Channels keep their 0 to 255 range and alpha is dropped, so a translucent colour must be
    // mixed with its background first.
    Rgb rgbOf (juce::Colour c) { return { (float) c.getRed(), (float) c.getGreen(), (float) c.getBlue() }; }

    // Straight-line distance in RGB space: 0 for equal colours, about 441.7 between black and
    // white.
    float distance (Rgb a, Rgb b)
    {
        const auto dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
        return std::sqrt (dr * dr + dg * dg + db * db);
    }

    /** The text drawn at one fraction of a pixel: the offsets of its solid pixels (mostly
        ink) and of its clear ones (background with no ink beside them), from the top left of
        its ink. */
    struct Stencil
    {
        // Offsets count from the corner of the ink's bounds grown by one pixel, so the ink begins
        // at (1, 1); width and height include that ring.
        std::vector<juce::Point<int>> solid, clear;
        int width = 0, height = 0;
    };

    Stencil makeStencil (const juce::String& text, const TextOnScreen::Look& look, float dx, float dy)
    {
        // Room for glyphs that reach past their advance width and for the fractional shift. A text
        // 50.3 pixels wide gets 51 + 8 + 2 = 61 columns.
        constexpr int margin = 4;
        const auto width = (int) std::ceil (look.font.getStringWidthFloat (text)) + 2 * margin + 2;
        const auto height = (int) std::ceil (look.font.getHeight()) + 2 * margin + 2;

        // Drawn in white on black: each pixel's brightness is the share of ink in it.
        juce::Image image (juce::Image::RGB, width, height, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            g.setColour (juce::Colours::white);
            juce::GlyphArrangement glyphs;
            // The y given here is the baseline, hence the ascent added to the top margin.
            glyphs.addLineOfText (look.font, text, (float) margin + dx, (float) margin + dy + look.font.getAscent());
            glyphs.draw (g);
        }

        std::vector<float> share ((size_t) (width * height));

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                share[(size_t) (y * width + x)] = image.getPixelAt (x, y).getFloatRed();

        // Places outside the image count as free of ink, so the neighbour checks below need no
        // bounds tests.
        const auto at = [&] (int x, int y)
        { return x < 0 || y < 0 || x >= width || y >= height ? 0.0f : share[(size_t) (y * width + x)]; };

        juce::Rectangle<int> ink;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at (x, y) > 0.02f)
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

        Stencil stencil;

        if (ink.isEmpty())
            return stencil;

        // The clear pixels on a one-pixel ring around the ink and in the gaps between glyphs.
        const auto area = ink.expanded (1);
        stencil.width = area.getWidth();
        stencil.height = area.getHeight();

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto here = juce::Point<int> (x - area.getX(), y - area.getY());

                // Edge pixels end up in neither list. One with a share of 0.4 is too faint to be
                // solid and too inked to be clear, and it also keeps its neighbours from being
                // clear.
                if (at (x, y) >= 0.75f)
                {
                    stencil.solid.push_back (here);
                    continue;
                }

                auto near = 0.0f;

                for (int v = -1; v <= 1; ++v)
                    for (int u = -1; u <= 1; ++u)
                        near = std::max (near, at (x + u, y + v));

                if (near < 0.02f)
                    stencil.clear.push_back (here);
            }
        }

        // Spread the checks over the text, so that a wrong place fails after a few looks.
        std::mt19937 order (1);
        // The fixed seed gives the same order for the same stencil on every run.
        std::shuffle (stencil.solid.begin(), stencil.solid.end(), order);
        std::shuffle (stencil.clear.begin(), stencil.clear.end(), order);
        return stencil;
    }

    /** The pixels of an area of the image, read once. */
    struct Pixels
    {
        // An area that reaches past the image is clipped, and all later coordinates are relative
        // to the clipped area.
        Pixels (const juce::Image& image, juce::Rectangle<int> areaIn)
            : area (areaIn.getIntersection (image.getBounds()))
        {
            values.resize ((size_t) (area.getWidth() * area.getHeight()));
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                    values[(size_t) (y * area.getWidth() + x)] = rgbOf (data.getPixelColour (area.getX() + x, area.getY() + y));
        }

        // No bounds check: the caller must keep the whole stencil inside the area.
        Rgb at (int x, int y) const { return values[(size_t) (y * area.getWidth() + x)]; }

        juce::Rectangle<int> area;
        std::vector<Rgb> values;
    };

    // True when the stencil fits with its corner at (left, top). Solid and clear pixels have
    // separate allowances, so a plain patch of ink colour fails on the clear ones and an empty
    // patch on the solid ones.
    bool showsAt (const Pixels& pixels, const Stencil& stencil, int left, int top, Rgb ink, Rgb background)
    {
        const auto contrast = distance (ink, background);
        // Rounded down: 100 pixels may have 8 misses and the ninth fails, while 12 pixels may have
        // none.
        const auto allowedMisses = [] (size_t count)
        { return (int) (0.08 * (double) count); };

        auto misses = allowedMisses (stencil.solid.size());

        // A pixel that is three quarters ink already lies a quarter of the contrast away from the
        // ink colour, so the limit is half. The miss is counted only when the distance is too
        // great.
        for (auto p : stencil.solid)
            if (distance (pixels.at (left + p.x, top + p.y), ink) > 0.5f * contrast && --misses < 0)
                return false;

        misses = allowedMisses (stencil.clear.size());

        for (auto p : stencil.clear)
            if (distance (pixels.at (left + p.x, top + p.y), background) > 0.35f * contrast && --misses < 0)
                return false;

        return true;
    }

} // namespace

// Returns the first fit, in the order of the looks, then the offsets, then rows from the top and
// columns from the left.
std::optional<juce::Rectangle<int>> TextOnScreen::find (const juce::Image& image, juce::Rectangle<int> area, const juce::String& text, const std::vector<Look>& looks)
{
    const Pixels pixels (image, area);

    for (const auto& look : looks)
    {
        // A translucent ink shows as its mix with the background.
        const auto ink = rgbOf (look.background.overlaidWith (look.ink)), background = rgbOf (look.background);

        // Whole-pixel positions come from sliding the stencil, so only fractions need drawing.
        for (const auto dy : { 0.0f, 0.5f })
        {
            for (const auto dx : { 0.0f, 0.25f, 0.5f, 0.75f })
            {
                const auto stencil = makeStencil (text, look, dx, dy);

                // A stencil with no pixels to check would fit at the first place tried, so a text
                // without solid ink, such as blanks, ends the search.
                if (stencil.solid.empty())
                    return std::nullopt;

                // The ring must lie inside the area too, so ink touching the area's edge is not
                // found. The result leaves the ring out: a stencil 62 wide found at left 10 in an
                // area starting at 100 gives ink at x 111, 60 wide.
                for (int top = 0; top + stencil.height <= pixels.area.getHeight(); ++top)
                    for (int left = 0; left + stencil.width <= pixels.area.getWidth(); ++left)
                        if (showsAt (pixels, stencil, left, top, ink, background))
                            return juce::Rectangle<int> (pixels.area.getX() + left + 1, pixels.area.getY() + top + 1, stencil.width - 2, stencil.height - 2);
            }
        }
    }

    return std::nullopt;
}

std::optional<std::pair<juce::String, int>> TextOnScreen::fontFileOf (const juce::String& family)
{
    juce::ChildProcess match;

    if (! match.start (juce::StringArray{ "fc-match", "-f", "%{file}\n%{index}\n%{family}", family }))
        return std::nullopt;

    const auto lines = juce::StringArray::fromLines (match.readAllProcessOutput());

    // fc-match answers with its nearest font even for an unknown family, so the name must be among
    // those it reports. A font may carry several, separated by commas.
    if (lines.size() < 3 || ! juce::StringArray::fromTokens (lines[2], ",", "").contains (family))
        return std::nullopt;

    return std::pair (lines[0], lines[1].getIntValue());
}

// An empty result means that every character checked has a glyph.
juce::String TextOnScreen::charactersWithoutGlyph (const juce::String& family, const juce::String& text)
{
    const auto file = fontFileOf (family);

    if (! file.has_value())
        return "(fontconfig does not know " + family + ")";

    FT_Library library = nullptr;
    FT_Face face = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return "(FreeType did not start)";

    juce::String missing;

    // The character map is selected only once the face has loaded.
    if (FT_New_Face (library, file->first.toRawUTF8(), file->second, &face) != 0 || FT_Select_Charmap (face, FT_ENCODING_UNICODE) != 0)
    {
        missing = "(the face in " + file->first + " did not load)";
    }
    else
    {
        // Glyph index 0 stands for a missing glyph. A character that occurs twice is listed once.
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p != '\n' && *p != ' ' && FT_Get_Char_Index (face, (FT_ULong) *p) == 0 && ! missing.containsChar (*p))
                missing += juce::String::charToString (*p);

        FT_Done_Face (face);
    }

    // The library owns its faces, so this also frees one that loaded but had no Unicode character
    // map.
    FT_Done_FreeType (library);
    return missing;
}
