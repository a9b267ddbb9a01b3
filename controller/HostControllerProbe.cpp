#include "controller/HostController.h"

#include "controller/ProbeMarker.h"
#include "platform/Log.h"
#include "plugins/PluginCatalog.h"

namespace
{
    juce::String quoted (const juce::String& text)
    {
        return "\"" + text + "\"";
    }
} // namespace

//==============================================================================
void HostController::probePlugin (int channel, int pluginId)
{
    // Loading a plugin on trial while the engine needs the machine could cost it a dropout.
    if (running || starting)
        return;

    if (probeIds.count (pluginId) > 0)
        return;

    const auto* entry = findEntry (channel, pluginId);

    if (entry == nullptr || ! entry->component.has_value())
        return;

    probeIds.insert (pluginId);
    probeQueue.emplace_back (channel, pluginId);
    changed (Change::display);

    if (! probing)
        runNextProbe();
}

void HostController::runNextProbe()
{
    // While an apply is under way the setup is half the old one and half the new, and the
    // autosave waits for it: a plugin that brought the program down now would leave nothing on
    // disk to come back to. The probes wait for the apply; one whose plugin the apply took away
    // is then dropped below.
    if (isApplying())
    {
        probing = false;

        if (! probesAfterApply)
        {
            probesAfterApply = true;
            afterApply.push_back ([this]
                                  {
                probesAfterApply = false;

                if (! probing)
                    runNextProbe(); });
        }

        return;
    }

    PluginComponent component;
    int pluginId = 0;

    for (;;)
    {
        if (probeQueue.empty())
        {
            probing = false;
            return;
        }

        probing = true;
        const auto [channel, candidate] = probeQueue.front();
        probeQueue.pop_front();

        const auto* entry = findEntry (channel, candidate);

        if (entry != nullptr && entry->component.has_value() && ! running && ! starting)
        {
            component = *entry->component;
            pluginId = candidate;
            break;
        }

        probeIds.erase (candidate);
        changed (Change::display);
    }

    // The setup with this plugin is on disk before the plugin can bring the program down: the
    // reopened program restores it and takes the plugin the marker names out of it.
    if (autosaveDue > 0.0)
        writeAutosaveNow();

    writeProbeMarker (component);

    const auto description = PluginCatalog::shared().describe (component);
    const auto sampleRate = requestedSampleRate > 0.0 ? requestedSampleRate : 48000.0;
    const auto blockSize = requestedBufferSize;

    formats.createPluginInstanceAsync (
        description,
        sampleRate,
        blockSize,
        [this, token = aliveToken, pluginId, component, sampleRate, blockSize] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                                const juce::String& error)
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            {
                if (token->load())
                    handleProbeAnswer (pluginId, component, sampleRate, blockSize, std::move (instance), error);

                return;
            }

            // Whatever happens to the answer, the instance ends on the message thread, where
            // plugins expect to be destroyed.
            auto holder = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));

            juce::MessageManager::callAsync ([this, token, pluginId, component, sampleRate, blockSize, holder, error]
                                             {
                if (token->load())
                    handleProbeAnswer (pluginId, component, sampleRate, blockSize, std::move (*holder), error);

                holder->reset(); });
        });
}

void HostController::handleProbeAnswer (int pluginId, const PluginComponent& probed, double sampleRate, int blockSize, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
{
    probeFile().deleteFile();
    probeIds.erase (pluginId);

    const auto findChannel = [this, pluginId]
    {
        for (int channel = 0; channel < channelCount; ++channel)
            if (findEntry (channel, pluginId) != nullptr)
                return channel;

        return -1;
    };

    const auto channel = findChannel();
    const auto* entry = channel >= 0 ? findEntry (channel, pluginId) : nullptr;

    // A place keeps its identity when its plugin is replaced or taken out. What was learnt about
    // the plugin that was asked for must not be written over whatever the place holds now.
    if (entry == nullptr || ! entry->component.has_value() || ! entry->component->isSamePlugin (probed))
    {
        const auto hadInstance = instance != nullptr;
        instance.reset();
        changed (hadInstance ? Change::setup : Change::display);

        // The new plugin's own probe was turned away while this one ran: it comes next.
        if (entry != nullptr && entry->component.has_value())
            probePlugin (channel, pluginId);

        runNextProbe();
        return;
    }

    const auto name = entry->component->name;

    if (instance == nullptr)
    {
        Log::notice ("Plugin " + quoted (name) + " failed to load when chosen: " + error);

        PluginLoadFailure failure;
        failure.channel = channel;
        failure.entryId = pluginId;
        failure.pluginName = name;
        failure.message = error.isNotEmpty() ? error : juce::translate ("Unknown error");
        failure.whenChosen = true;
        lastLoadFailure = failure;

        changed (Change::display);
        runNextProbe();
        return;
    }

    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);

    // The plugin's own default layout: a sidechain bus counts even while it is switched off.
    const auto sidechainCapable = instance->getBusCount (true) >= 2;
    const auto latency = juce::jmax (0, instance->getLatencySamples());
    const auto inputs = instance->getBusCount (true) > 0 ? instance->getChannelCountOfBus (true, 0) : 0;
    const auto outputs = instance->getBusCount (false) > 0 ? instance->getChannelCountOfBus (false, 0) : 0;

    instance->releaseResources();

    Log::notice ("Plugin " + quoted (name) + " looked at: " + juce::String (inputs) + " in / " + juce::String (outputs)
                 + " out, latency " + juce::String (latency) + " samples" + (sidechainCapable ? ", has a sidechain" : ""));

    instance.reset();

    // Looked up again: the plugin ran code of its own since the entry was found.
    if (auto* recorded = findEntry (channel, pluginId))
    {
        recorded->sidechainCapable = sidechainCapable;
        recorded->probedLatency = latency;
        recorded->probedInputs = inputs;
        recorded->probedOutputs = outputs;
    }

    changed (Change::setup);
    runNextProbe();
}

void HostController::abandonProbeOnClose()
{
    // Going away (a quit, or the controller destroyed) while a trial load still waits for its
    // answer is no crash: left behind, the marker would have the next launch take a plugin that
    // did nothing wrong out of the channels.
    if (probing || creationMarked)
        probeFile().deleteFile();

    probing = false;
    creationMarked = false;
    probeQueue.clear();
    probeIds.clear();
}
