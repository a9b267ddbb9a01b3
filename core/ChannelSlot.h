#pragma once

#include "core/ChannelRouting.h"
#include "core/PluginEntry.h"

#include <optional>
#include <vector>

/** One of the channels of the live setup: its plugin chain, routing, trims and flags.
    Message thread only; the audio thread works on copies made when a graph is built.
*/
struct ChannelSlot : ChannelRouting
{
    static constexpr int numChannels = 48;
    static constexpr int maxPlugins = 4;

    /** True for an index that names a channel (0 to 47). */
    static constexpr bool isValidIndex (int channel) noexcept { return channel >= 0 && channel < numChannels; }

    explicit ChannelSlot (int channelIndex);

    /** With a component: the place takes it and forgets the previous plugin's settings. Without
        one: the place is removed, or emptied when it is the only one. Places outside the chain
        are ignored. Identities stay with their entries. */
    void setPlugin (std::optional<PluginComponent> component, int place);

    /** Makes the list the chain: cut to maxPlugins entries, or one new empty entry when the
        list is empty. */
    void replacePlugins (std::vector<PluginEntry> entries);

    int index;
    std::vector<PluginEntry> plugins{ PluginEntry() }; // never empty, at most maxPlugins
    bool bypass = false;
    bool compensated = true;
    bool excludedFromSnapshots = false;
    int colour = 0; // 0 = none, 1 to 8
    bool quickTint = false;
    juce::String label;
    float inputTrimDb = 0.0f;
    float outputTrimDb = 0.0f;
};
