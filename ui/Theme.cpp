#include "ui/Theme.h"

#include <cmath>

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

    juce::Font font (float height, bool bold, float tracking)
    {
        juce::Font result (fontName, height, juce::Font::plain);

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
