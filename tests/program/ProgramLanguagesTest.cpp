// The program in Spanish and in Chinese: each window and sheet, found on the screen with its
// translated texts drawn whole, in the language's face, with no boxes for missing glyphs.
//
// What the program shows through a user's input is reached so: the real program, started with
// "Language" stored, driven by real X input. What it shows only on conditions a test cannot
// bring about from outside (an update check's answer, a first start without plugins, a running
// plugin's window, the lock, a save that failed) is shown here by its own classes, with the
// same table and look.
// Every screenshot is kept for review; the test output names the folder.

#include "app/Settings.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "plugins/PluginCatalog.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/MainComponentTwin.h"
#include "tests/support/ProgramScreen.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/support/TextOnScreen.h"
#include "ui/AboutComponent.h"
#include "ui/Commands.h"
#include "ui/ConfirmComponent.h"
#include "ui/ControlLock.h"
#include "ui/FontCollection.h"
#include "ui/LookAndFeel.h"
#include "ui/PluginEditorWindow.h"
#include "ui/Theme.h"
#include "ui/UpdateDialogs.h"
#include "ui/Vst3ScanOffer.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using Look = TextOnScreen::Look;

namespace
{
    constexpr int languageDeadlineMs = 30000;

    using namespace ProgramScreen;

    struct Language
    {
        const char* code;
        const char* table;
        int tableSize;
    };

    // English, the texts as written, comes last: every scene runs in the translated languages,
    // and English only where it shows a text from another language (the Language menu).
    const Language languages[]{
        { "es", BinaryData::Spanish_txt, BinaryData::Spanish_txtSize },
        { "zh", BinaryData::Chinese_txt, BinaryData::Chinese_txtSize },
        { "en", nullptr, 0 },
    };
    constexpr int translatedLanguages = 2;

    /** A text a window should show whole, and the looks it may be drawn in. */
    struct Text
    {
        juce::String text;
        std::vector<Look> looks;
    };

    /** The key's translation; a failure when the current table has no entry for it. English
        is the key itself. */
    juce::String tr (const juce::String& key)
    {
        if (Loc::activeCode() == "en")
            return key;

        auto* table = juce::LocalisedStrings::getCurrentMappings();
        EXPECT_TRUE (table != nullptr && table->getMappings().getAllKeys().contains (key)) << "no translation of \"" << key << "\"";
        return juce::translate (key);
    }

    //==============================================================================
    // The looks the program draws its texts in, with the colours of the night appearance.
    Look sheetTitle() { return { Theme::font (15.0f, true), Theme::textPrimary, Theme::background }; }
    Look button (juce::Colour ink, juce::Colour background) { return { Theme::font (13.0f, true), ink, background }; }
    Look confirmButton (bool danger) { return button (juce::Colours::white, danger ? Theme::danger : Theme::accent); }
    Look plainButton() { return button (Theme::textSecondary, Theme::background); }
    Look checkbox() { return { juce::Font (15.0f), Theme::textSecondary, Theme::background }; }
    /** A menu item in each Chinese face installed (read here from its own file where JUCE
        cannot open it by name): where the menu's face lacks a text's characters, the item draws
        it in one that has them. */
    /** Text in each installed Chinese face at that height, in that colour. */
    std::vector<Look> chineseText (float height, juce::Colour colour, juce::Colour background)
    {
        std::vector<Look> looks;
        const juce::StringArray names (Theme::chineseFontNames);

        for (const auto& name : names)
            if (juce::Font::findAllTypefaceNames().contains (name))
                looks.push_back ({ juce::Font (name, height, juce::Font::plain), colour, background });

        for (const auto& face : FontCollection::findFaces (FontCollection::systemFolders(), names))
            if (face.style.isEmpty() || face.style.equalsIgnoreCase ("Regular"))
                if (auto typeface = FontCollection::load (face))
                    looks.push_back ({ juce::Font (typeface).withHeight (height), colour, background });

        return looks;
    }

    std::vector<Look> chineseMenuItems() { return chineseText (menuFont().getHeight(), Theme::textPrimary, Theme::panelElevated); }
    std::vector<Look> highlightedChineseMenuItems() { return chineseText (menuFont().getHeight(), juce::Colours::white, Theme::accent); }
    /** An alert window's message, in JUCE's message font (16 px), on the window's panel. */
    std::vector<Look> chineseAlertMessage() { return chineseText (16.0f, Theme::textPrimary, Theme::panel); }
    Look alertTitle() { return { juce::Font (18.0f, juce::Font::bold), Theme::textPrimary, Theme::panel }; }
    Look alertButton() { return button (Theme::textPrimary, Theme::panelElevated); }

