/*
 * Checks how a plugin of one format is matched with the same plugin in the other, from tables of
 * made-up components. One test pins down the simplified form of a name, lower-case ASCII letters
 * and digits, and the other runs find() over candidate lists. Each row carries its own
 * description, which is printed on failure, so a broken rule can be told from the message alone.
 */
#include "controller/PluginCounterpart.h"

#include <gtest/gtest.h>

namespace
{
    // Fills just the identifying fields that belong to the format and leaves the others at their
    // defaults. The codes are hashes of name and maker, so two calls with the same arguments give
    // the same plugin, which lets the test recognise the candidate it expects.
    PluginComponent plugin (PluginFormat format, const juce::String& name, const juce::String& maker)
    {
        PluginComponent c;
        c.format = format;
        c.name = name;
        c.manufacturerName = maker;

        if (format == PluginFormat::vst3)
        {
            c.identifier = "/vst3/" + name + ".vst3";
            c.uniqueId = name.hashCode();
        }
        else
        {
            c.type = 0x61756678; // 'aufx'
            c.subType = (uint32_t) name.hashCode();
            c.manufacturer = (uint32_t) maker.hashCode();
        }

        return c;
    }

    PluginComponent au (const juce::String& name, const juce::String& maker) { return plugin (PluginFormat::audioUnit, name, maker); }
    PluginComponent vst3 (const juce::String& name, const juce::String& maker) { return plugin (PluginFormat::vst3, name, maker); }
} // namespace

TEST (PluginCounterpart, SimplifiedKeepsOnlyLowerCaseAsciiLettersAndDigits)
{
    const std::pair<juce::String, juce::String> cases[]{
        { "Super-Comp 2", "supercomp2" },
        { "  EQ (Stereo) v1.5!", "eqstereov15" },
        { "ALLCAPS", "allcaps" },
        { juce::CharPointer_UTF8 ("R\xc3\xa9verb \xe6\xb7\xb7\xe5\x93\x8d"), "rverb" }, // é and CJK dropped
        { "---", "" },
        { "", "" },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (PluginCounterpart::simplified (text), expected) << text;
}

TEST (PluginCounterpart, FindMatchesByNameAndSettlesSharedNamesByTheMaker)
{
    struct Case
    {
        const char* what;
        PluginComponent plugin;
        std::vector<PluginComponent> candidates;
        int expected; // index into candidates, -1 for none
    };

    // The name decides first, and the maker matters once several candidates are left. For "Verb"
    // by "Acme", "ACME Audio Inc." contains the maker when case is ignored and "Bolt Labs" does
    // not, so index 1 is expected. An empty maker is contained in every text, so it must not count
    // as related.
    const Case cases[]{
        { "spaces, hyphens and case differ", vst3 ("Super-Comp 2", "Acme"), { au ("super comp2", "Acme Audio") }, 0 },
        { "a single match needs no maker", vst3 ("Delay", ""), { au ("Delay", "Whoever") }, 0 },
        { "a single match with an unrelated maker", vst3 ("Delay", "Acme"), { au ("Delay", "Other") }, 0 },
        { "the containing maker wins, though listed second", vst3 ("Verb", "Acme"), { au ("Verb", "Bolt Labs"), au ("Verb", "ACME Audio Inc.") }, 1 },
        { "the contained maker wins too", vst3 ("Verb", "Acme Audio Inc"), { au ("Verb", "Bolt Labs"), au ("Verb", "acme") }, 1 },
        { "two matches and no maker: none", vst3 ("Verb", ""), { au ("Verb", "Bolt Labs"), au ("Verb", "Acme") }, -1 },
        { "two matches, neither maker related: none", vst3 ("Verb", "Zed"), { au ("Verb", "Bolt Labs"), au ("Verb", "Acme") }, -1 },
        { "a candidate with an empty maker settles nothing", vst3 ("Verb", "Acme"), { au ("Verb", ""), au ("Verb", "Bolt") }, -1 },
        { "the same format never matches", vst3 ("Gate", "Acme"), { vst3 ("Gate", "Acme") }, -1 },
        { "an Audio Unit finds the VST3 one", au ("Gate", "Acme"), { au ("Gate", "Acme"), vst3 ("GATE", "Acme") }, 1 },
        { "a name of punctuation only", vst3 ("+++", "Acme"), { au ("---", "Acme") }, -1 },
        { "a name of non-ASCII letters only", vst3 (juce::CharPointer_UTF8 ("\xe6\xb7\xb7\xe5\x93\x8d"), "Acme"), { au (juce::CharPointer_UTF8 ("\xe6\xb7\xb7\xe5\x93\x8d"), "Acme") }, -1 },
        { "another name", vst3 ("Gate", "Acme"), { au ("Gates", "Acme") }, -1 },
        { "no candidates", vst3 ("Gate", "Acme"), {}, -1 },
    };

    for (const auto& c : cases)
    {
        const auto found = PluginCounterpart::find (c.plugin, c.candidates);

        if (c.expected < 0)
        {
            EXPECT_FALSE (found.has_value()) << c.what;
        }
        else
        {
            // A fatal check, because the next lines dereference the optional.
            ASSERT_TRUE (found.has_value()) << c.what;
            EXPECT_TRUE (found->isSamePlugin (c.candidates[(size_t) c.expected])) << c.what;
            // The maker is compared as well, since rows with a shared name differ in it.
            EXPECT_EQ (found->manufacturerName, c.candidates[(size_t) c.expected].manufacturerName) << c.what;
        }
    }
}
