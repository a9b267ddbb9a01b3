#pragma once

#include <juce_graphics/juce_graphics.h>

/** The geometry of the colour item in a strip's badge menu: "none" (swatch 0) and hues 1 to 7
    in the first row, hue 8 under "none" in the second; s is the side of one swatch. */
namespace StripMenus
{
    /** The painted box of swatch 1 to 8, in the item's coordinates. */
    juce::Rectangle<int> swatchBox (int swatch, int s);

    /** The swatch whose click area holds the point (item coordinates), or -1 between them. */
    int swatchAt (juce::Point<int> p, int s);
} // namespace StripMenus
