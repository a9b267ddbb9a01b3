/*
 * Checks how PluginCatalog sorts and groups effects, describes them for the host framework, and
 * keeps its Audio Unit and VST3 lists up to date. Audio Units are scanned on a thread of their own
 * when units are registered, and the result is posted back, so those tests start a scan, look at
 * the catalog's state, then run the message loop until the list is installed. A generation number
 * tells the newest scan from stale ones. The VST3 list is handed in directly and answered at once.
 * Tests that count threads take the number before the catalog exists, so that its scan threads
 * stand out.
 */
#include "plugins/PluginCatalog.h"
#include "base/Localisation.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScopedAudioUnit.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
    // Builds a VST3 component from text alone; no such file needs to exist. The id is a hash of
    // maker and name, so the same pair gives the same id on each call.
    PluginComponent effect (const juce::String& maker, const juce::String& name)
    {
        PluginComponent c;
        c.format = PluginFormat::vst3;
        c.identifier = "/plugins/" + maker + "/" + name + ".vst3";
        c.uniqueId = (maker + name).hashCode();
        c.name = name;
        c.manufacturerName = maker;
        return c;
    }

    std::vector<juce::String> namesOf (const std::vector<PluginComponent>& list)
    {
        std::vector<juce::String> names;
        for (auto& c : list)
            names.push_back (c.name);
        return names;
    }

    std::vector<juce::String> makersOf (const std::vector<ManufacturerGroup>& groups)
    {
        std::vector<juce::String> makers;
        for (auto& g : groups)
            makers.push_back (g.manufacturer);
        return makers;
    }

    // Counts change callbacks for as long as it lives. It keeps a reference and unregisters in its
    // destructor, so it must be declared after the broadcaster it watches. JUCE may merge several
    // change messages into one callback, which is why the tests ask for more than zero and not for
    // an exact count.
    struct ChangeCounter : juce::ChangeListener
    {
        explicit ChangeCounter (juce::ChangeBroadcaster& b)
            : broadcaster (b)
        {
            broadcaster.addChangeListener (this);
        }
        ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

        juce::ChangeBroadcaster& broadcaster;
        int count = 0;
    };

    // Installs a translation for one scope. The destructor clears it instead of bringing back an
    // earlier one, so two of these must not be nested.
    struct ScopedTranslation
    {
        explicit ScopedTranslation (const juce::String& fileText) { Loc::installTranslation (fileText); }
        ~ScopedTranslation() { Loc::clearTranslation(); }
    };

    using Names = std::vector<juce::String>;

    /** The threads of this process, as /proc lists them. */
    int threadCount()
    {
        // On Linux each thread of a process has its own directory there, so counting the
        // directories counts the threads, the calling one included.
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }

    /** Runs the message loop until the scan threads started since the count was taken have
        ended and the results they posted before ending have been delivered. */
    bool scanThreadsEndedAndDelivered (int threadsBefore)
    {
        // The order matters: a thread posts its result before it ends, so once the count is back
        // down the post is already queued and deliverPosted() reaches it. Draining first could
        // miss a thread still at work. The comparison is "at most", as an unrelated thread may end
        // meanwhile.
        return dispatchUntil ([&]
                              { return threadCount() <= threadsBefore; })
               && deliverPosted();
    }
} // namespace

TEST (PluginCatalog, FourCharCodeSpellsBytesFromTheTopAndSkipsZeros)
{
    EXPECT_EQ (fourCharCode (0x61756678), "aufx");
    EXPECT_EQ (fourCharCode (0x61756d66), "aumf");
    EXPECT_EQ (fourCharCode (0), "");
    // The bytes are 61, 00, 78 and 78; the zero is dropped and the rest close up to "axx", so a
    // short code has no gaps.
    EXPECT_EQ (fourCharCode (0x61007878), "axx");
    EXPECT_EQ (fourCharCode (0x00000041), "A");

    // A byte above 127 is the character of that code point, two bytes in UTF-8.
    const auto high = fourCharCode (0xe9616263);
    EXPECT_EQ (high, juce::String::charToString (0xe9) + "abc");
    // Two bytes for the first character and one for each of the three letters.
    EXPECT_EQ (high.getNumBytesAsUTF8(), 5u);
}

