#pragma once

#include "core/MidiMapping.h"
#include "core/SidechainInput.h"
#include "plugins/PluginComponent.h"

#include <optional>
#include <vector>

/** One place in a channel's plugin chain: the plugin to load and everything kept about it
    between runs of the engine.

    Each entry made by a constructor has an identity (uid) of its own for this run of the
    program; copies and moves carry the identity along, so a chain copied into an undo step
    still names the same entries. Message thread only, except nextUid.
*/
struct PluginEntry
{
    /** A new identity: 1 for the first entry of the run, never 0, never repeated. Any thread. */
    static int nextUid();

    PluginEntry() = default;
    explicit PluginEntry (PluginComponent pluginComponent);

    PluginEntry (const PluginEntry&) = default;
    PluginEntry (PluginEntry&&) = default;
    PluginEntry& operator= (const PluginEntry& other);
    PluginEntry& operator= (PluginEntry&&) = default;

    /** Forgets everything kept about the previous plugin of this place: all but the identity,
        the component and recallSafe return to their initial values. */
    void resetSettings();

    /** Takes over another entry's wiring, tempo, probed properties and recall flag, and with
        withMidi its MIDI control too. Never its identity, plugin, state, bypass, quick controls
        or plugin sidechain source: a source entry belongs to the other entry's chain. */
    void takeSettingsFrom (const PluginEntry& other, bool withMidi);

    /** How many channels the sidechain takes: a plugin source always counts as a pair. */
    int sidechainWidth() const noexcept;

    int uid = nextUid();
    std::optional<PluginComponent> component; // none = an empty place
    juce::MemoryBlock state;
    juce::String quickControl;
    juce::String quickControl2;
    bool noQuickControl = false;
    bool bypass = false;
    int sidechainInput = SidechainInput::none; // zero-based device input, or none
    bool sidechainStereo = false;
    bool sidechainCapable = false;
    int sidechainSourceUid = 0; // uid of the entry feeding the sidechain; 0 = none
    int probedLatency = -1;     // samples; -1 = not probed
    int probedInputs = -1;
    int probedOutputs = -1;
    double tempoRatio = 1.0;
    juce::String tempoSource; // empty = application tempo, "prolink" = console, else a MIDI input
    bool midiEnabled = false;
    juce::String midiDevice; // empty = all inputs
    std::vector<MidiMapping> midiMappings;
    bool midiFeedback = false;
    juce::String midiOutDevice;
    bool recallSafe = false;
};
