#pragma once

#include "core/ChannelSlot.h"
#include "core/LevelStore.h"
#include "core/RunningGraph.h"
#include "core/StripWorkers.h"
#include "platform/AudioWorkgroup.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

    enum class FadeState
    {
        steady,    // no fade; the gain is not applied
        fadingIn,  // towards 1 over fadeInSeconds
        fadingOut, // towards 0 over fadeOutSeconds
        silent     // faded out: the outputs are multiplied by 0
    };

    /** How long the output takes to fade in when a device starts. */
    static constexpr double startFadeInSeconds = 0.25;

    /** How long the output takes to fade out before a park or a wait for silence. */
    static constexpr double fadeOutSeconds = 0.02;

    RoutingEngine (LevelStore& levelStore, Listener& listenerToUse);
    ~RoutingEngine() override;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannels, int numInputChannels, float* const* outputChannels, int numOutputChannels, int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

    /** The automatic worker count on machines that would otherwise get 10 or more. */
    static constexpr int defaultMostWorkers = 9;

    /** How many strip workers run: one less than the cores (or the workgroup's parallel
        threads, if more), capped at defaultMostWorkers when that would reach 10, or the
        limit asked for (not above the automatic count); never more than strips - 1. */
    static int workerCountFor (int physicalCores, int maxParallelThreads, int limit, int numStrips);

    /** Replaces the worker threads, for the device's workgroup, rate and buffer size. Only while
        no jobs run (the device is starting, or the engine is parked). */
    void startWorkers (const AudioWorkgroup& deviceWorkgroup, double sampleRate, int bufferSize);

    /** Adds or stops workers so that their number fits the graph now installed, for the
        workgroup, rate and buffer size of the last startWorkers; those that run go on. Only
        while no jobs run (the engine is parked). */
    void fitWorkers();

    /** Installs a prepared graph while no device runs this engine: its jobs are the strips not fed
        from above, in strip order; the load statistics start afresh. Message thread. */
    void installGraph (std::unique_ptr<RunningGraph> newGraph);

    /** Fades out, then asks the audio thread to leave the graph alone and waits for it to agree.
        True when parked: the engine stays parked until resume. On failure the output fades back
        in. Message thread. */
    bool park();

    /** Fades out and waits (at most 150 ms) for silence, without parking. Message thread. */
    void fadeOutAndWait();

    /** How long the output takes to come back after a park, or after a park that failed. */
    static constexpr double fadeBackSeconds = 0.03;

    /** Lets a parked engine play again, fading in from silence over the given time. */
    void resume (double fadeSeconds);

    /** Exchanges the graph while parked; returns the previous one (possibly null). */
    std::unique_ptr<RunningGraph> swapParked (std::unique_ptr<RunningGraph> newGraph);

    /** Gives the graph back once the device has stopped, and stops the workers; the engine is
        left without a graph. */
    std::unique_ptr<RunningGraph> takeGraph();

    /** Every strip's latency, delay and slowest flag, and compensationShort, from the
        plugins' latencies now. Message thread; takes effect in the next sub-block. */
    void updateDelayCompensation();

    /** What the controller's timer and the CPU meter's reset clear: peak and smoothed load,
        late callbacks, overruns, the previous callback's time and every strip cost. */
    void resetLoadStatistics();

    /** The jobs, most expensive chain (strip plus the strip it feeds) first; an insertion sort
        in which a job passes only jobs more than `sortMargin` cheaper, so that costs equal
        within the measurement's noise keep their order (and their strips their threads). */
    static void sortJobsByCost (std::vector<int>& order, const std::vector<std::unique_ptr<RunningStrip>>& strips);
    static constexpr double sortMargin = 0.125;

    /** Calls the function with the listener on the message thread, unless the engine is gone by
        then or the message system is shutting down. Any thread but the audio thread: it allocates. */
    void post (std::function<void (Listener&)> function);

    static constexpr int histogramBins = 401;  // steps of 0.25 % of a block; the last takes 100 % and more
    static constexpr int noiseSeed = 20240611; // the performance test's noise, the same every run

    LevelStore& levels;
    Listener& listener;
    std::unique_ptr<RunningGraph> graph;
    std::array<std::atomic<double>, ChannelSlot::numChannels> stripCost{}; // by channel
    std::atomic<bool> stopExpected{ false };
    std::atomic<FadeState> fadeState{ FadeState::steady };
    std::atomic<float> fadeGain{ 1.0f };
    std::atomic<double> fadeInSeconds{ startFadeInSeconds };
    std::atomic<bool> parkRequest{ false };
    std::atomic<bool> parked{ false };
    StripWorkers workers;
    std::atomic<int> workerLimit{ -1 };
    AudioWorkgroup workgroup;
    AudioWorkgroup workerGroup; // what the workers were last started for
    double workerRate = 0.0;
    int workerBlock = 0;
    double deviceRate = 0.0;
    int deviceBlock = 0;

    // The performance test's noise inputs: built when the device starts, read by the audio thread.
    std::atomic<bool> noiseInputs{ false };
    std::vector<std::vector<float>> noise;
    std::vector<const float*> noisePointers;
    int noisePosition = 0;

    // Block loads while noise inputs are on; the performance test exchanges them with 0.
    std::array<std::atomic<int>, histogramBins> loadHistogram{};
    std::atomic<int> histogramCount{ 0 };
    std::atomic<double> loadSum{ 0.0 };
    std::atomic<double> loadMax{ 0.0 };

    bool compensationOn = false, compensationShort = false;

    /** Odd while updateDelayCompensation writes the strips' delays: the audio thread takes the
        delays of all strips at once, between two such writes, so that every strip moves in the
        same sub-block. */
    std::atomic<std::uint32_t> delayWrites{ 0 };
    int resortCounter = 0;

    // The current sub-block, written by the audio thread before the strip jobs run.
    const float* const* inputs = nullptr;
    int numInputs = 0;
    int subOffset = 0;
    int subLength = 0;
    int phase = 0;
    int delayFadeLength = 1; // samples of the crossfade under a change of delay

    /** How long a strip's output crossfades from its old compensation delay to a new one. */
    static constexpr double delayFadeSeconds = 0.005;

    // Load statistics: written by the audio thread, read and reset by the message thread.
    std::atomic<double> smoothedLoad{ 0.0 };
    std::atomic<double> peakLoad{ 0.0 };
    std::atomic<bool> statsRunning{ false };
    std::atomic<int> lateCallbacks{ 0 };
    std::atomic<int> overruns{ 0 };
    std::atomic<juce::int64> lastCallbackStart{ 0 };

    /** True while the audio thread is inside the callback. After the device has stopped it
        means the thread is stuck there (a plugin that never returns): nothing it may touch can
        be freed then. */
    bool insideCallback() const noexcept { return callbacksInside.load() > 0; }

    std::atomic<int> callbacksInside{ 0 };
    std::atomic<juce::int64> callbackEntered{ 0 }; // when the last callback began (MonotonicClock ticks)

    /** Seconds the audio thread has been inside the current callback, 0 when it is not inside.
        Normally a fraction of a block; seconds mean it is stuck (in a plugin, or waiting for a
        worker that is). */
    double secondsInsideCallback() const noexcept;

    /** The plugin a stuck callback is in: the first strip found in a plugin's processing, and
        that plugin; nullptr when none is. Message thread. */
    const RunningPlugin* pluginInProcess (const RunningStrip** strip = nullptr) const noexcept;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

private:
    // The audio path (RoutingEngineProcess.cpp).
    void processSubBlock (const RunningGraph& running, float* const* outputChannels, int numOutputChannels, int offset, int length);
    void runJob (int index);
    /** Processes one strip from the clock reading `start`; returns the reading at its end. */
    juce::int64 processStripChain (RunningStrip& strip, juce::int64 start);
    void applyCompensationDelay (RunningStrip& strip, int width, int numSamples);
    void takeDelays (RunningGraph& running) noexcept;
    void applyFade (const RunningGraph& running, float* const* outputChannels, int numOutputChannels, int numSamples);

    // Load statistics and noise inputs (RoutingEngineStatistics.cpp).
    void resortJobsWhenDue (RunningGraph& running);
    void measureCallback (const RunningGraph& running, juce::int64 start, int numSamples);
    juce::int64 updateStripCost (RunningStrip& strip, juce::int64 start);
    void nextNoiseBlock (int numSamples);
    void buildNoise (int numChannels, int bufferSize);
    void resetForNewGraph();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoutingEngine)
};
