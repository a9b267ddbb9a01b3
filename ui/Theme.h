#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The program's shared look: one palette that every hand-painted component reads when it
    paints, a few display flags and one font function.

    The palette holds either the night or the day version; only the appearance switch writes
    it (all sixteen colours and dayMode together), and a repaint is all a component needs to
    follow. Everything here is read and written on the message thread.
*/
namespace Theme
{
    // The palette, in this order. The translucent ink colours (strokeSubtle to textTertiary and
    // meterTrack) are white at night and the near-black 0x111110 by day; the others are opaque.
    // Each holds its night value before any other static initialiser or start-up code runs.
    extern juce::Colour background;
    extern juce::Colour panel;
    extern juce::Colour panelElevated;
    extern juce::Colour strokeSubtle;
    extern juce::Colour strokeStrong;
    extern juce::Colour textPrimary;
    extern juce::Colour textSecondary;
    extern juce::Colour textTertiary;
    extern juce::Colour accent;
    extern juce::Colour danger;
    extern juce::Colour rehearsal;
    extern juce::Colour warning;
    extern juce::Colour meterGreen;
    extern juce::Colour meterYellow;
    extern juce::Colour meterRed;
    extern juce::Colour meterTrack;

    /** True while the day palette is in place; written only by the appearance switch. */
    extern bool dayMode;
    /** Larger popup menus, labels and touch targets. */
    extern bool touchMode;
    /** The channel strips show their routing rows. */
    extern bool showRouting;
    /** Strip size: 0 compact, 1 normal, 2 tall. */
    extern int stripStep;

    /** The face the program names for its text, JUCE's own widgets included: JUCE's default
        face on Linux is whichever of its candidates is installed, yet layouts depend on text
        widths. */
    inline constexpr const char* fontName = "DejaVu Sans";

    /** The program's font of the given height (a font height, not a point size), bold or plain,
        with the tracking (in pixels) turned into JUCE's kerning factor. */
    juce::Font font (float height, bool bold = false, float tracking = 0.0f);

    /** The header logo from encoded image bytes (PNG, JPEG or GIF), or nothing when there are
        no bytes or they do not decode. The day version turns light, nearly grey pixels (the
        lettering) into the day ink colour, keeping their alpha; coloured pixels stay. */
    std::unique_ptr<juce::Drawable> makeLogo (const void* data, size_t size, bool day);

    class LookAndFeel;
} // namespace Theme

/** Hover Text Help: the main window's tooltips show only while this is set. One variable for
    the whole program, set at start-up from the setting and flipped by its command. */
extern bool hoverHelpEnabled;
