#pragma once

#include "core/ChannelRouting.h"
#include "core/MidiMapping.h"
#include "core/SnapshotPlugin.h"
#include "platform/MemoryBlocks.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

/** The persisted form of a whole setup: device, rate and buffer size, the channels with their
    routing and plugin chains, the stored snapshots and the main window's layout.

    A plain value: copies are deep and share nothing, so a copy can be handed to another thread
    or to deferred work. Optional fields distinguish "not set" from every value; the file only
    holds keys whose values are set.
*/
struct RoutingSession
{
    /** The main window's layout when the session was made. The session only carries it; the
        application decides what the values mean. An int of 0 means not set. */
    struct View
    {
        int channelsPerPage = 0;
        int windowWidth = 0;
        int windowHeight = 0;
        double zoom = 0.0;

        bool operator== (const View&) const = default;
    };

    /** One plugin of a chain. A preset without identity keys stands for an empty place. An Audio
        Unit is identified by its three component codes, a VST3 plugin by format, identifier and
        unique id. */
    struct PluginPreset
    {
        PluginPreset() = default;
        PluginPreset (const PluginPreset&) = default;
        PluginPreset (PluginPreset&&) = default;
        PluginPreset& operator= (PluginPreset&&) = default;

        PluginPreset& operator= (const PluginPreset& other) { return MemoryBlocks::assign (*this, other); }

        std::optional<uint32_t> componentType;
        std::optional<uint32_t> componentSubType;
        std::optional<uint32_t> componentManufacturer;
        std::optional<juce::String> pluginName;
        juce::MemoryBlock pluginStateData;            // the plugin's own state; empty = none
        std::optional<juce::String> pluginFormat;     // "VST3", absent for an Audio Unit
        std::optional<juce::String> pluginIdentifier; // the VST3 file path
        std::optional<int> pluginUniqueId;
        std::optional<juce::String> quickControl;
        std::optional<juce::String> quickControl2;
        std::optional<bool> noQuickControl;
        std::optional<int> sidechainInput; // device input; absent or negative = none
        std::optional<bool> sidechainStereo;
        std::optional<bool> sidechainCapable;
        std::optional<int> probedLatency;        // samples; absent or negative = not probed
        std::optional<int> probedInputs;         // -1 = none
        std::optional<int> probedOutputs;        // -1 = none
        std::optional<int> sidechainFromChannel; // a sidechain fed by another plugin is kept
        std::optional<int> sidechainFromPlugin;  // as its position, never its run-time id
        std::optional<bool> bypass;
        std::optional<double> tempoRatio;        // absent = 1
        std::optional<juce::String> tempoSource; // absent/empty = app tempo, "prolink", or a MIDI input
        std::optional<bool> midiEnabled;
        std::optional<juce::String> midiDevice; // absent/empty = all inputs
        std::optional<bool> midiFeedback;
        std::optional<juce::String> midiOutDevice;
        std::vector<MidiMapping> midiMappings;
        std::optional<bool> recallSafe;

        bool operator== (const PluginPreset&) const;
    };

    /** One channel: its chain, routing (the base), trims and flags. */
    struct ChannelPreset : ChannelRouting
    {
        std::vector<PluginPreset> plugins{ PluginPreset() };
        double inputTrimDb = 0.0;
        double outputTrimDb = 0.0;
        bool bypass = false;
        bool compensated = true;
        bool excludedFromSnapshots = false;
        int colour = 0; // 0 = none, 1 to 8 = a strip colour
        bool quickTint = false;
        juce::String label;

        bool operator== (const ChannelPreset&) const = default;
    };

    /** One non-empty snapshot place. */
    struct StoredSnapshot
    {
        int place = 0; // 0 to 199
        juce::String name;
        juce::String notes;
        juce::String midi;                                 // trigger in its text form; empty = none
        std::optional<double> tempo;                       // bpm recalled with the snapshot
        std::vector<std::vector<SnapshotPlugin>> channels; // per channel, in chain order

        bool operator== (const StoredSnapshot&) const = default;
    };

    /** Only in the autosave: the session file the setup belongs to, and whether the setup
        holds changes that file does not, which the next start brings back. A session file
        written by the user never carries it. */
    struct Origin
    {
        juce::String file; // absolute path
        bool unsaved = false;

        bool operator== (const Origin&) const = default;
    };

    std::optional<View> view;
    std::optional<Origin> origin;
    std::optional<juce::String> deviceUID;
    std::optional<juce::String> deviceName;
    double sampleRate = 48000.0;
    uint32_t bufferFrames = 256;
    std::vector<ChannelPreset> channels;
    std::vector<StoredSnapshot> snapshots;
    int snapshotCount = 16;
    int currentSnapshot = -1; // -1 = none

    bool operator== (const RoutingSession&) const = default;

    /** The session as the JSON text of a session file. Safe on any thread for a session that no
        other thread changes. */
    juce::String toJSON() const;

    /** Reads a session file's text. Lenient: only text that isn't JSON or isn't a session at all
        fails, with a translated reason in `error` (left untouched on success); keys of the wrong
        type count as absent and values out of range are clamped or dropped. */
    static std::optional<RoutingSession> fromJSON (const juce::String& text, juce::String& error);

    /** The session's text without the window layout and the channels' plugin states: equal keys
        mean nothing worth saving has changed. Snapshot states stay in, since storing a snapshot
        is an edit the user wants to keep. */
    juce::String structureKey() const;
};
