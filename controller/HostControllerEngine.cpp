// The engine's life on the controller's side: opening the device and planning a start, creating
// the plugins one after another, completing the start, stopping, the editor windows and the two
// engine options.

#include "controller/HostController.h"

#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "controller/ProbeMarker.h"
#include "platform/Log.h"
#include "plugins/PluginCatalog.h"

#include <cmath>

namespace
{
    /** A rate for the user: the nearest whole number of Hz, halves away from zero. */
    juce::String wholeHz (double rate)
    {
        // The rounded value is turned into an integer before it becomes text, so no decimals are
        // shown: 44099.7 reads "44100 Hz".
        return juce::String ((juce::int64) std::llround (rate)) + " Hz";
    }

    // Two channels give stereo and every other count gives mono, zero included. A bus that has to
    // be off therefore needs disabled() from the caller, as tryLayout does for the sidechain.
    juce::AudioChannelSet widthSet (int channels)
    {
        return channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    }

    /** Tries one main layout with one sidechain width; true when the instance now has it. */
    bool tryLayout (juce::AudioPluginInstance& instance, int inputs, int outputs, int sidechain)
    {
        // Starting from the layout the instance has now keeps its number of buses. Only the
        // channel sets are exchanged below.
        auto layout = instance.getBusesLayout();

        // A plugin without any input bus, such as an instrument, passes through here untouched and
        // is judged by its outputs alone.
        if (! layout.inputBuses.isEmpty())
        {
            layout.inputBuses.getReference (0) = widthSet (inputs);

            if (layout.inputBuses.size() >= 2)
            {
                // The second input bus carries the sidechain. A width of 0 switches it off, 1 asks
                // for mono and 2 for stereo; further input buses are always switched off.
                layout.inputBuses.getReference (1) = sidechain < 1 ? juce::AudioChannelSet::disabled() : widthSet (sidechain);

                for (int bus = 2; bus < layout.inputBuses.size(); ++bus)
                    layout.inputBuses.getReference (bus) = juce::AudioChannelSet::disabled();
            }
        }

        if (! layout.outputBuses.isEmpty())
        {
            layout.outputBuses.getReference (0) = widthSet (outputs);

            for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
                layout.outputBuses.getReference (bus) = juce::AudioChannelSet::disabled();
        }

        // A layout is only meaningful for the instance when it names exactly as many buses as the
        // instance has, so a mismatch is refused before the plugin is asked.
        if (layout.inputBuses.size() != instance.getBusCount (true) || layout.outputBuses.size() != instance.getBusCount (false))
            return false;

        if (! instance.checkBusesLayoutSupported (layout))
            return false;

        // An instance that already has the layout counts as a success and is not set again.
        // Otherwise the result is whether the plugin really took it, not just whether it said it
        // could.
        return instance.getBusesLayout() == layout || instance.setBusesLayout (layout);
    }

    /** The first main layout and sidechain width the instance accepts, the wished ones first;
        when it accepts none it keeps the layout it came with. */
    void negotiateLayout (juce::AudioPluginInstance& instance, int inputs, int outputs, int sidechain)
    {
        // For a wish of 1 in and 2 out the order is 1/2, 1/1, 2/2, then the fixed pairs 2/2, 1/1
        // and 1/2. Repeated pairs are harmless, because a pair that was refused before is merely
        // asked about once more.
        const std::pair<int, int> candidates[]{ { inputs, outputs }, { inputs, inputs }, { outputs, outputs }, { 2, 2 }, { 1, 1 }, { 1, 2 } };

        std::vector<int> attempts{ sidechain };

        if (sidechain != 0)
        {
            // A stereo sidechain is tried as 2, then 1, then 0. A mono one is tried as 1 and then
            // 0, with the last 0 repeating, and a wish of 0 makes a single attempt.
            attempts.push_back (sidechain == 2 ? 1 : 0);
            attempts.push_back (0);
        }

        // The sidechain width is the outer loop, so keeping the sidechain outranks keeping the
        // main layout: every main pair is tried with the wished width before the sidechain is
        // narrowed or dropped.
        for (auto side : attempts)
            for (auto [i, o] : candidates)
                if (tryLayout (instance, i, o, side))
                    return;
    }

    // A bus that does not exist counts as 0 channels, the same as one that is switched off.
    int busChannels (const juce::AudioPluginInstance& instance, bool input, int bus)
    {
        const auto* b = instance.getBus (input, bus);
        return b != nullptr ? b->getNumberOfChannels() : 0;
    }
} // namespace

