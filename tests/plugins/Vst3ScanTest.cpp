/*
 * Runs real VST3 scans, which load plugins in child processes, and checks the resulting lists, the
 * stored file, the log and the progress. The fixture starts a scan, dispatches messages until the
 * catalog drops its scan object, and records what its change callback sees on the way. The tests
 * cover a crashing plugin, a repeated scan, a hanging plugin and an empty installation. A last
 * test, without the fixture, feeds handwritten files to the loader of the stored list.
 */
#include "platform/Log.h"
#include "plugins/PluginCatalog.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/LogLines.h"
#include "tests/support/ScannerChildren.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

using TestPlugins::Plugin;

namespace
{
    class Vst3ScanFixture : public ::testing::Test,
                            private juce::ChangeListener
    {
    protected:
        Vst3ScanFixture() { catalog.addChangeListener (this); }
        // The body of the destructor runs before the members are destroyed, so the catalog still
        // exists when the listener is removed.
        ~Vst3ScanFixture() override { catalog.removeChangeListener (this); }

        /** Runs a scan to its end, noting the progress shown and whether a child was seen. */
        void scanToTheEnd()
        {
            // A child of an earlier scan may still be on its way out on a loaded machine: only a
            // new one counts as started by this scan.
            const auto earlier = ScannerChildren::ofThisProcess();

            catalog.rescan (PluginFormat::vst3);
            ASSERT_NE (catalog.vst3Scan, nullptr);

            // As a timer would see it at once: the change message that follows may be handled
            // only after the scan has moved on, on a loaded machine.
            progressSeen.add (catalog.vst3Scan->progress.load());
            // The catalog resets vst3Scan when the scan is over, which is the end condition here.
            // Children are looked for on every pass, and sawChild stays true once set, so a test
            // that scans twice has to reset it. The wait gives up after 120000 ms.
            ASSERT_TRUE (dispatchUntil ([this, &earlier]
                                        {
                for (auto pid : ScannerChildren::ofThisProcess())
                    if (! earlier.contains (pid))
                        sawChild = true;
                return catalog.vst3Scan == nullptr; },
                                        120000));
        }

        juce::StringArray effectNames() const
        {
            juce::StringArray names;

            for (auto& c : catalog.vst3Effects)
                names.add (c.name);

            return names;
        }

        // Members are built in this order and destroyed in reverse: the home, the scanner
        // executable and the log capture are in place before the catalog exists and outlast it.
        TempHome home;
        ScannerChildren::ScopedExecutable executable{ QUENORA_EXECUTABLE };
        TestLog::LogLines logged;
        PluginCatalog catalog;
        juce::Array<double> progressSeen;
        juce::StringArray namesSeen;
        bool sawChild = false;

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            // A change message can also arrive when no scan is running, such as after the last one
            // has ended, and then there is no progress to read.
            if (catalog.vst3Scan != nullptr)
            {
                progressSeen.add (catalog.vst3Scan->progress.load());
                namesSeen.addIfNotAlreadyThere (catalog.vst3Scan->getCurrentName());
            }
        }
    };

    // Gives "TAG:name" for each child of the root, in file order, so entries of different kinds
    // can be told apart. A missing or unreadable file gives an empty array, just as an empty list
    // does.
    juce::StringArray storedNames (const juce::File& file)
    {
        juce::StringArray names;

        if (const auto xml = juce::parseXML (file))
            for (auto* e : xml->getChildIterator())
                names.add (e->getTagName() + ":" + e->getStringAttribute ("name"));

        return names;
    }
} // namespace

