#pragma once

#include "core/PluginEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

/** The choice of a plugin's sidechain source: a device input (mono or a stereo pair), another
    plugin's output, or none. The menu carries ids only; show applies the chosen id against the
    chains as they are when it is chosen. Message thread.
*/
namespace SidechainMenu
{
    /** Item ids: none, device input n (mono), inputs m and m + 1 (stereo), and the plugin at a
        position of a strip's chain. */
    constexpr int noneId = 10;
    constexpr int monoBase = 100;
    constexpr int stereoBase = 1000;
    constexpr int pluginBase = 3000;
    constexpr int positionsPerStrip = 8;

    /** The menu for an entry of that channel. */
    juce::PopupMenu build (const HostController& controller, int channel, const PluginEntry& entry);

    /** Shows the menu of that plugin of that channel at the target and applies the choice; a
        plugin that is no longer there shows nothing. */
    void show (HostController& controller, int channel, int pluginId, juce::Component& target);

    /** Applies a chosen id to the plugin, if it and the source the id names still exist. */
    void apply (HostController& controller, int channel, int pluginId, int id);

    /** "Strip n" and, when it has one, the strip's label. */
    juce::String channelName (const HostController& controller, int strip);

    /** The entry's sidechain source in one line. */
    juce::String describe (const HostController& controller, const PluginEntry& entry);

    /** How late a plugin source that is not earlier in the same strip arrives, "(x ms late)". */
    juce::String delayText (const HostController& controller);
} // namespace SidechainMenu
