#include "controller/HostController.h"

#include "base/Localisation.h"
#include "platform/JackAudio.h"
#include "platform/Log.h"
#include "plugins/PluginCatalog.h"

#include <cstdlib>

namespace
{
    /** Whether a route fits a device with `count` channels on that side. */
    bool routeFits (std::optional<int> first, bool stereo, std::optional<int> right, int count)
    {
        if (! first.has_value() || *first < 0)
            return false;

        if (! stereo)
            return *first < count;

        if (right.has_value())
            return *first < count && *right != *first && *right >= 0 && *right < count;

        return (long long) *first + 2 <= count;
    }

    /** Stores one side of a channel's routing, keeping a right channel only where it is not the
        ordinary pair and dropping a choice the device cannot give. */
    void storeSide (std::optional<int>& channel, bool& stereoFlag, std::optional<int>& rightChannel,
                    std::optional<int> first, bool stereo, std::optional<int> right,
                    const std::optional<int>& deviceCount)
    {
        stereoFlag = stereo;
        channel = first;

        const auto keepRight = stereo && first.has_value() && right.has_value()
                            && *right != *first && (long long) *right != (long long) *first + 1;
        rightChannel = keepRight ? right : std::nullopt;

        if (first.has_value() && deviceCount.has_value() && ! routeFits (channel, stereoFlag, rightChannel, *deviceCount))
        {
            channel.reset();
            rightChannel.reset();
        }
    }

    /** Gives an invalid route the device channel of the channel's own number, where the device has it. */
    void autoRoute (std::optional<int>& channel, bool stereo, std::optional<int>& right, int index, int count)
    {
        if (routeFits (channel, stereo, stereo ? right : std::nullopt, count))
            return;

        right.reset();
        const auto fits = stereo ? index + 2 <= count : index < count;
        channel = fits ? std::optional<int> (index) : std::nullopt;
    }

    int sidechainChannelsOf (const PluginEntry& entry)
    {
        if (entry.sidechainSourceUid != 0)
            return 2;

        if (entry.sidechainInput < 0)
            return 0;

        return entry.sidechainStereo ? 2 : 1;
    }

    juce::String signedCode (uint32_t code)
    {
        return juce::String ((int32_t) code);
    }

    bool isSameComponent (const PluginComponent& a, const PluginComponent& b)
    {
        return a.format == b.format && a.isSamePlugin (b);
    }
} // namespace

//==============================================================================
juce::String juceDeviceName (const juce::StringArray& frameworkNames,
                             const std::vector<AudioDeviceInfo>& devices,
                             const AudioDeviceInfo& device,
                             bool input)
{
    const auto channelsOf = [input] (const AudioDeviceInfo& info) { return input ? info.inputs : info.outputs; };

    if (channelsOf (device) <= 0)
        return {};

    int ordinal = 0;

    for (auto& listed : devices)
    {
        if (listed.uid == device.uid)
            break;

        if (listed.name == device.name && channelsOf (listed) > 0)
            ++ordinal;
    }

    juce::StringArray candidates;

    for (auto& name : frameworkNames)
        if (name == device.name || (name.startsWith (device.name + " (") && name.endsWith (")")))
            candidates.add (name);

    if (candidates.isEmpty())
        return {};

    return candidates[juce::jmin (ordinal, candidates.size() - 1)];
}

//==============================================================================
int HostController::nearestBufferSizeOption (int samples) noexcept
{
    jassert (! bufferSizeOptions.empty());

    auto best = bufferSizeOptions.front();

    // 64-bit distances: a session file may hold any int, INT_MIN included.
    for (auto option : bufferSizeOptions)
        if (std::llabs ((long long) option - samples) < std::llabs ((long long) best - samples))
            best = option;

    return best;
}

