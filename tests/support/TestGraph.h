#pragma once

#include "core/RoutingEngine.h"
#include "tests/support/TestPlugins.h"

#include <vector>

/** Running graphs made of real test-plugin instances, prepared the way the controller prepares
    them, and a driver that calls the engine's audio callback with synthetic device blocks.
    Message thread; needs a TempHome (the plugins are installed into ~/.vst3).
*/
namespace TestGraph
{
    /** A route that reads device inputs and writes device outputs. */
    RoutingPlan::Route deviceRoute (int slot, int input, bool inputStereo, int output, bool outputStereo);

    std::unique_ptr<RunningGraph> make (double sampleRate, int blockSize);

    RunningStrip& addStrip (RunningGraph& graph, const RoutingPlan::Route& route);

    /** A new instance of the plugin at the end of the strip's chain; nullptr if it cannot load. */
    RunningPlugin* addPlugin (RunningGraph& graph, RunningStrip& strip, TestPlugins::Plugin kind);

    /** Strip buffers, every plugin, the sidechain links (consumer uid, source uid), delay lines. */
    void prepare (RunningGraph& graph, const std::vector<std::pair<int, int>>& sidechains = {});

    /** Sets the latency plugin's "Latency" parameter to the samples and processes one block of
        that size, which hands the value to the plugin; returns once the plugin reports the new
        latency, which comes back through the message thread (a failed assertion when it does
        not). */
    void setLatency (RunningPlugin& plugin, int samples, int blockSize);

    /** Feeds the engine's callback with device blocks, as a device would. */
    class Driver
    {
    public:
        Driver (int numInputs, int numOutputs);

        /** One callback of numSamples, with input channels read from `input` at `position` (zeros past
            its end); returns the device output of that callback. */
        juce::AudioBuffer<float> run (RoutingEngine& engine, const juce::AudioBuffer<float>& input, int position, int numSamples);

        /** The whole input, in callbacks of blockSamples; the outputs joined. */
        juce::AudioBuffer<float> runAll (RoutingEngine& engine, const juce::AudioBuffer<float>& input, int blockSamples);

    private:
        int numInputs, numOutputs;
    };

    /** Collects the engine's device events. */
    struct Listener : RoutingEngine::Listener
    {
        void engineDeviceRestarted (double rate, int size) override { events.add ("restarted " + juce::String (rate) + " " + juce::String (size)); }
        void engineDeviceStoppedUnexpectedly() override { events.add ("stopped"); }
        void engineDeviceError (const juce::String& message) override { events.add ("error " + message); }

        juce::StringArray events;
    };
} // namespace TestGraph