//==============================================================================
void HostController::start (bool automatic)
{
    if (! selectedDevice.has_value())
    {
        statusMessage = TRANS ("Select an audio device.");
        changed (Change::display);
        return;
    }

    // A start by the user or a session gives the automatic recovery its full allowance again.
    if (! automatic)
        recoveryTimes.clear();

    // This has to come before stop(), which leaves the graph in place as long as a stuck device is
    // held. With the audio thread still inside a plugin nothing may be replaced, so the start ends
    // here.
    if (! reclaimStuckDevice())
    {
        Log::notice ("Start refused - the audio thread is still stuck in a plugin");
        statusMessage = trf ("A plugin still holds the audio engine, so it cannot start again. Remove the plugin that stopped responding, save the session and restart %1.", AppVariant::name);
        changed (Change::display);
        return;
    }

    // Stopping first stores the state of the running plugins in their entries, from which the new
    // plan is made. It also puts the dirty flag back if an earlier start had not settled, so the
    // value remembered next is the right one.
    stop();

    // Plugins report changes of their own while they load and settle; once they have, the flag
    // goes back to this (resetStatisticsAfterWarmUp, or a stop before that).
    dirtyBeforeStart = dirty.load();

    statusMessage.clear();
    deviceNotice.clear();
    lastLoadFailure.reset();

    // Every plugin creation carries this number. A later stop or start raises the counter, and
    // results that still carry the old number are then dropped by instantiateNext() and
    // pluginCreated().
    const auto generation = ++startGeneration;
    const auto info = *selectedDevice;
    starting = true;
    changed (Change::display);

    std::unique_ptr<juce::AudioIODevice> opened;
    juce::String failure;
    auto rateOffered = false;

    if (auto* type = deviceTypeFor (info))
    {
        // JUCE fills the list of device names during a scan, so the scan has to come before the
        // names are asked for and before a device is created from them.
        type->scanForDevices();
        const auto outputName = juceDeviceName (type->getDeviceNames (false), devices, info, false);
        const auto inputName = juceDeviceName (type->getDeviceNames (true), devices, info, true);
        opened.reset (type->createDevice (outputName, inputName));
    }

    if (opened == nullptr)
    {
        failure = juce::String::fromUTF8 ("\xe2\x80\x9c") + info.name + juce::String::fromUTF8 ("\xe2\x80\x9d couldn't be opened.");
    }
    else
    {
        // The device's own current rate is the fallback. The requested rate replaces it only if an
        // offered one lies less than 1 Hz away, so an offered 44099.5 satisfies a request for
        // 44100.
        auto rate = opened->getCurrentSampleRate();

        for (auto offered : opened->getAvailableSampleRates())
        {
            if (std::abs (offered - requestedSampleRate) < 1.0)
            {
                rate = requestedSampleRate;
                rateOffered = true;
                break;
            }
        }

        // The lowest bits stand for the first channels: 2 inputs set bits 0 and 1. The lower limit
        // of 0 keeps a negative count from reaching setRange.
        juce::BigInteger inputMask, outputMask;
        inputMask.setRange (0, juce::jmax (0, info.inputs), true);
        outputMask.setRange (0, juce::jmax (0, info.outputs), true);

        // JUCE reports success with an empty string, so any text here is the reason for the
        // failure.
        const auto error = opened->open (inputMask, outputMask, rate, requestedBufferSize);

        Log::notice ("Opening \"" + info.name + "\": " + juce::String (info.inputs) + " in / " + juce::String (info.outputs)
                     + " out @ " + juce::String (rate) + " Hz, buffer " + juce::String (requestedBufferSize) + " - "
                     + (error.isEmpty() ? juce::String ("ok") : "failed: " + error));

        if (error.isNotEmpty())
        {
            failure = trf (juce::CharPointer_UTF8 ("Couldn't open \xe2\x80\x9c%1\xe2\x80\x9d: %2"), info.name, error);
            // Dropping the device makes a null pointer the one sign of failure for the code below,
            // whether creating or opening it went wrong.
            opened.reset();
        }
    }

    device = std::move (opened);

    if (device != nullptr)
    {
        // Listed as it was while this process holds it: a second open to count its channels
        // would find it busy.
        inUseUid = info.uid;
        AudioDeviceProperties::setInUse (info);
    }

    if (device == nullptr)
    {
        failStart (failure);
        return;
    }

    // The channels the device opened, whatever is connected to them: a device channel keeps
    // its number, so the plan is made for all of them.
    const auto actualRate = device->getCurrentSampleRate();
    const auto actualBuffer = device->getCurrentBufferSizeSamples();
    const auto inputs = device->getActiveInputChannels().countNumberOfSetBits();
    const auto outputs = device->getActiveOutputChannels().countNumberOfSetBits();

    // The device is open by now. failStart() goes through stop(), which closes it again and takes
    // back the in-use mark.
    if (inputs < 1 || outputs < 1)
    {
        failStart (TRANS ("The selected device reports no input or no output channels. Try a different device or sample rate."));
        return;
    }

    // With 96000 requested and 48000 running, the user reads that the device stayed at its rate if
    // 96000 was on its list, and that it does not support the rate if it was not. Differences
    // below 1 Hz are not mentioned.
    if (std::abs (actualRate - requestedSampleRate) >= 1.0)
        deviceNotice = rateOffered
                           ? trf ("The device stayed at %1 instead of the requested %2 - the routing runs at the device's rate.",
                                  wholeHz (actualRate),
                                  wholeHz (requestedSampleRate))
                           : trf ("The device doesn't support %1 and runs at %2 instead.",
                                  wholeHz (requestedSampleRate),
                                  wholeHz (actualRate));

    const auto plan = RoutingPlan::make (routingRequests(), inputs, outputs);

    // Without a single route there is nothing to play, so the start fails before any plugin is
    // loaded.
    if (plan.routes.empty())
    {
        failStart (TRANS ("No channel has both an input and an output channel selected (within what the device offers)."));
        return;
    }

    openedInputs = inputs;
    openedOutputs = outputs;
    pendingStart = makePending (plan, actualRate, actualBuffer, info, nullptr);
    runningSignature = pendingStart->signature;

    // A plugin can hold the message thread for good while it loads, and the program may then
    // have to end without it: the setup as it is now is in the autosave before any loads.
    if (! pendingStart->items.empty() && autosaveDue > 0.0)
        writeAutosaveNow();

    Log::notice ("Starting on \"" + info.name + "\" - " + juce::String (inputs) + " in / " + juce::String (outputs)
                 + " out @ " + juce::String (actualRate) + " Hz, buffer " + juce::String (actualBuffer) + ", "
                 + juce::String ((int) plan.routes.size()) + " active strips, "
                 + juce::String ((int) pendingStart->items.size()) + " plugins");

    // From here the start carries on through callbacks, and this method can return long before the
    // engine runs. With no plugin to create, the same call goes straight on to completeStart().
    instantiateNext (generation);
}

