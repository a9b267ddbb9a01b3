/*
 * Tests two rules for plugin chains. The first decides whether two lists of entries have the same
 * structure, by applying one change at a time to a copy of a fixed chain and comparing it with the
 * original. The second decides which quick controls a replacement plugin inherits, given what the
 * rest of its channel already uses. Both tests run through tables whose descriptions are printed
 * on failure.
 */
#include "controller/PluginHistory.h"

#include <gtest/gtest.h>

namespace
{
    // The name is fixed, so two components from this helper differ in nothing but file and unique
    // id.
    PluginComponent vst3 (const juce::String& file, int32_t uniqueId)
    {
        PluginComponent c;
        c.format = PluginFormat::vst3;
        c.identifier = file;
        c.uniqueId = uniqueId;
        c.name = "Plugin";
        return c;
    }

    PluginComponent audioUnit (uint32_t type, uint32_t subType, uint32_t maker)
    {
        PluginComponent c;
        c.format = PluginFormat::audioUnit;
        c.type = type;
        c.subType = subType;
        c.manufacturer = maker;
        c.name = "Plugin";
        return c;
    }
} // namespace

TEST (PluginHistory, StructureIsUidsPresenceAndPluginIdentityOnly)
{
    // The changes below address these places by index: 0 is a VST3 plugin, 1 an Audio Unit and 2
    // an entry without a plugin. Reordering them would make some lambdas dereference an empty
    // component.
    const std::vector<PluginEntry> before{ PluginEntry (vst3 ("/a/Comp.vst3", 7)), PluginEntry (audioUnit (1, 2, 3)), PluginEntry() };

    struct Case
    {
        const char* what;
        std::function<void (std::vector<PluginEntry>&)> change;
        bool same;
    };

    const Case cases[]{
        { "nothing changed", [] (auto&) {}, true },
        { "names differ", [] (auto& c)
          { c[0].component->name = "Other"; c[1].component->manufacturerName = "X"; },
          true },
        { "states and settings differ", [] (auto& c)
          {
              c[0].state.append ("s", 1);
              c[0].bypass = true;
              c[0].quickControl = "Gain";
              c[1].sidechainInput = 2;
              c[1].midiEnabled = true;
          },
          true },
        { "another uid", [] (auto& c)
          { c[0].uid = PluginEntry::nextUid(); },
          false },
        { "a plugin removed from its place", [] (auto& c)
          { c[1].component.reset(); },
          false },
        { "a plugin put into the empty place", [] (auto& c)
          { c[2].component = vst3 ("/a/Comp.vst3", 7); },
          false },
        { "the file differs in case only", [] (auto& c)
          { c[0].component->identifier = "/a/comp.vst3"; },
          false },
        { "another VST3 unique id", [] (auto& c)
          { c[0].component->uniqueId = 8; },
          false },
        { "another Audio Unit subtype", [] (auto& c)
          { c[1].component->subType = 9; },
          false },
        { "another Audio Unit maker code", [] (auto& c)
          { c[1].component->manufacturer = 9; },
          false },
        { "the same codes in the other format", [] (auto& c)
          { c[1].component->format = PluginFormat::vst3; },
          false },
        { "one entry more", [] (auto& c)
          { c.push_back (c.back()); },
          false },
        { "one entry fewer", [] (auto& c)
          { c.pop_back(); },
          false },
        { "two entries swapped", [] (auto& c)
          { std::swap (c[0], c[1]); },
          false },
    };

    for (const auto& c : cases)
    {
        // Copying an entry has to keep its uid, otherwise even the row without a change would
        // count as a different structure.
        auto after = before;
        c.change (after);
        // Compared in both directions, because a comparison that walked just its first list could
        // miss an extra entry when the shorter list comes first.
        EXPECT_EQ (PluginHistory::sameStructure (before, after), c.same) << c.what;
        EXPECT_EQ (PluginHistory::sameStructure (after, before), c.same) << c.what;
    }
}

TEST (PluginHistory, CarryQuickControlsKeepsWhatTheChannelHasRoomFor)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, const char*>> chain; // quick controls of the channel's entries
        // Index of the entry that the successor replaces, whose own quick controls then do not
        // count, or -1 when it replaces none. With { Drive } and { Old, Older } at position 1,
        // Drive alone counts, so one of the two places is free: Gain is carried and Mix is not.
        int position;
        const char* from1;
        const char* from2;
        bool fromNone;
        const char* to1;
        const char* to2;
    };

    const Case cases[]{
        { "an empty channel takes both", { { "", "" } }, -1, "Gain", "Mix", false, "Gain", "Mix" },
        { "one place left: the first only", { { "Drive", "" } }, -1, "Gain", "Mix", false, "Gain", "" },
        { "no place left: none, the mark still carried", { { "Drive", "Tone" } }, -1, "Gain", "Mix", true, "", "" },
        { "the places of the successor's own position are free", { { "Gain", "Mix" } }, 0, "Gain", "Mix", false, "Gain", "Mix" },
        { "other entries count at a position", { { "Drive", "" }, { "Old", "Older" } }, 1, "Gain", "Mix", false, "Gain", "" },
        { "a second without a first is not carried", { { "", "" } }, -1, "", "Mix", false, "", "" },
        { "nothing to carry", { { "", "" } }, -1, "", "", true, "", "" },
    };

    for (const auto& c : cases)
    {
        ChannelSlot slot (0);
        std::vector<PluginEntry> entries;

        for (const auto& [first, second] : c.chain)
        {
            PluginEntry e (audioUnit (1, 2, 3));
            e.quickControl = first;
            e.quickControl2 = second;
            entries.push_back (e);
        }

        // The slot must hold the chain before the call, as the free places are counted from its
        // entries.
        slot.replacePlugins (entries);

        PluginEntry from (audioUnit (1, 2, 3));
        from.quickControl = c.from1;
        from.quickControl2 = c.from2;
        from.noQuickControl = c.fromNone;

        PluginEntry to (audioUnit (4, 5, 6));
        // The target starts with leftovers and the opposite mark, so a case that expects empty
        // texts passes only if the call clears them, and the mark is seen to be written in both
        // directions.
        to.quickControl = "Stale";
        to.quickControl2 = "Staler";
        to.noQuickControl = ! c.fromNone;

        carryQuickControls (from, to, slot, c.position);

        EXPECT_EQ (to.quickControl, juce::String (c.to1)) << c.what;
        EXPECT_EQ (to.quickControl2, juce::String (c.to2)) << c.what;
        EXPECT_EQ (to.noQuickControl, c.fromNone) << c.what;
    }
}
