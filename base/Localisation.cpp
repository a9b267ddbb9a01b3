#include "base/Localisation.h"

namespace
{
    // Written once at start-up on the message thread, but readable from anywhere, so the copy
    // is taken under a lock rather than trusting that nobody reads during the write.
    juce::SpinLock activeCodeLock;
    juce::String activeLanguage{ "en" };

    void setActiveCode (const juce::String& code)
    {
        const juce::SpinLock::ScopedLockType lock (activeCodeLock);
        activeLanguage = code;
    }
} // namespace

namespace Loc
{
    const juce::StringArray& languageCodes()
    {
        static const juce::StringArray codes{ "en", "es", "zh" };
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

    juce::String languageForSetting (const juce::String& settingValue)
    {
        return languageCodes().contains (settingValue, false) ? settingValue : juce::String ("en");
    }

    juce::String activeCode()
    {
        const juce::SpinLock::ScopedLockType lock (activeCodeLock);
        return activeLanguage;
    }

    void activateLanguage (const juce::String& code, const juce::String& translationFileText)
    {
        jassert (languageCodes().contains (code, false));

        setActiveCode (code);

        if (code == "en")
            clearTranslation();
        else
            installTranslation (translationFileText);
    }

    void installTranslation (const juce::String& fileText)
    {
        // LocalisedStrings skips lines that are neither entries nor headers, drops entries with
        // an empty key or translation, and keeps the later of two equal keys. Replacing the
        // current table happens under the framework's translation lock.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (fileText, false));
    }

    void installTranslation (const void* utf8Data, size_t numBytes)
    {
        installTranslation (juce::String::fromUTF8 (static_cast<const char*> (utf8Data), (int) numBytes));
    }

    void clearTranslation()
    {
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }
} // namespace Loc

juce::String Loc::detail::fillPlaceholders (const juce::String& text, const juce::String* values, int numValues)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '%' && *p >= '1' && *p <= '9' && (int) (*p - '0') <= numValues)
        {
            result += values[*p - '1'];
            ++p;
            continue;
        }

        result += juce::String::charToString (c);
    }

    return result;
}
