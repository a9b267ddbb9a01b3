#include "controller/PluginCounterpart.h"

juce::String PluginCounterpart::simplified (const juce::String& text)
{
    const auto lowered = text.toLowerCase();
    juce::String result;

    // Only ASCII letters and digits: other scripts' letters are dropped rather than guessed at,
    // as the C library's default locale classifies them.
    for (auto p = lowered.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            result += c;
    }

    return result;
}

std::optional<PluginComponent> PluginCounterpart::find (const PluginComponent& plugin,
                                                        const std::vector<PluginComponent>& candidates)
{
    const auto name = simplified (plugin.name);

    if (name.isEmpty())
        return std::nullopt;

    std::vector<const PluginComponent*> matches;

    for (auto& candidate : candidates)
        if (candidate.format != plugin.format && simplified (candidate.name) == name)
            matches.push_back (&candidate);

    if (matches.empty())
        return std::nullopt;

    // One format may spell the maker with an extra word ("Acme" and "Acme Audio").
    if (const auto maker = simplified (plugin.manufacturerName); maker.isNotEmpty())
    {
        for (auto* match : matches)
        {
            const auto other = simplified (match->manufacturerName);

            if (other.isNotEmpty() && (other.contains (maker) || maker.contains (other)))
                return *match;
        }
    }

    // A name shared by several makers and not settled above is left alone rather than guessed.
    if (matches.size() == 1)
        return *matches.front();

    return std::nullopt;
}