TEST_F (Vst3ScanFixture, ScanListsEffectsStoresInstrumentsAndSurvivesACrashingPlugin)
{
    // Five plugins are installed, but only gain, state and the instrument end up with a
    // description. That makes three descriptions, of which two are effects.
    for (auto p : { Plugin::gain, Plugin::instrument, Plugin::crasher, Plugin::refuser, Plugin::state })
        TestPlugins::install (p);

    scanToTheEnd();

    const auto gain = TestPlugins::pluginName (Plugin::gain);
    const auto state = TestPlugins::pluginName (Plugin::state);
    const auto instrument = TestPlugins::pluginName (Plugin::instrument);
    EXPECT_EQ (effectNames(), juce::StringArray (gain, state)) << logged.all().joinIntoString ("\n");
    ASSERT_EQ (catalog.vst3Descriptions.size(), 3u) << logged.all().joinIntoString ("\n");

    // Stored: every description, instruments too, in reverse order; never the crasher.
    const auto file = PluginCatalog::storedVst3ListFile();
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KNOWNPLUGINS");
    juce::StringArray expected;
    // Walks the list backwards to match the file: descriptions A, B in memory are stored as B, A.
    // Loading reverses them again, which is why the reader below can be compared index by index.
    for (auto it = catalog.vst3Descriptions.rbegin(); it != catalog.vst3Descriptions.rend(); ++it)
        expected.add ("PLUGIN:" + it->name);
    EXPECT_EQ (storedNames (file), expected);
    EXPECT_TRUE (expected.contains ("PLUGIN:" + instrument));
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // No temporary file may be left beside the list once it has been written.
    EXPECT_FALSE (file.getSiblingFile (file.getFileNameWithoutExtension() + "_temp").exists());

    const auto crasher = TestPlugins::userVst3Folder().getChildFile (TestPlugins::bundleName (Plugin::crasher) + ".vst3");
    const auto log = logged.all();
    EXPECT_TRUE (log.contains ("Scanning \"" + crasher.getFullPathName() + "\" failed")) << log.joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("The VST3 scan skipped 1 plugin(s) that wouldn't load")) << log.joinIntoString ("\n");
    EXPECT_EQ (log[log.size() - 1], "The VST3 scan found 2 effects");

    // The progress moves file by file, and the file at hand is named.
    ASSERT_FALSE (progressSeen.isEmpty());
    // This is the value scanToTheEnd reads straight after starting the scan, before any change
    // message is handled.
    EXPECT_EQ (progressSeen.getFirst(), 0.0);
    // The bound is loose because the last value is noted while the scan object still exists, which
    // may be before the progress is complete.
    EXPECT_GT (progressSeen.getLast(), 0.5);
    // Equal neighbours are allowed, since two messages may be handled before the progress moves
    // on.
    for (int i = 1; i < progressSeen.size(); ++i)
        EXPECT_GE (progressSeen[i], progressSeen[i - 1]);
    EXPECT_TRUE (namesSeen.contains (TestPlugins::bundleName (Plugin::crasher)));

    // A new process reads the same list back.
    PluginCatalog reader;
    reader.loadStoredVst3List();
    // The sizes must match before the loop uses one index for both lists.
    ASSERT_EQ (reader.vst3Descriptions.size(), catalog.vst3Descriptions.size());
    for (size_t i = 0; i < reader.vst3Descriptions.size(); ++i)
        EXPECT_TRUE (reader.vst3Descriptions[i].isDuplicateOf (catalog.vst3Descriptions[i]));
    ASSERT_EQ (reader.vst3Effects.size(), catalog.vst3Effects.size());
    for (size_t i = 0; i < reader.vst3Effects.size(); ++i)
        EXPECT_EQ (reader.vst3Effects[i].name, catalog.vst3Effects[i].name);
}

TEST_F (Vst3ScanFixture, RescanOfAnUnchangedInstallationStartsNoChildAndKeepsUninstalledPlugins)
{
    TestPlugins::install (Plugin::gain);
    const auto state = TestPlugins::install (Plugin::state);
    scanToTheEnd();
    // Proves that a child is noticed when one is started; without this, the check after the second
    // scan would mean little.
    ASSERT_TRUE (sawChild);
    ASSERT_EQ (catalog.vst3Effects.size(), 2u);

    ASSERT_TRUE (state.deleteRecursively());
    logged.clear();
    sawChild = false;
    scanToTheEnd();

    EXPECT_FALSE (sawChild);
    EXPECT_EQ (logged.all(), juce::StringArray ("The VST3 scan found 2 effects"));
    // Only gain is still on disk, yet both effects stay listed: a rescan doesn't drop a plugin
    // whose file has gone.
    EXPECT_EQ (catalog.vst3Effects.size(), 2u);
    EXPECT_EQ (storedNames (PluginCatalog::storedVst3ListFile()).size(), 2);
}

