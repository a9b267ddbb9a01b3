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

    /** The code of the active interface language ("en" until start-up chooses one). Message thread. */
    juce::String activeCode();
    void setActiveCode (const juce::String& code);

    /** Makes a table read from a translation file (JUCE's LocalisedStrings text format) the
        current translation of the whole process, replacing the previous one. */
    void installTranslation (const juce::String& fileText);

    /** Removes the current translation: every text is shown as written. */
    void clearTranslation();

    namespace detail
    {
        inline juce::String placeholderValue (const juce::String& value)  { return value; }
        inline juce::String placeholderValue (int value)                  { return juce::String (value); }

        template <typename Arg>
        void fill (juce::String& text, int index, const Arg& arg)
        {
            static_assert (std::is_same_v<Arg, int> || std::is_convertible_v<const Arg&, juce::String>,
                           "trf takes texts and ints");
            text = text.replace ("%" + juce::String (index), placeholderValue (arg));
        }
    }
}

/** Translates text and then replaces every "%1" by the first argument, "%2" by the second and
    so on, one placeholder after the other on the growing text. Arguments are juce::Strings or
    ints. A text without a translation is used as written; safe on any thread.
*/
template <typename... Args>
juce::String trf (const juce::String& text, const Args&... args)
{
    static_assert (sizeof... (Args) > 0, "use juce::translate for texts without placeholders");

    auto result = juce::translate (text);
    int index = 0;
    (Loc::detail::fill (result, ++index, args), ...);
    return result;
}
