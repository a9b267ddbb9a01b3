/*
 * Stores a language code in the settings, loads it with loadLanguage, and checks the texts that
 * juce::translate and trf then give. The active table belongs to the whole process, so the fixture
 * returns to English after each test, and code that switches languages must fetch its texts before
 * the next switch. The expected Spanish and Chinese texts are written as UTF-8 bytes and decoded
 * by utf8 before they are compared.
 */
#include "app/LanguageChoice.h"
#include "app/Settings.h"

#include "base/Localisation.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace
{
    // A juce::String made straight from a char pointer expects ASCII, so texts with bytes above
    // 127 have to be decoded here.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    class LanguageChoice : public testing::Test
    {
    protected:
        // Runs after a failed ASSERT too, so a test that stops early does not leave its language
        // to the next one.
        void TearDown() override { Loc::activateLanguage ("en", {}); }
    };
} // namespace

// "Language" picks the carried table by its exact code; anything else is English. The setting
// is read, never rewritten: the file keeps its bytes and nothing waits to be saved.
TEST_F (LanguageChoice, SettingPicksTheCarriedTableAndIsNotRewritten)
{
    // The last two fields are empty where no table is expected to be active, which is how the rows
    // for English are told apart.
    struct Case
    {
        const char* stored; // nullptr: no "Language" in the file
        const char* code;
        juce::String cancel;
        juce::String version;
        juce::String tableLanguage;
        juce::String tableCountry;
    };

    // The code of a table and its country differ: "zh" brings a table whose country is "cn". "ES"
    // and "zh-CN" come close to a carried code but still give English.
    const Case cases[]{
        { "es", "es", "Cancelar", utf8 ("Versi\xc3\xb3n 1.4.2"), "Spanish", "es" },
        { "zh", "zh", utf8 ("\xe5\x8f\x96\xe6\xb6\x88"), utf8 ("\xe7\x89\x88\xe6\x9c\xac 1.4.2"), "Chinese", "cn" },
        { "en", "en", "Cancel", "Version 1.4.2", {}, {} },
        { "fr", "en", "Cancel", "Version 1.4.2", {}, {} },
        { "ES", "en", "Cancel", "Version 1.4.2", {}, {} },
        { "zh-CN", "en", "Cancel", "Version 1.4.2", {}, {} },
        { "", "en", "Cancel", "Version 1.4.2", {}, {} },
        { nullptr, "en", "Cancel", "Version 1.4.2", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored != nullptr ? c.stored : "no setting");
        TempHome home;

        // A table from an earlier choice must not survive an English one.
        Loc::activateLanguage ("es", utf8 ("\"Cancel\" = \"Stale\"\n"));

        ASSERT_TRUE (Settings::file().getParentDirectory().createDirectory());
        // Written by hand, with an unrelated setting and its own spacing, so that a file saved
        // again by the program would most likely differ from it.
        juce::String xml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"ShowTempo\" val=\"0\"/>\n");
        if (c.stored != nullptr)
            xml << "  <VALUE name=\"Language\" val=\"" << c.stored << "\"/>\n";
        xml << "</PROPERTIES>\n";
        ASSERT_TRUE (Settings::file().replaceWithText (xml, false, false, "\n"));

        {
            // The inner block matters: a PropertiesFile saves pending changes when it is
            // destroyed. Closing it before the file is compared brings out a write that would
            // otherwise come too late to be seen.
            juce::ApplicationProperties properties;
            auto& settings = Settings::open (properties);

            EXPECT_EQ (loadLanguage (settings), c.code);
            EXPECT_FALSE (settings.needsToBeSaved());
        }

        EXPECT_EQ (Settings::file().loadFileAsString(), xml);
        EXPECT_EQ (Loc::activeCode(), c.code);
        EXPECT_EQ (juce::translate ("Cancel"), c.cancel);
        // Keys heed letter case, and a key without a row comes back unchanged, whatever the
        // language.
        EXPECT_EQ (juce::translate ("cancel"), "cancel");
        // The key is looked up with its placeholder still in it, and "1.4.2" is filled in
        // afterwards.
        EXPECT_EQ (trf ("Version %1", juce::String ("1.4.2")), c.version);

        // JUCE gives nullptr when no table is set, which is what English must lead to, even after
        // the stale Spanish table above.
        auto* table = juce::LocalisedStrings::getCurrentMappings();
        EXPECT_EQ (table != nullptr, c.tableLanguage.isNotEmpty());

        if (table != nullptr)
        {
            EXPECT_EQ (table->getLanguageName(), c.tableLanguage);
            EXPECT_EQ (table->getCountryCodes(), juce::StringArray (c.tableCountry));
        }
    }
}

