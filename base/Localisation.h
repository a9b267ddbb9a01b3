#pragma once

#include <juce_core/juce_core.h>

#include <type_traits>

/** The interface language and the translation of the program's fixed texts.

    Every fixed text is written in English and passes through juce::translate; texts with
    numbered placeholders go through trf, which translates first and fills "%1", "%2", ...
    afterwards, so a translation may move a placeholder anywhere in its sentence.
*/
namespace Loc
{
    /** The accepted language codes, in menu order: "en", "es", "zh". */
    const juce::StringArray& languageCodes();

    /** The language's own name: "Español" for "es", "中文" for "zh", "English" for any other code. */
    juce::String nativeName (const juce::String& code);

    /** The language a stored "Language" setting stands for: one of languageCodes(), matched
        exactly (letter case included); anything else is English. */
    juce::String languageForSetting (const juce::String& settingValue);

    /** The code of the active interface language: "en" until start-up chooses one. */
    juce::String activeCode();

    /** Makes code the active language. English clears the translation; any other code installs
        the table read from translationFileText (the language's translation file). Start-up
        calls this once, on the message thread, before any window exists. */
    void activateLanguage (const juce::String& code, const juce::String& translationFileText);

    /** Makes a table read from a translation file (JUCE's LocalisedStrings text format: quoted
        entries with escapes, "language:" and "countries:" headers) the current translation of
        the whole process, replacing the previous one. Keys match exactly. */
    void installTranslation (const juce::String& fileText);

    /** The same from the file's bytes as the program carries them (UTF-8). */
    void installTranslation (const void* utf8Data, size_t numBytes);

    /** Removes the current translation: every text is shown as written. */
    void clearTranslation();

    namespace detail
    {
        inline juce::String placeholderValue (const juce::String& value) { return value; }

        // juce::String's integer conversion writes plain decimal digits and copes with INT_MIN.
        inline juce::String placeholderValue (int value) { return juce::String (value); }

        template <typename Arg>
        juce::String checkedValue (const Arg& arg)
        {
            static_assert (std::is_same_v<Arg, int> || std::is_convertible_v<const Arg&, juce::String>,
                           "trf takes texts and ints; format other numbers before the call");
            return placeholderValue (arg);
        }

        /** The text with each "%n" (n from 1 to the number of values) replaced by value n - 1,
            in one pass: a value is never searched for placeholders itself. */
        juce::String fillPlaceholders (const juce::String& text, const juce::String* values, int numValues);
    } // namespace detail
} // namespace Loc

/** Translates text and then replaces every "%1" by the first argument, "%2" by the second and
    so on, in one pass over the translated text, so that an argument that itself holds "%2" (a
    device, plugin or console name) is shown as it is. Arguments are juce::Strings or ints. A text without a translation is used as written; an argument whose placeholder the
    text lacks is dropped, and a placeholder without an argument stays. Safe on any thread.
*/
template <typename... Args>
juce::String trf (const juce::String& text, const Args&... args)
{
    static_assert (sizeof...(Args) > 0, "use juce::translate for texts without placeholders");
    static_assert (sizeof...(Args) <= 9, "placeholders run from %1 to %9: %10 would be taken for %1");

    const juce::String values[]{ Loc::detail::checkedValue (args)... };
    return Loc::detail::fillPlaceholders (juce::translate (text), values, (int) sizeof...(Args));
}
