// Rehearsal mode: the running graph follows structural edits without the device ever stopping.
// Here the mode is switched, and on the timer's tick a due rebuild is checked and started; the
// plugins that are new are created beside the running graph, and the finished graph is swapped in
// while the engine is parked, or the attempt is given up with the old graph still playing.

#include "controller/HostController.h"

#include "base/Localisation.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double firstCheckSeconds = 0.05;
} // namespace

//==============================================================================
void HostController::setRehearsal (bool on)
{
    if (on == rehearsal)
        return;

    if (on)
    {
        if (! running || starting)
            return;

        rehearsal = true;
        liveRebuildDue = now() + firstCheckSeconds;
    }
    else
    {
        // A rebuild under way runs to its end and is then dropped without a swap.
        rehearsal = false;
        liveRebuildDue = 0.0;
    }

    changed (Change::display);
}

void HostController::checkLiveRebuild (double time)
{
    if (liveRebuildDue <= 0.0 || time < liveRebuildDue)
        return;

    liveRebuildDue = 0.0;

    if (! rehearsal || ! running || starting || pendingStart != nullptr || device == nullptr || engine.graph == nullptr)
        return;

    const auto requests = routingRequests();
    const auto plan = RoutingPlan::make (requests, openedInputs, openedOutputs);

    if (selectedDevice.has_value()
        && RoutingPlan::make (requests, selectedDevice->inputs, selectedDevice->outputs).routes.size() != plan.routes.size())
        deviceNotice = TRANS ("A channel the device was not opened with can only be used after the next Stop and Start.");

    if (structureSignature (plan) == runningSignature)
        return;

    const auto generation = ++startGeneration;
    auto& current = *engine.graph;
    pendingStart = makePending (plan, current.sampleRate, current.blockSize, selectedDevice.value_or (AudioDeviceInfo{}), &current);
    pendingStart->live = true;

    const auto toMake = std::count_if (pendingStart->items.begin(), pendingStart->items.end(), [] (const PendingStart::Item& item)
                                       { return ! item.reuse; });

    Log::notice ("Rehearsal: putting the graph together again - " + juce::String ((int) plan.routes.size()) + " active strips, "
                 + juce::String ((int) toMake) + " of " + juce::String ((int) pendingStart->items.size()) + " plugins to make");

    instantiateNext (generation);
}

void HostController::abandonLiveRebuild (const juce::String& message, std::optional<PluginLoadFailure> failure)
{
    Log::notice ("Rehearsal: the change was not made - " + message);

    // The running graph is untouched, and so is runningSignature: the next edit tries again,
    // this change included.
    pendingStart.reset();

    if (failure.has_value())
        lastLoadFailure = std::move (failure);
    else
        statusMessage = message;

    changed (Change::display);
}

void HostController::completeLiveRebuild()
{
    if (! rehearsal || ! running || engine.graph == nullptr)
    {
        pendingStart.reset();
        return;
    }

    auto& current = *engine.graph;
    auto& next = *pendingStart->graph;

    // Everything that touches only the new graph is done while the old one still plays, so that
    // the output is silent only for the swap itself: buffers, the order's room, room for the
    // moved plugins, and delay lines sized for the latencies the chains will have. Kept plugins
    // still run in the old graph: they are only looked at here, never prepared again.
    next.prepareStripBuffers();
    next.order.reserve (next.strips.size());

    std::vector<int> stripLatency (next.strips.size(), 0);
    std::vector<size_t> stripPlugins (next.strips.size(), 0);

    for (auto& item : pendingStart->items)
    {
        const auto* plugin = item.reuse ? current.pluginWithUid (item.uid)
                                        : (item.running.has_value() ? &*item.running : nullptr);
        ++stripPlugins[item.stripIndex];

        if (plugin == nullptr || plugin->instance == nullptr)
            continue;

        const auto* entry = entryWithUid (item.uid);

        if (entry != nullptr ? ! entry->bypass : ! plugin->bypass.load())
            stripLatency[item.stripIndex] += juce::jmax (0, plugin->instance->getLatencySamples());
    }

    auto slowest = 0;

    for (size_t s = 0; s < next.strips.size(); ++s)
    {
        next.strips[s]->plugins.reserve (stripPlugins[s]);

        auto chain = 0;

        for (auto* strip = next.strips[s].get(); strip != nullptr; strip = strip->above)
        {
            const auto found = std::find_if (next.strips.begin(), next.strips.end(), [strip] (const std::unique_ptr<RunningStrip>& candidate)
                                             { return candidate.get() == strip; });
            chain += stripLatency[(size_t) std::distance (next.strips.begin(), found)];
        }

        slowest = juce::jmax (slowest, chain);
    }

    next.prepareDelayLines (slowest);

    if (! engine.park())
    {
        // The engine has faded back in by itself.
        abandonLiveRebuild (TRANS ("The audio device did not answer, so the change was not made."), std::nullopt);
        return;
    }

    // Parked from here on: only moves, the settings' atomics and the swap.
    auto pending = std::move (pendingStart);

    // Windows of plugins that get a new instance are opened again where they were.
    std::vector<std::pair<int, juce::Point<int>>> reopen;

    for (auto& item : pending->items)
        if (! item.reuse)
            if (auto window = editors.find (item.uid); window != editors.end() && window->second != nullptr && window->second->isEditorVisible())
                reopen.emplace_back (item.uid, window->second->editorBounds().getPosition());

    auto graph = std::move (pending->graph);

    for (auto& item : pending->items)
    {
        auto& strip = *graph->strips[item.stripIndex];

        if (item.reuse)
        {
            if (auto* kept = current.pluginWithUid (item.uid); kept != nullptr && kept->instance != nullptr)
                strip.plugins.push_back (std::move (*kept));
        }
        else if (item.running.has_value())
        {
            strip.plugins.push_back (std::move (*item.running));
            item.running.reset();
        }
    }

    for (auto& strip : graph->strips)
    {
        for (auto& plugin : strip->plugins)
        {
            plugin.sidechainSource = nullptr;
            plugin.sourceSameBlock = false;
        }
    }

    applyChannelSettings (*graph);

    for (auto& strip : graph->strips)
        for (auto& entry : channels[(size_t) strip->route.slot].plugins)
            if (entry.sidechainSourceUid != 0)
                graph->connectSidechain (entry.uid, entry.sidechainSourceUid);

    // Sized above: only a latency that changed since then makes this do more than reset them.
    graph->prepareDelayLines();

    auto previous = engine.swapParked (std::move (graph));
    engine.resume (RoutingEngine::fadeBackSeconds);

    runningSignature = pending->signature;
    pending.reset();

    closeStaleEditors();

    for (auto& [uid, position] : reopen)
    {
        const auto* channel = channelHolding (uid);

        if (channel == nullptr)
            continue;

        openEditor (channel->index, uid);

        if (auto window = editors.find (uid); window != editors.end() && window->second != nullptr)
            window->second->setEditorBounds (window->second->editorBounds().withPosition (position));
    }

    if (previous != nullptr)
    {
        previous->release();
        retiredGraphs.push_back ({ std::move (previous), now() + retireSeconds });
    }

    recordLatencies();

    Log::notice ("Rehearsal: the graph was put together again");
    changed (Change::setup);
}
