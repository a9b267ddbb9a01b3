// How the message thread gets the audio thread out of the graph's way (fade, park, resume),
// exchanges or takes back the graph, and lines the strips up by their latencies.

#include "core/RoutingEngine.h"

namespace
{
    /** Polls every millisecond until the condition holds or the time is up. */
    template <typename Condition>
    bool waitFor (Condition condition, double milliseconds)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                return condition();

            juce::Thread::sleep (1);
        }

        return true;
    }

    constexpr double silenceWaitMs = 150.0;
    constexpr double parkWaitMs = 300.0;
} // namespace

bool RoutingEngine::park()
{
    fadeState.store (FadeState::fadingOut);
    waitFor ([this]
             { return fadeState.load() == FadeState::silent; },
             silenceWaitMs);

    // Parked callbacks are silent anyway, so a fade that did not finish does not stop the park.
    parked.store (false);
    parkRequest.store (true);

    if (waitFor ([this]
                 { return parked.load(); },
                 parkWaitMs))
        return true;

    // Nobody answered (the device stopped or its thread stalled): withdraw and play on.
    parkRequest.store (false);
    fadeInSeconds.store (fadeBackSeconds);
    fadeState.store (FadeState::fadingIn);
    return false;
}

void RoutingEngine::fadeOutAndWait()
{
    fadeState.store (FadeState::fadingOut);
    waitFor ([this]
             { return fadeState.load() == FadeState::silent; },
             silenceWaitMs);
}

void RoutingEngine::resume (double fadeSeconds)
{
    fadeGain.store (0.0f);
    fadeInSeconds.store (fadeSeconds);
    fadeState.store (FadeState::fadingIn);
    parked.store (false);
    parkRequest.store (false); // last: the next callback plays, from the state set above
}

std::unique_ptr<RunningGraph> RoutingEngine::swapParked (std::unique_ptr<RunningGraph> newGraph)
{
    jassert (graph == nullptr || parked.load());

    auto previous = std::move (graph);
    installGraph (std::move (newGraph));
    updateDelayCompensation();

    // A graph that grew (or shrank) in rehearsal gets as many workers as a start would give it.
    fitWorkers();
    return previous;
}

std::unique_ptr<RunningGraph> RoutingEngine::takeGraph()
{
    workers.stopAll();
    workerRate = 0.0;
    workerBlock = 0;
    workerGroup.reset();
    deviceRate = 0.0;
    deviceBlock = 0;
    workgroup.reset();
    return std::move (graph);
}

void RoutingEngine::updateDelayCompensation()
{
    if (graph == nullptr)
        return;

    auto& strips = graph->strips;
    const auto room = strips.empty() ? 0 : juce::jmax (0, strips.front()->delayLine.getNumSamples() - 1);

    bool anyCompensated = false;
    int most = 0, least = 0;

    for (auto& strip : strips)
    {
        const auto latency = RunningGraph::latencyOf (*strip);
        strip->latency.store (latency, std::memory_order_relaxed);

        if (! strip->compensated.load (std::memory_order_relaxed))
            continue;

        most = anyCompensated ? juce::jmax (most, latency) : latency;
        least = anyCompensated ? juce::jmin (least, latency) : latency;
        anyCompensated = true;
    }

    const auto spread = anyCompensated ? most - least : 0;
    compensationShort = compensationOn && room < spread;

    // The audio thread takes no delay while the count is odd, and takes them all once it is
    // even again: no sub-block runs some strips at the old delays and others at the new ones.
    // Each delay is stored with release, so the odd count is seen before any new delay (a
    // fence would do the same, but ThreadSanitizer cannot follow fences).
    delayWrites.fetch_add (1, std::memory_order_relaxed);

    for (auto& strip : strips)
    {
        const auto latency = strip->latency.load (std::memory_order_relaxed);
        const auto compensated = anyCompensated && strip->compensated.load (std::memory_order_relaxed);
        const auto delay = juce::jlimit (0, room, juce::jmax (most, 0) - juce::jmax (latency, 0));

        // The slowest strip is marked even with compensation off: the strips show it.
        strip->slowest.store (compensated && most > 0 && latency == most, std::memory_order_relaxed);
        strip->delay.store (compensated && compensationOn ? delay : 0, std::memory_order_release);
    }

    delayWrites.fetch_add (1, std::memory_order_release);
}

void RoutingEngine::resetLoadStatistics()
{
    peakLoad.exchange (0.0);
    smoothedLoad.exchange (0.0);
    lateCallbacks.exchange (0);
    overruns.exchange (0);
    lastCallbackStart.store (0);

    for (auto& cost : stripCost)
        cost.store (0.0, std::memory_order_relaxed);
}

void RoutingEngine::resetForNewGraph()
{
    statsRunning.store (false);
    resortCounter = 0;
    resetLoadStatistics();
}
