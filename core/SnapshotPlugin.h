#pragma once

#include "platform/MemoryBlocks.h"

#include <juce_core/juce_core.h>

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

    // Not juce::MemoryBlock's copy assignment, which is unsafe for an empty state.
    SnapshotPlugin& operator= (const SnapshotPlugin& other) { return MemoryBlocks::assign (*this, other); }

    juce::String key;           // the plugin component's key
    juce::MemoryBlock state;    // the plugin's state when stored; empty = none
    std::optional<bool> bypass; // the plugin's bypass when stored; absent = not stored

    bool operator== (const SnapshotPlugin& other) const
    {
        return key == other.key && bypass == other.bypass && MemoryBlocks::sameBytes (state, other.state);
    }
};
