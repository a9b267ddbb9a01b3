#pragma once

#include "core/PluginPlayHead.h"
#include "core/RoutingPlan.h"
#include "core/SidechainInput.h"
#include "plugins/PluginComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** A plugin's output as other plugins' sidechain hear it. The engine writes buffer `phase` in
    each sub-block; a consumer later in the same strip reads that one, any other consumer the
    other one, written in the previous sub-block, so no two threads touch one buffer at once.
*/
struct PluginTap
{
    PluginTap (int blockSize, int numChannels);

    /** Both buffers at 2 x blockSize, cleared, nothing valid. Message thread, graph not running. */
    void resize (int blockSize);

    std::array<juce::AudioBuffer<float>, 2> buffers;
    std::array<int, 2> validSamples{ 0, 0 }; // samples written into each buffer in its last sub-block
    int channels = 1;                        // 2 when the source has a stereo (or wider) main output
};

/** One plugin instance of a running strip, with everything the audio thread needs to run it.
    Move-only: a live rebuild moves a kept instance into the new graph.
*/
struct RunningPlugin
{
    RunningPlugin() = default;
    RunningPlugin (RunningPlugin&& other) noexcept;
    RunningPlugin& operator= (RunningPlugin&&) = delete;
    ~RunningPlugin();

    int uid = 0;
    std::atomic<bool> bypass{ false };
    std::atomic<int> sidechainInput{ SidechainInput::none }; // none, fromTap or the first device input
    int sidechainChannels = 0;
    std::unique_ptr<PluginTap> tap;
    PluginTap* sidechainSource = nullptr;
    bool sourceSameBlock = false;
    PluginComponent component;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int mainInputs = 0, mainOutputs = 0;
    std::unique_ptr<PluginPlayHead> playHead = std::make_unique<PluginPlayHead>();
    int processChannels = 1;
    juce::AudioBuffer<float> buffer;
    int warmUp = 16;
    int preparedInputs = 0, preparedOutputs = 0, preparedSidechain = 0;

    JUCE_DECLARE_NON_COPYABLE (RunningPlugin)
};

/** One channel of the running graph: its route, buffers, plugins, trims, bypass and delay line.

    The fields the controller changes while the audio thread reads them are atomics (relaxed:
    each is used on its own, and a change shows in the next sub-block); everything else the
    audio thread touches changes only while the graph is not running or the engine is parked.
*/
struct RunningStrip
{
    RunningStrip() = default;

    RoutingPlan::Route route;
    RunningStrip* below = nullptr;
    RunningStrip* above = nullptr;
    juce::AudioBuffer<float> handover;
    int handoverChannels = 1;
    std::vector<RunningPlugin> plugins;
    std::atomic<bool> bypass{ false };
    std::atomic<int> delay{ 0 };
    std::atomic<bool> compensated{ false };
    std::atomic<bool> slowest{ false };
    std::atomic<int> latency{ 0 };
    int delayTaken = 0, delayRead = 0; // `delay` as the audio thread took it for this sub-block, and its reading
    juce::AudioBuffer<float> delayLine;
    int delayWritePos = 0;
    int appliedDelay = 0;

    // A change of delay is a short crossfade from the old read position to the new one (audio
    // thread only): the samples of it done so far (0: none under way), counted towards the
    // engine's crossfade length; the delay it comes from; and whether the line has produced
    // output since it was prepared (the first delay holds from the first sample).
    int delayFadeSteps = 0;
    int delayFadeFrom = 0;
    bool delayStarted = false;

    /** What the audio thread last found not finite in this strip (NaN or infinity), so that it
        muted the strip for that sub-block: noInvalidSamples, invalidAtInput, or the chain
        position of the plugin that produced it plus 1. The first since the controller last read
        (and cleared) it is kept. */
    std::atomic<int> invalidSamples{ noInvalidSamples };
    static constexpr int noInvalidSamples = 0;
    static constexpr int invalidAtInput = -1;
    /** The chain position + 1 of the plugin whose processing runs now, 0 between plugins: a
        plugin that never comes back is named by it. */
    std::atomic<int> pluginInProcess{ 0 };

    std::atomic<float> inputGain{ 1.0f }, outputGain{ 1.0f };
    float inputGainNow = 1.0f, outputGainNow = 1.0f;
    juce::AudioBuffer<float> work;
    juce::MidiBuffer midi;
    int outputChannels = 0;
    std::atomic<double> cost{ 0.0 }; // smoothed share of a sub-block this strip takes

    JUCE_DECLARE_NON_COPYABLE (RunningStrip)
};

/** The processing graph the engine runs. Built and prepared on the message thread, then handed
    to the engine; the operations here run on the message thread while the graph is not running
    (or the engine is parked).
*/
struct RunningGraph
{
    /** Every strip's work and hand-over buffers at 2 x blockSize, MIDI buffers with room. */
    void prepareStripBuffers();

    /** Prepares one plugin's instance at the graph's rate and block size and reads its layout. */
    void preparePlugin (RunningPlugin& plugin);

    /** Sizes every strip's compensation delay line for a quarter second or twice the slowest
        chain, whichever is longer, and empties it. */
    void prepareDelayLines();

    /** The same for a slowest chain known beforehand: a rebuild sizes the lines before the kept
        plugins have moved in. Lines that already have that size are only emptied. */
    void prepareDelayLines (int slowestChain);

    /** Resizes every plugin tap to the graph's block size (after the block size grew). */
    void prepareTaps();

    /** The consumer's sidechain reads the source's output; missing ids or a plugin as its own
        source leave the graph unchanged. */
    void connectSidechain (int consumerUid, int sourceUid);

    /** The strip's latency in samples, including the strip above it. */
    static int latencyOf (const RunningStrip& strip);

    /** releaseResources on every instance: a graph that has just been swapped out. */
    void release();

    /** The plugin whose entry has that uid, in any strip; null when none. */
    RunningPlugin* pluginWithUid (int uid);
    const RunningPlugin* pluginWithUid (int uid) const;

    std::vector<std::unique_ptr<RunningStrip>> strips;
    std::vector<int> order;
    double sampleRate = 0.0;
    int blockSize = 0;
};
