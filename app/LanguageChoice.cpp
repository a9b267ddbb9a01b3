/*
 * Reads the language setting and activates the matching translation from the program's embedded
 * data, decoded as UTF-8; a code without a table of its own is activated with an empty text.
 */
#include "app/LanguageChoice.h"

#include "app/Settings.h"
#include "base/Localisation.h"

#include <BinaryData.h>

juce::String loadLanguage (const juce::PropertySet& settings)
{
    const auto code = Settings::read (settings, Settings::language);

    if (code == "es")
        Loc::activateLanguage (code, juce::String::fromUTF8 (BinaryData::Spanish_txt, BinaryData::Spanish_txtSize));
    else if (code == "zh")
        Loc::activateLanguage (code, juce::String::fromUTF8 (BinaryData::Chinese_txt, BinaryData::Chinese_txtSize));
    else
        Loc::activateLanguage (code, {});

    return code;
}