TEST (PluginCatalog, GroupedSortsMakersAndEffectsNaturallyWithoutCase)
{
    // Eight effects from six makers: three share "Zeta" and the others stand alone, with "acme"
    // and "Acme" counted as two.
    const auto groups = PluginCatalog::grouped ({
        effect ("Zeta", "Verb 10"),
        effect ("acme", "Delay"),
        effect ("Beta", "Comp"),
        effect ("Zeta", "verb 2"),
        effect ("", "Mystery"),
        effect ("Zeta", "Chorus"),
        effect ("Acme", "Echo"),
        effect ("Unknown Maker", "Known"),
    });

    // The groups are read by index from here on, so a wrong count has to end the test.
    ASSERT_EQ (groups.size(), 6u);

    // Makers differing only in case stay apart, next to each other (in either order).
    EXPECT_EQ ((std::set<juce::String>{ groups[0].manufacturer, groups[1].manufacturer }), (std::set<juce::String>{ "Acme", "acme" }));
    // The empty maker is shown as "Unknown Manufacturer" and sorted by that text, not put first or
    // last. It follows "Unknown Maker" because the two first differ at "k" against "n".
    EXPECT_EQ ((Names{ groups[2].manufacturer, groups[3].manufacturer, groups[4].manufacturer, groups[5].manufacturer }),
               (Names{ "Beta", "Unknown Maker", "Unknown Manufacturer", "Zeta" }));

    EXPECT_EQ (namesOf (groups[4].effects), Names{ "Mystery" });
    EXPECT_EQ (namesOf (groups[5].effects), (Names{ "Chorus", "verb 2", "Verb 10" }));

    EXPECT_TRUE (PluginCatalog::grouped ({}).empty());
}

TEST (PluginCatalog, UnknownMakerGroupTakesItsPlaceByItsTranslatedText)
{
    // The same list is grouped under both translations, so a different order can come only from
    // the text of the unknown group.
    const std::vector<PluginComponent> list{ effect ("Beta", "B"), effect ("", "Nameless"), effect ("Acme", "A") };

    {
        ScopedTranslation translation ("language: Test\n\"Unknown Manufacturer\" = \"Zz Unbekannt\"\n");
        // "Zz" moves the unknown group behind "Beta"; under the next translation "Ab" moves the
        // same group ahead of "Acme".
        EXPECT_EQ (makersOf (PluginCatalog::grouped (list)), (Names{ "Acme", "Beta", "Zz Unbekannt" }));
    }

    {
        ScopedTranslation translation ("language: Test\n\"Unknown Manufacturer\" = \"Ab Inconnu\"\n");
        EXPECT_EQ (makersOf (PluginCatalog::grouped (list)), (Names{ "Ab Inconnu", "Acme", "Beta" }));
    }
}

TEST (PluginCatalog, DescribesAudioUnitsByTheirCodes)
{
    struct DescribeCase
    {
        uint32_t type;
        const char* identifier;
    };

    // The identifier is put together from the type, sub type and manufacturer codes in that order.
    // Both effect types share the "Effects" part and differ only in the first code.
    for (auto& c : { DescribeCase{ fourCC ("aufx"), "AudioUnit:Effects/aufx,Dely,Acme" },
                     DescribeCase{ fourCC ("aumf"), "AudioUnit:Effects/aumf,Dely,Acme" } })
    {
        SCOPED_TRACE (c.identifier);

        PluginComponent component;
        component.format = PluginFormat::audioUnit;
        component.type = c.type;
        component.subType = fourCC ("Dely");
        component.manufacturer = fourCC ("Acme");
        component.name = "Tape Delay";
        component.manufacturerName = "Acme";

        // A fresh catalog that has scanned nothing is enough, because the description is made from
        // the component's own fields.
        const auto d = PluginCatalog().describe (component);
        EXPECT_EQ (d.pluginFormatName, "AudioUnit");
        EXPECT_EQ (d.fileOrIdentifier, c.identifier);
        EXPECT_EQ (d.name, "Tape Delay");
        EXPECT_EQ (d.descriptiveName, "Tape Delay");
        EXPECT_EQ (d.manufacturerName, "Acme");
        EXPECT_EQ (d.category, "Effect");
        EXPECT_FALSE (d.isInstrument);
        // What the component does not carry stays at its zero or empty value: ids, version,
        // channel counts and file time.
        EXPECT_EQ (d.uniqueId, 0);
        EXPECT_EQ (d.deprecatedUid, 0);
        EXPECT_TRUE (d.version.isEmpty());
        EXPECT_EQ (d.numInputChannels, 0);
        EXPECT_EQ (d.lastFileModTime, juce::Time());
    }
}

