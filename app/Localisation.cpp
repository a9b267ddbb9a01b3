#include "app/Localisation.h"

namespace
{
    // Written on the message thread at start-up only.
    juce::String activeLanguage { "en" };
}

namespace Loc
{
    const juce::StringArray& languageCodes()
    {
        static const juce::StringArray codes { "en", "es", "zh" };
        return codes;
    }

    juce::String nativeName (const juce::String& code)
    {
        if (code == "es")
            return juce::String::fromUTF8 ("Espa\xc3\xb1ol");

        if (code == "zh")
            return juce::String::fromUTF8 ("\xe4\xb8\xad\xe6\x96\x87");

        return "English";
    }

    juce::String activeCode()                       { return activeLanguage; }
    void setActiveCode (const juce::String& code)   { activeLanguage = code; }

    void installTranslation (const juce::String& fileText)
    {
        // LocalisedStrings reads the file format line by line: quoted entries with escapes,
        // "language:" and "countries:" headers; everything else is skipped. Keys match exactly.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (fileText, false));
    }

    void clearTranslation()
    {
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }
}
