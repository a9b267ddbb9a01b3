#pragma once

#include "plugins/PluginComponent.h"

#include <optional>
#include <vector>

/** Finds the same effect installed in the other format, from the names alone: there is no table
    of known pairs, so the match must be strict enough never to offer a different plugin.
    Pure functions; any thread.
*/
struct PluginCounterpart
{
    /** Lower-cased, keeping only the ASCII letters and digits, so that "Super-Comp 2" and
        "super comp2" meet. */
    static juce::String simplified (const juce::String& text);

    /** The candidate of the other format whose simplified name is the plugin's; among several,
        the first whose simplified maker contains the plugin's or is contained in it. Several
        without a maker to settle them, or none at all: no counterpart. */
    static std::optional<PluginComponent> find (const PluginComponent& plugin,
                                                const std::vector<PluginComponent>& candidates);
};
