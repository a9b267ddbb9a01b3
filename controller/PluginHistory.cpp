/*
 * Compares plugin chains place by place for the undo history, and hands quick controls from one
 * entry to its successor without exceeding the channel's limit of two.
 */
#include "controller/PluginHistory.h"

bool PluginHistory::sameStructure (const std::vector<PluginEntry>& a, const std::vector<PluginEntry>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto& x = a[i];
        const auto& y = b[i];

        if (x.uid != y.uid || x.component.has_value() != y.component.has_value())
            return false;

        if (x.component.has_value() && ! x.component->isSamePlugin (*y.component))
            return false;
    }

    return true;
}

void carryQuickControls (const PluginEntry& from, PluginEntry& to, const ChannelSlot& channel, int position)
{
    auto taken = 0;

    for (size_t i = 0; i < channel.plugins.size(); ++i)
    {
        // With position -1 no index matches, so every entry of the chain counts.
        if ((int) i == position)
            continue;

        const auto& entry = channel.plugins[i];
        taken += (entry.quickControl.isNotEmpty() ? 1 : 0) + (entry.quickControl2.isNotEmpty() ? 1 : 0);
    }

    const auto room = 2 - taken;

    // Cleared before the early return, so a full channel leaves the successor with none: one other
    // entry holding both gives taken 2 and room 0.
    to.quickControl = {};
    to.quickControl2 = {};
    to.noQuickControl = from.noQuickControl;

    if (room <= 0)
        return;

    if (from.quickControl.isNotEmpty())
        to.quickControl = from.quickControl;

    if (room == 1)
        return;

    if (from.quickControl2.isNotEmpty() && to.quickControl.isNotEmpty())
        to.quickControl2 = from.quickControl2;
}
