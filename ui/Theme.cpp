#include "ui/Theme.h"

#include "base/Localisation.h"
#include "platform/Log.h"
#include "ui/FontCollection.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

// The palette is built by constructors (juce::Colour has no constant one). The highest
// initialisation priority runs them before every other static initialiser of the program, so
// no component built during static initialisation, and no start-up code, sees them unset.
#define QUENORA_FIRST_INIT __attribute__ ((init_priority (101)))

namespace Theme
{
    juce::Colour background QUENORA_FIRST_INIT{ 0xff121418 };
    juce::Colour panel QUENORA_FIRST_INIT{ 0xff1b1d22 };
    juce::Colour panelElevated QUENORA_FIRST_INIT{ 0xff25272d };
    juce::Colour strokeSubtle QUENORA_FIRST_INIT{ 0x12ffffff };
    juce::Colour strokeStrong QUENORA_FIRST_INIT{ 0x29ffffff };
    juce::Colour textPrimary QUENORA_FIRST_INIT{ 0xebffffff };
    juce::Colour textSecondary QUENORA_FIRST_INIT{ 0x85ffffff };
    juce::Colour textTertiary QUENORA_FIRST_INIT{ 0x57ffffff };
    juce::Colour accent QUENORA_FIRST_INIT{ 0xff4a9eff };
    juce::Colour danger QUENORA_FIRST_INIT{ 0xfffa5c5c };
    juce::Colour rehearsal QUENORA_FIRST_INIT{ 0xffd4bd78 };
    juce::Colour warning QUENORA_FIRST_INIT{ 0xfffabd4a };
    juce::Colour meterGreen QUENORA_FIRST_INIT{ 0xff33d185 };
    juce::Colour meterYellow QUENORA_FIRST_INIT{ 0xfffabd4a };
    juce::Colour meterRed QUENORA_FIRST_INIT{ 0xfffa5c5c };
    juce::Colour meterTrack QUENORA_FIRST_INIT{ 0x17ffffff };

    bool dayMode = false;
    bool touchMode = false;
    bool showRouting = true;
    int stripStep = 1;

    juce::String faceForLanguage (const juce::String& code, const juce::StringArray& installedFamilies)
    {
        if (code != "zh")
            return fontName;

        for (auto* name : chineseFontNames)
            if (installedFamilies.contains (name))
                return name;

        return {};
    }

    namespace
    {
        struct ChosenFace
        {
            juce::String name;
            juce::Typeface::Ptr typeface;
        };

        std::mutex chosenFacesLock;
        std::map<juce::String, ChosenFace> chosenFaces;
        std::atomic<bool> noChineseFaceLogged{ false };

        /** The face for the code among the installed ones; a Chinese face JUCE cannot open by
            name (it sits in a font collection) is read here and kept as a typeface. Without a
            Chinese face, fontName. */
        ChosenFace chooseFace (const juce::String& code)
        {
            if (code != "zh")
                return { faceForLanguage (code, {}), nullptr };

            const juce::StringArray wanted (chineseFontNames);
            auto installed = juce::Font::findAllTypefaceNames();
            const auto collected = FontCollection::findFaces (FontCollection::systemFolders(), wanted);

            for (const auto& face : collected)
                installed.addIfNotAlreadyThere (face.family);

            for (auto name = faceForLanguage (code, installed); name.isNotEmpty(); name = faceForLanguage (code, installed))
            {
                if (juce::Font::findAllTypefaceNames().contains (name))
                    return { name, nullptr };

                for (const auto& face : collected)
                    if (face.family == name && (face.style.isEmpty() || face.style.equalsIgnoreCase ("Regular")))
                        if (auto typeface = FontCollection::load (face))
                            return { name, typeface };

                installed.removeString (name);
            }

            return { fontName, nullptr };
        }

        /** The face for a language, chosen once per code: the faces installed do not change
            while the program runs, and a collection face is read from its file only once. */
        ChosenFace faceFor (const juce::String& code)
        {
            const std::lock_guard<std::mutex> guard (chosenFacesLock);
            const auto known = chosenFaces.find (code);

            if (known != chosenFaces.end())
                return known->second;

            return chosenFaces[code] = chooseFace (code);
        }

