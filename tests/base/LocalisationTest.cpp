/*
 * Checks how texts are chosen and filled in: trf puts values into numbered placeholders, a setting
 * is turned into a language code, and a translation file becomes the table that juce::translate
 * looks in. That table and the active language belong to the whole process, so tests that install
 * one use the Translation fixture, which goes back to English afterwards. trf looks up the
 * translation first and fills the placeholders in the result.
 */
#include "base/Localisation.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    // The Spanish translation file's format in small: headers, escaped quotes and line breaks,
    // a key given twice, an empty translation, blanks around a line and a line that is neither.
    const char* const spanishFile =
        "language: Spanish\n"
        "countries: es\n"
        "\"Cancel\" = \"Cancelar\"\n"
        "\"Version %1\" = \"Versi\xc3\xb3n %1\"\n"
        "\"Save changes to \\\"%1\\\"?\" = \"\xc2\xbfGuardar los cambios de \xc2\xab%1\xc2\xbb?\"\n"
        "\"First line\\nSecond line\" = \"Primera l\xc3\xadnea\\nSegunda l\xc3\xadnea\"\n"
        "\"Language\" = \"Lengua\"\n"
        "\"Language\" = \"Idioma\"\n"
        "\"Untranslated\" = \"\"\n"
        "   \"Indented\" = \"Sangrado\"   \n"
        "this line is neither an entry nor a header\n"
        "\"%1 of %2\" = \"%2: %1\"\n";

    // For texts beyond ASCII, which juce::String must be told to read as UTF-8.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    class Translation : public testing::Test
    {
    protected:
        // Without this, tests that run later would get Spanish texts where they expect the English
        // keys.
        void TearDown() override { Loc::activateLanguage ("en", {}); }
    };
} // namespace

