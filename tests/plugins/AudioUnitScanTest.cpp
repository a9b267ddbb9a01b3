/*
 * Registers made-up Audio Units through ScopedAudioUnit and checks what AudioUnitScan::scan()
 * makes of them: which component types it lists, how it splits their full names and how it orders
 * them. A unit is registered only while its ScopedAudioUnit lives, so each test holds its units in
 * local scope until it has scanned. The last test follows registry changes instead: they are
 * posted, so the message loop must run before the reaction can be seen.
 */
#include "plugins/AudioUnitScan.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScopedAudioUnit.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace
{
    // Gives a pointer into the list itself, valid only while that vector is neither changed nor
    // destroyed. Null means no match; with duplicates the first one wins.
    const PluginComponent* findBySubType (const std::vector<PluginComponent>& list, uint32_t subType)
    {
        for (auto& c : list)
            if (c.subType == subType)
                return &c;

        return nullptr;
    }
} // namespace

TEST (AudioUnitScan, EmptyRegistryGivesAnEmptyList)
{
    EXPECT_TRUE (AudioUnitScan::scan().empty());
}

TEST (AudioUnitScan, FullNamesSplitIntoMakerAndName)
{
    struct NameCase
    {
        std::optional<juce::String> fullName;
        const char* maker;
        const char* name;
    };

    // Only the first colon splits, so "A: B: C" gives "A" and "B: C". Both halves are trimmed, but
    // a name without a colon is kept whole, blanks included, with an empty maker. An empty name
    // half becomes "<Unknown>".
    const std::vector<NameCase> cases{
        { "Acme: Big Verb", "Acme", "Big Verb" },
        { "Acme:", "Acme", "<Unknown>" },
        { ":Lonely", "", "Lonely" },
        { "A: B: C", "A", "B: C" },
        { "  Spaced Out  ", "", "  Spaced Out  " },
        { "  Acme  :  Trimmed  ", "Acme", "Trimmed" },
        { "", "", "<Unknown>" },
        { std::nullopt, "", "<Unknown>" },
    };

    // Held by pointer, so that growth of the vector never moves a unit while it is registered.
    std::vector<std::unique_ptr<ScopedAudioUnit>> units;
    // The sub type is the index plus one. It ties a listed component back to its case, since the
    // scan's order is not the order of registration.
    for (size_t i = 0; i < cases.size(); ++i)
        units.push_back (std::make_unique<ScopedAudioUnit> (fourCC ("aufx"), static_cast<uint32_t> (i + 1), fourCC ("Test"), cases[i].fullName));

    const auto list = AudioUnitScan::scan();
    ASSERT_EQ (list.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].fullName.value_or ("(no name)").toStdString());
        auto* c = findBySubType (list, static_cast<uint32_t> (i + 1));
        // Ends the test here on a missing unit, before the null pointer is used below.
        ASSERT_NE (c, nullptr);
        EXPECT_EQ (c->manufacturerName, juce::String (cases[i].maker));
        EXPECT_EQ (c->name, juce::String (cases[i].name));
        EXPECT_EQ (c->format, PluginFormat::audioUnit);
        EXPECT_EQ (c->type, fourCC ("aufx"));
        EXPECT_EQ (c->manufacturer, fourCC ("Test"));
        EXPECT_TRUE (c->identifier.isEmpty());
        EXPECT_EQ (c->uniqueId, 0);
    }
}

TEST (AudioUnitScan, ListsEffectsAndMusicEffectsMixedByName)
{
    // The first two units have types that must be left out: neither "Another Synth" nor
    // "Converter" appears in the names expected below.
    ScopedAudioUnit synth (fourCC ("aumu"), 1, fourCC ("Acme"), "Acme: Another Synth");
    ScopedAudioUnit converter (fourCC ("aufc"), 2, fourCC ("Acme"), "Acme: Converter");
    ScopedAudioUnit verb (fourCC ("aufx"), 3, fourCC ("Acme"), "Acme: Verb 10");
    ScopedAudioUnit gate (fourCC ("aumf"), 4, fourCC ("Acme"), "Acme: gate");
    ScopedAudioUnit verb2 (fourCC ("aufx"), 5, fourCC ("Acme"), "Acme: verb 2");
    ScopedAudioUnit delay (fourCC ("aumf"), 6, fourCC ("Acme"), "Acme: Delay");

    const auto list = AudioUnitScan::scan();

    std::vector<juce::String> names;
    for (auto& c : list)
        names.push_back (c.name);

    // Digits compare as numbers, so "verb 2" precedes "Verb 10", and case is ignored: by plain
    // character codes "Verb 10" would come before "gate".
    EXPECT_EQ (names, (std::vector<juce::String>{ "Delay", "gate", "verb 2", "Verb 10" }));
    EXPECT_EQ (findBySubType (list, 4)->type, fourCC ("aumf"));
}

TEST (AudioUnitScan, RegistrationsPostEachChangeToTheMessageThreadUntilReleased)
{
    int changes = 0;
    bool onMessageThread = true;

    auto registrations = std::make_shared<AudioUnitScan::Registrations> ([&]
                                                                         {
        ++changes;
        // Once false this stays false, so a single call on a wrong thread is still seen at the
        // end.
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread(); });

    // A change made on another thread arrives on the message thread.
    std::thread ([]
                 { ScopedAudioUnit unit (fourCC ("aufx"), 1, 1, "One"); })
        .join();

    // The unit lives and dies inside the thread, which makes two changes: one for registering, one
    // for unregistering.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return changes == 2; }));
    EXPECT_TRUE (onMessageThread);

    // Released before the next unit registers, so the count must stay at 2 even after the queue
    // has been drained.
    registrations.reset();
    ScopedAudioUnit later (fourCC ("aufx"), 2, 1, "Two");
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (changes, 2);

    // A registration without a reaction posts nothing.
    AudioUnitScan::Registrations silent (nullptr);
    // Nothing is expected afterwards: the two calls pass by returning, with no reaction set and
    // with no object at all.
    AudioUnitScan::Registrations::changed (&silent);
    AudioUnitScan::Registrations::changed (nullptr);
}
