/*
 * Builds the sidechain source menu for one plugin entry, words the current choice, and writes a
 * new choice back through the controller. A choice is packed into an integer item id, which build
 * encodes and apply decodes by range. show ties the two together asynchronously, so the channels
 * may change in between; for that reason apply looks the plugin and its source up again. Device
 * inputs are counted from 0 in the entry and from 1 in the texts.
 */
#include "controller/SidechainMenu.h"

#include "controller/HostController.h"

#include "base/Localisation.h"

namespace
{
    // The pointer leads into the slot's own vector, so it holds only until that chain is changed;
    // null when no entry has the uid.
    const PluginEntry* findIn (const ChannelSlot& slot, int uid)
    {
        for (auto& entry : slot.plugins)
            if (entry.uid == uid)
                return &entry;

        return nullptr;
    }

    // No selected device, or a negative count, gives 0, which leaves the mono and stereo submenus
    // empty and disabled.
    int deviceInputs (const HostController& controller)
    {
        return controller.selectedDevice.has_value() ? juce::jmax (0, controller.selectedDevice->inputs) : 0;
    }
} // namespace

juce::String SidechainMenu::delayText (const HostController& controller)
{
    // The running values win over the requested ones. One block of 256 samples at 48000 Hz gives
    // 5.333 ms, shown as 5.3; a rate of 0 gives 0.0 instead of a division by zero.
    const auto blockSize = controller.runningBufferSize.value_or (controller.requestedBufferSize);
    const auto sampleRate = controller.runningSampleRate.value_or (controller.requestedSampleRate);
    const auto milliseconds = sampleRate > 0.0 ? (double) blockSize / sampleRate * 1000.0 : 0.0;
    return trf ("(%1 ms late)", juce::String (milliseconds, 1));
}

juce::String SidechainMenu::channelName (const HostController& controller, int strip)
{
    auto name = trf ("Strip %1", strip + 1);

    if (ChannelSlot::isValidIndex (strip) && (size_t) strip < controller.channels.size())
        if (const auto& label = controller.channels[(size_t) strip].label; label.isNotEmpty())
            name << " " << label;

    return name;
}

juce::String SidechainMenu::describe (const HostController& controller, const PluginEntry& entry)
{
    // A plugin source takes precedence over a device input. A uid found in no channel falls
    // through, so a removed source reads as the entry's input or as None.
    if (entry.sidechainSourceUid != 0)
    {
        for (auto& slot : controller.channels)
        {
            if (const auto* source = findIn (slot, entry.sidechainSourceUid))
            {
                const auto plugin = source->component.has_value() ? source->component->name : juce::translate ("No Plugin");
                return channelName (controller, slot.index) + ", " + plugin;
            }
        }
    }

    if (entry.sidechainInput < 0)
        return juce::translate ("None");

    if (entry.sidechainStereo)
        return trf ("Inputs %1-%2", entry.sidechainInput + 1, entry.sidechainInput + 2);

    return trf ("Input %1", entry.sidechainInput + 1);
}

