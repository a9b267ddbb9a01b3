// The routing engine against juce::AudioProcessorGraph on the same plugin instances: 48 stereo
// strips of 4 plugins, offline (the callback called in a loop, no device), for a trivial plugin
// one doing real filtering, and one costing a set time per block like a live EQ or compressor
// (20 us per 128 samples), at several block sizes. The program runs as a real-time thread, as a
// device's audio thread would, where the system allows it. The hosts take turns, a sixth of the
// blocks at a time. Prints the median and 99th-percentile time per block, and the ideal: the
// plugins' own time spread over the cores, or the longest strip, whichever is larger; then the
// engine's time (alone) less the graph's, of the median and of the fastest block, which a
// busy machine disturbs least.
//
//   quenora_engine_bench [--loads gain,filter,burner] [--blocks 32,64,128]   (all by default)

#include "bench/support/Bench.h"
#include "core/RoutingEngine.h"
#include "platform/ProcessorCores.h"
#include "platform/ThreadScheduling.h"
#include "tests/support/TestGraph.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <sched.h>

namespace
{
    constexpr int numStrips = 48, pluginsPerStrip = 4, warmUpBlocks = 300, measuredBlocks = 3000;

    /** The hosts are timed in turn, a share of the blocks each time, so that a change in the
        machine's load while the bench runs touches all of them alike. */
    constexpr int rounds = 6, warmUpPerRound = 60;
    constexpr double sampleRate = 48000.0;

    double nowMicroseconds()
    {
        using namespace std::chrono;
        return (double) duration_cast<nanoseconds> (steady_clock::now().time_since_epoch()).count() * 1.0e-3;
    }

    /** Each sample is the mean of `repeats` calls, for work shorter than the clock can resolve. */
    template <typename Block>
    Bench::Spread timeBlocks (Block&& block, int repeats = 1)
    {
        for (int i = 0; i < warmUpBlocks; ++i)
            block();

        std::vector<double> times;
        times.reserve (measuredBlocks);

        for (int i = 0; i < measuredBlocks / repeats; ++i)
        {
            const auto start = nowMicroseconds();

            for (int r = 0; r < repeats; ++r)
                block();

            times.push_back ((nowMicroseconds() - start) / repeats);
        }

        return Bench::spreadOf (std::move (times));
    }

    /** Times measuredBlocks / rounds blocks after a short warm-up, adding them to `times`. */
    template <typename Block>
    void timeRound (Block&& block, std::vector<double>& times)
    {
        for (int i = 0; i < warmUpPerRound; ++i)
            block();

        for (int i = 0; i < measuredBlocks / rounds; ++i)
        {
            const auto start = nowMicroseconds();
            block();
            times.push_back (nowMicroseconds() - start);
        }
    }

    /** Lets juce::AudioProcessorGraph run an instance it does not own. */
    class Forwarder final : public juce::AudioProcessor
    {
    public:
        explicit Forwarder (juce::AudioPluginInstance& target)
            : juce::AudioProcessor (BusesProperties()
                                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
            , plugin (target)
        {
        }

        const juce::String getName() const override { return plugin.getName(); }
        void prepareToPlay (double rate, int block) override { plugin.prepareToPlay (rate, block); }
        void releaseResources() override { plugin.releaseResources(); }
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override { plugin.processBlock (buffer, midi); }
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

    private:
        juce::AudioPluginInstance& plugin;
    };

    struct Load
    {
        TestPlugins::Plugin kind;
        const char* name;
        float duty = 0.0f; // the Burner's share of each block's duration
    };

    /** 20 us for every 128 samples at 48 kHz. */
    constexpr float burnerDuty = (float) (20.0e-6 / (128.0 / sampleRate));

    void runLoad (const Load& load, int cores, const std::vector<int>& blockSizes)
    {
        // The instances, made once and reused for every block size and both hosts.
        auto graph = TestGraph::make (sampleRate, 128);

        for (int s = 0; s < numStrips; ++s)
        {
            auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (s, 0, true, 0, true));

            for (int p = 0; p < pluginsPerStrip; ++p)
            {
                auto* plugin = TestGraph::addPlugin (*graph, strip, load.kind);

                if (plugin == nullptr)
                {
                    std::printf ("cannot load %s\n", load.name);
                    return;
                }

                if (auto* duty = TestPlugins::findParameter (*plugin->instance, "Duty"))
                    duty->setValue (load.duty);
            }
        }

        TestGraph::Listener listener;
        LevelStore levels;

        for (const auto blockSize : blockSizes)
        {
            graph->blockSize = blockSize;
            TestGraph::prepare (*graph);

            juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);
            juce::Random random (1);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    input.setSample (c, i, (random.nextFloat() - 0.5f) * 0.2f);

            // The plugins by themselves: the work no host can avoid.
            double pluginSum = 0, longestStrip = 0;

            for (auto& strip : graph->strips)
            {
                double stripTime = 0;

                for (auto& plugin : strip->plugins)
                {
                    juce::AudioBuffer<float> buffer (2, blockSize);
                    juce::MidiBuffer midi;
                    const auto figures = timeBlocks ([&]
                                                     {
                        buffer.copyFrom (0, 0, input, 0, 0, blockSize);
                        buffer.copyFrom (1, 0, input, 1, 0, blockSize);
                        plugin.instance->processBlock (buffer, midi); },
                                                     20);
                    stripTime += figures.median;
                }

                pluginSum += stripTime;
                longestStrip = std::max (longestStrip, stripTime);
            }

