/*
 * Holds the channel setup that the user edits and prepares the audio graph that plays it. The
 * setters write to the channel slots, and some also to the running strips, then call changed(),
 * which brings MIDI listening up to date, tells the listeners and, for a setup change, sets the
 * times for autosave and a live rebuild. For a rebuild, makePending() turns a routing plan and the
 * slots into a description of the next graph and marks the plugins that can be carried over from
 * the current one. The destructor depends on its order: background work ends first, then the
 * device closes, and only then do editors and graph go.
 */
#include "controller/HostController.h"

#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "platform/AlsaAudio.h"
#include "platform/JackAudio.h"
#include "platform/Log.h"
#include "plugins/PluginCatalog.h"

namespace
{
    /** Stores one side of a channel's routing, keeping a right channel only where it is not the
        ordinary pair and dropping a choice the device cannot give. */
    void storeSide (std::optional<int>& channel, bool& stereoFlag, std::optional<int>& rightChannel, std::optional<int> first, bool stereo, std::optional<int> right, const std::optional<int>& deviceCount)
    {
        stereoFlag = stereo;
        channel = first;

        // An empty right channel stands for first + 1. With first 2, a right channel of 3 is
        // stored as empty, 5 is kept, and 2 is dropped as the same channel twice. The wider type
        // keeps first + 1 from overflowing.
        const auto keepRight = stereo && first.has_value() && right.has_value()
                               && *right != *first && (long long) *right != (long long) *first + 1;
        rightChannel = keepRight ? right : std::nullopt;

        // Without a device count the choice is stored unchecked, so routes can be set before a
        // device is chosen. A rejected choice clears the channels but leaves the stereo flag as
        // asked.
        if (first.has_value() && deviceCount.has_value() && ! RoutingPlan::isValidSide (channel, stereoFlag, rightChannel, *deviceCount))
        {
            channel.reset();
            rightChannel.reset();
        }
    }

    juce::String signedCode (uint32_t code)
    {
        return juce::String ((int32_t) code);
    }

} // namespace

//==============================================================================
HostController::HostController()
{
    channels.reserve ((size_t) channelCount);

    // Each slot is built with its own position, because routes carry a slot number that is later
    // used as an index into this vector.
    for (int i = 0; i < channelCount; ++i)
        channels.emplace_back (i);

    shownLevels.resize ((size_t) channelCount);

    // No Audio Unit hosting on this platform: VST3 is the only format.
    formats.addFormat (new juce::VST3PluginFormat());

    JackAudio::setClientName (AppVariant::audioClientName);
    deviceType = JackAudio::createDeviceType();

    if (deviceType != nullptr)
    {
        deviceType->scanForDevices();
        deviceType->addListener (this);
    }

    // ALSA tells nobody of a card plugged in or out: its type looks for itself.
    alsaDeviceType = AlsaAudio::createDeviceType();
    alsaDeviceType->scanForDevices();
    alsaDeviceType->addListener (this);
    AlsaAudio::watchDevices (*alsaDeviceType, true);

    auto& catalog = PluginCatalog::shared();

    if (! catalog.auReady && ! catalog.auScanRunning)
        catalog.startAudioUnitScan();

    pluginMidi.onChannelMessage = [this] (const juce::String& inputId, const juce::MidiMessage& message)
    { handlePluginMidi (inputId, message); };
    pluginMidi.onAppTempo = [this] (double bpm)
    { setTempo (bpm); };
    pluginMidi.onSourceTempo = [this] (const juce::String& source, double bpm)
    { followTempoSource (source, bpm); };

    // A plugin's new latency is followed at once rather than at the timer's next look, so that
    // the other strips stand out of line with it for as short a time as can be.
    parameterWatcher.onLatencyChanged = [this, token = aliveToken]
    {
        // The first report posts a message and later ones return here until it has run, so a burst
        // of ten reports leads to one check.
        if (latencyFollowPosted.exchange (true))
            return;

        juce::MessageManager::callAsync ([this, token]
                                         {
            // The message may arrive after the controller has gone. The destructor sets the token
            // to false, so it has to be read before any member is touched.
            if (! token->load())
                return;

            // Cleared before the check, so that a latency change reported during it can post a new
            // message.
            latencyFollowPosted = false;

            if (running && device != nullptr)
            {
                lastLatencyCheck = 0.0;
                watchLatency (now());
            } });
    };

    startTimer (100);
    periodicAutosaveDue = now() + periodicAutosaveSeconds;
    installConsoleHooks();
    installSnapshotMidiHooks();
    midiFeedback.onTimer = [this]
    { sendMidiFeedback(); };
}