HostController::HostController()
{
    channels.reserve ((size_t) channelCount);

    for (int i = 0; i < channelCount; ++i)
        channels.emplace_back (i);

    shownLevels.resize ((size_t) channelCount);

    // No Audio Unit hosting on this platform: VST3 is the only format.
    formats.addFormat (new juce::VST3PluginFormat());

    deviceType = JackAudio::createDeviceType();

    if (deviceType != nullptr)
    {
        deviceType->scanForDevices();
        deviceType->addListener (this);
    }

    auto& catalog = PluginCatalog::shared();

    if (! catalog.auReady && ! catalog.auScanRunning)
        catalog.startAudioUnitScan();

    startTimer (100);
    periodicAutosaveDue = now() + 600.0;
    installConsoleHooks();
}

HostController::~HostController()
{
    aliveToken->store (false);
    abandonProbeOnClose();

    // A listing or probe still inside a device driver finishes before the controller goes.
    if (! deviceJobs.waitForAll (10000))
        Log::error ("Device jobs still running as the controller closes");

    if (writer.joinable())
        writer.join();

    stopTimer();

    if (deviceType != nullptr)
        deviceType->removeListener (this);

    ++startGeneration;
    pendingStart.reset();

    if (device != nullptr)
    {
        if (running)
            engine.fadeOutAndWait (0);

        engine.stopExpected = true;
        device->close();

        if (engine.insideCallback())
            stuckDevice = std::move (device);
    }

    editors.clear();

    if (stuckDevice != nullptr && ! reclaimStuckDevice())
    {
        // A thread still stuck in a plugin may touch these again: they are never freed.
        Log::error ("The audio thread is still stuck in a plugin as the controller closes");
        (void) stuckDevice.release();
        (void) engine.graph.release();
    }
    else if (auto graph = engine.takeGraph())
    {
        graph->release();
    }

    device.reset();
    retiredGraphs.clear();
}

//==============================================================================
void HostController::changed (bool setupChanged)
{
    updateMidiListening();
    updateProLink();

    // The broadcaster posts nothing without listeners and coalesces a burst into one message.
    sendChangeMessage();

    if (! setupChanged)
        return;

    const auto t = now();
    autosaveDue = t + 1.0;

    if (rehearsal && running && ! starting && pendingStart == nullptr)
        liveRebuildDue = t + 0.3;
}

void HostController::toggleRunning()
{
    if (running || starting)
        stop();
    else
        start (false);
}

//==============================================================================
void HostController::refreshDevicesThen (std::function<void()> then)
{
    if (then)
        afterDeviceRefresh.push_back (std::move (then));

    if (deviceJobRunning)
    {
        deviceJobAgain = true;
        return;
    }

    deviceJobRunning = true;
    deviceJobAgain = false;

    deviceJobs.launch ([this, token = aliveToken]
    {
        std::vector<AudioDeviceInfo> list;

        for (auto& info : AudioDeviceProperties::listDevices())
            if (! info.uid.startsWith ("CADefaultDeviceAggregate")
                && ! info.name.startsWith ("_JucePrivateAggregateDevice_")
                && (info.inputs > 0 || info.outputs > 0))
                list.push_back (info);

        juce::MessageManager::callAsync ([this, token, result = std::move (list)]() mutable
        {
            if (token->load())
                applyDeviceList (std::move (result));
        });
    });
}