            const auto ideal = std::max (pluginSum / cores, longestStrip);

            // The engine, without and with workers.
            RoutingEngine engine (levels, listener);
            engine.installGraph (std::move (graph));
            engine.fadeState = RoutingEngine::FadeState::steady;
            engine.fadeGain = 1.0f;

            auto engineBlock = [&]
            {
                engine.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2, blockSize, {});
            };

            // The reference: the same instances in the same topology.
            juce::AudioProcessorGraph reference;
            using Node = juce::AudioProcessorGraph;
            using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
            reference.setPlayConfigDetails (2, 2, sampleRate, blockSize);
            const auto in = reference.addNode (std::make_unique<IO> (IO::audioInputNode), {}, Node::UpdateKind::async)->nodeID;
            const auto out = reference.addNode (std::make_unique<IO> (IO::audioOutputNode), {}, Node::UpdateKind::async)->nodeID;

            for (auto& strip : engine.graph->strips)
            {
                auto previous = in;

                for (auto& plugin : strip->plugins)
                {
                    const auto node = reference.addNode (std::make_unique<Forwarder> (*plugin.instance), {}, Node::UpdateKind::async)->nodeID;

                    for (int c = 0; c < 2; ++c)
                        reference.addConnection ({ { previous, c }, { node, c } }, Node::UpdateKind::async);

                    previous = node;
                }

                for (int c = 0; c < 2; ++c)
                    reference.addConnection ({ { previous, c }, { out, c } }, Node::UpdateKind::async);
            }

            reference.prepareToPlay (sampleRate, blockSize);
            juce::AudioBuffer<float> graphBuffer (2, blockSize);
            juce::MidiBuffer midi;
            auto graphBlock = [&]
            {
                graphBuffer.copyFrom (0, 0, input, 0, 0, blockSize);
                graphBuffer.copyFrom (1, 0, input, 1, 0, blockSize);
                reference.processBlock (graphBuffer, midi);
            };

            // The engine without and with workers, and the reference, in turn.
            std::vector<double> aloneTimes, workerTimes, graphTimes;
            int workerCount = 0;

            for (int round = 0; round < rounds; ++round)
            {
                engine.workerLimit = 0;
                engine.startWorkers ({}, sampleRate, blockSize);
                timeRound (engineBlock, aloneTimes);

                engine.workerLimit = -1;
                engine.startWorkers ({}, sampleRate, blockSize);
                workerCount = (int) engine.workers.workers.size();
                timeRound (engineBlock, workerTimes);

                // No worker left to spin beside the reference.
                engine.workers.stopAll();
                timeRound (graphBlock, graphTimes);
            }

            reference.releaseResources();
            reference.clear();
            graph = engine.takeGraph();

            const auto alone = Bench::spreadOf (std::move (aloneTimes));
            const auto spread = Bench::spreadOf (std::move (workerTimes));
            const auto apg = Bench::spreadOf (std::move (graphTimes));

            std::printf ("%-6s block %3d | plugins alone %8.1f us (ideal %7.1f) | engine 0 workers %8.1f / %8.1f | engine %d workers %8.1f / %8.1f | AudioProcessorGraph %8.1f / %8.1f | overhead: engine %7.1f, graph %7.1f | graph/engine %5.2fx, engine/ideal %5.2fx | engine - graph %6.1f (fastest blocks %6.1f)\n",
                         load.name,
                         blockSize,
                         pluginSum,
                         ideal,
                         alone.median,
                         alone.p99,
                         workerCount,
                         spread.median,
                         spread.p99,
                         apg.median,
                         apg.p99,
                         alone.median - pluginSum,
                         apg.median - pluginSum,
                         apg.median / spread.median,
                         spread.median / ideal,
                         alone.median - apg.median,
                         alone.best - apg.best);
            std::fflush (stdout);
        }
    }
} // namespace

int main (int argc, char** argv)
{
    const auto blockSizes = Bench::intListOption (argc, argv, "--blocks", { 32, 64, 128 });
    juce::StringArray loadNames;

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--loads")
            loadNames = juce::StringArray::fromTokens (argv[i + 1], ",", {});

    Bench::Process process;
    std::printf ("load average before: %s\n", Bench::loadAverages().toRawUTF8());

    const auto cores = ProcessorCores::physical();
    std::printf ("%d strips x %d plugins, %d physical cores; median / 99th percentile per block in microseconds\n",
                 numStrips,
                 pluginsPerStrip,
                 cores);

    const Load loads[]{ { TestPlugins::Plugin::gain, "gain" },
                        { TestPlugins::Plugin::filter, "filter" },
                        { TestPlugins::Plugin::burner, "burner", burnerDuty } };

    // The engine's workers take on the priority of the thread that runs the callback: this one.
    const auto realtime = ThreadScheduling{ SCHED_FIFO, 70 }.applyToCurrentThread();
    std::printf ("callback thread: %s\n", realtime ? "SCHED_FIFO 70" : "ordinary (real-time not allowed)");

    for (const auto& load : loads)
        if (loadNames.isEmpty() || loadNames.contains (load.name))
            runLoad (load, cores, blockSizes);

    std::printf ("load average after: %s\n", Bench::loadAverages().toRawUTF8());
    return 0;
}
