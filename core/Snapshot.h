#pragma once

#include "core/SnapshotPlugin.h"
#include "plugins/PluginComponent.h"

#include <optional>
#include <vector>

/** The content of one snapshot place: the settings of every channel's plugins, with the
    application tempo and the MIDI trigger that recalls it.
*/
struct Snapshot
{
    /** The key by which snapshots match plugins: "au:type:subtype:manufacturer" with the codes as
        unsigned decimals, or "vst3:uniqueId:identifier" with the id as a signed decimal. */
    static juce::String keyOf (const PluginComponent& component);

    juce::String name;
    juce::String notes;
    juce::String midi; // the place's MidiTrigger in its text form; empty = none
    std::optional<double> tempo;
    std::vector<std::vector<SnapshotPlugin>> channels; // per channel, its filled entries in chain order
};
