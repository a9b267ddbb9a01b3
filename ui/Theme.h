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

    /** Faces that draw Chinese and Latin text alike, in order of preference. JUCE draws a text
        in one face, without falling back glyph by glyph, so the Chinese interface needs a face
        that holds both. */
    inline constexpr const char* chineseFontNames[]{ "Noto Sans CJK SC", "WenQuanYi Micro Hei" };

    /** The face for an interface language, given the families installed: for "zh" the first of
        chineseFontNames among them, or an empty text when none is; fontName for any other
        language. */
    juce::String faceForLanguage (const juce::String& code, const juce::StringArray& installedFamilies);

    /** The face the program draws its text in: the face for the active language (Loc), among the
        faces JUCE finds installed. When the Chinese interface finds no face of its own it keeps
        fontName and logs a notice, once per process. */
    juce::String faceName();

    /** The typeface of faceName() when JUCE cannot open that face by name (it sits in a font
        collection file): the program's look-and-feel hands it out for the name. Null otherwise. */
    juce::Typeface::Ptr faceTypeface();

    /** The typeface read from a font collection file for a face chosen for any interface
        language so far, by the face's name: the look-and-feel hands it out for the name. Null
        for a face JUCE opens by name. */
    juce::Typeface::Ptr collectedTypeface (const juce::String& name);

    /** The font to draw a text in that may hold characters its face lacks (a language's own
        name, say): JUCE draws a text in one face, and would show boxes for them. The font
        itself when its face has every character of the text; else the same font in the first
        face, among those chosen for the interface languages (in Loc's order), that has them
        all; else the font itself. */
    juce::Font fontForText (const juce::Font& font, const juce::String& text);

    /** The program's font of the given height (a font height, not a point size), bold or plain,
        with the tracking (in pixels) turned into JUCE's kerning factor, in faceName(). */
    juce::Font font (float height, bool bold = false, float tracking = 0.0f);

    /** The header logo from encoded image bytes (PNG, JPEG or GIF), or nothing when there are
        no bytes or they do not decode. The day version turns light, nearly grey pixels (the
        lettering) into the day ink colour, keeping their alpha; coloured pixels stay. */
    std::unique_ptr<juce::Drawable> makeLogo (const void* data, size_t size, bool day);

    /** A text button's fill and text colours, set together. */
    inline void setButtonColours (juce::TextButton& button, juce::Colour fill, juce::Colour text)
    {
        button.setColour (juce::TextButton::buttonColourId, fill);
        button.setColour (juce::TextButton::textColourOffId, text);
    }

    class LookAndFeel;
} // namespace Theme

/** Hover Text Help: the main window's tooltips show only while this is set. One variable for
    the whole program, set at start-up from the setting and flipped by its command. */
extern bool hoverHelpEnabled;