namespace
{
    // What the controller is loading, for a thread that looks while the message thread is held.
    juce::SpinLock loadingLock;
    // Both accesses go through loadingLock, because the reader may be on another thread. An empty
    // text means that no creation is noted.
    juce::String loadingText;
} // namespace

void HostController::noteLoading (const juce::String& plugin)
{
    const juce::SpinLock::ScopedLockType lock (loadingLock);
    loadingText = plugin;
}

// The text is copied while the lock is held, so the caller owns its String and the message thread
// can change the original at once.
juce::String HostController::pluginLoadingNow()
{
    const juce::SpinLock::ScopedLockType lock (loadingLock);
    return loadingText;
}

// The message is set after stop(), because stop() can write a status of its own and the reason for
// the failure has to be the one that remains. It works for a device that is open as well as for
// none.
void HostController::failStart (const juce::String& message)
{
    Log::notice ("Start failed: " + message);
    stop();
    statusMessage = message;
    changed (Change::display);
}

//==============================================================================
void HostController::instantiateNext (int generation)
{
    // A stop or a newer start may have come between two plugins; this chain then ends without
    // touching what belongs to the newer one.
    if (generation != startGeneration || pendingStart == nullptr)
        return;

    auto& pending = *pendingStart;

    // Items marked for reuse need no new instance and are stepped over, so nextItem stops at one
    // to create or at the end of the list.
    while (pending.nextItem < pending.items.size() && pending.items[pending.nextItem].reuse)
        ++pending.nextItem;

    if (pending.nextItem < pending.items.size())
    {
        const auto& item = pending.items[pending.nextItem];
        const auto& component = item.component;
        const auto description = PluginCatalog::shared().describe (component);
        // Slots count from 0 and the user's channels from 1, so slot 0 is shown as channel 1.
        const auto channel = pending.graph->strips[item.stripIndex]->route.slot + 1;
        noteLoading ("\"" + component.name + "\" on channel " + juce::String (channel));

        // A start says what it loads in the status row, painted before the creation.
        if (! pending.live)
        {
            // The callback fires only when the text differs from the last one. Two copies of the
            // same plugin on one channel therefore notify once.
            if (auto text = trf (juce::CharPointer_UTF8 ("Loading \xe2\x80\x9c%1\xe2\x80\x9d on channel %2\xe2\x80\xa6"), component.name, channel); text != loadingNotice)
            {
                loadingNotice = std::move (text);

                if (onLoadingNotice)
                    onLoadingNotice();
            }
        }

        // A plugin that brings the program down while it is created is named by the marker, and
        // the setup it was part of is on disk: the reopened program comes back without it.
        if (autosaveDue > 0.0)
            writeAutosaveNow();

        // The marker has to be on disk before the creation begins, since a crash leaves no chance
        // to write it. creationMarked records that it is there, so that pluginCreated() or stop()
        // removes it once.
        writeProbeMarker (component);
        creationMarked = true;

        // The callback may come after this controller is gone. It therefore carries its own copy
        // of the token and tests it before it touches the captured this.
        formats.createPluginInstanceAsync (description, pending.graph->sampleRate, pending.graph->blockSize, [this, token = aliveToken, generation] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error) mutable
                                           {
                                              if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                                              {
                                                  if (token->load())
                                                      pluginCreated (generation, std::move (instance), error);

                                                  return;
                                              }

                                              // An instance not taken is destroyed on the message thread.
                                              auto held = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));
                                              // callAsync stores its function in a std::function,
                                              // which must be copyable, and a unique_ptr is not.
                                              // The shared holder around it makes the lambda
                                              // copyable while the instance keeps a single owner.
                                              juce::MessageManager::callAsync ([this, token, generation, held, error]
                                                                               {
                                                                                   if (token->load())
                                                                                       pluginCreated (generation, std::move (*held), error);
                                                                               }); });
        // Plugins are created strictly one at a time: the loop continues from pluginCreated(),
        // which moves nextItem on and calls this method again.
        return;
    }

    // No item is left to create. A live rebuild finishes on the device that is already playing,
    // while a start needs the device that start() opened.
    if (pending.live)
        completeLiveRebuild();
    else if (device != nullptr)
        completeStart();
}

