/*
 * The tests check how a ChannelSlot keeps its chain of plugin entries through setPlugin and
 * replacePlugins, and how a PluginEntry gets and keeps its uid. Most slot checks compare an entry
 * with the one it came from, or with a default PluginEntry when its settings should have been
 * reset. Uid, component and recallSafe are checked apart from the other settings, because they
 * follow rules of their own. The last test makes entries on several threads at once to show that
 * no uid is given out twice.
 */
#include "core/ChannelSlot.h"
#include "tests/core/PluginEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace
{
    using PluginEntries::vst3Named;

    // Compares the settings a reset returns to their defaults. Uid, component and recallSafe are
    // left out on purpose: uid and recallSafe survive a reset, and callers check the component
    // themselves.
    void expectSettingsOf (const PluginEntry& actual, const PluginEntry& expected)
    {
        // As text: MemoryBlock's own comparison hands memcmp a null pointer for empty blocks.
        EXPECT_EQ (actual.state.toString(), expected.state.toString());
        EXPECT_EQ (actual.quickControl, expected.quickControl);
        EXPECT_EQ (actual.quickControl2, expected.quickControl2);
        EXPECT_EQ (actual.noQuickControl, expected.noQuickControl);
        EXPECT_EQ (actual.bypass, expected.bypass);
        EXPECT_EQ (actual.sidechainInput, expected.sidechainInput);
        EXPECT_EQ (actual.sidechainStereo, expected.sidechainStereo);
        EXPECT_EQ (actual.sidechainCapable, expected.sidechainCapable);
        EXPECT_EQ (actual.sidechainSourceUid, expected.sidechainSourceUid);
        EXPECT_EQ (actual.probedLatency, expected.probedLatency);
        EXPECT_EQ (actual.probedInputs, expected.probedInputs);
        EXPECT_EQ (actual.probedOutputs, expected.probedOutputs);
        EXPECT_EQ (actual.tempoRatio, expected.tempoRatio);
        EXPECT_EQ (actual.tempoSource, expected.tempoSource);
        EXPECT_EQ (actual.midiEnabled, expected.midiEnabled);
        EXPECT_EQ (actual.midiDevice, expected.midiDevice);
        // A failed ASSERT returns from this helper only, so the calling test goes on. It is needed
        // here because the loop indexes both lists by the size of the first.
        ASSERT_EQ (actual.midiMappings.size(), expected.midiMappings.size());
        for (size_t i = 0; i < actual.midiMappings.size(); ++i)
            EXPECT_EQ (actual.midiMappings[i].source, expected.midiMappings[i].source);
        EXPECT_EQ (actual.midiFeedback, expected.midiFeedback);
        EXPECT_EQ (actual.midiOutDevice, expected.midiOutDevice);
    }

    enum class Outcome
    {
        untouched, // the entry as it was
        newPlugin, // the new component, settings reset
        emptied    // no component, settings reset
    };

    struct Expected
    {
        // Used as an index into the entries handed to the slot. Removing the middle of three, for
        // example, leaves entries from 0 and 2.
        int from; // place of the entry in the chain before
        Outcome outcome;
    };

    struct SetPluginCase
    {
        const char* name;
        int chainLength;
        // False passes an empty component to setPlugin, which removes the entry at that place, or
        // empties it when it is the only one.
        bool withComponent;
        int place;
        std::vector<Expected> expected;
    };
} // namespace

TEST (ChannelSlot, NewSlotHoldsOneEmptyEntryWithAFreshIdentity)
{
    ChannelSlot first (0);
    ChannelSlot second (1);

    ASSERT_EQ (first.plugins.size(), 1u);
    ASSERT_EQ (second.plugins.size(), 1u);
    EXPECT_FALSE (first.plugins[0].component.has_value());
    EXPECT_GT (first.plugins[0].uid, 0);
    // Uids come from one running count, so this holds only while no other entry is made between
    // the two slots.
    EXPECT_EQ (second.plugins[0].uid, first.plugins[0].uid + 1);

    EXPECT_EQ (second.index, 1);
    EXPECT_FALSE (first.bypass);
    EXPECT_TRUE (first.compensated);
    EXPECT_EQ (first.colour, 0);
    EXPECT_FALSE (first.inputChannel.has_value());
    EXPECT_FALSE (first.outputChannel.has_value());
    expectSettingsOf (first.plugins[0], PluginEntry());
    EXPECT_FALSE (first.plugins[0].recallSafe);
}