TEST_F (Vst3ScanFixture, StopScanReturnsWithinFourSecondsWhileAPluginHangsAndPublishesNothing)
{
    TestPlugins::install (Plugin::hanger);
    // Starts the scan directly, because scanToTheEnd would wait for an end that the hanging plugin
    // prevents.
    catalog.rescan (PluginFormat::vst3);

    juce::Array<pid_t> children;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
        children = ScannerChildren::ofThisProcess();
        return ! children.isEmpty(); }));

    // Once the child has the plugin's library loaded it is inside the plugin, which never returns.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScannerChildren::hasMapped (children[0], TestPlugins::bundleName (Plugin::hanger) + ".so"); }));
    ASSERT_NE (catalog.vst3Scan, nullptr);
    EXPECT_EQ (catalog.vst3Scan->getCurrentName(), TestPlugins::bundleName (Plugin::hanger));

    const auto before = juce::Time::getMillisecondCounter();
    catalog.stopScan();
    // The counter is an unsigned 32-bit value, so the difference stays right even if it wraps
    // between the two readings.
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 4000u);
    EXPECT_EQ (catalog.vst3Scan, nullptr);

    // Whatever the stopped scan posted is delivered before this.
    ASSERT_TRUE (deliverPosted());
    // No found line: nothing was published. The file cut short yielded nothing, so it counts
    // among those that did not load.
    EXPECT_EQ (logged.all(), juce::StringArray ("The VST3 scan skipped 1 plugin(s) that wouldn't load"));
    EXPECT_FALSE (PluginCatalog::storedVst3ListFile().exists());
    EXPECT_TRUE (ScannerChildren::waitForEnd (children[0], 5000)) << "the stuck child does not outlive the scan";
}

TEST_F (Vst3ScanFixture, EmptyInstallationGivesAnEmptyStoredList)
{
    scanToTheEnd();
    EXPECT_FALSE (sawChild);
    EXPECT_TRUE (catalog.vst3Effects.empty());
    EXPECT_TRUE (storedNames (PluginCatalog::storedVst3ListFile()).isEmpty());
    // An empty name list alone would also fit a missing file, so this shows that the empty list
    // really was written.
    EXPECT_TRUE (PluginCatalog::storedVst3ListFile().existsAsFile());
    EXPECT_EQ (logged.all(), juce::StringArray ("The VST3 scan found 0 effects"));
}

TEST (PluginCatalogStoredVst3List, ReadsOnceAndAcceptsOnlyAKnownPluginsDocument)
{
    const auto plugin = [] (const juce::String& name)
    {
        juce::PluginDescription d;
        d.name = name;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/x/" + name + ".vst3";
        d.uniqueId = name.hashCode();
        // The XML header is left out so that the element can be placed inside a larger document.
        return d.createXml()->toString (juce::XmlElement::TextFormat().withoutHeader());
    };

    // The first case shows the reversed order, A, B in the file becoming B, A. The second shows
    // that the case of the root tag doesn't matter and that a BLACKLISTED entry adds no
    // description. Another root tag, or text that isn't XML, gives an empty list.
    const struct
    {
        juce::String text;
        juce::StringArray expected;
    } cases[] = {
        { "<KNOWNPLUGINS>" + plugin ("A") + plugin ("B") + "</KNOWNPLUGINS>", { "B", "A" } },
        { "<knownplugins>" + plugin ("A") + "<BLACKLISTED id=\"/x/C.vst3\"/></knownplugins>", { "A" } },
        { "<OTHER>" + plugin ("A") + "</OTHER>", {} },
        { "not xml", {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Each case gets its own home and catalog, so neither a file nor the loaded flag carries
        // over from the case before.
        TempHome home;
        const auto file = PluginCatalog::storedVst3ListFile();
        // No catalog has stored anything in this home yet, so the folder is created before the
        // file is written.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (c.text));

        PluginCatalog catalog;
        catalog.loadStoredVst3List();
        juce::StringArray names;
        for (auto& d : catalog.vst3Descriptions)
            names.add (d.name);
        EXPECT_EQ (names, c.expected);
        // The flag is set even when the file was rejected, so an unusable file counts as read too.
        EXPECT_TRUE (catalog.vst3Loaded);

        // Once per process: a changed file is not read again.
        ASSERT_TRUE (file.replaceWithText ("<KNOWNPLUGINS>" + plugin ("Z") + "</KNOWNPLUGINS>"));
        catalog.loadStoredVst3List();
        EXPECT_EQ ((int) catalog.vst3Descriptions.size(), c.expected.size());
    }
}
