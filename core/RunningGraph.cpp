/*
 * Gets a graph of strips and their plugin chains ready to run at one sample rate and block size,
 * and releases the plugins again. Preparing a plugin records its channel counts, which size its
 * buffer and decide whether a tap made for it is mono or stereo, so it has to come before
 * sidechains are connected. It also comes before the delay lines are sized, since these depend on
 * the latencies the prepared plugins report. Taps carry one plugin's output to another's
 * sidechain.
 */
#include "core/RunningGraph.h"

#include <cmath>

namespace
{
    /** The buffer at exactly numChannels x numSamples, zero-filled when it had to change. */
    void ensureSize (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
    {
        // A buffer that already fits keeps its old samples and its memory.
        if (buffer.getNumChannels() != numChannels || buffer.getNumSamples() != numSamples)
        {
            buffer.setSize (numChannels, numSamples, false, true, false);
            buffer.clear();
        }
    }

    int reportedLatency (const RunningPlugin& plugin)
    {
        // An empty place or a bypassed plugin adds nothing, and a negative report counts as 0.
        return plugin.instance != nullptr && ! plugin.bypass.load (std::memory_order_relaxed)
                   ? juce::jmax (0, plugin.instance->getLatencySamples())
                   : 0;
    }

    /** The strip's chain latency as if the strip itself were not bypassed. */
    int unbypassedLatencyOf (const RunningStrip& strip)
    {
        // Chains add up through the strips above: 64 samples above and 128 here give 192.
        auto total = strip.above != nullptr ? unbypassedLatencyOf (*strip.above) : 0;

        for (const auto& plugin : strip.plugins)
            total += reportedLatency (plugin);

        return total;
    }
} // namespace

//==============================================================================
PluginTap::PluginTap (int blockSize, int numChannels)
    : channels (numChannels)
{
    resize (blockSize);
}

void PluginTap::resize (int blockSize)
{
    for (auto& buffer : buffers)
    {
        // Both channels are allocated even for a mono tap, and there is at least one sample.
        buffer.setSize (2, juce::jmax (1, blockSize), false, true, false);
        buffer.clear();
    }

    // The counts go back to zero with the cleared audio, so no stale samples pass as valid.
    validSamples = { 0, 0 };
}

//==============================================================================
RunningPlugin::RunningPlugin (RunningPlugin&& other) noexcept
    : uid (other.uid)
    , bypass (other.bypass.load())
    , sidechainInput (other.sidechainInput.load())
    , sidechainChannels (other.sidechainChannels)
    , tap (std::move (other.tap))
    , sidechainSource (other.sidechainSource)
    , sourceSameBlock (other.sourceSameBlock)
    , component (std::exchange (other.component, {}))
    , instance (std::move (other.instance))
    , mainInputs (other.mainInputs)
    , mainOutputs (other.mainOutputs)
    , playHead (std::move (other.playHead))
    , processChannels (other.processChannels)
    , buffer (std::move (other.buffer))
    , warmUp (other.warmUp)
    , preparedInputs (other.preparedInputs)
    , preparedOutputs (other.preparedOutputs)
    , preparedSidechain (other.preparedSidechain)
{
}

RunningPlugin::~RunningPlugin() = default;

//==============================================================================
void RunningGraph::prepareStripBuffers()
{
    for (auto& strip : strips)
    {
        ensureSize (strip->work, 2, blockSize);
        ensureSize (strip->handover, 2, blockSize);
        // Reserves bytes up front, so that adding a modest number of events later needs no
        // allocation.
        strip->midi.ensureSize (1024);
    }
}

void RunningGraph::preparePlugin (RunningPlugin& plugin)
{
    auto* instance = plugin.instance.get();

    if (instance == nullptr)
        return;

    // The rate and block size must be set before prepareToPlay, because a plugin may read them
    // from itself while preparing.
    instance->releaseResources();
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->setPlayHead (plugin.playHead.get());
    instance->prepareToPlay (sampleRate, blockSize);

    const auto channelsOf = [instance] (bool isInput, int bus)
    {
        const auto* b = instance->getBus (isInput, bus);
        return b != nullptr ? b->getNumberOfChannels() : 0;
    };

    plugin.mainInputs = instance->getBusCount (true) > 0 ? channelsOf (true, 0) : 0;
    plugin.mainOutputs = instance->getBusCount (false) > 0 ? channelsOf (false, 0) : 0;
    // JUCE processes in place, so one buffer must hold the larger side: a stereo main input plus a
    // stereo sidechain with two outputs needs 4 channels. At least one is kept for plugins without
    // audio.
    plugin.processChannels = juce::jmax (1, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());

    // The second input bus is taken as the sidechain, and a disabled one counts as 0 channels.
    const auto* side = instance->getBusCount (true) >= 2 ? instance->getBus (true, 1) : nullptr;
    plugin.sidechainChannels = side != nullptr && side->isEnabled() ? side->getNumberOfChannels() : 0;

    ensureSize (plugin.buffer, plugin.processChannels, blockSize);
}

void RunningGraph::prepareDelayLines()
{
    if (strips.empty())
        return;

    auto slowest = 0;

    for (const auto& strip : strips)
        slowest = juce::jmax (slowest, unbypassedLatencyOf (*strip));

    prepareDelayLines (slowest);
}

void RunningGraph::prepareDelayLines (int slowest)
{
    if (strips.empty())
        return;

    // A quarter of a second of room, or twice the slowest chain when that is longer, so that a
    // plugin whose latency grows a little while running still fits.
    const auto longest = juce::jmax ((int) std::ceil (0.25 * sampleRate), 2 * slowest);

    for (auto& strip : strips)
    {
        if (strip->delayLine.getNumChannels() != 2 || strip->delayLine.getNumSamples() != longest + 1)
            strip->delayLine.setSize (2, longest + 1, false, true, false);

        strip->delayLine.clear(); // skips the work when already clear
        // Positions and fades restart together with the emptied line, since they would otherwise
        // refer to audio that is gone.
        strip->delayWritePos = 0;
        strip->appliedDelay = 0;
        strip->delayFadeSteps = 0;
        strip->delayFadeFrom = 0;
        strip->delayStarted = false;
    }
}

void RunningGraph::prepareTaps()
{
    // Resizing in place keeps each tap's address, which consumers hold as a plain pointer.
    for (auto& strip : strips)
        for (auto& plugin : strip->plugins)
            if (plugin.tap != nullptr)
                plugin.tap->resize (blockSize);
}

void RunningGraph::connectSidechain (int consumerUid, int sourceUid)
{
    struct Place
    {
        RunningPlugin* plugin = nullptr;
        size_t strip = 0, position = 0;
    };

    Place consumer, source;

    for (size_t s = 0; s < strips.size(); ++s)
    {
        auto& chain = strips[s]->plugins;

        for (size_t p = 0; p < chain.size(); ++p)
        {
            if (consumer.plugin == nullptr && chain[p].uid == consumerUid)
                consumer = { &chain[p], s, p };

            if (source.plugin == nullptr && chain[p].uid == sourceUid)
                source = { &chain[p], s, p };
        }
    }

    // An unknown uid or a plugin feeding itself leaves everything as it was.
    if (consumer.plugin == nullptr || source.plugin == nullptr || consumer.plugin == source.plugin)
        return;

    // An existing tap is reused, so several consumers can share one source.
    if (source.plugin->tap == nullptr)
        source.plugin->tap = std::make_unique<PluginTap> (blockSize, source.plugin->mainOutputs < 2 ? 1 : 2);

    consumer.plugin->sidechainSource = source.plugin->tap.get();
    // True only when the source sits earlier in the same chain: position 0 feeding position 2
    // qualifies, the reverse or another strip does not.
    consumer.plugin->sourceSameBlock = source.strip == consumer.strip && source.position < consumer.position;
}

// Unlike unbypassedLatencyOf, a bypassed strip drops its own plugins here but still counts the
// strips above: 64 above and 128 bypassed give 64.
int RunningGraph::latencyOf (const RunningStrip& strip)
{
    auto total = strip.above != nullptr ? latencyOf (*strip.above) : 0;

    if (! strip.bypass.load (std::memory_order_relaxed))
        for (const auto& plugin : strip.plugins)
            total += reportedLatency (plugin);

    return total;
}

void RunningGraph::release()
{
    for (auto& strip : strips)
        for (auto& plugin : strip->plugins)
            if (plugin.instance != nullptr)
                plugin.instance->releaseResources();
}

RunningPlugin* RunningGraph::pluginWithUid (int uid)
{
    for (auto& strip : strips)
        for (auto& plugin : strip->plugins)
            if (plugin.uid == uid)
                return &plugin;

    return nullptr;
}

const RunningPlugin* RunningGraph::pluginWithUid (int uid) const
{
    // Casting const away is harmless here, as the search only reads.
    return const_cast<RunningGraph*> (this)->pluginWithUid (uid);
}