TEST (ChannelSlot, SetPluginPutsRemovesOrEmptiesAPlace)
{
    const std::vector<SetPluginCase> cases{
        { "place -1 changes nothing", 2, true, -1, { { 0, Outcome::untouched }, { 1, Outcome::untouched } } },
        { "the place after the chain changes nothing", 2, true, 2, { { 0, Outcome::untouched }, { 1, Outcome::untouched } } },
        { "removing after the chain changes nothing", 2, false, 2, { { 0, Outcome::untouched }, { 1, Outcome::untouched } } },
        { "removing the only entry empties it", 1, false, 0, { { 0, Outcome::emptied } } },
        { "removing the middle of three closes the gap", 3, false, 1, { { 0, Outcome::untouched }, { 2, Outcome::untouched } } },
        { "removing the first of four", 4, false, 0, { { 1, Outcome::untouched }, { 2, Outcome::untouched }, { 3, Outcome::untouched } } },
        { "a new plugin in a used place forgets the old settings", 2, true, 1, { { 0, Outcome::untouched }, { 1, Outcome::newPlugin } } },
        { "a new plugin in the only place", 1, true, 0, { { 0, Outcome::newPlugin } } },
    };

    const auto newComponent = vst3Named ("Fresh");

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Kept apart from the slot, so that the entries can still be compared as they were after
        // setPlugin has changed the chain.
        std::vector<PluginEntry> before;
        for (int i = 0; i < c.chainLength; ++i)
            before.push_back (PluginEntries::everySettingUsed ("Plugin " + juce::String (i)));

        ChannelSlot slot (5);
        slot.replacePlugins (before);
        slot.setPlugin (c.withComponent ? std::optional (newComponent) : std::nullopt, c.place);

        // Has to stop the test on a mismatch, as the loop below indexes the slot's entries by the
        // expected count.
        ASSERT_EQ (slot.plugins.size(), c.expected.size());

        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            const auto& entry = slot.plugins[i];
            const auto& old = before[static_cast<size_t> (c.expected[i].from)];
            SCOPED_TRACE ("place " + std::to_string (i));

            // Holds for all three outcomes: an entry that gets a new plugin or is emptied keeps
            // its uid, though its settings are reset.
            EXPECT_EQ (entry.uid, old.uid);
            EXPECT_TRUE (entry.recallSafe); // kept through every change

            switch (c.expected[i].outcome)
            {
                case Outcome::untouched:
                    ASSERT_TRUE (entry.component.has_value());
                    EXPECT_TRUE (entry.component->isSamePlugin (*old.component));
                    EXPECT_EQ (entry.component->name, old.component->name);
                    expectSettingsOf (entry, old);
                    break;

                case Outcome::newPlugin:
                    ASSERT_TRUE (entry.component.has_value());
                    EXPECT_TRUE (entry.component->isSamePlugin (newComponent));
                    expectSettingsOf (entry, PluginEntry());
                    break;

                case Outcome::emptied:
                    EXPECT_FALSE (entry.component.has_value());
                    expectSettingsOf (entry, PluginEntry());
                    break;
            }
        }
    }
}

