/*
 * Paints a button as a symbol alone or, once it has a label, as a symbol with text to its right.
 * Colours are worked out afresh at each paint from the theme, the optional colour callback and the
 * button's state.
 */
#include "ui/SymbolButton.h"

#include "platform/Native.h"
#include "ui/Theme.h"

// The name is both the component's name and the symbol to draw; the copy keeps the symbol if the
// component is renamed later.
SymbolButton::SymbolButton (const juce::String& name, float size, bool background)
    : juce::Button (name)
    , symbolName (name)
    , symbolSize (size)
    , withBackground (background)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

SymbolButton::~SymbolButton() = default;

void SymbolButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = getLocalBounds().toFloat();

    if (withBackground)
    {
        auto fill = Theme::panelElevated;

        if (shouldDrawButtonAsDown)
            fill = fill.brighter (0.15f);
        else if (shouldDrawButtonAsHighlighted)
            fill = fill.brighter (0.07f);

        g.setColour (fill);
        g.fillRoundedRectangle (bounds, 5.0f);
    }

    auto colour = symbolColour ? symbolColour() : Theme::textSecondary;

    // Disabled is tested first, so a disabled button is dimmed and not brightened.
    if (! isEnabled())
        colour = colour.withMultipliedAlpha (0.35f);
    else if (shouldDrawButtonAsDown)
        colour = colour.brighter (0.3f);

    if (label.isEmpty())
    {
        Native::drawSymbol (g, symbolName, bounds, symbolSize, colour, semibold);
        return;
    }

    auto area = bounds.reduced (8.0f, 0.0f);
    // With symbol size 15 the symbol gets x from 8 to 25 and the text starts at 30.
    const auto symbolArea = area.removeFromLeft (std::min (symbolSize + 2.0f, area.getWidth()));
    Native::drawSymbol (g, symbolName, symbolArea, symbolSize, colour, semibold);
    area.removeFromLeft (5.0f);

    g.setColour (colour);
    g.setFont (Theme::font (Theme::touchMode ? 14.0f : 11.5f, true));
    g.drawText (label, area, juce::Justification::centredLeft, false);
}