HostController::~HostController()
{
    // Comes first, so that latency messages still in the queue do nothing from here on.
    aliveToken->store (false);
    abandonProbeOnClose();

    // A listing or probe still inside a device driver finishes before the controller goes.
    if (! deviceJobs.waitForAll (10000))
        Log::error ("Device jobs still running as the controller closes");

    // A std::thread destroyed while still joinable would end the process, so its work is waited
    // for here.
    if (writer.joinable())
        writer.join();

    stopTimer();

    if (deviceType != nullptr)
        deviceType->removeListener (this);

    alsaDeviceType->removeListener (this);
    AlsaAudio::watchDevices (*alsaDeviceType, false);

    ++startGeneration;
    pendingStart.reset();

    if (device != nullptr)
    {
        // The fade has to come before close(), since it needs the audio callback to be still
        // running.
        if (running)
            engine.fadeOutAndWait();

        engine.stopExpected = true;
        device->close();
        AudioDeviceProperties::clearInUse (inUseUid);

        // If a thread is still inside the callback after close(), the device is moved aside
        // instead of being destroyed under it. device is then null, and the reset() further down
        // has no effect on it.
        if (engine.insideCallback())
            stuckDevice = std::move (device);
    }

    // JUCE requires an editor to be deleted before its processor, so the editors go before the
    // graph that owns the plugin instances.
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
        // This is the graph's own method. The release() calls in the branch above belong to the
        // smart pointers and give up ownership without freeing anything.
        graph->release();
    }

    device.reset();
    retiredGraphs.clear();
}

//==============================================================================
void HostController::changed (Change change)
{
    updateMidiListening();
    updateProLink();

    // The broadcaster posts nothing without listeners and coalesces a burst into one message.
    sendChangeMessage();

    // A change of display alone has told the listeners by now; it is neither autosaved nor a
    // reason to rebuild.
    if (change != Change::setup)
        return;

    const auto t = now();
    autosaveDue = t + autosaveDelaySeconds;

    // Each further edit moves the time on, so a quick series leads to one rebuild: edits at 10.0 s
    // and 10.2 s leave it due at 10.5 s. Nothing is scheduled outside rehearsal or while a start
    // is under way.
    if (rehearsal && running && ! starting && pendingStart == nullptr)
        liveRebuildDue = t + 0.3;
}

void HostController::toggleRunning()
{
    // A start still in progress counts as running, so a second press stops it instead of beginning
    // another.
    if (running || starting)
        stop();
    else
        start (false);
}

//==============================================================================
std::vector<RoutingPlan::SlotRequest> HostController::routingRequests() const
{
    std::vector<RoutingPlan::SlotRequest> requests;
    requests.reserve (channels.size());

    for (auto& slot : channels)
    {
        RoutingPlan::SlotRequest request;
        // Every slot is included, even one without channels. The slot number is what leads from a
        // planned route back to its slot.
        request.slot = slot.index;
        request.routing() = slot.withRightOnlyWhenStereo();
        requests.push_back (request);
    }

    return requests;
}

// Writes down what the graph's structure depends on, in route order, so that two equal texts mean
// the same structure. Slot 0 with mono input 2, outputs 4 and 7 written to the device, a stereo
// chain and no plugins gives "s0:2M4S7DS[]". Bypass, trims and delay compensation are left out, so
// changing them leaves the text as it was.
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

                // The class id too: one VST3 bundle may hold many plugins, and a plugin replaced
                // by another of its bundle must be rebuilt.
                const auto& component = *entry.component;
                // The entry's uid tells two copies of one plugin apart, and swapping them changes
                // the text. The plugin's state is not part of it, so a changed parameter does not
                // count as a new structure.
                text << entry.uid << "/" << component.identifier << "/" << component.uniqueId << "/" << signedCode (component.type) << "/"
                     << signedCode (component.subType) << "/" << signedCode (component.manufacturer) << "/"
                     << entry.sidechainWidth()
                     << "/" << entry.sidechainSourceUid << ",";
            }
        }

        text << "]";
    }

    return text;
}

