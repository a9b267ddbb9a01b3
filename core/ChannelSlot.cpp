/*
 * Edits a channel's plugin chain in place or as a whole, leaving it with at least one entry after
 * either kind of change.
 */
#include "core/ChannelSlot.h"

ChannelSlot::ChannelSlot (int channelIndex)
    : index (channelIndex)
{
    jassert (isValidIndex (channelIndex));
}

void ChannelSlot::setPlugin (std::optional<PluginComponent> component, int place)
{
    if (place < 0 || place >= static_cast<int> (plugins.size()))
        return;

    auto& entry = plugins[static_cast<size_t> (place)];

    if (component.has_value())
    {
        entry.component = std::move (component);
        entry.resetSettings();
        return;
    }

    // A channel always keeps one place, so the last one is emptied rather than removed.
    if (plugins.size() >= 2)
    {
        // Later entries move down one place: removing place 1 of three makes the former place 2
        // the new place 1.
        plugins.erase (plugins.begin() + place);
        return;
    }

    entry.component.reset();
    entry.resetSettings();
}

void ChannelSlot::replacePlugins (std::vector<PluginEntry> entries)
{
    if (entries.empty())
    {
        plugins.assign (1, PluginEntry());
        return;
    }

    // Extra entries are dropped from the end, so six leave places 0 to 3.
    if (entries.size() > static_cast<size_t> (maxPlugins))
        entries.erase (entries.begin() + maxPlugins, entries.end());

    plugins = std::move (entries);
}
