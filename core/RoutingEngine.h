#pragma once

#include "core/LevelStore.h"
#include "core/RunningGraph.h"
#include "platform/AudioWorkgroup.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

/** The program's audio device callback: runs the running graph block by block.

    Each device block is cut into sub-blocks of the graph's block size; every strip's chain runs
    (input, trims, meters, plugins, sidechains, hand-over, compensation delay), then the strips
    are added into the device outputs, the transport moves on and the output fades in or out.
    The audio path lives in RoutingEngineProcess.cpp and shares only atomics and pre-allocated
    buffers with the message thread, which changes the graph only while the device is stopped
    or the engine is parked. Device events reach the listener on the message thread.
*/
class RoutingEngine final : public juce::AudioIODeviceCallback
{
public:
    /** Receives device events, on the message thread only. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void engineDeviceRestarted (double sampleRate, int bufferSize) = 0;
        virtual void engineDeviceStoppedUnexpectedly() = 0;
        virtual void engineDeviceError (const juce::String& message) = 0;
    };

    enum FadeState
    {
        steady = 0,    // no fade; the gain is not applied
        fadingIn = 1,  // towards 1 over fadeInSeconds
        fadingOut = 2, // towards 0 over 0.02 s
        silent = 3     // faded out: the outputs are multiplied by 0
    };

    RoutingEngine (LevelStore& levelStore, Listener& listenerToUse);
    ~RoutingEngine() override;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannels, int numInputChannels, float* const* outputChannels, int numOutputChannels, int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

    /** Installs a prepared graph while no device runs this engine: its jobs are the strips not fed
        from above, in strip order. Message thread. */
    void installGraph (std::unique_ptr<RunningGraph> newGraph);

    /** Gives the graph back once the device has stopped; the engine is left without one. */
    std::unique_ptr<RunningGraph> takeGraph();

    /** Calls the function with the listener on the message thread, unless the engine is gone by
        then or the message system is shutting down. Any thread but the audio thread: it allocates. */
    void post (std::function<void (Listener&)> function);

    LevelStore& levels;
    Listener& listener;
    std::unique_ptr<RunningGraph> graph;
    std::array<double, 64> stripCost{};
    std::atomic<bool> stopExpected{ false };
    std::atomic<int> fadeState{ steady };
    float fadeGain = 1.0f;
    std::atomic<double> fadeInSeconds{ 0.25 };
    std::atomic<bool> parkRequest{ false };
    std::atomic<bool> parked{ false };
    int workerLimit = -1;
    AudioWorkgroup workgroup;
    double deviceRate = 0.0;
    int deviceBlock = 0;
    bool noiseInputs = false;
    bool compensationOn = false, compensationShort = false;
    int resortCounter = 0;

    // The current sub-block, written by the audio thread before the strip jobs run.
    const float* const* inputs = nullptr;
    int numInputs = 0;
    int subOffset = 0;
    int subLength = 0;
    int phase = 0;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

private:
    // The audio path (RoutingEngineProcess.cpp).
    void processSubBlock (const RunningGraph& running, float* const* outputChannels, int numOutputChannels, int offset, int length);
    void runStripJobs (RunningGraph& running);
    void processStripChain (RunningStrip& strip, int);
    void applyFade (const RunningGraph& running, float* const* outputChannels, int numOutputChannels, int numSamples);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoutingEngine)
};