void HostController::applyDeviceList (std::vector<AudioDeviceInfo> list)
{
    auto listChanged = list.size() != devices.size();

    for (size_t i = 0; ! listChanged && i < list.size(); ++i)
        listChanged = list[i].uid != devices[i].uid;

    if (listChanged)
        Log::notice ("Device list changed: " + juce::String ((int) devices.size()) + " -> "
                     + juce::String ((int) list.size()) + " devices");

    devices = std::move (list);

    const auto findUid = [this] (const juce::String& uid) -> const AudioDeviceInfo*
    {
        for (auto& info : devices)
            if (info.uid == uid)
                return &info;

        return nullptr;
    };

    if (selectedDevice.has_value())
    {
        if (auto* entry = findUid (selectedDevice->uid))
        {
            if (*entry != *selectedDevice)
            {
                selectedDevice = *entry;
                updateSupportedBufferRange();
            }
        }
        else
        {
            const auto busy = running || starting;
            const auto missing = *selectedDevice;

            Log::notice ("Selected device \"" + missing.name + "\" (uid " + missing.uid
                         + ") is missing from a device list of " + juce::String ((int) devices.size())
                         + " - running: " + (busy ? "true" : "false"));

            if (busy)
            {
                stop();
                statusMessage = trf (juce::CharPointer_UTF8 ("\xe2\x80\x9c%1\xe2\x80\x9d was disconnected - playback was stopped."), missing.name);
            }
            else
            {
                statusMessage = trf (juce::CharPointer_UTF8 ("\xe2\x80\x9c%1\xe2\x80\x9d was disconnected."), missing.name);
            }

            selectedDevice.reset();
            updateSupportedBufferRange();
        }
    }
    else if (! wantedDeviceUid.has_value())
    {
        if (! devices.empty())
            selectDevice (devices.front());
    }
    else if (auto* entry = findUid (*wantedDeviceUid))
    {
        selectedDevice = *entry;
        wantedDeviceName = entry->name;
        updateSupportedBufferRange();
        statusMessage.clear();
        deviceNotice.clear();
    }

    changed (false);

    deviceJobRunning = false;

    if (deviceJobAgain)
    {
        refreshDevicesThen ({});
        return;
    }

    auto continuations = std::exchange (afterDeviceRefresh, {});

    for (auto& continuation : continuations)
        continuation();
}

void HostController::selectDevice (std::optional<AudioDeviceInfo> newDevice)
{
    const auto busy = running || starting;

    selectedDevice = newDevice;

    if (newDevice.has_value())
    {
        wantedDeviceUid = newDevice->uid;
        wantedDeviceName = newDevice->name;
    }
    else
    {
        wantedDeviceUid.reset();
        wantedDeviceName.reset();
    }

    deviceNotice.clear();

    if (autoRouting && newDevice.has_value())
    {
        for (auto& slot : channels)
        {
            autoRoute (slot.inputChannel, slot.inputStereo, slot.inputChannelRight, slot.index, newDevice->inputs);
            autoRoute (slot.outputChannel, slot.outputStereo, slot.outputChannelRight, slot.index, newDevice->outputs);
        }
    }

    updateSupportedBufferRange();
    changed (true);

    if (busy)
    {
        if (newDevice.has_value())
            start (false);
        else
            stop();
    }
}

void HostController::updateSupportedBufferRange()
{
    const auto generation = ++bufferRangeGeneration;

    if (! selectedDevice.has_value())
    {
        supportedBufferRange.reset();
        return;
    }

    deviceJobs.launch ([this, token = aliveToken, generation, uid = selectedDevice->uid]
    {
        auto range = AudioDeviceProperties::bufferSizeRange (uid);

        juce::MessageManager::callAsync ([this, token, generation, range]
        {
            if (token->load())
                applyBufferRange (generation, range);
        });
    });
}

void HostController::applyBufferRange (int generation, std::optional<std::pair<int, int>> range)
{
    if (generation != bufferRangeGeneration)
        return;

    supportedBufferRange = range;
    Log::notice ("Buffer sizes the device offers: "
                 + (range.has_value() ? juce::String (range->first) + " - " + juce::String (range->second)
                                      : juce::String ("unknown")));
    changed (false);
}

//==============================================================================
std::vector<RoutingPlan::SlotRequest> HostController::routingRequests() const
{
    std::vector<RoutingPlan::SlotRequest> requests;
    requests.reserve (channels.size());

    for (auto& slot : channels)
    {
        RoutingPlan::SlotRequest request;
        request.slot = slot.index;
        request.inputChannel = slot.inputChannel;
        request.inputStereo = slot.inputStereo;
        request.outputChannel = slot.outputChannel;
        request.outputStereo = slot.outputStereo;
        request.inputFromAbove = slot.inputFromAbove;
        request.inputChannelRight = slot.inputStereo ? slot.inputChannelRight : std::nullopt;
        request.outputChannelRight = slot.outputStereo ? slot.outputChannelRight : std::nullopt;
        requests.push_back (request);
    }

    return requests;
}

