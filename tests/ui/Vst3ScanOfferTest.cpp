/*
 * Checks when the offer to scan for VST3 plugins appears, what each answer leads to and in which
 * cases no question comes up. The tests put a Vst3ScanOffer over a PluginCatalog, call
 * offerVst3ScanOnce and then look at the box, the catalog and the stored flag. A later start is
 * played with new objects; where the settings are opened again through a new
 * ApplicationProperties, only what reached the disk carries over. The fixture supplies a temporary
 * home and the executable used for scanning.
 */
#include "ui/Vst3ScanOffer.h"
#include "app/Settings.h"
#include "plugins/PluginCatalog.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScannerChildren.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"
#include "tests/ui/DialogLookup.h"

#include <gtest/gtest.h>

using TestPlugins::Plugin;

namespace
{
    using DialogLookup::alertWindowsOnScreen;

    /** What the settings file on disk says, read afresh as the next start reads it. */
    bool offeredOnDisk()
    {
        // A separate ApplicationProperties reads the file itself, so this tells a flag that was
        // saved from one that is only set in the test's own settings object.
        juce::ApplicationProperties properties;
        return Settings::read (Settings::open (properties), Settings::vst3ScanOffered);
    }

    // Matches the exact name in the list as it stands now, so it can be polled while a scan is
    // still adding to it.
    bool hasEffect (const PluginCatalog& catalog, const juce::String& name)
    {
        for (auto& c : catalog.vst3Effects)
            if (c.name == name)
                return true;

        return false;
    }

    class Vst3ScanOfferTest : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no)); }

        // Closes a box that a failed assertion may have left open, and lets its callback run while
        // home and scanner still exist, as they are destroyed after this.
        void TearDown() override
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            deliverPosted();
        }

        TempHome home;
        ScannerChildren::ScopedExecutable scanner{ QUENORA_EXECUTABLE };
    };
} // namespace

TEST_F (Vst3ScanOfferTest, AFirstStartAsksOnceWithTheFlagAlreadyStoredAndScanNowScans)
{
    // Installed but not yet listed: there is something to find, and no stored list that would make
    // the question needless.
    TestPlugins::install (Plugin::gain);

    juce::ApplicationProperties properties;
    auto& settings = Settings::open (properties);
    PluginCatalog catalog;
    Vst3ScanOffer offer (catalog);

    offer.offerVst3ScanOnce (&settings);
    // The box exists as soon as the call returns, so there is no need to run the message loop
    // before asking for it.
    auto* box = offer.vst3Box.getWindow();
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*box));
    EXPECT_EQ (alertWindowsOnScreen(), 1);

    // Stored, and written to the file, while the question is on screen.
    EXPECT_TRUE (Settings::read (settings, Settings::vst3ScanOffered));
    EXPECT_TRUE (offeredOnDisk());

    EXPECT_EQ (box->getName(), "Scan for VST3 plugins?");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ (offer.vst3Box.getOptions().getMessage(),
               "VST3 plugins can only be listed by loading each one, and with a few hundred installed that takes tens of "
               "minutes. They appear in the plugin picker as they are found, and the app stays usable while it runs.\n\n"
               "It only happens once - the list is kept.\n\n"
               "You can start it later with Rescan in the plugin picker.");
    EXPECT_EQ (offer.vst3Box.getOptions().getButtonText (0), "Scan Now");
    EXPECT_EQ (offer.vst3Box.getOptions().getButtonText (1), "Not Now");
    // The question alone starts no scan; only the answer does.
    EXPECT_EQ (catalog.vst3Scan, nullptr);

    auto* scanNow = DialogLookup::buttonIn<juce::TextButton> (*box, "Scan Now");
    ASSERT_NE (scanNow, nullptr);
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*scanNow)));

    // The catalog's scan runs and finds the installed plugin.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return hasEffect (catalog, TestPlugins::pluginName (Plugin::gain)) && catalog.vst3Scan == nullptr; },
                                120000));
    EXPECT_EQ (alertWindowsOnScreen(), 0);

    // Asked once: the flag holds it back even where the list is wanted again.
    PluginCatalog nextCatalog;
    Vst3ScanOffer nextOffer (nextCatalog);
    nextOffer.offerVst3ScanOnce (&settings);
    EXPECT_EQ (nextOffer.vst3Box.getWindow(), nullptr);
}

