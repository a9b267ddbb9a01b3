#include "plugins/PluginCatalog.h"

#include "platform/AudioUnitRegistry.h"

#include <algorithm>

namespace
{
    bool naturallyBefore (const juce::String& a, const juce::String& b)
    {
        return a.compareNatural (b, false) < 0;
    }
}

juce::String fourCharCode (uint32_t code)
{
    juce::String text;

    for (int shift = 24; shift >= 0; shift -= 8)
        if (const auto byte = (code >> shift) & 0xffu; byte != 0)
            text += juce::String::charToString (static_cast<juce::juce_wchar> (byte));

    return text;
}

PluginCatalog& PluginCatalog::shared()
{
    static PluginCatalog catalog;
    return catalog;
}

PluginCatalog::PluginCatalog()
{
    std::weak_ptr<bool> token = alive;

    registrations = std::make_shared<AudioUnitScan::Registrations> ([this, token]
                                                                     {
        // Posted from the registry's thread; the catalog may be gone by the time it runs.
        if (auto a = token.lock(); a != nullptr && *a)
            registryChanged(); });
}

PluginCatalog::~PluginCatalog()
{
    // The observer goes first, so no registry change is posted for a catalog being destroyed.
    registrations.reset();
    *alive = false;
}

void PluginCatalog::withEffects (PluginFormat format, EffectsCallback callback)
{
    jassert (callback != nullptr);

    if (format == PluginFormat::vst3)
    {
        callback (vst3Effects);
        return;
    }

    if (auReady)
    {
        callback (auEffects);
        return;
    }

    auWaiters.push_back (std::move (callback));

    if (! auScanRunning)
        startAudioUnitScan();
}

void PluginCatalog::startAudioUnitScan()
{
    auScanRunning = true;
    const auto generation = auGeneration;

    // With nothing registered (always so on Linux, which has no system Audio Units) a scan
    // could only find nothing: the empty list is ready at once instead of a moment later.
    if (! AudioUnitRegistry::hasComponents())
    {
        installAudioUnitResult (generation, {});
        return;
    }

    const auto launched = juce::Thread::launch ([this, generation, token = alive]
                                                {
        auto list = AudioUnitScan::scan();

        // Dropped with its list when no message loop runs any more.
        juce::MessageManager::callAsync ([this, generation, token, list = std::move (list)]() mutable
                                         {
            if (*token)
                installAudioUnitResult (generation, std::move (list)); }); });

    // Without a thread no result would ever come and the waiters would wait forever.
    if (! launched)
        installAudioUnitResult (generation, AudioUnitScan::scan());
}

void PluginCatalog::rescan (PluginFormat format)
{
    // VST3 lists come from the stored list and the VST3 scan, through installVst3Descriptions.
    jassert (format != PluginFormat::vst3);

    if (format == PluginFormat::vst3)
        return;

    ++auGeneration;
    startAudioUnitScan();
}

void PluginCatalog::registryChanged()
{
    ++auGeneration;
    startAudioUnitScan();
}

void PluginCatalog::installAudioUnitResult (uint32_t generation, std::vector<PluginComponent> list)
{
    // A newer scan is awaited: the flag stays set until its result comes.
    if (generation != auGeneration)
        return;

    auEffects = std::move (list);
    auReady = true;
    auScanRunning = false;

    // Moved out first, so that a waiter asking again is answered at once from the ready list
    // and a waiter queued meanwhile is not lost.
    auto waiters = std::move (auWaiters);
    auWaiters.clear();

    for (auto& waiter : waiters)
        waiter (auEffects);

    sendChangeMessage();
}

void PluginCatalog::installVst3Descriptions (std::vector<juce::PluginDescription> descriptions)
{
    vst3Descriptions = std::move (descriptions);
    vst3Effects.clear();

    for (auto& d : vst3Descriptions)
    {
        if (d.isInstrument)
            continue;

        PluginComponent c;
        c.format = PluginFormat::vst3;
        c.identifier = d.fileOrIdentifier;
        c.uniqueId = d.uniqueId != 0 ? d.uniqueId : d.deprecatedUid;
        c.name = d.name.isNotEmpty() ? d.name : d.descriptiveName;
        c.manufacturerName = d.manufacturerName;
        vst3Effects.push_back (std::move (c));
    }

    sortByName (vst3Effects);
    vst3Loaded = true;
    sendChangeMessage();
}

juce::PluginDescription PluginCatalog::describe (const PluginComponent& component) const
{
    if (component.format == PluginFormat::vst3)
    {
        for (auto& d : vst3Descriptions)
            if (d.fileOrIdentifier == component.identifier
                && (d.uniqueId == component.uniqueId || d.deprecatedUid == component.uniqueId))
                return d;

        // Not installed here (a session from another machine): enough to try loading the file.
        juce::PluginDescription d;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = component.identifier;
        d.uniqueId = component.uniqueId;
        d.name = component.name;
        d.manufacturerName = component.manufacturerName;
        return d;
    }

    juce::PluginDescription d;
    d.pluginFormatName = "AudioUnit";
    d.fileOrIdentifier = "AudioUnit:Effects/" + fourCharCode (component.type)
                         + "," + fourCharCode (component.subType)
                         + "," + fourCharCode (component.manufacturer);
    d.name = component.name;
    d.descriptiveName = component.name;
    d.manufacturerName = component.manufacturerName;
    d.category = "Effect";
    d.isInstrument = false;
    d.uniqueId = 0;
    d.deprecatedUid = 0;
    return d;
}

std::vector<ManufacturerGroup> PluginCatalog::grouped (const std::vector<PluginComponent>& components)
{
    std::vector<ManufacturerGroup> groups;
    const auto unknown = juce::translate ("Unknown Manufacturer");

    for (auto& c : components)
    {
        const auto& key = c.manufacturerName.isNotEmpty() ? c.manufacturerName : unknown;

        // Exact text: makers that differ only in letter case are different makers.
        auto group = std::find_if (groups.begin(), groups.end(), [&key] (const ManufacturerGroup& g)
                                   { return g.manufacturer == key; });

        if (group == groups.end())
            group = groups.insert (groups.end(), ManufacturerGroup { key, {} });

        group->effects.push_back (c);
    }

    for (auto& g : groups)
        sortByName (g.effects);

    // A merge sort, for the reason given at sortByName.
    std::stable_sort (groups.begin(), groups.end(), [] (const ManufacturerGroup& a, const ManufacturerGroup& b)
                      { return naturallyBefore (a.manufacturer, b.manufacturer); });

    return groups;
}