juce::String HostController::structureSignature (const RoutingPlan& plan) const
{
    juce::String text;

    for (auto& route : plan.routes)
    {
        text << "s" << route.slot << ":" << route.inputChannel;
        text << (route.inputStereo ? "S" + juce::String (route.inputChannelRight) : juce::String ("M"));
        text << route.outputChannel;
        text << (route.outputStereo ? "S" + juce::String (route.outputChannelRight) : juce::String ("M"));

        if (route.inputFromAbove)
            text << "A";

        if (route.writesOutput)
            text << "D";

        if (route.feedsNext)
            text << "B";

        text << (route.chainStereo ? "S" : "M") << "[";

        if (ChannelSlot::isValidIndex (route.slot))
        {
            for (auto& entry : channels[(size_t) route.slot].plugins)
            {
                if (! entry.component.has_value())
                    continue;

                const auto& component = *entry.component;
                text << entry.uid << "/" << component.identifier << "/" << signedCode (component.type) << "/"
                     << signedCode (component.subType) << "/" << signedCode (component.manufacturer) << "/"
                     << (entry.sidechainSourceUid != 0 ? "2" : entry.sidechainInput < 0 ? "0" : entry.sidechainStereo ? "2" : "1")
                     << "/" << entry.sidechainSourceUid << ",";
            }
        }

        text << "]";
    }

    return text;
}

std::unique_ptr<HostController::PendingStart> HostController::makePending (const RoutingPlan& plan, double sampleRate, int blockSize,
                                                                           const AudioDeviceInfo& deviceInfo, RunningGraph* current) const
{
    auto pending = std::make_unique<PendingStart>();
    pending->graph = std::make_unique<RunningGraph>();
    pending->device = deviceInfo;
    pending->signature = structureSignature (plan);

    auto& graph = *pending->graph;

    for (auto& route : plan.routes)
    {
        if (! ChannelSlot::isValidIndex (route.slot))
            continue;

        const auto& slot = channels[(size_t) route.slot];

        auto strip = std::make_unique<RunningStrip>();
        strip->route = route;
        strip->handoverChannels = 1;
        strip->bypass = slot.bypass;
        strip->compensated = route.writesOutput && slot.compensated;

        std::vector<const PluginEntry*> chain;

        for (auto& entry : slot.plugins)
            if (entry.component.has_value())
                chain.push_back (&entry);

        for (size_t k = 0; k < chain.size(); ++k)
        {
            const auto& entry = *chain[k];

            PendingStart::Item item;
            item.stripIndex = graph.strips.size();
            item.uid = entry.uid;
            item.component = *entry.component;

            // Copying an empty block would hand memcpy a null source.
            if (entry.state.getSize() > 0)
                item.state = entry.state;

            item.inputs = (route.inputStereo ? 1 : 0) + 1;
            item.outputs = k + 1 == chain.size() ? ((route.feedsNext ? route.chainStereo : route.outputStereo) ? 1 : 0) + 1
                                                 : item.inputs;
            item.sidechainChannels = sidechainChannelsOf (entry);

            if (current != nullptr)
            {
                const auto* runningPlugin = current->pluginWithUid (entry.uid);

                if (runningPlugin != nullptr && runningPlugin->instance != nullptr
                    && isSameComponent (runningPlugin->component, item.component))
                {
                    if (runningPlugin->preparedInputs == item.inputs && runningPlugin->preparedOutputs == item.outputs
                        && runningPlugin->preparedSidechain == item.sidechainChannels)
                    {
                        item.reuse = true;
                    }
                    else
                    {
                        juce::MemoryBlock now;
                        runningPlugin->instance->getStateInformation (now);
                        item.state = std::move (now);
                    }
                }
            }

            pending->items.push_back (std::move (item));
        }

        graph.strips.push_back (std::move (strip));
    }

    for (size_t i = 0; i + 1 < graph.strips.size(); ++i)
    {
        auto& upper = *graph.strips[i];
        auto& lower = *graph.strips[i + 1];

        if (upper.route.feedsNext && lower.route.inputFromAbove)
        {
            upper.below = &lower;
            lower.above = &upper;
        }
    }

    graph.sampleRate = sampleRate;
    graph.blockSize = blockSize;
    return pending;
}

