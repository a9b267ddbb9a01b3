#pragma once

#include "base/Localisation.h"
#include "ui/LookAndFeel.h"
#include "ui/Theme.h"

#include <BinaryData.h>

/** Makes a language active with the table the program carries for it ("en": no table), and
    the program's look-and-feel the default one for it, as the application has them, until the
    object goes; English then comes back. */
class CarriedLanguage
{
public:
    explicit CarriedLanguage (const juce::String& code)
    {
        juce::String table;

        if (code == "es")
            table = juce::String::fromUTF8 (BinaryData::Spanish_txt, BinaryData::Spanish_txtSize);
        else if (code == "zh")
            table = juce::String::fromUTF8 (BinaryData::Chinese_txt, BinaryData::Chinese_txtSize);

        Loc::activateLanguage (code, table);
        lookAndFeel = std::make_unique<Theme::LookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
        juce::Typeface::clearTypefaceCache();
    }

    ~CarriedLanguage()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
        Loc::activateLanguage ("en", {});
    }

    std::unique_ptr<Theme::LookAndFeel> lookAndFeel;
};