TEST (PluginCatalog, DescribesAnUnlistedVst3PluginFromItsIdentityAlone)
{
    PluginCatalog catalog;
    // Nothing has been installed in this catalog, so no stored description can match and only the
    // component's fields are left to fill one in. Category and descriptive name therefore stay
    // empty.
    const auto component = effect ("Elsewhere", "Far Verb");

    const auto d = catalog.describe (component);
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.fileOrIdentifier, component.identifier);
    EXPECT_EQ (d.uniqueId, component.uniqueId);
    EXPECT_EQ (d.deprecatedUid, 0);
    EXPECT_EQ (d.name, "Far Verb");
    EXPECT_EQ (d.manufacturerName, "Elsewhere");
    EXPECT_TRUE (d.category.isEmpty());
    EXPECT_TRUE (d.descriptiveName.isEmpty());
    EXPECT_FALSE (d.isInstrument);
}

TEST (PluginCatalog, Vst3ListIsAnsweredAtOnceEvenWhenEmpty)
{
    PluginCatalog catalog;
    int calls = 0;

    catalog.withEffects (PluginFormat::vst3, [&] (const std::vector<PluginComponent>& list)
                         {
        ++calls;
        EXPECT_TRUE (list.empty()); });

    // The message loop has not run since the call, so the callback must have been made inside
    // withEffects().
    EXPECT_EQ (calls, 1);
}

TEST (PluginCatalog, AudioUnitsAreReadyAtOnceAndEmptyWithoutComponents)
{
    PluginCatalog catalog;
    ChangeCounter changes (catalog);
    std::vector<size_t> answers;

    // Takes the list size from each answer, so one check shows both that the callbacks ran at once
    // and that the lists were empty.
    catalog.withEffects (PluginFormat::audioUnit, [&] (auto& list)
                         { answers.push_back (list.size()); });
    // A format value of neither kind is taken as Audio Unit.
    catalog.withEffects (static_cast<PluginFormat> (7), [&] (auto& list)
                         { answers.push_back (list.size()); });

    EXPECT_EQ (answers, (std::vector<size_t>{ 0, 0 }));
    // With no unit registered there is nothing to scan: the empty list is installed within the
    // first call and no scan is left running.
    EXPECT_TRUE (catalog.auReady);
    EXPECT_FALSE (catalog.auScanRunning);
    EXPECT_TRUE (catalog.auEffects.empty());

    // An empty list is announced to listeners as well, but that message needs the loop to run.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return changes.count > 0; }));
}

TEST (PluginCatalog, AudioUnitWaitersRunInCallOrderWithTheSameList)
{
    ScopedAudioUnit verb (fourCC ("aufx"), fourCC ("Verb"), fourCC ("Acme"), "Acme: Verb");
    ScopedAudioUnit comp (fourCC ("aumf"), fourCC ("Comp"), fourCC ("Acme"), "Acme: Comp");

    // Taken before the first request, so that the scan thread counts as an extra one in the wait
    // at the end.
    const auto threadsBefore = threadCount();
    PluginCatalog catalog;
    ChangeCounter changes (catalog);
    std::vector<std::pair<int, Names>> calls;
    int nestedAnswers = 0;

    catalog.withEffects (PluginFormat::audioUnit, [&] (auto& list)
                         {
        calls.push_back ({ 1, namesOf (list) });

        // The list is ready by the time waiters run: asking again is answered at once.
        catalog.withEffects (PluginFormat::audioUnit, [&] (auto&) { ++nestedAnswers; });
        // The nested answer has to arrive before the outer waiter returns, and the count of 1 also
        // shows that this waiter ran only once.
        EXPECT_EQ (nestedAnswers, 1); });

    // These checks do not race with the scan: its result is installed through the message loop,
    // which has not run yet.
    EXPECT_TRUE (catalog.auScanRunning);
    EXPECT_FALSE (catalog.auReady);

    catalog.withEffects (PluginFormat::audioUnit, [&] (auto& list)
                         { calls.push_back ({ 2, namesOf (list) }); });

    EXPECT_TRUE (calls.empty());
    EXPECT_EQ (catalog.auGeneration, 0u); // the second call started no scan of its own

    ASSERT_TRUE (dispatchUntil ([&]
                                { return calls.size() == 2 && changes.count > 0; }));
    // Both waiters get the sorted list, "Comp" first, although "Verb" was registered first. The
    // leading 1 and 2 show that they ran in the order of the calls.
    EXPECT_EQ (calls[0], (std::pair<int, Names>{ 1, Names{ "Comp", "Verb" } }));
    EXPECT_EQ (calls[1], (std::pair<int, Names>{ 2, Names{ "Comp", "Verb" } }));
    EXPECT_TRUE (catalog.auReady);
    EXPECT_FALSE (catalog.auScanRunning);

    // Waits until no scan thread is left, so that a late result calling the waiters a second time
    // would show in the count below.
    ASSERT_TRUE (scanThreadsEndedAndDelivered (threadsBefore));
    EXPECT_EQ (calls.size(), 2u);
}