void HostController::pluginCreated (int generation, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
{
    noteLoading ({});

    if (generation != startGeneration || pendingStart == nullptr)
        return; // a late instance of an abandoned start goes here, unused

    // This comes after the test for a late instance, so an abandoned creation cannot delete the
    // marker that a newer start has written for its own plugin.
    if (std::exchange (creationMarked, false))
        probeFile().deleteFile();

    auto& pending = *pendingStart;
    jassert (pending.nextItem < pending.items.size());

    if (pending.nextItem >= pending.items.size())
        return;

    auto& item = pending.items[pending.nextItem];
    auto& strip = *pending.graph->strips[item.stripIndex];
    const auto channel = strip.route.slot;

    if (instance == nullptr)
    {
        Log::notice ("Plugin \"" + item.component.name + "\" failed to load on channel " + juce::String (channel + 1) + ": " + error);

        // The error is the plugin's or the framework's own wording and is shown as it came:
        // there is no translation for it. Only the fallback is ours.
        PluginLoadFailure failure{ channel, item.uid, item.component.name, error.isNotEmpty() ? error : TRANS ("Unknown error"), false };

        // A failed rebuild leaves the running graph playing: only the pending start goes.
        if (pending.live)
        {
            // The message is copied first because the order in which arguments are evaluated is
            // not fixed: read in the same call, it might already have been moved away with the
            // failure.
            const auto message = failure.message;
            abandonLiveRebuild (message, std::move (failure));
            return;
        }

        // One plugin that fails ends the whole start. stop() destroys the pending start, so
        // pending, item and strip must not be used after it; the failure holds its own copies. It
        // is stored afterwards so that the display update finds it.
        stop();
        lastLoadFailure = std::move (failure);
        changed (Change::display);
        return;
    }

    // The entry may have been removed from the channel while its plugin was loading. The instance
    // is then still set up, without a sidechain, and nothing is recorded for it.
    auto* entry = findEntry (channel, item.uid);

    const auto sidechain = entry != nullptr ? entry->sidechainWidth() : 0;
    // A bus counts even while it is switched off, so a plugin remains capable of a sidechain when
    // none is chosen.
    const auto capable = instance->getBusCount (true) >= 2;

    negotiateLayout (*instance, item.inputs, item.outputs, sidechain);

    if (sidechain != 0)
    {
        // The width is read back from the plugin because the negotiation may have settled for
        // less: a wish for 2 channels can end as 1, or as 0 when the bus stayed off.
        const auto sideChannels = instance->getBusCount (true) >= 2 ? busChannels (*instance, true, 1) : 0;
        juce::String result;

        if (sideChannels >= 1)
            result << (entry->sidechainSourceUid != 0 ? juce::String (": another plugin's output")
                                                      : ": input " + juce::String (entry->sidechainInput + 1))
                   << " into " << sideChannels << " channel(s)";
        else
            result = ": the plugin would not switch it on";

        Log::notice ("Sidechain of \"" + item.component.name + "\" on channel " + juce::String (channel + 1) + result);
    }

    if (entry != nullptr)
    {
        // These are the widths the plugin accepted, which can differ from the planned ones in
        // item.inputs and item.outputs.
        entry->probedInputs = instance->getBusCount (true) > 0 ? busChannels (*instance, true, 0) : 0;
        entry->probedOutputs = instance->getBusCount (false) > 0 ? busChannels (*instance, false, 0) : 0;

        if (capable != entry->sidechainCapable)
        {
            entry->sidechainCapable = capable;

            // A plugin without a sidechain bus cannot keep a sidechain choice.
            if (! capable)
            {
                entry->sidechainInput = SidechainInput::none;
                entry->sidechainSourceUid = 0;
            }
        }
    }

    RunningPlugin plugin;
    plugin.uid = item.uid;
    plugin.component = item.component;
    plugin.instance = std::move (instance);
    plugin.warmUp = 16;
    // Kept here are the widths the plan and the entry asked for, not those the plugin settled on.
    plugin.preparedInputs = item.inputs;
    plugin.preparedOutputs = item.outputs;
    plugin.preparedSidechain = sidechain;

    // In a live rebuild the running graph keeps playing, so the new plugin is made completely
    // ready here and waits in its item. In a start it only joins its strip, and completeStart()
    // restores and prepares all of them together.
    if (pending.live)
    {
        // The state first: the latency the prepared plugin reports is then the one it will run.
        if (item.state.getSize() > 0)
            plugin.instance->setStateInformation (item.state.getData(), (int) item.state.getSize());

        pending.graph->preparePlugin (plugin);

        // Listening begins after the state is restored and the plugin prepared, so changes it
        // reports during those steps do not reach parameterWatcher.
        plugin.instance->addListener (&parameterWatcher);

        if (entry != nullptr)
            entry->probedLatency = juce::jmax (0, plugin.instance->getLatencySamples());

        item.running.reset();
        item.running.emplace (std::move (plugin));
    }
    else
    {
        strip.plugins.push_back (std::move (plugin));
    }

    ++pending.nextItem;
    // After the last item this call completes the start, which takes pendingStart away. Nothing
    // may use pending, item or strip after it.
    instantiateNext (generation);
}

void HostController::applyChannelSettings (RunningGraph& graph)
{
    // 0 dB gives exactly 1, without the rounding of pow. Otherwise 20 dB gives a factor of 10 and
    // -6 dB about 0.5.
    const auto gainOf = [] (float db)
    { return db == 0.0f ? 1.0f : std::pow (10.0f, db / 20.0f); };

    for (auto& strip : graph.strips)
    {
        const auto& slot = channels[(size_t) strip->route.slot];
        strip->inputGain = gainOf (slot.inputTrimDb);
        strip->outputGain = gainOf (slot.outputTrimDb);
        // The present gain starts equal to its target, so the graph does not begin with a
        // difference between the two.
        strip->inputGainNow = strip->inputGain.load();
        strip->outputGainNow = strip->outputGain.load();

        for (auto& entry : slot.plugins)
        {
            auto* plugin = graph.pluginWithUid (entry.uid);

            if (plugin == nullptr)
                continue;

            plugin->bypass = entry.bypass;
            // Another plugin as the source takes precedence over a device input. The marker value
            // fromTap then stands in for the input number, and connectSidechain() makes the link
            // itself.
            plugin->sidechainInput = entry.sidechainSourceUid != 0 ? SidechainInput::fromTap : entry.sidechainInput;
            plugin->playHead->tempoFactor = entry.tempoRatio;
            plugin->playHead->sourceTempo = tempoOfSource (entry.tempoSource);
        }
    }
}

void HostController::completeStart()
{
    // Taking the pending start out leaves pendingStart null, so a stray callback finds nothing to
    // work on. The local copy keeps the saved states and the device description alive until the
    // device runs.
    auto pending = std::move (pendingStart);
    auto graph = std::move (pending->graph);

    // The bypass flags have to be in place before the latencies are added up below, because
    // bypassed plugins are left out of the sum.
    applyChannelSettings (*graph);

    graph->prepareStripBuffers();

    // The saved state may choose another latency (a longer look-ahead): it is restored before
    // the plugins are prepared, so that the latency they report, which the entries and the
    // delay lines take, is the one that will run.
    for (auto& item : pending->items)
        if (item.state.getSize() > 0)
            if (auto* plugin = graph->pluginWithUid (item.uid); plugin != nullptr && plugin->instance != nullptr)
                plugin->instance->setStateInformation (item.state.getData(), (int) item.state.getSize());

    for (auto& strip : graph->strips)
        for (auto& plugin : strip->plugins)
            graph->preparePlugin (plugin);

    for (auto& strip : graph->strips)
        for (auto& entry : channels[(size_t) strip->route.slot].plugins)
            if (auto* plugin = graph->pluginWithUid (entry.uid); plugin != nullptr && plugin->instance != nullptr)
                entry.probedLatency = juce::jmax (0, plugin->instance->getLatencySamples());

    // A link names both plugins by uid, so it is made only once every strip holds its plugins.
    for (auto& strip : graph->strips)
        for (auto& entry : channels[(size_t) strip->route.slot].plugins)
            if (entry.sidechainSourceUid != 0)
                graph->connectSidechain (entry.uid, entry.sidechainSourceUid);

    for (auto& strip : graph->strips)
        for (auto& plugin : strip->plugins)
            if (plugin.instance != nullptr)
                plugin.instance->addListener (&parameterWatcher);

    // The slowest strip sets the figure: with strips of 480 and 960 samples at 48000 Hz it becomes
    // 0.02 seconds. It is kept for the running details.
    auto compensationSeconds = 0.0;

    for (auto& strip : graph->strips)
    {
        auto latency = 0;

        for (auto& plugin : strip->plugins)
            if (plugin.instance != nullptr && ! plugin.bypass.load())
                latency += juce::jmax (0, plugin.instance->getLatencySamples());

        if (graph->sampleRate > 0.0)
            compensationSeconds = juce::jmax (compensationSeconds, latency / graph->sampleRate);
    }

    graph->prepareDelayLines();

    // Both values are read now because the graph is handed over to the engine a few lines down.
    const auto sampleRate = graph->sampleRate;
    const auto blockSize = graph->blockSize;

    // The workers come to rest before the graph is exchanged, and the device starts only after the
    // new one is installed, so its first callback already finds it.
    engine.workers.stopAll();
    engine.installGraph (std::move (graph));
    engine.updateDelayCompensation();

    device->start (&engine);

    if (! device->isPlaying())
    {
        // start() returns nothing, so isPlaying() tells whether it worked. The error text is
        // fetched before failStart(), which destroys the device.
        const auto error = device->getLastError();
        failStart (error.isNotEmpty() ? trf ("Failed to start the audio device: %1", error)
                                      : TRANS ("Failed to start the audio device."));
        return;
    }

    const auto deviceName = pending->device.name;
    pending.reset();

    running = true;
    starting = false;
    loadingNotice.clear();
    runningSince = now();
    runningSampleRate = sampleRate;
    runningBufferSize = blockSize;
    // One block is taken off each reported latency, as the block size has a field of its own. A
    // reported 1000 samples with blocks of 512 leave 488, and a report below the block size leaves
    // 0.
    runningDetails = RunningDetails{ sampleRate,
                                     blockSize,
                                     juce::jmax (0, device->getInputLatencyInSamples() - blockSize),
                                     juce::jmax (0, device->getOutputLatencyInSamples() - blockSize),
                                     compensationSeconds,
                                     engine.compensationOn };

    dropoutCount = 0;
    dropoutFlash = false;
    shownLoad = 0.0;
    shownWorstLoad = 0.0;
    engine.resetLoadStatistics();

    // The count of the device is taken as it stands and serves as the baseline, while the counters
    // kept here begin again at zero.
    xrunsAtLastLine = deviceDropouts();
    lateSeen = 0;
    lateAtLastChange = 0;
    lateInBurst = 0;
    overrunsAtLastLine = 0;
    statisticsResetPending = 1.0;
    latencyNoticeShown = false;
    invalidSamplesLogged.clear();

    // The audio thread works on channels too, so 3 workers are logged as 4 threads.
    const auto workers = (int) engine.workers.workers.size();
    Log::notice ("Engine started on \"" + deviceName + "\" - channels "
                 + (workers > 0 ? "in parallel on " + juce::String (workers + 1) + " threads"
                                : juce::String ("one after another on the audio thread")));

    closeStaleEditors();
    changed (Change::display);
}

//==============================================================================
void HostController::stop()
{
    // A creation still under way is no crash.
    if (std::exchange (creationMarked, false))
        probeFile().deleteFile();

    // A start that ends before its plugins have settled leaves the flag as it found it.
    if (dirtyBeforeStart.has_value())
        dirty = *std::exchange (dirtyBeforeStart, std::nullopt);

    // Creations still on their way carry the old number and are turned away when they arrive.
    ++startGeneration;
    ++stopGeneration;
    setRestartWhenBack ({});
    pendingStart.reset();
    starting = false;
    loadingNotice.clear();
    statisticsResetPending = 0.0;

    audioStuckShown = false;
    audioStuckText.clear();

    if (device != nullptr)
    {
        // After a failed start the device can be open without the engine ever having run, and then
        // there is nothing to fade out.
        if (running)
            engine.fadeOutAndWait();

        // This is set before the device is stopped, because JUCE tells the callback, here the
        // engine, about the stop from within that call.
        engine.stopExpected = true;
        device->stop(); // waits a bounded time for the audio thread to come out
        device->close();
        AudioDeviceProperties::clearInUse (inUseUid);

        if (engine.insideCallback())
        {
            // A plugin holds the audio thread inside the engine: the device, the graph and the
            // workers are left exactly as they are, and freed only once it has come out.
            Log::notice ("The audio thread did not come back from a plugin - the engine was left behind");
            // device is null from here on. stuckDevice is what the branch below and
            // reclaimStuckDevice() go by.
            stuckDevice = std::move (device);
            statusMessage = trf ("A plugin stopped responding and holds the audio engine, so playback was stopped. Remove that plugin, save the session and restart %1.", AppVariant::name);
        }
    }

    // While a device is stuck the graph may still be in use, so it stays in the engine and no
    // plugin state is fetched: the entries keep the states they had. Only the windows close.
    if (stuckDevice == nullptr)
        captureStateAndTearDown();
    else
        editors.clear();

    device.reset();

    levels.clear();

    for (auto& entry : shownLevels)
        entry = {};

    metersNeedClearing = true;

    if (running)
        Log::notice ("Engine stopped");

    running = false;
    rehearsal = false;
    liveRebuildDue = 0.0;
    shownLoad = 0.0;
    shownWorstLoad = 0.0;
    runningBufferSize.reset();
    runningSampleRate.reset();
    runningDetails.reset();

    changed (Change::display);
    // A due time above zero also tells start() and instantiateNext() to write the autosave before
    // they load a plugin, so a restart right after this stop puts the captured states on disk
    // first.
    autosaveDue = now() + autosaveDelaySeconds;
}

// The caller must have made sure that the audio thread has left the engine, because the plugins
// are queried and released here.
void HostController::captureStateAndTearDown()
{
    // Windows first: an editor must never outlive the instance it shows.
    editors.clear();

    auto graph = engine.takeGraph();

    if (graph == nullptr)
        return;

    for (auto& strip : graph->strips)
    {
        for (auto& plugin : strip->plugins)
        {
            auto* entry = entryWithUid (plugin.uid);

            // The entry may have been removed or given a different plugin while the old one ran. A
            // state is stored only with the plugin it came from.
            if (entry == nullptr || plugin.instance == nullptr || ! entry->component.has_value()
                || ! entry->component->isSamePlugin (plugin.component))
                continue;

            juce::MemoryBlock state;
            plugin.instance->getStateInformation (state);
            entry->state = std::move (state);
        }
    }

    graph->release();
    // The graph is released now but destroyed later: releaseRetiredGraphs() drops it once
    // retireSeconds have passed.
    retiredGraphs.push_back ({ std::move (graph), now() + retireSeconds });
}

// True means that the engine is free for a new start, either because nothing was stuck or because
// the device could be closed just now.
bool HostController::reclaimStuckDevice()
{
    if (stuckDevice == nullptr)
        return true;

    // This does not wait. As long as the audio thread is inside, the answer is no, and the next
    // start asks again.
    if (engine.insideCallback())
        return false;

    // Out at last: its client can close now, and the graph goes the usual way with the next stop.
    stuckDevice->close();
    stuckDevice.reset();
    Log::notice ("The audio thread came back from the plugin - the engine can start again");
    return true;
}

bool HostController::recordLatencies()
{
    if (engine.graph == nullptr)
        return false;

    auto changedAny = false;

    for (auto& strip : engine.graph->strips)
    {
        for (auto& plugin : strip->plugins)
        {
            if (plugin.instance == nullptr)
                continue;

            if (auto* entry = entryWithUid (plugin.uid); entry != nullptr && entry->component.has_value() && entry->component->isSamePlugin (plugin.component))
            {
                const auto latency = juce::jmax (0, plugin.instance->getLatencySamples());
                // The comparison has to come before the new value is stored. The loop does not end
                // at the first difference, so every entry is brought up to date.
                changedAny = changedAny || entry->probedLatency != latency;
                entry->probedLatency = latency;
            }
        }
    }

    return changedAny;
}

PluginEntry* HostController::entryWithUid (int uid)
{
    // The const overload does the search. Casting its result back is allowed, as this object is
    // not const here.
    return const_cast<PluginEntry*> (std::as_const (*this).entryWithUid (uid));
}

const PluginEntry* HostController::entryWithUid (int uid) const
{
    const auto* slot = channelHolding (uid);
    return slot != nullptr ? findEntry (slot->index, uid) : nullptr;
}

// The first slot with the uid wins, and null means that no channel holds it. The pointer leads
// into channels, so it must not be kept across changes to them.
const ChannelSlot* HostController::channelHolding (int uid) const
{
    for (auto& slot : channels)
        for (auto& entry : slot.plugins)
            if (entry.uid == uid)
                return &slot;

    return nullptr;
}

void HostController::releaseRetiredGraphs()
{
    const auto t = now();
    // The time is read once, so all graphs are judged by the same moment. One due at exactly that
    // moment goes as well.
    std::erase_if (retiredGraphs, [t] (const RetiredGraph& retired)
                   { return retired.releaseAt <= t; });
}

//==============================================================================
void HostController::closeEditors (const std::function<bool (int)>& shouldClose)
{
    // erase() hands back the next position, so the iterator is advanced by hand only when the
    // window stays. The test must not change editors itself.
    for (auto it = editors.begin(); it != editors.end();)
    {
        if (shouldClose (it->first))
            it = editors.erase (it);
        else
            ++it;
    }
}

// A window is stale when its plugin no longer runs or when it still shows an earlier instance than
// the one running under the same id.
void HostController::closeStaleEditors()
{
    closeEditors ([this] (int pluginId)
                  {
                      auto* instance = runningInstance (pluginId);
                      const auto found = editors.find (pluginId);
                      return instance == nullptr
                             || (found != editors.end() && found->second != nullptr
                                 && static_cast<juce::AudioProcessor*> (found->second->editorInstance()) != instance); });
}

//==============================================================================
void HostController::setDelayCompensation (bool on)
{
    // Unlike the thread count, this option is applied to the running engine without stopping the
    // device.
    if (on == engine.compensationOn)
        return;

    engine.compensationOn = on;
    engine.updateDelayCompensation();

    if (runningDetails.has_value())
        runningDetails->delayCompensation = on;

    changed (Change::display);
}

void HostController::setThreadCount (int threads)
{
    const auto count = juce::jmax (0, threads);

    if (count == threadCount)
        return;

    threadCount = count;
    // The audio thread counts as one of the threads, so 4 threads allow 3 workers and 1 allows
    // none. A count of 0 gives -1, which stays distinct from having no workers.
    engine.workerLimit = count >= 1 ? count - 1 : -1;

    // A start that is still loading plugins is begun again too; stop() makes its outstanding
    // creations stale.
    if (running || starting)
    {
        stop();
        start (false);
    }

    if (onThreadCount)
        onThreadCount (count);

    changed (Change::display);
}

//==============================================================================
void HostController::engineDeviceRestarted (double sampleRate, int bufferSize)
{
    // A report that arrives while completeStart() is still starting the device is passed over,
    // since that method fills in the running values itself.
    if (! running)
        return;

    Log::notice ("Device restarted itself at " + juce::String (sampleRate) + " Hz, buffer " + juce::String (bufferSize));

    runningSampleRate = sampleRate;
    runningBufferSize = bufferSize;

    if (runningDetails.has_value())
    {
        runningDetails->sampleRate = sampleRate;
        runningDetails->bufferSize = bufferSize;
    }

    // The comparison is with the rate the user asked for, not with the one before: a switch to
    // 44100 is reported when 48000 was requested, and a switch to 48000 is not.
    if (std::abs (sampleRate - requestedSampleRate) >= 1.0)
        deviceNotice = trf ("The device switched to %1 - the routing now runs at that rate.", wholeHz (sampleRate));

    changed (Change::display);
}
