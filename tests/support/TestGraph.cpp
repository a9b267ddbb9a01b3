/*
 * Builds running graphs by hand and pushes audio through a routing engine block by block. A test
 * makes an empty graph, adds strips, adds plugins to them and then calls prepare, which needs the
 * complete set of strips and plugins. The graph's sample rate and block size, set at the start,
 * are also what its plugin instances are created with. Driver stands in for the audio device: it
 * cuts an input buffer into callbacks and hands back what the engine wrote.
 */
#include "tests/support/TestGraph.h"

#include "core/PluginEntry.h"
#include "tests/support/DispatchUntil.h"

#include <gtest/gtest.h>

namespace TestGraph
{
    // The chain takes its width from the input, not the output: a mono input routed to a stereo
    // output gets a mono chain.
    RoutingPlan::Route deviceRoute (int slot, int input, bool inputStereo, int output, bool outputStereo)
    {
        RoutingPlan::Route route;
        route.slot = slot;
        route.inputChannel = input;
        route.inputStereo = inputStereo;
        route.outputChannel = output;
        route.outputStereo = outputStereo;
        route.writesOutput = true;
        route.hasOutput = true;
        route.chainStereo = inputStereo;
        return route;
    }

    std::unique_ptr<RunningGraph> make (double sampleRate, int blockSize)
    {
        auto graph = std::make_unique<RunningGraph>();
        graph->sampleRate = sampleRate;
        graph->blockSize = blockSize;
        return graph;
    }

    // The ASSERT macros return from this function only, so after a failure the calling test
    // carries on unless it checks for one.
    void setLatency (RunningPlugin& plugin, int samples, int blockSize)
    {
        auto* parameter = TestPlugins::findParameter (*plugin.instance, "Latency");
        ASSERT_NE (parameter, nullptr);
        // Parameter values are normalised to 0..1 over the plugin's 48000 samples, whatever the
        // graph's sample rate: 480 samples become 0.01.
        parameter->setValue ((float) samples / 48000.0f);

        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        juce::MidiBuffer midi;
        plugin.instance->processBlock (block, midi);
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return plugin.instance->getLatencySamples() == samples; }))
            << plugin.instance->getLatencySamples();
    }

    RunningStrip& addStrip (RunningGraph& graph, const RoutingPlan::Route& route)
    {
        // The graph holds strips through unique_ptr, so the returned reference stays valid when
        // later strips make the vector grow.
        auto strip = std::make_unique<RunningStrip>();
        strip->route = route;
        strip->plugins.reserve (8); // addPlugin hands out pointers into the chain
        graph.strips.push_back (std::move (strip));
        return *graph.strips.back();
    }

    // A failed load returns before the strip is touched, so its chain stays as it was.
    RunningPlugin* addPlugin (RunningGraph& graph, RunningStrip& strip, TestPlugins::Plugin kind)
    {
        auto instance = TestPlugins::create (kind, graph.sampleRate, graph.blockSize);

        if (instance == nullptr)
            return nullptr;

        RunningPlugin plugin;
        plugin.uid = PluginEntry::nextUid();
        plugin.instance = std::move (instance);
        plugin.component.format = PluginFormat::vst3;
        plugin.component.name = TestPlugins::pluginName (kind);
        // The returned pointer holds while the chain stays within the eight reserved places; a
        // ninth plugin would move the others and leave earlier pointers dangling.
        strip.plugins.push_back (std::move (plugin));
        return &strip.plugins.back();
    }

    void prepare (RunningGraph& graph, const std::vector<std::pair<int, int>>& sidechains)
    {
        graph.prepareStripBuffers();

        for (auto& strip : graph.strips)
            for (auto& plugin : strip->plugins)
                graph.preparePlugin (plugin);

        // Linking waits until the plugins of all strips are prepared, so a pair may join plugins
        // from different strips, in whichever order the strips were added. The numbers are the
        // uids given out by addPlugin.
        for (const auto& [consumer, source] : sidechains)
            graph.connectSidechain (consumer, source);

        graph.prepareDelayLines();
    }

    Driver::Driver (int inputs, int outputs)
        : numInputs (inputs)
        , numOutputs (outputs)
    {
    }

    juce::AudioBuffer<float> Driver::run (RoutingEngine& engine, const juce::AudioBuffer<float>& input, int position, int numSamples)
    {
        // At least one channel is allocated even for a device without inputs, while the callback
        // is still told the true count of 0.
        juce::AudioBuffer<float> block (juce::jmax (1, numInputs), numSamples);
        block.clear();

        for (int c = 0; c < juce::jmin (numInputs, input.getNumChannels()); ++c)
        {
            // With 1000 input samples, position 768 and a block of 512, 232 samples are copied and
            // the other 280 stay zero. At position 1024 the difference is negative and is limited
            // to 0, so the block is silent.
            const auto available = juce::jlimit (0, numSamples, input.getNumSamples() - position);

            if (available > 0)
                block.copyFrom (c, 0, input, c, position, available);
        }

        juce::AudioBuffer<float> output (juce::jmax (1, numOutputs), numSamples);

        // Stale values, so that a callback that forgets to clear its outputs shows.
        for (int c = 0; c < output.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (output.getWritePointer (c), 9.0f, numSamples);

        engine.audioDeviceIOCallbackWithContext (block.getArrayOfReadPointers(), numInputs, output.getArrayOfWritePointers(), numOutputs, numSamples, {});
        return output;
    }

    // The result is as long as the input, so a delayed tail shows only if the input ends in enough
    // silence. blockSamples must be above 0, or the position would not advance.
    juce::AudioBuffer<float> Driver::runAll (RoutingEngine& engine, const juce::AudioBuffer<float>& input, int blockSamples)
    {
        juce::AudioBuffer<float> joined (juce::jmax (1, numOutputs), input.getNumSamples());

        for (int position = 0; position < input.getNumSamples(); position += blockSamples)
        {
            // The last callback may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
            const auto length = juce::jmin (blockSamples, input.getNumSamples() - position);
            const auto block = run (engine, input, position, length);

            for (int c = 0; c < joined.getNumChannels(); ++c)
                joined.copyFrom (c, position, block, c, 0, length);
        }

        return joined;
    }
} // namespace TestGraph
