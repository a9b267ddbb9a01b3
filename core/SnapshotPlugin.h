#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <optional>

/** One plugin's part of a snapshot: which plugin it belongs to, its state and its bypass.
    Recall finds the plugin by `key`, so a snapshot still fits a chain whose order changed.
*/
struct SnapshotPlugin
{
    SnapshotPlugin() = default;
    SnapshotPlugin (juce::String pluginKey, juce::MemoryBlock pluginState, std::optional<bool> pluginBypass)
        : key (std::move (pluginKey))
        , state (std::move (pluginState))
        , bypass (pluginBypass)
    {
    }

    SnapshotPlugin (const SnapshotPlugin&) = default;
    SnapshotPlugin (SnapshotPlugin&&) = default;
    SnapshotPlugin& operator= (SnapshotPlugin&&) = default;

    // Copies through construction: juce::MemoryBlock's copy assignment hands null pointers to
    // memcpy when the source is empty.
    SnapshotPlugin& operator= (const SnapshotPlugin& other) { return *this = SnapshotPlugin (other); }

    juce::String key;           // the plugin component's key
    juce::MemoryBlock state;    // the plugin's state when stored; empty = none
    std::optional<bool> bypass; // the plugin's bypass when stored; absent = not stored

    bool operator== (const SnapshotPlugin& other) const
    {
        // Not juce::MemoryBlock's own comparison: it hands null pointers to memcmp for empty blocks.
        return key == other.key && bypass == other.bypass && state.getSize() == other.state.getSize()
               && (state.isEmpty() || std::memcmp (state.getData(), other.state.getData(), state.getSize()) == 0);
    }
};
