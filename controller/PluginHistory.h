#pragma once

#include "core/ChannelSlot.h"

#include <vector>

/** The undo history of plugin chain edits: whole chains as they stood before an edit, entries
    copied with their identities, so that undo gives back the very entries (and the running
    instances and windows that follow them) rather than look-alikes. Message thread.
*/
struct PluginHistory
{
    /** The newest steps kept; older ones are dropped. */
    static constexpr int maxSteps = 30;

    struct Chain
    {
        int channel = 0;
        std::vector<PluginEntry> plugins;
    };

    /** One undoable edit: every chain it captured, changed or not. */
    struct Step
    {
        std::vector<Chain> chains;
    };

    /** True when both chains hold, place by place, the same entries with the same plugins:
        same uid, a component in both or neither, and the same installed plugin. Names, states
        and settings are no part of it, so a settings change is never an undo step. */
    static bool sameStructure (const std::vector<PluginEntry>& a, const std::vector<PluginEntry>& b);
};

/** Gives `to`, the successor of `from` in the channel, as many of from's quick controls as the
    channel still has room for (two in all, first one first), and from's noQuickControl.
    `position` is to's place in the channel's chain, -1 when it is not in it yet. */
void carryQuickControls (const PluginEntry& from, PluginEntry& to, const ChannelSlot& channel, int position);
