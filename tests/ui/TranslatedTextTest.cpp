#include "base/Localisation.h"
#include "platform/Log.h"
#include "tests/support/TextOnScreen.h"
#include "ui/AboutComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/LookAndFeel.h"
#include "ui/Theme.h"

#include <BinaryData.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{
    struct Language
    {
        const char* code;
        const char* table;
        int tableSize;
    };

    const Language languages[]{
        { "es", BinaryData::Spanish_txt, BinaryData::Spanish_txtSize },
        { "zh", BinaryData::Chinese_txt, BinaryData::Chinese_txtSize },
    };

    /** Makes the language active with the table the program carries for it. */
    void activate (const Language& language)
    {
        Loc::activateLanguage (language.code, juce::String::fromUTF8 (language.table, language.tableSize));
    }

    class TranslatedText : public testing::Test
    {
    protected:
        void TearDown() override { Loc::activateLanguage ("en", {}); }
    };

    /** The program's look-and-feel as the default one, as the application has it, for the
        language made active before: fonts are found through it. */
    struct DefaultLookAndFeel
    {
        explicit DefaultLookAndFeel (juce::LookAndFeel& lookAndFeel)
        {
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
            juce::Typeface::clearTypefaceCache();
        }

        ~DefaultLookAndFeel()
        {
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            juce::Typeface::clearTypefaceCache();
        }
    };

    /** The current table has the key (its translation may be the key itself, as "No" in Spanish). */
    bool hasEntry (const char* key)
    {
        auto* table = juce::LocalisedStrings::getCurrentMappings();
        return table != nullptr && table->getMappings().getAllKeys().contains (key);
    }

    /** The characters of the texts that the face in the file has no glyph for ("\n" excepted). */
    juce::String charactersWithoutGlyph (const std::pair<juce::String, int>& file, const juce::StringArray& texts)
    {
        FT_Library library = nullptr;
        FT_Face face = nullptr;

        if (FT_Init_FreeType (&library) != 0)
            return "(FreeType did not start)";

        juce::String missing;

        if (FT_New_Face (library, file.first.toRawUTF8(), file.second, &face) != 0
            || FT_Select_Charmap (face, FT_ENCODING_UNICODE) != 0)
        {
            missing = "(the face did not load)";
        }
        else
        {
            for (const auto& text : texts)
                for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
                    if (*p != '\n' && FT_Get_Char_Index (face, (FT_ULong) *p) == 0 && ! missing.containsChar (*p))
                        missing += juce::String::charToString (*p);

            FT_Done_Face (face);
        }

        FT_Done_FreeType (library);
        return missing;
    }

    /** The room JUCE's look-and-feel gives a text button's text on one line: the width less
        the indents at both ends. */
    int textRoom (const juce::TextButton& button, const juce::Font& font)
    {
        const auto cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
        const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
        const auto indent = juce::jmin (fontHeight, 2 + cornerSize / 2);
        return button.getWidth() - 2 * indent;
    }

    juce::String widthProblem (const juce::TextButton& button, juce::LookAndFeel& lookAndFeel)
    {
        const auto font = dynamic_cast<Theme::LookAndFeel&> (lookAndFeel).getTextButtonFont (const_cast<juce::TextButton&> (button), button.getHeight());
        const auto width = font.getStringWidthFloat (button.getButtonText());
        const auto room = textRoom (button, font);

        if (width <= (float) room)
            return {};

        return "\"" + button.getButtonText() + "\" is " + juce::String (width, 1) + " px wide in " + font.getTypefaceName()
               + ", the button has room for " + juce::String (room);
    }
} // namespace

