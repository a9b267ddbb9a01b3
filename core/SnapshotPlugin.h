#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** One plugin's part of a snapshot: which plugin it belongs to, its state and its bypass.
    Recall finds the plugin by `key`, so a snapshot still fits a chain whose order changed.
*/
struct SnapshotPlugin
{
    juce::String key;           // the plugin component's key
    juce::MemoryBlock state;    // the plugin's state when stored; empty = none
    std::optional<bool> bypass; // the plugin's bypass when stored; absent = not stored

    bool operator== (const SnapshotPlugin&) const = default;
};
