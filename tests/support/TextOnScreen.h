#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <utility>
#include <vector>

/** Finding a text on a screenshot as it should be drawn, for the checks of translated windows.

    The text is drawn here, in this process, in the font and colours given (the font resolved
    through the default look-and-feel, as the program resolves it), and looked for in an area of
    the screenshot. It is found only where the whole text shows with the same glyphs: a text
    drawn in another face, with boxes for glyphs its face lacks, cut short, ended with an
    ellipsis or squeezed to fit shows nowhere. Where it lies need not be known beforehand.

    Antialiased edges depend on where between pixels a text starts, so the text is drawn at
    several fractions of a pixel, and a few edge pixels may differ.
*/
namespace TextOnScreen
{
    /** How a text is drawn: its font, its ink (translucent or not) and the plain background
        under it. */
    struct Look
    {
        juce::Font font;
        juce::Colour ink, background;
    };

    /** The bounds of the text's ink where it shows on one line, in one of the looks, within the
        area of the image; nothing when it shows nowhere there. */
    std::optional<juce::Rectangle<int>> find (const juce::Image& image, juce::Rectangle<int> area, const juce::String& text, const std::vector<Look>& looks);

    /** The font file and face index that fontconfig gives for the family, when it gives that
        family (it otherwise answers with a stand-in). */
    std::optional<std::pair<juce::String, int>> fontFileOf (const juce::String& family);

    /** The characters of the text ("\n" and blanks aside) that the face has no glyph for, as
        FreeType reads the character map of the face's file (the file fontconfig gives for the
        family); a text in parentheses when the face's file cannot be found or read. */
    juce::String charactersWithoutGlyph (const juce::String& family, const juce::String& text);
} // namespace TextOnScreen
