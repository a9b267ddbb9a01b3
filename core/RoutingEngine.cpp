#include "core/RoutingEngine.h"

#include "base/AppVariant.h"
#include "core/HostPlayHead.h"
#include "core/NumberCompare.h"
#include "platform/MonotonicClock.h"
#include "platform/ProcessorCores.h"

#include <cmath>
#include <limits>

namespace
{
    juce::String newRateText()
    {
        return juce::translate ("The audio device restarted at a new sample rate.");
    }
} // namespace

RoutingEngine::RoutingEngine (LevelStore& levelStore, Listener& listenerToUse)
    : levels (levelStore)
    , listener (listenerToUse)
{
    workers.job = [this] (int index)
    { runJob (index); };
}

RoutingEngine::~RoutingEngine()
{
    alive->store (false);
    noise.clear();
    noisePointers.clear();
    workgroup.reset();
    workers.stopAll();
    graph.reset();
}

int RoutingEngine::workerCountFor (int physicalCores, int maxParallelThreads, int limit, int numStrips)
{
    const auto automatic = juce::jmax (physicalCores, maxParallelThreads, 1) - 1;
    auto count = limit < 0 ? (automatic < 10 ? automatic : defaultMostWorkers)
                           : juce::jmin (limit, automatic);
    count = juce::jmin (count, numStrips - 1);
    return juce::jmax (count, 0);
}

void RoutingEngine::startWorkers (const AudioWorkgroup& deviceWorkgroup, double sampleRate, int bufferSize)
{
    workers.stopAll();
    workerGroup = deviceWorkgroup;
    workerRate = sampleRate;
    workerBlock = bufferSize;
    fitWorkers();
}

void RoutingEngine::fitWorkers()
{
    const auto count = graph == nullptr || graph->strips.size() < 2 || workerBlock < 1 || ! (workerRate > 0.0)
                           ? 0
                           : workerCountFor (ProcessorCores::physical(), (int) workerGroup.getMaxParallelThreadCount(), workerLimit.load (std::memory_order_relaxed), (int) graph->strips.size());

    // Workers serve any graph alike: only their number follows the graph's strips.
    while ((int) workers.workers.size() > count)
        workers.stopLast();

    if ((int) workers.workers.size() == count)
        return;

    // The block's duration is the period and the budget; JUCE's Linux real-time threads take
    // only the priority, and fall back to an ordinary thread where SCHED_RR is not allowed. Each
    // worker then takes on the audio thread's own priority with its first job.
    const auto periodMs = (double) workerBlock / workerRate * 1000.0;

    // Awake a short while after a sub-block, long enough for the next sub-block of the same
    // callback, then asleep until as long before the next callback: real-time threads that
    // never sleep would use up the system's real-time budget (95 % of each second) and be
    // throttled, stalling the audio thread for tens of milliseconds.
    workers.setSpinTime (juce::jmin (periodMs * 0.25, 0.2) / 1000.0);

    juce::Thread::RealtimeOptions options;
    options.priority = 10;
    options.workDurationMs = (uint32_t) juce::jmax (1.0, std::ceil (periodMs));

    for (auto n = (int) workers.workers.size() + 1; n <= count; ++n)
    {
        auto worker = std::make_unique<StripWorkers::Worker> (workers, AppVariant::name + " strip worker " + juce::String (n), workerGroup);
        auto& started = *worker;
        workers.workers.push_back (std::move (worker));

        if (! started.startRealtimeThread (options))
            started.startThread (juce::Thread::Priority::highest);
    }
}

void RoutingEngine::installGraph (std::unique_ptr<RunningGraph> newGraph)
{
    graph = std::move (newGraph);

    if (graph != nullptr)
    {
        graph->order.clear();

        for (size_t i = 0; i < graph->strips.size(); ++i)
            if (! graph->strips[i]->route.inputFromAbove)
                graph->order.push_back ((int) i);
    }

    resetForNewGraph();
}

void RoutingEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    stopExpected.store (false);
    fadeGain = 0.0f;
    fadeInSeconds.store (startFadeInSeconds);
    fadeState.store (FadeState::fadingIn);

    if (device == nullptr || graph == nullptr)
        return;

    const auto rate = device->getCurrentSampleRate();
    const auto bufferSize = device->getCurrentBufferSizeSamples();

    auto& playHead = HostPlayHead::shared();

    if (rate > 0.0)
        playHead.sampleRate.store (rate, std::memory_order_relaxed);

    playHead.rewind();

    // A device that restarts itself while it runs this graph comes here again: it ran at
    // deviceRate and deviceBlock until now.
    const auto restarted = deviceBlock > 0 && (deviceBlock != bufferSize || ! approximatelyEqual (deviceRate, rate));

    // Linux offers no device workgroup: the empty one lets the workers run as ordinary
    // real-time threads.
    workgroup = AudioWorkgroup();
    deviceRate = rate;
    deviceBlock = bufferSize;

    if (noiseInputs.load())
        buildNoise (device->getActiveInputChannels().countNumberOfSetBits(), bufferSize);

    startWorkers (workgroup, rate, bufferSize);

    if (approximatelyEqual (graph->sampleRate, rate) && graph->blockSize >= bufferSize)
    {
        // A smaller block still fits the graph: only the controller's figures change.
        if (restarted && juce::MessageManager::existsAndIsCurrentThread())
        {
            resetForNewGraph(); // blocks of another size are measured afresh
            post ([rate, bufferSize] (Listener& l)
                  { l.engineDeviceRestarted (rate, bufferSize); });
        }

        return;
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        graph->sampleRate = rate;
        graph->blockSize = bufferSize;
        graph->prepareStripBuffers();
        graph->prepareTaps(); // a tap holds one sub-block: it must grow with the block size

        for (auto& strip : graph->strips)
            for (auto& plugin : strip->plugins)
                graph->preparePlugin (plugin);

        // What was measured at the old size says nothing of the new one.
        resetForNewGraph();
        post ([rate, bufferSize] (Listener& l)
              { l.engineDeviceRestarted (rate, bufferSize); });
    }
    else
    {
        // The plugins cannot be prepared off the message thread: stop processing and let the
        // controller recover.
        graph->blockSize = 0;
        post ([text = newRateText()] (Listener& l)
              { l.engineDeviceError (text); });
    }
}

void RoutingEngine::audioDeviceStopped()
{
    if (! stopExpected.exchange (false))
        post ([] (Listener& l)
              { l.engineDeviceStoppedUnexpectedly(); });
}

void RoutingEngine::audioDeviceError (const juce::String& errorMessage)
{
    post ([errorMessage] (Listener& l)
          { l.engineDeviceError (errorMessage); });
}

double RoutingEngine::secondsInsideCallback() const noexcept
{
    if (! insideCallback())
        return 0.0;

    return juce::jmax (0.0, MonotonicClock::ticksToSeconds (MonotonicClock::ticks() - callbackEntered.load (std::memory_order_relaxed)));
}

const RunningPlugin* RoutingEngine::pluginInProcess (const RunningStrip** stripFound) const noexcept
{
    if (graph == nullptr)
        return nullptr;

    for (auto& strip : graph->strips)
    {
        const auto position = strip->pluginInProcess.load (std::memory_order_relaxed) - 1;

        if (position >= 0 && position < (int) strip->plugins.size())
        {
            if (stripFound != nullptr)
                *stripFound = strip.get();

            return &strip->plugins[(size_t) position];
        }
    }

    return nullptr;
}

void RoutingEngine::post (std::function<void (Listener&)> function)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    juce::MessageManager::callAsync ([token = alive, target = &listener, function = std::move (function)]
                                     {
        if (token->load())
            function (*target); });
}