// The carried tables hold the rows every language must have, escapes undone.
TEST_F (LanguageChoice, CarriedTablesHoldTheirRows)
{
    struct Row
    {
        const char* key;
        const char* spanish;
        const char* chinese;
    };

    // Quotes within a key must match without the backslashes that a table needs to write them. In
    // the Spanish row, "\x62" is the letter b: a hex escape takes as many hex digits as follow, so
    // "\xa1b" would be read as one number too large for a char.
    const Row rows[]{
        { "Cancel", "Cancelar", "\xe5\x8f\x96\xe6\xb6\x88" },
        { "Language", "Idioma", "\xe8\xaf\xad\xe8\xa8\x80" },
        { "Save changes to \"%1\"?", "\xc2\xbfGuardar los cambios de \xc2\xab%1\xc2\xbb?", "\xe4\xbf\x9d\xe5\xad\x98\xe5\xaf\xb9\xe2\x80\x9c%1\xe2\x80\x9d\xe7\x9a\x84\xe6\x9b\xb4\xe6\x94\xb9\xef\xbc\x9f" },
        { "%1 will use %2 the next time it starts. Quit and open it again to see it.",
          "%1 usar\xc3\xa1 %2 la pr\xc3\xb3xima vez que se inicie. Sal y \xc3\xa1\x62relo de nuevo para verlo.",
          "%1 \xe5\xb0\x86\xe5\x9c\xa8\xe4\xb8\x8b\xe6\xac\xa1\xe5\x90\xaf\xe5\x8a\xa8\xe6\x97\xb6\xe4\xbd\xbf\xe7\x94\xa8 %2\xe3\x80\x82\xe9\x80\x80\xe5\x87\xba\xe5\xb9\xb6\xe9\x87\x8d\xe6\x96\xb0\xe6\x89\x93\xe5\xbc\x80\xe5\x8d\xb3\xe5\x8f\xaf\xe7\x9c\x8b\xe5\x88\xb0\xe3\x80\x82" },
        { "Version %1", "Versi\xc3\xb3n %1", "\xe7\x89\x88\xe6\x9c\xac %1" },
    };

    // The number picks the field of Row that holds the expected text: 1 for Spanish, otherwise
    // Chinese.
    for (const auto& [code, column] : { std::pair ("es", 1), std::pair ("zh", 2) })
    {
        TempHome home;
        juce::ApplicationProperties properties;
        auto& settings = Settings::open (properties);
        Settings::write (settings, Settings::language, code);

        // Stops the test here, since with the wrong table each row below would fail as well.
        ASSERT_EQ (loadLanguage (settings), code);

        // A missing row shows as a failure, because translate would return the English key.
        for (const auto& row : rows)
            EXPECT_EQ (juce::translate (row.key), utf8 (column == 1 ? row.spanish : row.chinese)) << code << ": " << row.key;
    }
}

// trf on the carried tables: the translation is filled, also where it moves the placeholders.
TEST_F (LanguageChoice, TrfFillsTheCarriedTranslations)
{
    struct Case
    {
        const char* code;
        juce::String actual;
        const char* expected;
    };

    // Loads the language first and calls fill while it is active. The finished text is returned,
    // so it stays valid when the next call switches the table. The check is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    const auto translatedWith = [] (const char* code, auto fill)
    {
        TempHome home;
        juce::ApplicationProperties properties;
        auto& settings = Settings::open (properties);
        Settings::write (settings, Settings::language, code);
        EXPECT_EQ (loadLanguage (settings), code);
        return fill();
    };

    const auto version = []
    { return trf ("Version %1", juce::String ("1.4.2")); };
    // The Chinese sentence names the session before the device.
    const auto notConnected = []
    {
        // The key holds curly quotes and so must be marked as UTF-8. "the session" is translated
        // by a lookup of its own before it goes in as %2.
        return trf (juce::CharPointer_UTF8 ("\xe2\x80\x9c%1\xe2\x80\x9d from %2 isn't connected - it'll be selected as soon as it is, or pick another device."),
                    juce::String ("UFX"),
                    juce::translate ("the session"));
    };

    // The elements are built from top to bottom, each under its own language, so the comparison
    // below no longer depends on which table is active.
    const Case cases[]{
        { "es", translatedWith ("es", version), "Versi\xc3\xb3n 1.4.2" },
        { "zh", translatedWith ("zh", version), "\xe7\x89\x88\xe6\x9c\xac 1.4.2" },
        { "zh", translatedWith ("zh", notConnected), "\xe8\xaf\xa5\xe4\xbc\x9a\xe8\xaf\x9d\xe4\xb8\xad\xe7\x9a\x84\xe2\x80\x9cUFX\xe2\x80\x9d\xe6\x9c\xaa\xe8\xbf\x9e\xe6\x8e\xa5\xef\xbc\x8c"
                                                     "\xe8\xbf\x9e\xe6\x8e\xa5\xe5\x90\x8e\xe5\xb0\x86\xe8\x87\xaa\xe5\x8a\xa8\xe9\x80\x89\xe4\xb8\xad\xef\xbc\x8c\xe6\x88\x96\xe8\xaf\xb7"
                                                     "\xe9\x80\x89\xe6\x8b\xa9\xe5\x85\xb6\xe4\xbb\x96\xe8\xae\xbe\xe5\xa4\x87\xe3\x80\x82" },
        { "es", translatedWith ("es", notConnected), "\xc2\xab"
                                                     "UFX\xc2\xbb de la sesi\xc3\xb3n no est\xc3\xa1 conectado: se seleccionar\xc3\xa1 en cuanto lo est\xc3\xa9, o elige otro dispositivo." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, utf8 (c.expected)) << c.code;
}
