// The engine's load measurement, the cost order of the strip jobs and the performance test's
// noise inputs. Everything but buildNoise runs on the audio thread (the strip costs also on
// the workers): no allocation, no lock, no logging.

#include "core/RoutingEngine.h"

#include "platform/MonotonicClock.h"

namespace
{
    constexpr double costSmoothing = 0.1;
    constexpr double loadSmoothing = 0.1;
    constexpr double histogramStep = 0.0025;
    constexpr int resortEvery = 16;

    /** Keeps the larger value, against other writers and the resetting reader alike. */
    void raiseTo (std::atomic<double>& target, double value) noexcept
    {
        auto current = target.load (std::memory_order_relaxed);

        while (current < value && ! target.compare_exchange_weak (current, value, std::memory_order_relaxed))
        {
        }
    }

    void addTo (std::atomic<double>& target, double value) noexcept
    {
        auto current = target.load (std::memory_order_relaxed);

        while (! target.compare_exchange_weak (current, current + value, std::memory_order_relaxed))
        {
        }
    }

    double jobCost (const RunningStrip& strip) noexcept
    {
        return strip.cost.load (std::memory_order_relaxed)
               + (strip.below != nullptr ? strip.below->cost.load (std::memory_order_relaxed) : 0.0);
    }
} // namespace

void RoutingEngine::sortJobsByCost (std::vector<int>& order, const std::vector<std::unique_ptr<RunningStrip>>& strips)
{
    // Insertion sort: in place, no allocation. A job passes only clearly cheaper ones: the
    // smoothed costs of strips with the same plugins differ by a few per cent from one sort to
    // the next, and swapping them would move their strips to other threads and caches.
    for (size_t i = 1; i < order.size(); ++i)
    {
        const auto job = order[i];
        const auto cost = jobCost (*strips[(size_t) job]);
        auto j = i;

        for (; j > 0 && jobCost (*strips[(size_t) order[j - 1]]) * (1.0 + sortMargin) < cost; --j)
            order[j] = order[j - 1];

        order[j] = job;
    }
}

void RoutingEngine::resortJobsWhenDue (RunningGraph& running)
{
    if (resortCounter++ < resortEvery - 1)
        return;

    resortCounter = 0;
    sortJobsByCost (running.order, running.strips);
}

juce::int64 RoutingEngine::updateStripCost (RunningStrip& strip, juce::int64 start)
{
    const auto now = MonotonicClock::ticks();
    const auto* running = graph.get();

    if (running == nullptr || ! (running->sampleRate > 0.0) || subLength <= 0)
        return now;

    const auto share = MonotonicClock::ticksToSeconds (now - start) / (subLength / running->sampleRate);
    const auto cost = (1.0 - costSmoothing) * strip.cost.load (std::memory_order_relaxed) + costSmoothing * share;
    strip.cost.store (cost, std::memory_order_relaxed);

    if (strip.route.slot >= 0 && strip.route.slot < (int) stripCost.size())
        stripCost[(size_t) strip.route.slot].store (cost, std::memory_order_relaxed);

    return now;
}

void RoutingEngine::measureCallback (const RunningGraph& running, juce::int64 start, int numSamples)
{
    if (! statsRunning.load (std::memory_order_relaxed))
    {
        // Plugins settle in their first sub-blocks; measuring them would only show start-up.
        for (const auto& strip : running.strips)
            for (const auto& plugin : strip->plugins)
                if (plugin.warmUp > 0)
                    return;

        statsRunning.store (true, std::memory_order_relaxed);
        return;
    }

    const auto blockTime = numSamples / running.sampleRate;

    if (! (blockTime > 0.0))
        return;

    const auto elapsed = MonotonicClock::ticksToSeconds (MonotonicClock::ticks() - start);
    const auto load = elapsed / blockTime;
    const auto previous = lastCallbackStart.exchange (start, std::memory_order_relaxed);
    const auto interval = previous == 0 ? 0.0 : MonotonicClock::ticksToSeconds (start - previous);

    if (load > 1.0)
        overruns.fetch_add (1, std::memory_order_relaxed);

    if (noiseInputs.load (std::memory_order_relaxed))
    {
        const auto bin = (int) juce::jmin ((double) (histogramBins - 1), load / histogramStep);
        loadHistogram[(size_t) bin].fetch_add (1, std::memory_order_relaxed);
        histogramCount.fetch_add (1, std::memory_order_relaxed);
        addTo (loadSum, load);
        raiseTo (loadMax, load);
    }

    // A callback after a gap of three blocks (at least 10 ms) is late, as is one that overran.
    if (elapsed > blockTime || interval >= juce::jmax (0.01, 3.0 * blockTime))
        lateCallbacks.fetch_add (1, std::memory_order_relaxed);

    // Read-modify-write against a reset by exchange: a reset landing in between is overwritten
    // by one smoothed step, which the next reset clears.
    smoothedLoad.store ((1.0 - loadSmoothing) * smoothedLoad.load (std::memory_order_relaxed) + loadSmoothing * load,
                        std::memory_order_relaxed);
    raiseTo (peakLoad, load);
}

void RoutingEngine::nextNoiseBlock (int numSamples)
{
    const auto length = noise.empty() ? 0 : (int) noise.front().size();

    if (noisePosition + numSamples > length)
        noisePosition = 0;

    for (size_t c = 0; c < noise.size(); ++c)
        noisePointers[c] = noise[c].data() + noisePosition;

    noisePosition += numSamples;
}

void RoutingEngine::buildNoise (int numChannels, int bufferSize)
{
    const auto channels = juce::jmax (2, numChannels);
    const auto length = juce::jmax (4096, bufferSize) + 16384;

    noise.assign ((size_t) channels, std::vector<float> ((size_t) length));
    noisePointers.assign ((size_t) channels, nullptr);
    noisePosition = 0;

    // One 48-bit linear congruential generator over all channels in turn, so that every run of
    // the performance test hears the same noise.
    juce::uint64 state = (juce::uint64) noiseSeed;
    constexpr auto cap = 1.0 - 1.0 / 8388608.0; // 1 - 2^-23

    for (auto& channel : noise)
    {
        for (auto& sample : channel)
        {
            state = (state * 0x5DEECE66Dull + 11u) & ((1ull << 48) - 1);
            const auto bits = (juce::uint32) (state >> 16);
            const auto uniform = juce::jmin ((double) bits * (1.0 / 4294967296.0), cap);
            sample = (float) ((uniform - 0.5) * 0.2);
        }
    }
}
