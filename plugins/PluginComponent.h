#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** The plugin formats the program hosts. The values are stored in sessions: never renumber. */
enum class PluginFormat : int32_t
{
    audioUnit = 0,
    vst3 = 1
};

/** The identity of an installed plugin, as the catalog lists it, as a chain names it and as a
    session stores it.

    An Audio Unit is named by its three registry codes; a VST3 plugin by its file and unique id.
    The names are for display and take no part in the identity.
*/
struct PluginComponent
{
    PluginFormat format = PluginFormat::audioUnit;

    // Audio Unit registry codes, first character in the most significant byte; 0 for VST3.
    uint32_t type = 0;
    uint32_t subType = 0;
    uint32_t manufacturer = 0;

    juce::String identifier; // VST3: the plugin's file; empty for an Audio Unit
    int32_t uniqueId = 0;    // VST3: the description's uniqueId (or deprecatedUid); 0 for an Audio Unit

    juce::String name;
    juce::String manufacturerName;

    /** True when both name the same installed plugin: for an Audio Unit the same three codes,
        for VST3 the same unique id and exactly the same file text. */
    bool isSamePlugin (const PluginComponent& other) const noexcept;
};

/** Sorts by name in natural, case-insensitive order (digit runs by value). Components whose names
    compare equal have no guaranteed order. */
void sortByName (std::vector<PluginComponent>& components);