TEST (PluginCatalog, ResultsOfStaleScansAreDropped)
{
    ScopedAudioUnit verb (fourCC ("aufx"), fourCC ("Verb"), fourCC ("Acme"), "Acme: Verb");

    const auto threadsBefore = threadCount();
    PluginCatalog catalog;
    std::vector<Names> answers;

    catalog.withEffects (PluginFormat::audioUnit, [&] (auto& list)
                         { answers.push_back (namesOf (list)); });
    // The request above started generation 0 and this raises it to 1. The waiter stays queued and
    // is answered by the newer scan.
    catalog.rescan (PluginFormat::audioUnit); // the first scan is stale now
    EXPECT_EQ (catalog.auGeneration, 1u);

    PluginComponent fake;
    fake.name = "From the stale scan";

    // Plays the late arrival by hand with generation 0 against the current 1, so the test does not
    // depend on which thread finishes first. A dropped result must leave the waiters and both
    // flags as they were.
    catalog.installAudioUnitResult (0, { fake });
    EXPECT_TRUE (answers.empty());
    EXPECT_FALSE (catalog.auReady);
    EXPECT_TRUE (catalog.auScanRunning); // the newer scan is still awaited

    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! answers.empty(); }));
    // Exactly one answer, with the registered unit and not the fake: the waiter from before the
    // rescan was neither lost nor called twice.
    EXPECT_EQ (answers, std::vector<Names>{ Names{ "Verb" } });

    // An old scan finishing after the newer one changes nothing.
    catalog.installAudioUnitResult (0, { fake });
    ASSERT_TRUE (scanThreadsEndedAndDelivered (threadsBefore));
    // Checked once the real first scan has ended too, so neither it nor the fake result has
    // replaced the list.
    EXPECT_EQ (namesOf (catalog.auEffects), Names{ "Verb" });
    EXPECT_EQ (answers.size(), 1u);
}

TEST (PluginCatalog, OldListIsServedWhileARescanRuns)
{
    ScopedAudioUnit verb (fourCC ("aufx"), fourCC ("Verb"), fourCC ("Acme"), "Acme: Verb");

    PluginCatalog catalog;
    catalog.withEffects (PluginFormat::audioUnit, [] (auto&) {});
    ASSERT_TRUE (dispatchUntil ([&]
                                { return catalog.auReady; }));

    // Starts a new scan without clearing the ready flag or the list, which is what lets the next
    // request be answered.
    catalog.rescan (PluginFormat::audioUnit);
    EXPECT_TRUE (catalog.auScanRunning);

    Names answer;
    catalog.withEffects (PluginFormat::audioUnit, [&] (auto& list)
                         { answer = namesOf (list); });
    // Filled without running the message loop, so it can only be the list from the first scan.
    EXPECT_EQ (answer, Names{ "Verb" });

    // Lets the rescan finish while the unit and the catalog still exist.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! catalog.auScanRunning; }));
}

TEST (PluginCatalog, FollowsRegistryChanges)
{
    PluginCatalog catalog;
    catalog.withEffects (PluginFormat::audioUnit, [] (auto&) {});
    // No unit is registered yet, so the first request completes without a scan and the changes
    // below start from a settled state.
    ASSERT_TRUE (catalog.auReady);

    ChangeCounter changes (catalog);
    // The waits below count from this value, one step for each registry change.
    const auto generationBefore = catalog.auGeneration;

    {
        // Two changes in quick succession: whichever scan finishes last, the newest list stands.
        ScopedAudioUnit verb (fourCC ("aufx"), fourCC ("Verb"), fourCC ("Acme"), "Acme: Verb");
        ScopedAudioUnit echo (fourCC ("aufx"), fourCC ("Echo"), fourCC ("Acme"), "Acme: Echo");

        // Both conditions are needed: the generation shows that both registrations have arrived,
        // and the flag that the scan for the newer one has been installed. With the flag alone the
        // wait could end before either change was delivered.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return catalog.auGeneration == generationBefore + 2 && ! catalog.auScanRunning; }));
        EXPECT_EQ (namesOf (catalog.auEffects), (Names{ "Echo", "Verb" }));
        EXPECT_GT (changes.count, 0);
    }

    // Unregistering is a change too; with nothing left the empty list is installed at once.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return catalog.auGeneration == generationBefore + 4 && ! catalog.auScanRunning; }));
    // The two registrations and the two removals at the end of the scope make the four steps
    // waited for above.
    EXPECT_TRUE (catalog.auEffects.empty());
}