    //==============================================================================
    juce::File screenshotFolder() { return juce::File (QUENORA_TEST_BINARY_DIR).getChildFile ("screenshots"); }
} // namespace

//==============================================================================
class UiProgramLanguages : public ::testing::TestWithParam<std::tuple<int, int>>
{
public:
    struct Scene
    {
        const char* name;
        void (UiProgramLanguages::*run)();
    };

    static const std::vector<Scene>& scenes();

protected:
    void SetUp() override
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        ASSERT_TRUE (jack.isRunning()) << jack.getError();

        // This process draws the texts as the program does: the same table, face and look.
        language = &languages[std::get<0> (GetParam())];
        Loc::activateLanguage (language->code, language->table != nullptr ? juce::String::fromUTF8 (language->table, language->tableSize) : juce::String());
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        juce::Typeface::clearTypefaceCache();
        lookAndFeel.applyColours();

        std::cout << "Screenshots for review: " << screenshotFolder().getFullPathName() << std::endl;

        // The pointer off every window: what it rests on is drawn highlighted.
        ASSERT_TRUE (ScreenTest::moveMouse ({ 2, 2 }));
    }

    void TearDown() override
    {
        if (program.isRunning())
        {
            EXPECT_TRUE (program.stop());
        }

        ControlLock::get().setLocked (false);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        AboutComponent::closeNow();
        deliverPosted();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
        Loc::activateLanguage ("en", {});
    }

    //==============================================================================
    /** Takes screenshots until every text shows within the area the function gives for the
        screenshot, then keeps it for review; on failure keeps the last one and names the texts
        not found. Every text's characters must have glyphs in each face it may be drawn in. */
    ::testing::AssertionResult waitForTexts (const juce::String& what, const std::function<juce::Rectangle<int> (const ScreenTest::Screenshot&)>& areaOf, const std::vector<Text>& texts, int limitMs = languageDeadlineMs)
    {
        for (const auto& text : texts)
        {
            for (const auto& look : text.looks)
            {
                const auto face = look.font.getTypefacePtr()->getName();

                if (const auto missing = TextOnScreen::charactersWithoutGlyph (face, text.text); missing.isNotEmpty())
                    return ::testing::AssertionFailure() << what << ": " << face << " has no glyph for \"" << missing << "\" of \"" << text.text << "\"";
            }

            if (text.text.isEmpty())
                return ::testing::AssertionFailure() << what << ": an empty text";
        }

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
        juce::StringArray notFound;

        for (;;)
        {
            lastShot = ScreenTest::Screenshot::take();
            notFound.clear();
            found.clear();

            if (lastShot.isValid())
            {
                const auto area = areaOf (lastShot);

                for (const auto& text : texts)
                {
                    if (const auto place = TextOnScreen::find (lastShot.getImage(), area, text.text, text.looks))
                        found[text.text] = *place;
                    else
                        notFound.add (text.text);
                }

                if (notFound.isEmpty() && ! area.isEmpty())
                {
                    std::cout << what << ": " << lastShot.keep().getFullPathName() << std::endl;
                    return ::testing::AssertionSuccess();
                }
            }

            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                break;

            dispatchFor (50);
        }

        return ::testing::AssertionFailure() << what << ": not shown whole within " << limitMs << " ms: \"" << notFound.joinIntoString ("\", \"")
                                             << "\"; screenshot kept at " << lastShot.keep().getFullPathName();
    }

    ::testing::AssertionResult waitForTexts (const juce::String& what, juce::Rectangle<int> area, const std::vector<Text>& texts)
    {
        return waitForTexts (
            what,
            [area] (const ScreenTest::Screenshot&)
            { return area; },
            texts);
    }

    /** Waits for the texts in what changed on the screen since the screenshot before. */
    ::testing::AssertionResult waitForNewTexts (const juce::String& what, const juce::Image& before, const std::vector<Text>& texts, int limitMs = languageDeadlineMs)
    {
        return waitForTexts (
            what,
            [&before] (const ScreenTest::Screenshot& shot)
            { return changedArea (before, shot.getImage()).expanded (2); },
            texts,
            limitMs);
    }

    /** The whole sheet as this process draws it for the options matches the screen, placed by
        its title: the message, wrapped as the program wraps it, and the buttons included. */
    ::testing::AssertionResult sheetMatchesItsTwin (ConfirmComponent::Options options)
    {
        const auto height = ConfirmComponent::sheetHeight (options);
        const auto title = options.title;
        ConfirmComponent twin (std::move (options));
        twin.setSize (380, height);
        const auto image = twin.createComponentSnapshot (twin.getLocalBounds(), true, 1.0f);
        const auto inTwin = TextOnScreen::find (image, image.getBounds(), title, { sheetTitle() });

        if (! inTwin.has_value() || found.count (title) == 0)
            return ::testing::AssertionFailure() << "the title \"" << title << "\" is not where it can be compared";

        const auto at = found[title].getPosition() - inTwin->getPosition();
        const auto share = ProgramScreen::differingShare (lastShot.getImage(), image, image.getBounds(), at, 60);

        if (share <= 0.01)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << juce::String (share * 100.0, 1) << " % of the sheet \"" << title << "\" differs from its twin; screenshot kept at "
                                             << lastShot.keep().getFullPathName();
    }

    //==============================================================================
    /** Starts the program in the language, with the first-start questions already answered. */
    ::testing::AssertionResult startProgram()
    {
        if (auto started = ProgramScreen::startWithMainWindow (program, ProgramScreen::settingsForLanguage (language->code), mainWindowId, mainWindow, languageDeadlineMs); ! started)
            return started;

        // Painted: an X window shows black until its first paint.
        return ProgramScreen::waitUntilPainted (mainWindow);
    }

    /** The program's window in front of any other on the display (a program another test left
        behind may land on it) and with the focus; its place read again. */
    ::testing::AssertionResult raiseMainWindow()
    {
        if (auto raised = ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (mainWindowId), "windowraise", juce::String (mainWindowId) }); ! raised)
            return raised;

        if (const auto now = ScreenTest::describeWindow (mainWindowId))
            mainWindow = now->bounds;

        return ::testing::AssertionSuccess();
    }

    /** Where the header's menu button lies on the screen: laid out here on a main component of
        the window's size, drawn at the window's scale. */
    juce::Point<int> menuButtonOnScreen()
    {
        MainComponentTwin twin;
        twin.layOut (mainWindow);
        return twin.onScreen (twin.main->menuButton);
    }

    /** The texts of the header menu's first level. */
    std::vector<Text> headerMenuTexts()
    {
        std::vector<Text> texts;

        for (const auto* key : { "File", "View", "Settings", "Quit" })
            texts.push_back ({ tr (key), { menuItem() } });

        return texts;
    }

    /** Opens the header menu and keeps its screenshot; the main window's before it. */
    ::testing::AssertionResult openHeaderMenu()
    {
        const auto before = ScreenTest::Screenshot::take();
        std::cout << "main window: " << before.keep().getFullPathName() << std::endl;

        const auto image = before.getImage();
        auto shown = ::testing::AssertionFailure();

        // A first click on a window that has just come up now and then opens no menu; a user
        // clicks again, and so does the test, once.
        for (int attempt = 0; attempt < 2 && ! shown; ++attempt)
        {
            if (auto raised = raiseMainWindow(); ! raised)
                return raised;

            if (auto clicked = clickInProgram (menuButtonOnScreen()); ! clicked)
                return clicked;

            menuOpenedAt = juce::Time::getMillisecondCounter();
            shown = waitForNewTexts ("the header menu", image, headerMenuTexts(), attempt == 0 ? 5000 : languageDeadlineMs);
        }

        menuShot = lastShot.getImage();
        return shown;
    }

    /** Points at a first-level item, so that its submenu opens, and waits for the texts in it. */
    ::testing::AssertionResult openSubmenu (const juce::String& item, const std::vector<Text>& texts)
    {
        const auto place = TextOnScreen::find (menuShot, menuShot.getBounds(), item, { menuItem(), highlightedMenuItem() });

        if (! place.has_value())
            return ::testing::AssertionFailure() << "no item \"" << item << "\" in the header menu";

        if (auto moved = pointInProgram (place->getCentre()); ! moved)
            return moved;

        menuOpenedAt = juce::Time::getMillisecondCounter();
        return waitForNewTexts ("the menu " + item, menuShot, texts);
    }

    /** Clicks an item of the submenu shown, once it shows highlighted under the pointer: a menu
        takes a release only on the highlighted item, and none in its first 250 ms.
        highlighted: how the item shows under the pointer, when not as a menu item in the
        program's face. */
    ::testing::AssertionResult clickItem (const juce::String& item, std::vector<Look> highlighted = {})
    {
        if (found.count (item) == 0)
            return ::testing::AssertionFailure() << "no item \"" << item << "\" shown";

        const auto place = found[item];

        if (auto moved = pointInProgram (place.getCentre()); ! moved)
            return moved;

        if (highlighted.empty())
            highlighted.push_back (highlightedMenuItem());

        if (auto shown = waitForTexts ("\"" + item + "\" highlighted", place.expanded (4), { { item, highlighted } }); ! shown)
            return shown;

        dispatchUntil ([this]
                       { return juce::Time::getMillisecondCounter() > menuOpenedAt + 400; });

        auto clicked = clickInProgram (place.getCentre());
        // Away from the sheet that comes, whose buttons would show the pointer over them.
        ScreenTest::moveMouse (mainWindow.getBottomRight().translated (60, 40));
        return clicked;
    }

    //==============================================================================
    // The scenes: each shows a window or sheet and checks its texts.

    void menus()
    {
        ASSERT_TRUE (startProgram());
        ASSERT_TRUE (openHeaderMenu());

        const std::vector<std::pair<const char*, std::vector<Text>>> submenus{
            { "File", { { tr (juce::CharPointer_UTF8 ("Open Session\xe2\x80\xa6")), { menuItem() } }, { tr ("Save"), { menuItem() } }, { tr (juce::CharPointer_UTF8 ("Save As\xe2\x80\xa6")), { menuItem() } }, { tr (juce::CharPointer_UTF8 ("Reset All\xe2\x80\xa6")), { menuItem() } } } },
            { "View", { { tr ("Lock Controls"), { menuItem() } }, { tr ("Zoom In"), { menuItem() } }, { tr ("Actual Size"), { menuItem() } }, { tr ("Hover Text Help"), { menuItem() } }, { tr ("Touchscreen Friendly"), { menuItem() } } } },
            { "Settings", { { tr ("Start Engine on Launch"), { menuItem() } }, { tr ("Auto Routing"), { menuItem() } }, { tr ("Delay Compensation"), { menuItem() } }, { tr ("CPU Cores"), { menuItem() } }, { tr ("Language"), { menuItem() } }, { tr ("Tempo from"), { menuItem() } } } },
        };

        for (const auto& [menu, texts] : submenus)
            EXPECT_TRUE (openSubmenu (tr (menu), texts));
    }

    void quitQuestion()
    {
        ASSERT_TRUE (startProgram());
        ASSERT_TRUE (raiseMainWindow());
        const auto before = ScreenTest::Screenshot::take().getImage();
        ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));

        ConfirmComponent::Options options;
        options.title = trf ("Quit %1?", AppVariant::name);
        options.message = tr ("The session is kept and opens again at the next launch.");
        options.confirmText = tr ("Quit");
        options.danger = false;

        ASSERT_TRUE (waitForNewTexts ("the quit question", before, { { options.title, { sheetTitle() } }, { options.confirmText, { confirmButton (false) } }, { tr ("Cancel"), { plainButton() } } }));
        EXPECT_TRUE (sheetMatchesItsTwin (options));
    }

    void delayCompensationQuestion()
    {
        ASSERT_TRUE (startProgram());
        ASSERT_TRUE (openHeaderMenu());
        ASSERT_TRUE (openSubmenu (tr ("Settings"), { { tr ("Delay Compensation"), { menuItem() } } }));
        const auto before = lastShot.getImage();
        ASSERT_TRUE (clickItem (tr ("Delay Compensation")));

        // The latency it names is this process's own figure for the program's empty setup.
        HostController controller;
        juce::ApplicationCommandManager manager;
        juce::PropertiesFile settings (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("settings", ".xml"), Settings::fileOptions());
        Commands commands (manager, settings);
        commands.controller = &controller;

        ConfirmComponent::Options options;
        options.title = tr ("Turn on delay compensation?");
        options.message = trf ("Every channel is held back to line up with the one whose plugins add the most latency. The channels stay in time with each other, but the total latency grows by the latency of the slowest chain: %1.", commands.latencyPhrase());
        options.confirmText = tr ("Turn on");
        options.danger = false;
        options.checkboxText = tr ("Don't show this again");

        ASSERT_TRUE (waitForNewTexts ("the delay compensation question", before, { { options.title, { sheetTitle() } }, { options.confirmText, { confirmButton (false) } }, { tr ("Cancel"), { plainButton() } }, { options.checkboxText, { checkbox() } } }));
        EXPECT_TRUE (sheetMatchesItsTwin (options));
    }

    void resetAllQuestion()
    {
        ASSERT_TRUE (startProgram());
        ASSERT_TRUE (openHeaderMenu());
        ASSERT_TRUE (openSubmenu (tr ("File"), { { tr (juce::CharPointer_UTF8 ("Reset All\xe2\x80\xa6")), { menuItem() } } }));
        const auto before = lastShot.getImage();
        ASSERT_TRUE (clickItem (tr (juce::CharPointer_UTF8 ("Reset All\xe2\x80\xa6"))));

        // The program starts empty, without a session file: nothing unsaved to warn of.
        ConfirmComponent::Options options;
        options.title = tr ("Reset everything?");
        options.message = tr ("Every channel loses its plugins, name, colour and routing, all the snapshots go, and the session is left without a file.") + " "
                          + tr ("Only the plugins' removal can be taken back, with Undo.");
        options.confirmText = tr ("Reset All");
        options.danger = true;

        ASSERT_TRUE (waitForNewTexts ("the Reset All question", before, { { options.title, { sheetTitle() } }, { options.confirmText, { confirmButton (true) } }, { tr ("Cancel"), { plainButton() } } }));
        EXPECT_TRUE (sheetMatchesItsTwin (options));
    }

    void languageNotice()
    {
        ASSERT_TRUE (startProgram());
        ASSERT_TRUE (openHeaderMenu());
        ASSERT_TRUE (openSubmenu (tr ("Settings"), { { tr ("Language"), { menuItem() } } }));

        // The Language submenu lists each language by its own name. JUCE draws a whole menu in
        // one face: in a Latin interface the Chinese name shows whole only in a Chinese face.
        const auto chinese = chineseMenuItems();
        ASSERT_FALSE (chinese.empty()) << "no Chinese face installed (" << juce::StringArray (Theme::chineseFontNames).joinIntoString (", ") << ")";
        std::vector<Text> names;

        for (const auto& code : Loc::languageCodes())
            names.push_back ({ Loc::nativeName (code), code == "zh" && juce::String (language->code) != "zh" ? chinese : std::vector<Look>{ menuItem() } });

        const auto settingsShot = lastShot.getImage();
        ASSERT_TRUE (pointInProgram (found[tr ("Language")].getCentre()));
        menuOpenedAt = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (waitForNewTexts ("the Language menu", settingsShot, names));

        // Another language than the program's: choosing its own does nothing.
        const auto before = lastShot.getImage();
        ASSERT_TRUE (clickItem (Loc::nativeName (juce::String (language->code) == "en" ? "es" : "en")));
        ASSERT_TRUE (waitForNewTexts ("the language notice", before, { { tr ("Language"), { alertTitle() } }, { tr ("OK"), { alertButton() } } }));
    }

    /** The notice names the chosen language by its own name, inside a message of the
        program's language: a name in a script the program's face lacks (中文 in a Latin
        interface) is drawn in a face that has it. The Chinese program's face holds Latin too,
        so there the Latin name shows in it. */
    void languageNoticeInAnotherScript()
    {
        const auto latin = juce::String (language->code) != "zh";
        const auto chosen = Loc::nativeName (latin ? "zh" : "en");
        const auto chinese = chineseAlertMessage();
        ASSERT_FALSE (chinese.empty()) << "no Chinese face installed (" << juce::StringArray (Theme::chineseFontNames).joinIntoString (", ") << ")";

        ASSERT_TRUE (startProgram());
        ASSERT_TRUE (openHeaderMenu());
        ASSERT_TRUE (openSubmenu (tr ("Settings"), { { tr ("Language"), { menuItem() } } }));
        const auto settingsShot = lastShot.getImage();
        ASSERT_TRUE (pointInProgram (found[tr ("Language")].getCentre()));
        menuOpenedAt = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (waitForNewTexts ("the Language menu", settingsShot, { { chosen, latin ? chineseMenuItems() : std::vector<Look>{ menuItem() } } }));

        const auto before = lastShot.getImage();
        ASSERT_TRUE (clickItem (chosen, latin ? highlightedChineseMenuItems() : std::vector<Look>{}));
        ASSERT_TRUE (waitForNewTexts ("the language notice", before, { { tr ("Language"), { alertTitle() } }, { chosen, chinese }, { tr ("OK"), { alertButton() } } }));
    }

    //==============================================================================
    void aboutBox()
    {
        AboutComponent::forgetAvailableUpdateForTests();
        AboutComponent::setAvailableUpdate ("9.0.0", "https://" QUENORA_WEBSITE_HOST "/download");
        AboutComponent::show();
        AboutComponent::forgetAvailableUpdateForTests();

        AboutComponent* about = nullptr;
        ASSERT_TRUE (dispatchUntil ([&]
                                    {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* window = dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)))
                    if ((about = dynamic_cast<AboutComponent*> (window->getContentComponent())) != nullptr)
                        return true;
            return false; }));
        ASSERT_TRUE (ScreenTest::waitUntilShown (*about->getTopLevelComponent()));

        const auto area = about->getScreenBounds();
        ASSERT_TRUE (waitForTexts ("the About box", area, { { AboutComponent::versionLine(), { { Theme::font (12.0f), Theme::textSecondary, Theme::background } } }, { about->updateLink.getButtonText(), { { Theme::font (13.0f, true), Theme::accent, Theme::background } } }, { tr ("Close"), { plainButton() } } }));
        EXPECT_EQ (about->updateLink.getButtonText(), trf ("Version %1 is available - download it from " QUENORA_WEBSITE_HOST, juce::String ("9.0.0")));
    }

    /** A window standing for the main window, over which the sheets open. */
    struct StandInWindow : public juce::DocumentWindow
    {
        StandInWindow()
            : juce::DocumentWindow ("QUENORA", Theme::background, 0)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (new juce::Component(), false);
            centreWithSize (700, 500);
            setVisible (true);
        }
    };

    void updateQuestion()
    {
        StandInWindow window;
        ASSERT_TRUE (ScreenTest::waitUntilShown (window));
        ASSERT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (*window.getContentComponent()), Theme::background));
        const auto before = ScreenTest::Screenshot::take().getImage();

        UpdateDialogs dialogs ("1.4.2");
        dialogs.mainComponent = [&window]
        { return window.getContentComponent(); };
        dialogs.askAboutUpdateCheck();

        ConfirmComponent::Options options;
        options.title = tr ("Check for a new version?");
        options.message = trf ("Look on " QUENORA_WEBSITE_HOST " for a newer version of %1 now?", AppVariant::name);
        options.confirmText = tr ("Yes");
        options.cancelText = tr ("No");
        options.danger = false;
        options.checkboxText = tr ("Don't show this again");

        ASSERT_TRUE (waitForNewTexts ("the update question", before, { { options.title, { sheetTitle() } }, { options.confirmText, { confirmButton (false) } }, { options.cancelText, { plainButton() } }, { options.checkboxText, { checkbox() } } }));
        EXPECT_TRUE (sheetMatchesItsTwin (options));
    }

    /** The questions the application asks over its main window on conditions a test cannot
        bring about from outside: its sheet with the texts it composes, over a stand-in window. */
    void applicationSheets()
    {
        StandInWindow window;
        ASSERT_TRUE (ScreenTest::waitUntilShown (window));
        ASSERT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (*window.getContentComponent()), Theme::background));

        ConfirmComponent::Options save;
        save.title = trf ("Save changes to \"%1\"?", juce::String ("Show"));
        save.message = tr ("The session has changes that are not saved in its file. Without saving, the file stays as it was.");
        save.confirmText = tr ("Save");
        save.secondText = tr ("Don't Save");
        save.danger = false;

        ConfirmComponent::Options notice;
        notice.title = tr ("The session could not be saved");
        notice.message = trf ("%1 was not written, so the program stays open. Save the session elsewhere with Save As, or quit without saving.", juce::String ("Show.json"));
        notice.confirmText = tr ("OK");
        notice.danger = false;
        notice.hideCancel = true;

        ConfirmComponent::Options hide;
        hide.title = tr ("Hide the plugin control strip?");
        hide.message = tr ("The control strip above every plugin goes: its MIDI control, tempo and sidechain choices. The sidechain can still be chosen from the channel's menu. To bring it back, switch on Show Plugin Control Strip in the View menu.");
        hide.confirmText = tr ("Hide");
        hide.danger = false;

        const auto before = ScreenTest::Screenshot::take().getImage();

        for (const auto& options : { save, notice, hide })
        {
            SCOPED_TRACE (options.title);
            ConfirmComponent::show (*window.getContentComponent(), options);

            std::vector<Text> texts{ { options.title, { sheetTitle() } }, { options.confirmText, { confirmButton (false) } } };

            if (options.secondText.isNotEmpty())
                texts.push_back ({ options.secondText, { button (Theme::textPrimary, Theme::panelElevated) } });

            if (! options.hideCancel)
                texts.push_back ({ tr ("Cancel"), { plainButton() } });

            EXPECT_TRUE (waitForNewTexts ("the sheet \"" + options.title + "\"", before, texts));
            EXPECT_TRUE (sheetMatchesItsTwin (options));

            // Gone from over the window before the next one comes (the window's frame may
            // still show it without the focus).
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            const auto content = window.getContentComponent()->getScreenBounds();
            ASSERT_TRUE (ScreenTest::waitUntil ("the window without a sheet", [&] (const ScreenTest::Screenshot& shot)
                                                { return changedArea (before, shot.getImage()).getIntersection (content).isEmpty(); }));
        }
    }

    void updateBoxes()
    {
        struct Case
        {
            std::optional<UpdateCheck::Latest> result;
            juce::String title;
            juce::StringArray buttons;
        };

        const Case cases[]{
            { std::nullopt, tr ("Couldn't Check for Updates"), { tr ("OK") } },
            { UpdateCheck::Latest{ "1.4.2", "https://" QUENORA_WEBSITE_HOST "/download" }, trf ("%1 Is Up to Date", AppVariant::name), { tr ("OK") } },
            { UpdateCheck::Latest{ "9.0.0", "https://" QUENORA_WEBSITE_HOST "/download" }, tr ("A New Version Is Available"), { tr ("Download"), tr ("Later") } },
        };

        UpdateDialogs dialogs ("1.4.2");

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.title);
            dialogs.updateBox.close();
            deliverPosted();
            const auto before = ScreenTest::Screenshot::take().getImage();
            dialogs.showUpdateResult (c.result);

            std::vector<Text> texts{ { c.title, { alertTitle() } } };

            for (const auto& text : c.buttons)
                texts.push_back ({ text, { alertButton() } });

            EXPECT_TRUE (waitForNewTexts ("the update box \"" + c.title + "\"", before, texts));
        }

        dialogs.shutdown();
    }

    void vst3ScanOffer()
    {
        const auto before = ScreenTest::Screenshot::take().getImage();
        Vst3ScanOffer offer (PluginCatalog::shared());
        offer.askAboutVst3Scan();
        EXPECT_TRUE (waitForNewTexts ("the VST3 scan offer", before, { { tr ("Scan for VST3 plugins?"), { alertTitle() } }, { tr ("Scan Now"), { alertButton() } }, { tr ("Not Now"), { alertButton() } } }));
        offer.vst3Box.close();
    }

    /** A running plugin's window: its control strip with the mouse and in touch mode, and the
        lock over it. */
    void pluginWindow()
    {
        using namespace ControllerOnJack;
        HostController controller;
        PluginEditorWindow::install (controller);
        PluginEditorWindow::midiControlVisible = true;
        Theme::touchMode = false;
        ASSERT_TRUE (useServer (controller));
        route (controller, 0, 0, 0);
        const auto uid = addPlugin (controller, 0, TestPlugins::Plugin::gain).uid;
        controller.setPluginMidiEnabled (uid, true);
        ASSERT_TRUE (startAndSettle (controller));

        // Wide enough an editor that no control needs to shorten its text.
        ASSERT_TRUE (setParameter (controller, uid, "Editor size", 1.0f / 3.0f));
        controller.openEditor (0, uid);
        auto* window = dynamic_cast<PluginEditorWindow*> (controller.editors.count (uid) != 0 ? controller.editors[uid].get() : nullptr);
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
        auto& frame = *window->frame;

        for (const auto touch : { false, true })
        {
            SCOPED_TRACE (touch ? "touch mode" : "mouse mode");
            controller.setTouchMode (touch);
            ASSERT_TRUE (ScreenTest::waitUntilShown (*window));

            const Look look{ Theme::font (12.0f, true), Theme::textPrimary, Theme::panelElevated };
            std::vector<Text> whole;
            std::vector<juce::TextButton*> shortened;

            for (auto* control : { &frame.bypassButton, &frame.tempoButton, &frame.midiButton, &frame.learnButton })
            {
                ASSERT_TRUE (control->isVisible()) << control->getButtonText();

                // A control narrower than its text wants squeezes the text, as it is meant to.
                if (control->getWidth() >= PluginEditorWindow::TouchFrame::wantedWidth (*control))
                    whole.push_back ({ control->getButtonText(), { look } });
                else
                    shortened.push_back (control);
            }

            EXPECT_TRUE (frame.bypassButton.getButtonText() == tr ("Bypass"));
            EXPECT_TRUE (frame.tempoButton.getButtonText().startsWith (touch ? tr ("Tempo") + ": " : juce::String())) << frame.tempoButton.getButtonText();
            EXPECT_TRUE (waitForTexts (touch ? "the control strip in touch mode" : "the control strip", frame.getScreenBounds().withHeight (frame.headerHeight), whole));

            // A squeezed text still shows across much of its room, squeezed or on two lines as
            // the look draws a text too wide, in its face's glyphs.
            for (auto* control : shortened)
                EXPECT_EQ (TextOnScreen::charactersWithoutGlyph (Theme::faceName(), control->getButtonText()), "") << control->getButtonText();

            EXPECT_TRUE (ScreenTest::waitUntil ("the squeezed texts drawn", [&] (const ScreenTest::Screenshot& shot)
                                                {
                for (auto* control : shortened)
                {
                    const auto area = control->getScreenBounds();
                    const auto width = std::min (look.font.getStringWidthFloat (control->getButtonText()), (float) area.getWidth() - 8.0f);

                    if ((float) shot.boundsOf (Theme::panelElevated.overlaidWith (Theme::textPrimary), 40, area).getWidth() < 0.4f * width)
                        return false;
                }

                return true; }));
        }

        // Locked: the cover over the whole window says so, in white over its shade.
        ControlLock::get().setLocked (true);
        ASSERT_TRUE (frame.lockOverlay.isVisible());
        const auto overlay = frame.lockOverlay.getScreenBounds();
        const auto shade = ScreenTest::Screenshot::take().colourAt (overlay.getTopLeft().translated (2, 2));
        const auto height = frame.lockOverlay.getHeight();
        const Look locked{ Theme::font (height < 182 ? 13.0f : (float) std::min (height / 14, 26), true), shade.overlaidWith (juce::Colour (0xe6ffffff)), shade };
        EXPECT_TRUE (waitForTexts ("the lock over a plugin window", overlay, { { tr ("Locked"), { locked } }, { LockOverlay::unlockHint(), { locked } } }));

        ControlLock::get().setLocked (false);
        Theme::touchMode = false;
        deliverPosted();
        deliverPosted();
        controller.closeEditors ([] (int)
                                 { return true; });
    }

    //==============================================================================
    const Language* language = nullptr;
    TempHome home;
    JackServer jack;
    Theme::LookAndFeel lookAndFeel;
    ProgramUnderTest program{ QUENORA_EXECUTABLE };
    juce::Rectangle<int> mainWindow;
    unsigned long mainWindowId = 0;
    ScreenTest::Screenshot lastShot;
    juce::Image menuShot;
    juce::uint32 menuOpenedAt = 0;
    /** Where each text of the last wait was found. */
    std::map<juce::String, juce::Rectangle<int>> found;
};