TEST (TranslatedTextFaces, EachLanguageHasItsFace)
{
    const juce::StringArray both{ "DejaVu Sans", "Noto Sans CJK SC", "WenQuanYi Micro Hei" };
    const juce::StringArray microHeiOnly{ "DejaVu Sans", "WenQuanYi Micro Hei" };
    const juce::StringArray latinOnly{ "DejaVu Sans", "Liberation Sans" };

    struct Case
    {
        const char* code;
        juce::StringArray installed;
        const char* face;
    };

    const Case cases[]{
        { "en", both, "DejaVu Sans" },
        { "es", both, "DejaVu Sans" },
        { "zh", both, "Noto Sans CJK SC" },
        { "zh", microHeiOnly, "WenQuanYi Micro Hei" },
        { "zh", latinOnly, "" },
        { "ZH", both, "DejaVu Sans" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Theme::faceForLanguage (c.code, c.installed), c.face) << c.code << " with " << c.installed.joinIntoString (", ");
}

// "zh" on a machine without a Chinese face: the Latin face, one notice, and text is drawn.
// JUCE lists its fonts once per process, from JUCE_FONT_PATH when set: the test needs a process
// of its own, as CTest gives it.
TEST_F (TranslatedText, ChineseWithoutAChineseFaceKeepsTheLatinFaceAndSaysSoOnce)
{
    struct Folder
    {
        juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("fonts", {});
        ~Folder() { file.deleteRecursively(); }
    } folder;

    ASSERT_TRUE (folder.file.createDirectory());
    ASSERT_TRUE (juce::File ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").copyFileTo (folder.file.getChildFile ("DejaVuSans.ttf")));
    ::setenv ("JUCE_FONT_PATH", folder.file.getFullPathName().toRawUTF8(), 1);

    if (juce::Font::findAllTypefaceNames() != juce::StringArray ("DejaVu Sans"))
    {
        ::unsetenv ("JUCE_FONT_PATH");
        GTEST_SKIP() << "this process listed its fonts before: run the test in a process of its own";
    }

    juce::StringArray notices;
    {
        const Log::Sink sink ([&] (Log::Level level, const juce::String& line)
                              { if (level == Log::Level::notice) notices.add (line); });
        Theme::LookAndFeel lookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        for (const auto* code : { "zh", "en", "zh" })
        {
            Loc::activateLanguage (code, code == juce::String ("zh") ? juce::String::fromUTF8 (BinaryData::Chinese_txt, BinaryData::Chinese_txtSize) : juce::String());
            juce::Typeface::clearTypefaceCache();
            EXPECT_EQ (Theme::faceName(), "DejaVu Sans") << code;
            EXPECT_EQ (Theme::faceTypeface(), nullptr) << code;
            EXPECT_EQ (Theme::font (13.0f).getTypefacePtr()->getName(), "DejaVu Sans") << code;
            EXPECT_GT (Theme::font (13.0f).getStringWidthFloat (juce::translate ("Cancel")), 0.0f) << code;
            // No face has the Chinese name's letters: it stays in the menu's face.
            EXPECT_EQ (Theme::fontForText (lookAndFeel.getPopupMenuFont(), Loc::nativeName ("zh")), lookAndFeel.getPopupMenuFont()) << code;
        }

        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }
    ::unsetenv ("JUCE_FONT_PATH");

    ASSERT_EQ (notices.size(), 1) << notices.joinIntoString ("\n");
    EXPECT_TRUE (notices[0].contains ("WenQuanYi Micro Hei")) << notices[0];
    EXPECT_TRUE (notices[0].contains ("DejaVu Sans")) << notices[0];
}

// The program's fonts and JUCE's own widgets follow the active language. This machine has a
// Chinese face (scripts/setup.sh installs one).
TEST_F (TranslatedText, FontsAndWidgetsDrawInTheLanguagesFace)
{
    // As in the application: the look-and-feel is made, and made the default, while English
    // is still the language.
    Theme::LookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    for (const auto* code : { "en", "es", "zh", "en" })
    {
        SCOPED_TRACE (code);
        Loc::activateLanguage (code, code == juce::String ("zh") ? juce::String::fromUTF8 (BinaryData::Chinese_txt, BinaryData::Chinese_txtSize) : juce::String());
        // The application chooses once, before any text is drawn; here the cache of faces
        // already found goes with each choice.
        juce::Typeface::clearTypefaceCache();

        const auto face = Theme::faceName();

        if (code == juce::String ("zh"))
        {
            EXPECT_TRUE (juce::StringArray (Theme::chineseFontNames).contains (face)) << face;
        }
        else
        {
            EXPECT_EQ (face, "DejaVu Sans");
        }

        // The faces really load, not a stand-in of the font system: the program's own fonts
        // and a JUCE widget's default one.
        for (const auto bold : { false, true })
            EXPECT_EQ (Theme::font (13.0f, bold).getTypefacePtr()->getName(), face) << "bold " << bold;

        juce::Label label;
        EXPECT_EQ (lookAndFeel.getLabelFont (label).getTypefacePtr()->getName(), face);
        // A label showing letters the face lacks draws them in a face that has them.
        juce::Label chineseLabel ({}, Loc::nativeName ("zh"));
        const auto labelFace = lookAndFeel.getLabelFont (chineseLabel).getTypefacePtr()->getName();
        EXPECT_TRUE (juce::StringArray (Theme::chineseFontNames).contains (labelFace)) << labelFace;
        EXPECT_EQ (lookAndFeel.getPopupMenuFont().getTypefacePtr()->getName(), face);

        // A text with letters the face lacks goes to a face that has them (the Chinese one,
        // read from its collection file through the look-and-feel); the others keep the face.
        const auto menuFont = lookAndFeel.getPopupMenuFont();

        for (const auto& name : { Loc::nativeName ("en"), Loc::nativeName ("es") })
            EXPECT_EQ (Theme::fontForText (menuFont, name), menuFont) << name;

        const auto chinese = Theme::fontForText (menuFont, Loc::nativeName ("zh"));
        EXPECT_TRUE (juce::StringArray (Theme::chineseFontNames).contains (chinese.getTypefacePtr()->getName())) << chinese.getTypefacePtr()->getName();
        EXPECT_EQ (chinese.getHeight(), menuFont.getHeight());
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}

// Every character of every translation has a glyph in the face the program draws that
// language in: JUCE draws a text in one face, and a character the face lacks comes out blank.
TEST_F (TranslatedText, EveryCharacterOfEveryTranslationHasAGlyph)
{
    for (const auto& language : languages)
    {
        SCOPED_TRACE (language.code);
        activate (language);

        auto* table = juce::LocalisedStrings::getCurrentMappings();
        ASSERT_NE (table, nullptr);
        const auto translations = table->getMappings().getAllValues();
        ASSERT_GT (translations.size(), 0);

        const auto file = TextOnScreen::fontFileOf (Theme::faceName());
        ASSERT_TRUE (file.has_value()) << "fontconfig does not know " << Theme::faceName();
        EXPECT_EQ (charactersWithoutGlyph (*file, translations), "");
    }

    // The same check finds what a Latin face lacks in the Chinese table.
    activate (languages[1]);
    const auto latin = TextOnScreen::fontFileOf ("DejaVu Sans");
    ASSERT_TRUE (latin.has_value());
    EXPECT_TRUE (charactersWithoutGlyph (*latin, juce::LocalisedStrings::getCurrentMappings()->getMappings().getAllValues())
                     .containsChar (0x53d6)); // the first character of Cancel's translation
}

// The confirmation sheet's buttons have fixed widths (the confirm and second button 110 px,
// Cancel 80): each translation of a text they carry fits on one line in the button's font.
TEST_F (TranslatedText, ConfirmationSheetButtonsHoldTheirTexts)
{
    struct Row
    {
        const char* confirm;
        const char* second;
        const char* cancel;
    };

    // The button texts the program's questions use (Cancel is the sheet's own).
    const Row rows[]{
        { "Yes", "", "No" },
        { "Turn on", "", "Cancel" },
        { "Reset All", "", "Cancel" },
        { "Save", "Don't Save", "Cancel" },
        { "Quit", "", "Cancel" },
        { "OK", "", "Cancel" },
        { "Replace", "", "Cancel" },
    };

    for (const auto* code : { "en", "es", "zh" })
    {
        SCOPED_TRACE (code);
        const auto* language = code == juce::String ("es") ? &languages[0] : code == juce::String ("zh") ? &languages[1]
                                                                                                         : nullptr;
        Loc::activateLanguage (code, language != nullptr ? juce::String::fromUTF8 (language->table, language->tableSize) : juce::String());
        Theme::LookAndFeel lookAndFeel;
        const DefaultLookAndFeel asDefault (lookAndFeel);

        for (const auto& row : rows)
        {
            for (const auto* key : { row.confirm, row.second, row.cancel })
            {
                EXPECT_TRUE (language == nullptr || *key == 0 || hasEntry (key)) << "no translation of " << key;
            }

            ConfirmComponent::Options options;
            options.title = "t";
            options.message = "m";
            options.confirmText = juce::translate (row.confirm);
            options.secondText = *row.second != 0 ? juce::translate (row.second) : juce::String();
            options.cancelText = juce::translate (row.cancel);
            const auto height = ConfirmComponent::sheetHeight (options);
            ConfirmComponent sheet (std::move (options));
            sheet.setLookAndFeel (&lookAndFeel);
            sheet.setSize (380, height);

            for (auto* button : { &sheet.confirmButton, &sheet.secondButton, &sheet.cancelButton })
            {
                if (button->isVisible())
                {
                    EXPECT_EQ (widthProblem (*button, lookAndFeel), "");
                }
            }

            sheet.setLookAndFeel (nullptr);
        }
    }
}

// The About box's Close button is 70 px wide.
TEST_F (TranslatedText, AboutBoxCloseButtonHoldsItsText)
{
    for (const auto* code : { "en", "es", "zh" })
    {
        SCOPED_TRACE (code);
        const auto* language = code == juce::String ("es") ? &languages[0] : code == juce::String ("zh") ? &languages[1]
                                                                                                         : nullptr;
        Loc::activateLanguage (code, language != nullptr ? juce::String::fromUTF8 (language->table, language->tableSize) : juce::String());
        Theme::LookAndFeel lookAndFeel;
        const DefaultLookAndFeel asDefault (lookAndFeel);

        AboutComponent about;
        about.setLookAndFeel (&lookAndFeel);
        about.setSize (420, 300);

        EXPECT_EQ (about.closeButton.getWidth(), 70);
        EXPECT_EQ (about.closeButton.getButtonText(), juce::translate ("Close"));
        EXPECT_TRUE (language == nullptr || hasEntry ("Close"));
        EXPECT_EQ (widthProblem (about.closeButton, lookAndFeel), "");
        about.setLookAndFeel (nullptr);
    }
}

// The captions before the sidechain and tempo buttons of a plugin window's control strip have
// fixed widths (76 and 50 px) and are drawn in a label's own font.
TEST_F (TranslatedText, ControlStripCaptionsHoldTheirTexts)
{
    const std::pair<const char*, int> captions[]{ { "Sidechain", 76 }, { "Tempo", 50 } };

    for (const auto* code : { "en", "es", "zh" })
    {
        SCOPED_TRACE (code);
        const auto* language = code == juce::String ("es") ? &languages[0] : code == juce::String ("zh") ? &languages[1]
                                                                                                         : nullptr;
        Loc::activateLanguage (code, language != nullptr ? juce::String::fromUTF8 (language->table, language->tableSize) : juce::String());
        Theme::LookAndFeel lookAndFeel;
        const DefaultLookAndFeel asDefault (lookAndFeel);

        for (const auto& [key, width] : captions)
        {
            EXPECT_TRUE (language == nullptr || hasEntry (key)) << "no translation of " << key;

            juce::Label label;
            label.setBorderSize ({ 0, 0, 0, 0 });
            label.setText (juce::translate (key), juce::dontSendNotification);
            const auto font = lookAndFeel.getLabelFont (label);
            EXPECT_EQ (font.getTypefacePtr()->getName(), Theme::faceName());
            EXPECT_LE (font.getStringWidthFloat (label.getText()), (float) width) << label.getText();
        }
    }
}
