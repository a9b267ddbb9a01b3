#include "core/RoutingEngine.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

#include <thread>

// The message thread and the device's thread at once, for thousands of rounds: the kind of test
// ThreadSanitizer is run on. The output is checked too, so that a fault TSan cannot see (a graph
// read half-swapped, a stale delay, a missed clear) fails it as well.

using TestPlugins::Plugin;

namespace
{
    constexpr int numInputs = 4, numOutputs = 5;
    constexpr float levels[numInputs] = { 0.125f, 0.25f, 0.375f, 0.5f };

    /** The latency plugin reports its parameter once it has processed a block. */
    bool setLatency (RunningPlugin& plugin, int samples)
    {
        auto* parameter = TestPlugins::findParameter (*plugin.instance, "Latency");

        if (parameter == nullptr)
            return false;

        parameter->setValue ((float) samples / 48000.0f);
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        juce::MidiBuffer midi;
        plugin.instance->processBlock (block, midi);
        return dispatchUntil ([&]
                              { return plugin.instance->getLatencySamples() == samples; });
    }

    /** Strip s reads input s and writes output s, through plugins that pass it unchanged (a unit
        gain, a mono-to-stereo-to-mono pair, a latency), so output s only ever holds 0 (before the
        delays fill), levels[s] or levels[s] faded. Every strip is compensated. */
    std::unique_ptr<RunningGraph> passThroughStrips (int numStrips, const std::vector<Plugin>& chain, int latentStrip, int latency)
    {
        auto graph = TestGraph::make (48000.0, 256);

        for (int s = 0; s < numStrips; ++s)
        {
            auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (s, s, false, s, false));
            strip.compensated = true;

            for (auto kind : chain)
                if (TestGraph::addPlugin (*graph, strip, kind) == nullptr)
                    return nullptr;

            if (s == latentStrip && TestGraph::addPlugin (*graph, strip, Plugin::latency) == nullptr)
                return nullptr;
        }

        TestGraph::prepare (*graph);

        if (! setLatency (graph->strips[(size_t) latentStrip]->plugins.back(), latency))
            return nullptr;

        graph->prepareDelayLines();
        return graph;
    }

    /** What the device thread saw: the first insane sample, and which outputs reached their level. */
    struct Observed
    {
        std::atomic<int> callbacks{ 0 };
        std::atomic<int> faults{ 0 };
        std::atomic<int> firstFaultChannel{ -1 };
        std::atomic<float> firstFaultValue{ 0.0f };
        std::array<std::atomic<bool>, numInputs> reachedLevel{};

        void check (const juce::AudioBuffer<float>& output, int numSamples)
        {
            for (int c = 0; c < numOutputs; ++c)
            {
                const auto* samples = output.getReadPointer (c);
                const auto most = c < numInputs ? levels[c] : 0.0f;

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto value = samples[i];

                    if (! (value >= 0.0f && value <= most))
                    {
                        if (faults++ == 0)
                        {
                            firstFaultChannel = c;
                            firstFaultValue = value;
                        }
                    }
                    else if (c < numInputs && value == most)
                    {
                        reachedLevel[(size_t) c] = true;
                    }
                }
            }
        }
    };
} // namespace

TEST (EngineSwapStressTest, ParkSwapBypassAndCompensationFromTheMessageThreadWhileTheDeviceThreadPlays)
{
    TempHome home;
    LevelStore levelStore;
    TestGraph::Listener listener;
    RoutingEngine engine (levelStore, listener);

    // Two graphs with different strip counts, plugins and latencies, swapped back and forth.
    std::unique_ptr<RunningGraph> spare = passThroughStrips (3, { Plugin::stereoOnly, Plugin::monoOnly }, 2, 96);
    auto first = passThroughStrips (4, { Plugin::gain }, 1, 64);
    ASSERT_TRUE (first != nullptr && spare != nullptr);

    engine.installGraph (std::move (first));
    engine.compensationOn = true;
    engine.updateDelayCompensation();
    engine.audioDeviceAboutToStart (nullptr);
    engine.startWorkers ({}, 48000.0, 256);

    Observed observed;
    std::atomic<bool> stop{ false };

    // The device: blocks of changing sizes (shorter, equal to and longer than the graph's
    // sub-block), constant levels in, every output checked.
    std::thread device ([&]
                        {
        juce::AudioBuffer<float> input (numInputs, 1024), output (numOutputs, 1024);

        for (int c = 0; c < numInputs; ++c)
            juce::FloatVectorOperations::fill (input.getWritePointer (c), levels[c], 1024);

        constexpr int sizes[] = { 256, 64, 600, 1024, 1, 255 };

        for (int block = 0; ! stop.load(); ++block)
        {
            const auto numSamples = sizes[block % 6];

            for (int c = 0; c < numOutputs; ++c)
                juce::FloatVectorOperations::fill (output.getWritePointer (c), 9.0f, numSamples);

            engine.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), numInputs, output.getArrayOfWritePointers(), numOutputs, numSamples, {});
            observed.check (output, numSamples);
            ++observed.callbacks;
        } });

    const auto waitUntil = [] (auto condition)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

        while (! condition() && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::yield();

        return condition();
    };

    juce::Random random (11);
    constexpr int rounds = 2000;
    int round = 0;

    for (; round < rounds; ++round)
    {
        // Live changes, as the strips' and plugins' switches make them while playing.
        auto& strips = engine.graph->strips;
        auto& strip = *strips[(size_t) random.nextInt ((int) strips.size())];
        auto& plugin = strip.plugins[(size_t) random.nextInt ((int) strip.plugins.size())];
        plugin.bypass = ! plugin.bypass.load();

        if (round % 3 == 0)
            strip.bypass = ! strip.bypass.load();

        if (round % 5 == 0)
            strip.compensated = ! strip.compensated.load();

        if (round % 7 == 0)
            engine.compensationOn = ! engine.compensationOn;

        engine.updateDelayCompensation();

        const auto played = observed.callbacks.load() + 2;

        if (! waitUntil ([&]
                         { return observed.callbacks.load() >= played; }))
            break;

        // The swap, as the rehearsal's live rebuild makes it. A park the device thread does not
        // answer in time (real-time threads of other programs keep this ordinary thread from the
        // processor) rightly fades back in and fails: it is asked again, until the deadline.
        // The wait looks at its condition once more at the end: a park made is not asked twice.
        auto parked = false;

        if (! waitUntil ([&]
                         { return parked || (parked = engine.park()); }))
            break;

        spare = engine.swapParked (std::move (spare));

        // Now and then new workers while parked, as the performance test does between its steps.
        if (round % 97 == 0)
        {
            engine.workerLimit = round % 2 == 0 ? -1 : 1;
            engine.startWorkers ({}, 48000.0, 256);
        }

        engine.resume (0.03);

        // Every so often, until each output has played at its full level again.
        if (round % 100 == 0)
        {
            for (auto& reached : observed.reachedLevel)
                reached = false;

            const auto numStrips = (int) engine.graph->strips.size();

            if (! waitUntil ([&]
                             {
                    for (int c = 0; c < numStrips; ++c)
                        if (! observed.reachedLevel[(size_t) c].load())
                            return false;

                    return true; }))
                break;
        }
    }

    stop = true;
    device.join();
    engine.audioDeviceStopped();
    engine.takeGraph();

    EXPECT_EQ (round, rounds) << "the device thread stalled, a park was not answered or an output never played";
    EXPECT_EQ (observed.faults.load(), 0) << "output " << observed.firstFaultChannel.load() << " held " << observed.firstFaultValue.load();
    EXPECT_GT (observed.callbacks.load(), 2 * rounds);
}