TEST (Localisation, TrfFillsPlaceholdersOneAfterTheOther)
{
    using juce::String;

    struct Case
    {
        const char* what;
        String actual;
        String expected;
    };

    // The text is gone through once and inserted values are not looked at again. Filling "%1 / %2"
    // with "a%2b" and "X" gives "a%2b / X"; replacing %1 and then %2 over the whole text would
    // give "aXb / X".
    const Case cases[]{
        { "a placeholder that occurs twice is filled at both places",
          trf ("%1 takes the place of %2 on channel %3. %2 is taken out of the chain.", String ("Comp"), String ("EQ"), 4),
          "Comp takes the place of EQ on channel 4. EQ is taken out of the chain." },
        { "a %2 inside the value for %1 is shown as it is",
          trf ("%1 / %2", String ("a%2b"), String ("X")),
          "a%2b / X" },
        { "a name that is a placeholder stays a name",
          trf ("A console named %1 answers, but this program follows %2. Follow %1?", String ("%2"), String ("Desk A")),
          "A console named %2 answers, but this program follows Desk A. Follow %2?" },
        { "inserted text is not searched again",
          trf ("%1.", String ("%1%1")),
          "%1%1." },
        { "an argument without its placeholder is dropped",
          trf ("Version %1", String ("1.4.2"), String ("unused")),
          "Version 1.4.2" },
        { "a placeholder without an argument stays",
          trf ("%1 of %2", 3),
          "3 of %2" },
        { "placeholders may come in any order",
          trf ("%2 before %1", String ("one"), String ("two")),
          "two before one" },
        { "a negative int", trf ("%1 dB", -5), "-5 dB" },
        { "seven digits, no separators", trf ("%1 samples", 1234567), "1234567 samples" },
        { "the most negative int in full", trf ("%1", std::numeric_limits<int>::min()), "-2147483648" },
        { "seven arguments, texts and ints mixed",
          trf ("%1|%2|%3|%4|%5|%6|%7", String ("a"), 2, String ("c"), -4, String ("e"), 0, String ("g")),
          "a|2|c|-4|e|0|g" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.what;
}

TEST (Localisation, LanguageSettingIsMatchedExactlyAndFallsBackToEnglish)
{
    // Nothing is trimmed, changed in case or shortened to its first part, so " es", "ES" and
    // "es-ES" all end at English like an unknown language.
    const std::pair<const char*, const char*> cases[]{
        { "en", "en" },
        { "es", "es" },
        { "zh", "zh" },
        { "ES", "en" },
        { "Zh", "en" },
        { "fr", "en" },
        { "", "en" },
        { " es", "en" },
        { "es-ES", "en" },
    };

    for (const auto& [setting, code] : cases)
        EXPECT_EQ (Loc::languageForSetting (setting), code) << "setting \"" << setting << "\"";
}

TEST (Localisation, NativeNamesForTheLanguageMenu)
{
    EXPECT_EQ (Loc::nativeName ("es"), utf8 ("Espa\xc3\xb1ol"));
    EXPECT_EQ (Loc::nativeName ("zh"), utf8 ("\xe4\xb8\xad\xe6\x96\x87"));
    EXPECT_EQ (Loc::nativeName ("en"), "English");
    EXPECT_EQ (Loc::nativeName ("fr"), "English");
    EXPECT_EQ (Loc::nativeName ("ES"), "English");
}

TEST_F (Translation, SpanishTableTranslatesExactKeysAndTrfFillsTheTranslation)
{
    EXPECT_EQ (Loc::activeCode(), "en");
    EXPECT_EQ (trf ("Version %1", juce::String ("1.4.2")), "Version 1.4.2");

    Loc::activateLanguage ("es", utf8 (spanishFile));

    EXPECT_EQ (Loc::activeCode(), "es");
    EXPECT_EQ (juce::translate ("Cancel"), "Cancelar");
    // Keys are matched with their case, and a text without an entry comes back as it is.
    EXPECT_EQ (juce::translate ("cancel"), "cancel");
    // The file gives this key twice, and the later line wins.
    EXPECT_EQ (juce::translate ("Language"), "Idioma");
    // An empty translation counts as none, so the user sees the key and not a blank.
    EXPECT_EQ (juce::translate ("Untranslated"), "Untranslated");
    EXPECT_EQ (juce::translate ("Indented"), "Sangrado");
    // The two characters \n in the file become a real line break, in the key as well as in the
    // translation.
    EXPECT_EQ (juce::translate ("First line\nSecond line"), utf8 ("Primera l\xc3\xadnea\nSegunda l\xc3\xadnea"));
    EXPECT_EQ (juce::translate ("this line is neither an entry nor a header"), "this line is neither an entry nor a header");

    EXPECT_EQ (trf ("Version %1", juce::String ("1.4.2")), utf8 ("Versi\xc3\xb3n 1.4.2"));
    EXPECT_EQ (trf ("Save changes to \"%1\"?", juce::String ("Show")), utf8 ("\xc2\xbfGuardar los cambios de \xc2\xabShow\xc2\xbb?"));
    // The translation turns the order round: "%2: %1" with 3 and 8 gives "8: 3", since the number
    // and not the position picks the value.
    EXPECT_EQ (trf ("%1 of %2", 3, 8), "8: 3");

    auto* table = juce::LocalisedStrings::getCurrentMappings();
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->getLanguageName(), "Spanish");
    EXPECT_EQ (table->getCountryCodes(), juce::StringArray ("es"));

    // For English the text passed in is ignored and the table is removed, which leaves JUCE with
    // no mappings.
    Loc::activateLanguage ("en", utf8 (spanishFile));

    EXPECT_EQ (Loc::activeCode(), "en");
    EXPECT_EQ (juce::LocalisedStrings::getCurrentMappings(), nullptr);
    EXPECT_EQ (juce::translate ("Cancel"), "Cancel");
}

TEST_F (Translation, TableLoadsFromTheCarriedUtf8Bytes)
{
    const juce::String text (utf8 (spanishFile));
    // The size is that of the UTF-8 bytes without a terminating zero, so the loader has to go by
    // the size it is given.
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    Loc::installTranslation (bytes.getData(), bytes.getSize());

    EXPECT_EQ (trf ("Version %1", juce::String ("2.0")), utf8 ("Versi\xc3\xb3n 2.0"));
}