//==============================================================================
void HostController::setInputRoute (int channel, std::optional<int> first, bool stereo, std::optional<int> right)
{
    if (! ChannelSlot::isValidIndex (channel))
        return;

    auto& slot = channels[(size_t) channel];
    const auto inputs = selectedDevice.has_value() ? std::optional<int> (selectedDevice->inputs) : std::nullopt;
    const auto outputs = selectedDevice.has_value() ? std::optional<int> (selectedDevice->outputs) : std::nullopt;

    storeSide (slot.inputChannel, slot.inputStereo, slot.inputChannelRight, first, stereo, right, inputs);
    slot.inputFromAbove = false;

    if (linkInOut && (! first.has_value() || ! outputs.has_value() || routeFits (first, stereo, right, *outputs)))
    {
        storeSide (slot.outputChannel, slot.outputStereo, slot.outputChannelRight, first, stereo, right, outputs);

        if (channel + 1 < channelCount)
            channels[(size_t) channel + 1].inputFromAbove = false;
    }

    changed (true);
}

void HostController::setOutputRoute (int channel, std::optional<int> first, bool stereo, std::optional<int> right)
{
    if (! ChannelSlot::isValidIndex (channel))
        return;

    auto& slot = channels[(size_t) channel];
    const auto inputs = selectedDevice.has_value() ? std::optional<int> (selectedDevice->inputs) : std::nullopt;
    const auto outputs = selectedDevice.has_value() ? std::optional<int> (selectedDevice->outputs) : std::nullopt;

    storeSide (slot.outputChannel, slot.outputStereo, slot.outputChannelRight, first, stereo, right, outputs);

    if (channel + 1 < channelCount)
        channels[(size_t) channel + 1].inputFromAbove = false;

    if (linkInOut && (! first.has_value() || ! inputs.has_value() || routeFits (first, stereo, right, *inputs)))
    {
        storeSide (slot.inputChannel, slot.inputStereo, slot.inputChannelRight, first, stereo, right, inputs);
        slot.inputFromAbove = false;
    }

    changed (true);
}

void HostController::setLinkInOut (bool on)
{
    if (linkInOut == on)
        return;

    linkInOut = on;

    if (onLinkInOut)
        onLinkInOut (on);

    changed (false);
}

void HostController::resetAllRouting()
{
    for (auto& slot : channels)
    {
        slot.inputChannel.reset();
        slot.inputChannelRight.reset();
        slot.outputChannel.reset();
        slot.outputChannelRight.reset();
        slot.inputStereo = false;
        slot.outputStereo = false;
        slot.inputFromAbove = false;
        slot.inputTrimDb = 0.0f;
        slot.outputTrimDb = 0.0f;
    }

    if (engine.graph != nullptr)
    {
        for (auto& strip : engine.graph->strips)
        {
            strip->inputGain = 1.0f;
            strip->outputGain = 1.0f;
        }
    }

    changed (true);
}

void HostController::setChannelCompensated (int channel, bool on)
{
    if (! ChannelSlot::isValidIndex (channel))
        return;

    channels[(size_t) channel].compensated = on;

    if (engine.graph != nullptr)
    {
        for (auto& strip : engine.graph->strips)
            if (strip->route.slot == channel)
                strip->compensated = on;

        updateEngineDelayCompensation();
    }

    changed (true);
}

//==============================================================================
void HostController::audioDeviceListChanged()
{
    refreshDevicesThen ({});
}

void HostController::updateEngineDelayCompensation()
{
    engine.updateDelayCompensation();
}


juce::AudioProcessor* HostController::runningInstance (int pluginId) const
{
    if (! running || engine.graph == nullptr)
        return nullptr;

    const auto* plugin = engine.graph->pluginWithUid (pluginId);

    if (plugin == nullptr)
        return nullptr;

    for (auto& slot : channels)
        for (auto& entry : slot.plugins)
            if (entry.uid == pluginId)
                return entry.component.has_value() && isSameComponent (*entry.component, plugin->component)
                           ? plugin->instance.get()
                           : nullptr;

    return nullptr;
}

void HostController::updateMidiListening() {}