// Runs the same steps for the button and for the key. In both cases the flag was stored when the
// question came up, so the kind of refusal makes no difference to the next start.
TEST_F (Vst3ScanOfferTest, NotNowOrClosingScansNothingAndTheNextStartDoesNotAsk)
{
    for (const auto* answer : { "Not Now", "Escape" })
    {
        SCOPED_TRACE (answer);
        // Replaces the fixture's home for this round; otherwise the flag stored in the first round
        // would keep the question from coming up in the second.
        TempHome ownHome;

        {
            // These objects end with the block, so the second half of the round can't lean on
            // anything they held in memory.
            juce::ApplicationProperties properties;
            auto& settings = Settings::open (properties);
            PluginCatalog catalog;
            Vst3ScanOffer offer (catalog);

            offer.offerVst3ScanOnce (&settings);
            auto* box = offer.vst3Box.getWindow();
            ASSERT_NE (box, nullptr);
            ASSERT_TRUE (ScreenTest::waitUntilShown (*box));

            if (juce::String (answer) == "Escape")
            {
                // The key goes to whatever has the keyboard focus, so the box, or a child of it,
                // must have it before Escape is sent.
                box->toFront (true);
                ASSERT_TRUE (dispatchUntil ([box]
                                            { return box->hasKeyboardFocus (true); }));
                ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
            }
            else
            {
                ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*DialogLookup::buttonIn<juce::TextButton> (*box, answer))));
            }

            ASSERT_TRUE (dispatchUntil ([]
                                        { return alertWindowsOnScreen() == 0; }));
            ASSERT_TRUE (deliverPosted());
            EXPECT_EQ (catalog.vst3Scan, nullptr);
            EXPECT_FALSE (PluginCatalog::storedVst3ListFile().exists());
        }

        // The next start, from the file: still no list, and no question.
        juce::ApplicationProperties properties;
        auto& settings = Settings::open (properties);
        // The flag is set although nothing was scanned, so it records that the question was asked,
        // not that a list exists.
        EXPECT_TRUE (Settings::read (settings, Settings::vst3ScanOffered));
        PluginCatalog catalog;
        Vst3ScanOffer offer (catalog);
        offer.offerVst3ScanOnce (&settings);
        EXPECT_EQ (offer.vst3Box.getWindow(), nullptr);
        EXPECT_TRUE (catalog.vst3Effects.empty());
    }
}

// The flag stays unset here because no question was put to the user.
TEST_F (Vst3ScanOfferTest, AStoredListWithEffectsMeansNoQuestionAndNoFlag)
{
    // A list stored by an earlier scan.
    {
        std::vector<juce::PluginDescription> descriptions;

        for (auto* d : TestPlugins::describe (TestPlugins::install (Plugin::gain)))
            descriptions.push_back (*d);

        ASSERT_FALSE (descriptions.empty());
        PluginCatalog earlier;
        // Publishing also writes the list to disk, as the check below confirms; this is how it
        // reaches the new catalog further down.
        earlier.publishVst3 (descriptions, true, true);
        ASSERT_TRUE (PluginCatalog::storedVst3ListFile().existsAsFile());
    }

    juce::ApplicationProperties properties;
    auto& settings = Settings::open (properties);
    PluginCatalog catalog;
    Vst3ScanOffer offer (catalog);

    offer.offerVst3ScanOnce (&settings);
    EXPECT_EQ (offer.vst3Box.getWindow(), nullptr);
    // This catalog had nothing published to it, so the effect can only come from the stored list,
    // which the offer reads before deciding.
    EXPECT_TRUE (hasEffect (catalog, TestPlugins::pluginName (Plugin::gain)));
    EXPECT_FALSE (Settings::read (settings, Settings::vst3ScanOffered));
    EXPECT_EQ (catalog.vst3Scan, nullptr);

    // Without user settings the offer is skipped altogether, even without a list.
    PluginCatalog empty;
    // With the list gone, the missing settings are the only thing left that can hold the question
    // back.
    PluginCatalog::storedVst3ListFile().deleteFile();
    Vst3ScanOffer withoutSettings (empty);
    withoutSettings.offerVst3ScanOnce (nullptr);
    EXPECT_EQ (withoutSettings.vst3Box.getWindow(), nullptr);
    // Without settings the offer returns before it even loads the list.
    EXPECT_FALSE (empty.vst3Loaded);
}