juce::PopupMenu SidechainMenu::build (const HostController& controller, int channel, const PluginEntry& entry)
{
    juce::PopupMenu menu;
    const auto inputs = deviceInputs (controller);

    auto sourceExists = false;

    // A source uid whose plugin has gone counts as no source, so None can be ticked, in agreement
    // with describe.
    if (entry.sidechainSourceUid != 0)
        for (auto& slot : controller.channels)
            sourceExists = sourceExists || findIn (slot, entry.sidechainSourceUid) != nullptr;

    menu.addItem (noneId, juce::translate ("None"), true, entry.sidechainInput == SidechainInput::none && ! sourceExists);
    menu.addSeparator();

    juce::PopupMenu mono, stereo;

    for (int n = 0; n < inputs; ++n)
        mono.addItem (monoBase + n, juce::String (n + 1), true, entry.sidechainInput == n && ! entry.sidechainStereo);

    // Pairs start at even offsets and need both inputs: 5 inputs give 1-2 and 3-4, and the fifth
    // is offered in mono alone.
    for (int m = 0; m + 1 < inputs; m += 2)
        stereo.addItem (stereoBase + m, juce::String (m + 1) + "-" + juce::String (m + 2), true, entry.sidechainInput == m && entry.sidechainStereo);

    menu.addSubMenu (juce::translate ("Mono"), mono, inputs >= 1);
    menu.addSubMenu (juce::translate ("Stereo"), stereo, inputs >= 2);
    menu.addSeparator();

    const auto delay = delayText (controller);
    juce::PopupMenu fromPlugin;
    auto listed = 0;

    const auto stripMenu = [&] (const ChannelSlot& slot, bool ownStrip)
    {
        juce::PopupMenu items;
        auto ownPosition = -1;

        for (int position = 0; position < (int) slot.plugins.size() && position < positionsPerStrip; ++position)
            if (slot.plugins[(size_t) position].uid == entry.uid)
                ownPosition = position;

        for (int position = 0; position < (int) slot.plugins.size() && position < positionsPerStrip; ++position)
        {
            const auto& other = slot.plugins[(size_t) position];

            if (! other.component.has_value() || other.uid == entry.uid)
                continue;

            auto text = other.component->name;

            // Within its own strip a plugin at an earlier position needs no delay note: for an
            // entry at position 2, positions 0 and 1 are plain and 3 onwards are marked. Plugins
            // of other strips are all marked.
            if (! ownStrip || position > ownPosition)
                text << "  " << delay;

            // Strip 2, position 3 gives 3000 + 2 * 8 + 3 = 3019. The loop's limit of 8 positions
            // keeps an id from running into the next strip's block.
            items.addItem (pluginBase + slot.index * positionsPerStrip + position, text, true, entry.sidechainSourceUid == other.uid);
        }

        return items;
    };

    if (ChannelSlot::isValidIndex (channel) && (size_t) channel < controller.channels.size())
    {
        const auto& own = controller.channels[(size_t) channel];

        if (auto items = stripMenu (own, true); items.getNumItems() > 0)
        {
            fromPlugin.addSectionHeader (juce::translate ("This strip"));
            fromPlugin.addSubMenu (channelName (controller, channel), items);
            listed += items.getNumItems();
        }
    }

    auto otherHeader = false;

    for (auto& slot : controller.channels)
    {
        if (slot.index == channel)
            continue;

        if (auto items = stripMenu (slot, false); items.getNumItems() > 0)
        {
            if (! otherHeader)
                fromPlugin.addSectionHeader (juce::translate ("Other strips"));

            otherHeader = true;
            fromPlugin.addSubMenu (channelName (controller, slot.index), items);
            listed += items.getNumItems();
        }
    }

    menu.addSubMenu (juce::translate ("From a plugin"), fromPlugin, listed > 0);
    return menu;
}

void SidechainMenu::apply (HostController& controller, int channel, int pluginId, int id)
{
    if (! ChannelSlot::isValidIndex (channel) || (size_t) channel >= controller.channels.size()
        || findIn (controller.channels[(size_t) channel], pluginId) == nullptr)
        return;

    // A dismissed menu reports 0, which matches no branch, so nothing changes.
    if (id == noneId)
    {
        controller.setPluginSidechain (channel, pluginId, -1, false);
    }
    else if (id >= monoBase && id < stereoBase)
    {
        controller.setPluginSidechain (channel, pluginId, id - monoBase, false);
    }
    else if (id >= stereoBase && id < 2 * stereoBase)
    {
        controller.setPluginSidechain (channel, pluginId, id - stereoBase, true);
    }
    else if (id >= pluginBase && id < pluginBase + ChannelSlot::numChannels * positionsPerStrip)
    {
        // Undoes the packing: 3019 leaves 19, so strip 2 and position 3.
        const auto strip = (id - pluginBase) / positionsPerStrip;
        const auto position = (id - pluginBase) % positionsPerStrip;

        if ((size_t) strip >= controller.channels.size())
            return;

        const auto& chain = controller.channels[(size_t) strip].plugins;

        // The chains may have changed since the menu was built; a position that now holds the
        // plugin itself would feed its own sidechain.
        if (position < (int) chain.size() && chain[(size_t) position].uid != pluginId)
            controller.setPluginSidechainSource (channel, pluginId, chain[(size_t) position].uid);
    }
}

void SidechainMenu::show (HostController& controller, int channel, int pluginId, juce::Component& target)
{
    if (! ChannelSlot::isValidIndex (channel) || (size_t) channel >= controller.channels.size())
        return;

    const auto* entry = findIn (controller.channels[(size_t) channel], pluginId);

    if (entry == nullptr)
        return;

    // The entry pointer is used only while the menu is built. The callback runs later, so it
    // captures the uid instead, and tests the token before it touches the controller, which may be
    // gone by then.
    build (controller, channel, *entry)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                        [&controller, channel, pluginId, alive = controller.aliveToken] (int id)
                        {
                            if (alive->load())
                                SidechainMenu::apply (controller, channel, pluginId, id);
                        });
}