        ChosenFace currentFace()
        {
            // Start-up picks the language before any window exists and never again, but tests
            // switch: the face follows the code active now.
            const auto code = Loc::activeCode();
            auto face = faceFor (code);

            if (code == "zh" && face.name == fontName && ! noChineseFaceLogged.exchange (true))
                Log::notice ("No Chinese font installed (" + juce::StringArray (chineseFontNames).joinIntoString (", ") + "): the interface text stays in " + fontName);

            return face;
        }

        /** Whether the font's face has a glyph of its own for each character of the text,
            blanks aside. A face answers a character it lacks with its "missing" glyph (a box,
            or nothing), the one it gives a noncharacter too. */
        bool drawsWhole (const juce::Font& font, const juce::String& text)
        {
            auto typeface = font.getTypefacePtr();

            if (typeface == nullptr)
                return false;

            const auto glyphOf = [&typeface] (juce::juce_wchar character)
            {
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                typeface->getGlyphPositions (juce::String::charToString (character), glyphs, offsets);

                std::pair<juce::Path, float> shape{ {}, offsets[1] };

                if (! glyphs.isEmpty())
                    typeface->getOutlineForGlyph (glyphs.getFirst(), shape.first);

                return shape;
            };

            const auto missing = glyphOf (0xffff);

            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
                if (! juce::CharacterFunctions::isWhitespace (*p) && glyphOf (*p) == missing)
                    return false;

            return true;
        }
    } // namespace

    juce::String faceName() { return currentFace().name; }

    juce::Typeface::Ptr faceTypeface() { return currentFace().typeface; }

    juce::Typeface::Ptr collectedTypeface (const juce::String& name)
    {
        const std::lock_guard<std::mutex> guard (chosenFacesLock);

        for (const auto& [code, face] : chosenFaces)
            if (face.name == name && face.typeface != nullptr)
                return face.typeface;

        return nullptr;
    }

    juce::Font fontForText (const juce::Font& font, const juce::String& text)
    {
        if (drawsWhole (font, text))
            return font;

        for (const auto& code : Loc::languageCodes())
        {
            const auto name = faceFor (code).name;

            if (name == font.getTypefaceName())
                continue;

            juce::Font other (font);
            other.setTypefaceName (name);

            if (drawsWhole (other, text))
                return other;
        }

        return font;
    }

    juce::Font font (float height, bool bold, float tracking)
    {
        juce::Font result (faceName(), height, juce::Font::plain);

        if (bold)
            result.setTypefaceStyle ("Bold");

        // A NaN tracking is passed on as it is, like any other non-zero value.
        if (! (tracking == 0.0f))
            result.setExtraKerningFactor (tracking / height);

        return result;
    }

    std::unique_ptr<juce::Drawable> makeLogo (const void* data, size_t size, bool day)
    {
        if (data == nullptr || size == 0)
            return {};

        juce::PNGImageFormat png;
        juce::JPEGImageFormat jpeg;
        juce::GIFImageFormat gif;
        juce::Image image;

        for (juce::ImageFileFormat* format : { static_cast<juce::ImageFileFormat*> (&png), static_cast<juce::ImageFileFormat*> (&jpeg), static_cast<juce::ImageFileFormat*> (&gif) })
        {
            juce::MemoryInputStream probe (data, size, false);

            if (! format->canUnderstand (probe))
                continue;

            juce::MemoryInputStream stream (data, size, false);
            image = format->decodeImage (stream);

            if (image.isValid())
                break;
        }

        if (! image.isValid())
            return {};

        if (day)
        {
            image = image.convertedToFormat (juce::Image::ARGB);
            const auto ink = juce::Colour (0xff111110);
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

            for (int y = 0; y < pixels.height; ++y)
            {
                for (int x = 0; x < pixels.width; ++x)
                {
                    const auto colour = pixels.getPixelColour (x, y);
                    const auto r = colour.getRed(), g = colour.getGreen(), b = colour.getBlue();
                    const auto low = std::min ({ r, g, b });
                    const auto high = std::max ({ r, g, b });

                    if (low >= 176 && high - low <= 39)
                        pixels.setPixelColour (x, y, ink.withAlpha (colour.getAlpha()));
                }
            }
        }

        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage (image);
        drawable->setOpacity (1.0f);
        return drawable;
    }
} // namespace Theme

bool hoverHelpEnabled = true;