TEST (ChannelSlot, ReplacePluginsKeepsIdentitiesAndAtMostFourEntries)
{
    ChannelSlot slot (0);

    std::vector<PluginEntry> six;
    for (int i = 0; i < 6; ++i)
        six.push_back (PluginEntries::everySettingUsed ("P" + juce::String (i)));

    // Of six entries the first four stay, in order and with their uids, and the last two are
    // dropped.
    slot.replacePlugins (six);
    ASSERT_EQ (slot.plugins.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (slot.plugins[i].uid, six[i].uid);
        EXPECT_EQ (slot.plugins[i].component->name, six[i].component->name);
    }

    // The end of the range is exclusive, so this takes entries 2, 3 and 4. Entry 4 was dropped by
    // the call before, yet comes back with its own uid.
    std::vector<PluginEntry> three (six.begin() + 2, six.begin() + 5);
    slot.replacePlugins (three);
    ASSERT_EQ (slot.plugins.size(), 3u);
    EXPECT_EQ (slot.plugins[0].uid, six[2].uid);
    EXPECT_EQ (slot.plugins[2].uid, six[4].uid);

    // Draws a uid from the running count. The entry that replaces an empty chain must have a
    // higher one, which proves that it was newly made and not left over.
    const auto newest = PluginEntry::nextUid();
    slot.replacePlugins ({});
    ASSERT_EQ (slot.plugins.size(), 1u);
    EXPECT_FALSE (slot.plugins[0].component.has_value());
    EXPECT_GT (slot.plugins[0].uid, newest);
    EXPECT_FALSE (slot.plugins[0].recallSafe);
}

TEST (PluginEntry, OnlyCopiesAndMovesKeepTheIdentity)
{
    const PluginEntry original (vst3Named ("Verb"));
    const PluginEntry copy (original);
    EXPECT_EQ (copy.uid, original.uid);

    // Built from the component alone, the entry is a new one with a uid of its own, even though it
    // names the same plugin.
    const PluginEntry fromComponent (*original.component);
    EXPECT_NE (fromComponent.uid, original.uid);
    EXPECT_NE (PluginEntry().uid, original.uid);

    // Copy assignment over an entry with a state, from one without (an undo step restored).
    auto assigned = PluginEntries::everySettingUsed ("Old");
    // The assignment must replace everything, uid included: the old state has to end up empty and
    // recallSafe false, not stay behind because the source has nothing there.
    assigned = original;
    EXPECT_EQ (assigned.uid, original.uid);
    EXPECT_EQ (assigned.state.getSize(), 0u);
    EXPECT_FALSE (assigned.recallSafe);

    PluginEntry target;
    // A second, non-const copy is needed because std::move on the const one would fall back to
    // copy assignment and leave the move untested.
    auto moved = copy;
    target = std::move (moved);
    EXPECT_EQ (target.uid, original.uid);
    EXPECT_TRUE (target.component->isSamePlugin (*original.component));
}

TEST (PluginEntry, IdentitiesMadeOnManyThreadsAtOnceStayUnique)
{
    constexpr int numThreads = 8;
    constexpr int perThread = 20000;

    std::vector<std::vector<int>> made (numThreads);
    std::vector<std::thread> threads;
    // Holds the threads back until all have been started, so that their loops overlap and really
    // compete for uids.
    std::atomic<bool> go{ false };

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t]
                              {
            while (! go.load())
                std::this_thread::yield();

            // Each thread writes only to its own list, and the outer vector is not resized while
            // they run, so no lock is needed here.
            auto& mine = made[static_cast<size_t> (t)];
            // Reserving up front keeps reallocations out of the loop, which leaves the threads
            // closer together.
            mine.reserve (perThread);

            for (int i = 0; i < perThread; ++i)
                mine.push_back (PluginEntry().uid); });

    go = true;

    // All threads must have ended before their lists are read below.
    for (auto& t : threads)
        t.join();

    // A set drops duplicates, so it reaches 8 * 20000 = 160000 entries only if no uid was given
    // out twice, within a thread or between threads.
    std::set<int> all;
    for (auto& list : made)
    {
        // Each thread sees its own identities rising.
        EXPECT_TRUE (std::is_sorted (list.begin(), list.end()));
        all.insert (list.begin(), list.end());
    }

    EXPECT_EQ (all.size(), static_cast<size_t> (numThreads * perThread));
    EXPECT_EQ (all.count (0), 0u);
    // The set is ordered, so its first element is the smallest uid, and this check covers all of
    // them.
    EXPECT_GT (*all.begin(), 0);
}