const std::vector<UiProgramLanguages::Scene>& UiProgramLanguages::scenes()
{
    static const std::vector<Scene> all{
        { "Menus", &UiProgramLanguages::menus },
        { "QuitQuestion", &UiProgramLanguages::quitQuestion },
        { "DelayCompensationQuestion", &UiProgramLanguages::delayCompensationQuestion },
        { "ResetAllQuestion", &UiProgramLanguages::resetAllQuestion },
        { "LanguageNotice", &UiProgramLanguages::languageNotice },
        { "LanguageNoticeInAnotherScript", &UiProgramLanguages::languageNoticeInAnotherScript },
        { "AboutBox", &UiProgramLanguages::aboutBox },
        { "UpdateQuestion", &UiProgramLanguages::updateQuestion },
        { "ApplicationSheets", &UiProgramLanguages::applicationSheets },
        { "UpdateBoxes", &UiProgramLanguages::updateBoxes },
        { "Vst3ScanOffer", &UiProgramLanguages::vst3ScanOffer },
        { "PluginWindow", &UiProgramLanguages::pluginWindow },
    };
    return all;
}

TEST_P (UiProgramLanguages, ShowsItsTextsWhole)
{
    (this->*scenes()[(size_t) std::get<1> (GetParam())].run)();
}

namespace
{
    std::string testName (const ::testing::TestParamInfo<std::tuple<int, int>>& param)
    {
        return std::string (languages[std::get<0> (param.param)].code) + "_" + UiProgramLanguages::scenes()[(size_t) std::get<1> (param.param)].name;
    }

    int sceneIndex (const char* name)
    {
        const auto& scenes = UiProgramLanguages::scenes();
        return (int) (std::find_if (scenes.begin(), scenes.end(), [name] (const auto& scene)
                                    { return std::string (scene.name) == name; })
                      - scenes.begin());
    }
} // namespace

INSTANTIATE_TEST_SUITE_P (Languages,
                          UiProgramLanguages,
                          ::testing::Combine (::testing::Range (0, translatedLanguages), ::testing::Range (0, (int) UiProgramLanguages::scenes().size())),
                          testName);

INSTANTIATE_TEST_SUITE_P (English,
                          UiProgramLanguages,
                          ::testing::Values (std::tuple (translatedLanguages, sceneIndex ("LanguageNotice")),
                                             std::tuple (translatedLanguages, sceneIndex ("LanguageNoticeInAnotherScript"))),
                          testName);