TEST (PluginCatalog, ScanResultForADestroyedCatalogIsDropped)
{
    // With a unit registered the request needs a real scan; without one it would be answered at
    // once and nothing would be pending when the catalog goes.
    ScopedAudioUnit verb (fourCC ("aufx"), fourCC ("Verb"), fourCC ("Acme"), "Acme: Verb");
    bool answered = false;
    const auto threadsBefore = threadCount();

    {
        PluginCatalog catalog;
        catalog.withEffects (PluginFormat::audioUnit, [&] (auto&)
                             { answered = true; });
        // Makes sure the catalog is destroyed with a scan still outstanding, the case this test is
        // about.
        ASSERT_TRUE (catalog.auScanRunning);
    }

    // The post must find nobody.
    ASSERT_TRUE (scanThreadsEndedAndDelivered (threadsBefore));
    // The flag lives outside the inner scope, so a wrongly delivered answer could still set it and
    // be noticed here.
    EXPECT_FALSE (answered);
}

TEST (PluginCatalog, Vst3EffectsLeaveInstrumentsOutAndFallBackToOtherNamesAndIds)
{
    // The path joins both names, so entries that lack one of them still get a path of their own.
    auto make = [] (juce::String name, juce::String descriptive, int uniqueId, int deprecated, bool instrument)
    {
        juce::PluginDescription d;
        d.pluginFormatName = "VST3";
        d.name = name;
        d.descriptiveName = descriptive;
        d.fileOrIdentifier = "/vst3/" + name + descriptive + ".vst3";
        d.uniqueId = uniqueId;
        d.deprecatedUid = deprecated;
        d.isInstrument = instrument;
        d.manufacturerName = "Maker";
        return d;
    };

    PluginCatalog catalog;
    ChangeCounter changes (catalog);
    catalog.installVst3Descriptions ({ make ("Verb 10", "", 10, 110, false),
                                       make ("Synth", "", 20, 120, true),
                                       make ("", "Described", 30, 130, false),
                                       make ("verb 2", "", 0, 140, false) });

    EXPECT_TRUE (catalog.vst3Loaded);
    // All four descriptions are kept, the instrument included; only the list of effects leaves
    // "Synth" out.
    EXPECT_EQ (catalog.vst3Descriptions.size(), 4u);
    EXPECT_EQ (namesOf (catalog.vst3Effects), (Names{ "Described", "verb 2", "Verb 10" }));
    // This entry has an empty name, so it is listed, and sorted, under its descriptive name
    // "Described".
    EXPECT_EQ (catalog.vst3Effects[0].uniqueId, 30);
    // Its unique id is 0, so the deprecated id 140 stands in for it. The entry before has both ids
    // and keeps its unique one, 30 and not 130.
    EXPECT_EQ (catalog.vst3Effects[1].uniqueId, 140);
    EXPECT_EQ (catalog.vst3Effects[1].identifier, "/vst3/verb 2.vst3");
    EXPECT_EQ (catalog.vst3Effects[1].format, PluginFormat::vst3);
    EXPECT_EQ (catalog.vst3Effects[1].manufacturerName, "Maker");

    Names answered;
    catalog.withEffects (PluginFormat::vst3, [&] (auto& list)
                         { answered = namesOf (list); });
    EXPECT_EQ (answered, (Names{ "Described", "verb 2", "Verb 10" }));

    // Found again by either id, the first listed match winning.
    EXPECT_EQ (catalog.describe (catalog.vst3Effects[1]).deprecatedUid, 140);
    // This one is matched by its unique id 10. The effect before it carries 140, which only the
    // deprecated id of its description matches.
    EXPECT_EQ (catalog.describe (catalog.vst3Effects[2]).name, "Verb 10");

    // Installing descriptions is announced to listeners too, once the message loop runs.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return changes.count > 0; }));
}

// The shared catalog lasts beyond a single test, so the idle state holds only as long as no test
// run earlier in the same process has loaded its VST3 list. The tests above each make a catalog of
// their own.
TEST (PluginCatalog, SharedIsOneCatalogThatStartsIdle)
{
    auto& catalog = PluginCatalog::shared();
    EXPECT_EQ (&catalog, &PluginCatalog::shared());
    EXPECT_FALSE (catalog.vst3Loaded);
    EXPECT_TRUE (catalog.vst3Effects.empty());
}
