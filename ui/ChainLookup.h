#pragma once

#include "controller/HostController.h"

/** The entry with that id in the channel's chain, and its index; null when it has gone (the
    chain changed while a menu or a drag was open). */
inline PluginEntry* findPluginById (HostController& controller, int channel, int entryId, int* index = nullptr)
{
    if (! ChannelSlot::isValidIndex (channel) || (size_t) channel >= controller.channels.size())
        return nullptr;
    auto& plugins = controller.channels[(size_t) channel].plugins;
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        if (plugins[i].uid == entryId)
        {
            if (index != nullptr)
                *index = (int) i;
            return &plugins[i];
        }
    }
    return nullptr;
}
