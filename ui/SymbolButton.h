#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A button showing a symbol by name, optionally with a text label right of it and a raised
    background. The owner sets label, semibold, symbolColour and the tooltip after construction.
*/
class SymbolButton : public juce::Button
{
public:
    SymbolButton (const juce::String& symbolName, float symbolSize, bool withBackground);
    ~SymbolButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::String symbolName;
    /** Shown right of the symbol; empty shows the symbol alone. */
    juce::String label;
    float symbolSize;
    bool withBackground;
    bool semibold = false;
    /** When set, asked for the symbol's and the label's colour at every paint. */
    std::function<juce::Colour()> symbolColour;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SymbolButton)
};