// Describes the next graph without creating a plugin: strips, their links, and one item per plugin
// with what is needed to make or reuse it. current is the graph to take plugins from; when it is
// null, no item is marked for reuse and states come from the entries.
std::unique_ptr<HostController::PendingStart> HostController::makePending (const RoutingPlan& plan, double sampleRate, int blockSize, const AudioDeviceInfo& deviceInfo, RunningGraph* current) const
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

        // Entries without a plugin are dropped first, so that the last element of chain is the
        // last real plugin, whatever empty entries follow it.
        for (auto& entry : slot.plugins)
            if (entry.component.has_value())
                chain.push_back (&entry);

        for (size_t k = 0; k < chain.size(); ++k)
        {
            const auto& entry = *chain[k];

            PendingStart::Item item;
            // The strip is appended only after this loop, so the present size is the index it will
            // get.
            item.stripIndex = graph.strips.size();
            item.uid = entry.uid;
            item.component = *entry.component;

            // Copying an empty block would hand memcpy a null source.
            if (entry.state.getSize() > 0)
                item.state = entry.state;

            item.inputs = (route.inputStereo ? 1 : 0) + 1;
            // Each plugin but the last keeps the input's width; the last one changes to the width
            // of what follows, the next strip or the output. Three plugins from a mono input to a
            // stereo output run 1 to 1, 1 to 1 and 1 to 2.
            item.outputs = k + 1 == chain.size() ? ((route.feedsNext ? route.chainStereo : route.outputStereo) ? 1 : 0) + 1
                                                 : item.inputs;
            item.sidechainChannels = entry.sidechainWidth();

            if (current != nullptr)
            {
                const auto* runningPlugin = current->pluginWithUid (entry.uid);

                // The uid alone is not enough, as the entry may by now hold a different plugin
                // from the one running under that uid.
                if (runningPlugin != nullptr && runningPlugin->instance != nullptr
                    && runningPlugin->component.isSamePlugin (item.component))
                {
                    if (runningPlugin->preparedInputs == item.inputs && runningPlugin->preparedOutputs == item.outputs
                        && runningPlugin->preparedSidechain == item.sidechainChannels)
                    {
                        item.reuse = true;
                    }
                    else
                    {
                        // Other channel widths rule out reuse, so the item takes the running
                        // plugin's present state in place of the stored one, which may be older.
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

    // Linked only once all strips exist. The pointers stay valid because the vector holds the
    // strips through unique pointers. Writing i + 1 < size also copes with no strips, where size -
    // 1 would wrap round.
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

    // The output follows if the choice is being cleared, no device is selected, or the device has
    // such an output. On a device with 16 inputs and 8 outputs, choosing input 12 leaves the
    // output where it was.
    if (linkInOut && (! first.has_value() || ! outputs.has_value() || RoutingPlan::isValidSide (first, stereo, right, *outputs)))
    {
        storeSide (slot.outputChannel, slot.outputStereo, slot.outputChannelRight, first, stereo, right, outputs);

        if (channel + 1 < channelCount)
            channels[(size_t) channel + 1].inputFromAbove = false;
    }

    changed (Change::setup);
}

void HostController::setOutputRoute (int channel, std::optional<int> first, bool stereo, std::optional<int> right)
{
    if (! ChannelSlot::isValidIndex (channel))
        return;

    auto& slot = channels[(size_t) channel];
    const auto inputs = selectedDevice.has_value() ? std::optional<int> (selectedDevice->inputs) : std::nullopt;
    const auto outputs = selectedDevice.has_value() ? std::optional<int> (selectedDevice->outputs) : std::nullopt;

    storeSide (slot.outputChannel, slot.outputStereo, slot.outputChannelRight, first, stereo, right, outputs);

    // Setting this channel's output ends its handover to the channel below, even when the output
    // is being cleared. The last channel has none below it.
    if (channel + 1 < channelCount)
        channels[(size_t) channel + 1].inputFromAbove = false;

    if (linkInOut && (! first.has_value() || ! inputs.has_value() || RoutingPlan::isValidSide (first, stereo, right, *inputs)))
    {
        storeSide (slot.inputChannel, slot.inputStereo, slot.inputChannelRight, first, stereo, right, inputs);
        // Done only when the input really follows. With the link off, a channel fed from above
        // stays so when its output changes.
        slot.inputFromAbove = false;
    }

    changed (Change::setup);
}

void HostController::setLinkInOut (bool on)
{
    if (linkInOut == on)
        return;

    linkInOut = on;

    if (onLinkInOut)
        onLinkInOut (on);

    // The switch moves no existing route; it takes effect at the next route choice, so there is no
    // setup change to report.
    changed (Change::display);
}

void HostController::resetAllRouting()
{
    // Plugins, bypass and delay compensation are kept; only routes and trims go back to their
    // defaults.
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

    // A trim of 0 dB is a gain of 1.0. It is written to the running strips as well, because
    // changed() plans a rebuild only in rehearsal, and then 0.3 s later.
    if (engine.graph != nullptr)
    {
        for (auto& strip : engine.graph->strips)
        {
            strip->inputGain = 1.0f;
            strip->outputGain = 1.0f;
        }
    }

    changed (Change::setup);
}

void HostController::setChannelCompensated (int channel, bool on)
{
    if (! ChannelSlot::isValidIndex (channel))
        return;

    channels[(size_t) channel].compensated = on;

    if (engine.graph != nullptr)
    {
        // Reaches the running strips directly, so that the switch is heard without a rebuild. The
        // delays are worked out again after the flags are set.
        for (auto& strip : engine.graph->strips)
            if (strip->route.slot == channel)
                strip->compensated = on;

        updateEngineDelayCompensation();
    }

    changed (Change::setup);
}

//==============================================================================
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

    // Between an edit and the rebuild, the entry may already name another plugin while the graph
    // still runs the old one. The caller then gets null, not the replaced plugin's instance. The
    // graph keeps ownership of what is returned.
    const auto* entry = entryWithUid (pluginId);

    return entry != nullptr && entry->component.has_value() && entry->component->isSamePlugin (plugin->component)
               ? plugin->instance.get()
               : nullptr;
}

//==============================================================================
void HostController::updateMidiListening()
{
    // The MIDI inputs whose clocks plugins follow as their tempo source.
    std::set<juce::String> clockInputs;
    auto mappedPlugin = false;

    for (const auto& slot : channels)
    {
        for (const auto& entry : slot.plugins)
        {
            // An empty source names no input, and "prolink" is not a MIDI input. The set merges
            // plugins that follow the same clock.
            if (entry.tempoSource.isNotEmpty() && entry.tempoSource != "prolink")
                clockInputs.insert (entry.tempoSource);

            // Mappings count only while the plugin's MIDI is enabled, so switching that off can
            // close the inputs.
            if (entry.midiEnabled && ! entry.midiMappings.empty())
                mappedPlugin = true;
        }
    }

    const auto listen = midiLearn.state != MidiLearn::State::off
                        || (midiClockInput != "off" && midiClockInput != "prolink")
                        || learningTapTrigger || tapTrigger.type != MidiTrigger::none
                        || mappedPlugin || ! clockInputs.empty();

    // Passed on at each call, because the set can change while listening stays on.
    pluginMidi.setClockInputs (clockInputs);

    // This runs after every change, so inputs are opened or closed only when the need itself
    // changes.
    if (listen != pluginMidi.listening)
    {
        pluginMidi.listening = listen;

        if (listen)
        {
            pluginMidi.openInputs();
            pluginMidi.startTimer (PluginMidi::pollMs);
        }
        else
        {
            // The reverse of opening: polling stops before the inputs it reads are closed.
            pluginMidi.stopTimer();
            pluginMidi.closeInputs();
        }
    }

    updateMidiFeedback();
}

void HostController::setPluginMidiEnabled (int pluginId, bool on)
{
    auto* entry = entryWithUid (pluginId);

    if (entry == nullptr)
        return;

    entry->midiEnabled = on;

    // Learning aimed at this plugin ends with its MIDI. This has to happen before changed(), as an
    // active learn state alone would keep the inputs open.
    if (! on && midiLearn.pluginId == pluginId)
    {
        midiLearn.state = MidiLearn::State::off;
        midiLearn.pluginId = 0;
        midiLearn.parameterIndex = -1;
    }

    refreshEditorHeaders();
    changed (Change::setup);
}

void HostController::setPluginMidiDevice (int pluginId, const juce::String& inputId)
{
    auto* entry = entryWithUid (pluginId);

    if (entry == nullptr)
        return;

    // The id is stored without checking that such an input is present.
    entry->midiDevice = inputId;
    refreshEditorHeaders();
    changed (Change::setup);
}
