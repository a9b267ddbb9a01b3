// The audio path of the routing engine: everything here runs on the audio device thread (and,
// for the strip chains, on the strip workers). It allocates nothing, takes no lock and logs
// nothing; it touches only atomics and the buffers the graph was prepared with.

#include "core/HostPlayHead.h"
#include "core/RoutingEngine.h"
#include "platform/MonotonicClock.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
    using Vector = juce::FloatVectorOperations;

    /** Converts the first numSamples of a signal between mono and stereo in place: mono to
        stereo copies the left channel, stereo to mono averages the two. */
    void adaptWidth (juce::AudioBuffer<float>& buffer, int from, int to, int numSamples) noexcept
    {
        if (from == to || numSamples <= 0 || buffer.hasBeenCleared())
            return;

        if (from == 1 && to == 2)
        {
            Vector::copy (buffer.getWritePointer (1), buffer.getReadPointer (0), numSamples);
        }
        else if (from == 2 && to == 1)
        {
            auto* left = buffer.getWritePointer (0);
            Vector::add (left, buffer.getReadPointer (1), numSamples);
            Vector::multiply (left, 0.5f, numSamples);
        }
    }

    // Four lanes at a time, for the passes over every strip's buffers: the compiler's own
    // vectoriser leaves these loops scalar at the optimisation level the project builds with.
    using Lanes = float __attribute__ ((vector_size (16)));
    using LaneBits = std::uint32_t __attribute__ ((vector_size (16)));
    constexpr int laneCount = 4;

    LaneBits loadBits (const float* samples) noexcept
    {
        LaneBits bits;
        std::memcpy (&bits, samples, sizeof (bits));
        return bits;
    }

    using SignedBits = std::int32_t __attribute__ ((vector_size (16)));
    using PairOfDoubles = double __attribute__ ((vector_size (16)));

    /** The largest magnitude and the sums of squares, four lanes at a time, of the samples
        that pass through. */
    struct Meter
    {
        // Magnitudes without the sign bit order as signed integers (a NaN above infinity), so
        // the comparison needs no bias; the squares go to four sums in double precision, so
        // that each addition does not wait for the one before.
        SignedBits highest{};
        PairOfDoubles lowSums{}, highSums{};

        void add (Lanes samples) noexcept
        {
            SignedBits magnitude;
            std::memcpy (&magnitude, &samples, sizeof (magnitude));
            magnitude &= 0x7fffffff;
            highest = magnitude > highest ? magnitude : highest;

#if defined(__SSE2__)
            const auto vector = (__m128) samples;
            const auto low = (PairOfDoubles) _mm_cvtps_pd (vector);
            const auto high = (PairOfDoubles) _mm_cvtps_pd (_mm_movehl_ps (vector, vector));
#else
            const PairOfDoubles low{ (double) samples[0], (double) samples[1] };
            const PairOfDoubles high{ (double) samples[2], (double) samples[3] };
#endif
            lowSums += low * low;
            highSums += high * high;
        }

        /** The reading, with the samples past the last whole group of four. */
        LevelReading::Values finish (const float* rest, int restLength, int numSamples) const noexcept
        {
            auto peak = 0.0f;

            for (int lane = 0; lane < laneCount; ++lane)
                peak = juce::jmax (peak, std::bit_cast<float> (highest[lane]));

            auto first = lowSums[0];

            for (int k = 0; k < restLength; ++k)
            {
                peak = juce::jmax (peak, std::abs (rest[k]));
                first += (double) rest[k] * (double) rest[k];
            }

            const auto sumOfSquares = (first + lowSums[1]) + (highSums[0] + highSums[1]);
            return { peak, (float) std::sqrt (sumOfSquares / numSamples) };
        }
    };

    Lanes loadLanes (const float* samples) noexcept
    {
        Lanes lanes;
        std::memcpy (&lanes, samples, sizeof (lanes));
        return lanes;
    }

    /** Peak and RMS of numSamples samples in one pass; the squares are summed in double
        precision. */
    LevelReading::Values measure (const float* samples, int numSamples) noexcept
    {
        if (samples == nullptr || numSamples <= 0)
            return {};

        Meter meter;
        int k = 0;

        for (; k + laneCount <= numSamples; k += laneCount)
            meter.add (loadLanes (samples + k));

        return meter.finish (samples + k, numSamples - k, numSamples);
    }

    /** Copies numSamples samples, scaled by `gain` unless it is 1, and measures the copy in the
        same pass: what a copy, a steady trim and measure do one after the other. With
        `checked`, says false when any source sample is NaN or infinite (the reading is then
        not meaningful). */
    template <bool checked>
    bool copyTrimAndMeasure (float* destination, const float* samples, float gain, int numSamples, LevelReading::Values& reading) noexcept
    {
        LaneBits seenLanes{};
        Meter meter;
        const auto scaled = gain != 1.0f;
        int k = 0;

        for (; k + laneCount <= numSamples; k += laneCount)
        {
            auto lanes = loadLanes (samples + k);

            if constexpr (checked)
                seenLanes |= (loadBits (samples + k) & 0x7f800000u) + 0x00800000u;

            if (scaled)
                lanes *= gain;

            std::memcpy (destination + k, &lanes, sizeof (lanes));
            meter.add (lanes);
        }

        std::uint32_t seen = 0;

        for (int lane = 0; lane < laneCount; ++lane)
            seen |= seenLanes[lane];

        for (int rest = k; rest < numSamples; ++rest)
        {
            if constexpr (checked)
                seen |= (std::bit_cast<std::uint32_t> (samples[rest]) & 0x7f800000u) + 0x00800000u;

            destination[rest] = scaled ? samples[rest] * gain : samples[rest];
        }

        reading = meter.finish (destination + k, numSamples - k, numSamples);
        return (seen & 0x80000000u) == 0;
    }

    /** Moves one channel from gain `now` to gain `target`: a straight ramp over the sub-block
        when the trim changed, a plain scale when it holds at something other than unity. */
    void applyTrim (juce::AudioBuffer<float>& buffer, int channel, float now, float target, int numSamples) noexcept
    {
        if (numSamples <= 0 || buffer.hasBeenCleared())
            return;

        auto* samples = buffer.getWritePointer (channel);

        if (now != target)
        {
            const auto step = (target - now) / (float) numSamples;

            for (int k = 0; k < numSamples; ++k)
                samples[k] *= now + (float) k * step;
        }
        else if (target != 1.0f)
        {
            Vector::multiply (samples, target, numSamples);
        }
    }

    /** Says false when any of the samples is NaN or infinite, copying them to `destination` on
        the way when it is given. Looks at the exponent bits, so it holds under any
        floating-point mode (a SIMD min/max passes a NaN by). */
    template <bool copy>
    bool scanFinite (float* destination, const float* samples, int numSamples) noexcept
    {
        // An exponent of all ones (NaN, infinity) carries into the top bit; no other does.
        LaneBits seenLanes{};
        int k = 0;

        for (; k + laneCount <= numSamples; k += laneCount)
        {
            const auto bits = loadBits (samples + k);
            seenLanes |= (bits & 0x7f800000u) + 0x00800000u;

            if constexpr (copy)
                std::memcpy (destination + k, &bits, sizeof (bits));
        }

        std::uint32_t seen = 0;

        for (int lane = 0; lane < laneCount; ++lane)
            seen |= seenLanes[lane];

        for (; k < numSamples; ++k)
        {
            seen |= (std::bit_cast<std::uint32_t> (samples[k]) & 0x7f800000u) + 0x00800000u;

            if constexpr (copy)
                destination[k] = samples[k];
        }

        return (seen & 0x80000000u) == 0;
    }

    bool allFinite (const float* samples, int numSamples) noexcept
    {
        return scanFinite<false> (nullptr, samples, numSamples);
    }

    /** Copies numSamples samples; false when any of them is NaN or infinite. */
    bool copyFinite (float* destination, const float* samples, int numSamples) noexcept
    {
        return scanFinite<true> (destination, samples, numSamples);
    }

    /** Notes what made the strip go silent, unless something else already did since the
        controller last looked. */
    void flagInvalidSamples (RunningStrip& strip, int source) noexcept
    {
        auto expected = RunningStrip::noInvalidSamples;
        strip.invalidSamples.compare_exchange_strong (expected, source, std::memory_order_relaxed);
    }

    /** A device channel, or nullptr when the device has no such channel. */
    const float* deviceChannel (const float* const* channels, int numChannels, int index) noexcept
    {
        return channels != nullptr && index >= 0 && index < numChannels ? channels[index] : nullptr;
    }

    /** Writes the signal into the tap buffer of this sub-block, for the plugins that take their
        sidechain from here. */
    void feedTap (PluginTap& tap, const juce::AudioBuffer<float>& work, int width, int phase, int numSamples) noexcept
    {
        auto& target = tap.buffers[(size_t) phase];

        for (int j = 0; j < tap.channels; ++j)
            target.copyFrom (j, 0, work, juce::jmin (j, width - 1), 0, numSamples); // clears when work is clear

        tap.validSamples[(size_t) phase] = numSamples;
    }
} // namespace

//==============================================================================
void RoutingEngine::audioDeviceIOCallbackWithContext (const float* const* inputChannels, int numInputChannels, float* const* outputChannels, int numOutputChannels, int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto start = MonotonicClock::ticks();

    // Counts this thread in for as long as it is inside, whichever way it leaves.
    struct Inside
    {
        explicit Inside (std::atomic<int>& c)
            : count (c)
        {
            count.fetch_add (1);
        }
        ~Inside() { count.fetch_sub (1); }
        std::atomic<int>& count;
    } const inside{ callbacksInside };

    callbackEntered.store (start, std::memory_order_relaxed);

    if (noiseInputs.load (std::memory_order_relaxed))
    {
        // The performance test: the same noise in every run instead of the device's inputs.
        nextNoiseBlock (numSamples);
        inputChannels = noisePointers.data();
        numInputChannels = (int) noisePointers.size();
    }

    for (int channel = 0; channel < numOutputChannels; ++channel)
        if (outputChannels[channel] != nullptr)
            Vector::clear (outputChannels[channel], numSamples);

    if (parkRequest.load())
    {
        workers.expectCallbackAt (0);
        parked.store (true);
        return;
    }

    auto* running = graph.get();

    if (running == nullptr || running->blockSize <= 0)
    {
        workers.expectCallbackAt (0);
        auto expected = FadeState::fadingOut;
        fadeState.compare_exchange_strong (expected, FadeState::silent);
        return;
    }

    // The next callback, one device block after this one: the workers are awake for it.
    workers.expectCallbackAt (running->sampleRate > 0.0 ? start + MonotonicClock::secondsToTicks (numSamples / running->sampleRate) : 0);
    resortJobsWhenDue (*running);
    delayFadeLength = juce::jmax (1, juce::roundToInt (delayFadeSeconds * running->sampleRate));

    for (int offset = 0; offset < numSamples; offset += running->blockSize)
    {
        const auto length = juce::jmin (numSamples - offset, running->blockSize);

        inputs = inputChannels;
        numInputs = numInputChannels;
        subOffset = offset;
        subLength = length;
        phase ^= 1;

        takeDelays (*running);
        HostPlayHead::shared().beginBlock();

        // Every job finishes before the output stage reads the strips.
        workers.runJobs ((int) running->order.size());
        processSubBlock (*running, outputChannels, numOutputChannels, offset, length);
        HostPlayHead::shared().advance (length);
    }

    if (noiseInputs.load (std::memory_order_relaxed))
        for (int channel = 0; channel < numOutputChannels; ++channel)
            if (outputChannels[channel] != nullptr)
                Vector::clear (outputChannels[channel], numSamples);

    applyFade (*running, outputChannels, numOutputChannels, numSamples);
    measureCallback (*running, start, numSamples);
}

void RoutingEngine::takeDelays (RunningGraph& running) noexcept
{
    // A sequence lock: the delays are taken only from a moment between two updates.
    const auto before = delayWrites.load (std::memory_order_acquire);

    if ((before & 1u) != 0)
        return; // being written: the strips keep the delays they have

    // Each read with acquire: the count read again below is read after every delay.
    for (auto& strip : running.strips)
        strip->delayRead = strip->delay.load (std::memory_order_acquire);

    if (delayWrites.load (std::memory_order_relaxed) != before)
        return;

    for (auto& strip : running.strips)
        strip->delayTaken = strip->delayRead;
}

void RoutingEngine::runJob (int index)
{
    // One job per chain head: the head, then the strip it feeds.
    auto* running = graph.get();

    if (running == nullptr || index < 0 || index >= (int) running->order.size())
        return;

    // One clock reading between the two strips: the head's end is the start of the one below.
    auto& head = *running->strips[(size_t) running->order[(size_t) index]];
    const auto headEnd = processStripChain (head, MonotonicClock::ticks());

    if (head.below != nullptr)
        processStripChain (*head.below, headEnd);
}

void RoutingEngine::processSubBlock (const RunningGraph& running, float* const* outputChannels, int numOutputChannels, int offset, int length)
{
    for (const auto& stripPointer : running.strips)
    {
        // The strip's job left its signal at the route's width, metered.
        auto& strip = *stripPointer;
        const auto& route = strip.route;
        const auto width = (route.feedsNext ? route.chainStereo : route.outputStereo) ? 2 : 1;

        if (! route.writesOutput || strip.work.hasBeenCleared())
            continue;

        for (int c = 0; c < width; ++c)
        {
            const auto destination = c == 0 ? route.outputChannel
                                            : (route.outputChannelRight >= 0 ? route.outputChannelRight : route.outputChannel + 1);

            if (destination >= 0 && destination < numOutputChannels && outputChannels[destination] != nullptr)
                Vector::add (outputChannels[destination] + offset, strip.work.getReadPointer (c), length);
        }
    }
}

juce::int64 RoutingEngine::processStripChain (RunningStrip& strip, juce::int64 start)
{
    const auto n = subLength;
    const auto& route = strip.route;
    auto& work = strip.work;

    // Input: device channels, or the hand-over of the strip above.
    const auto inputWidth = route.inputStereo ? 2 : 1;
    const auto inputTarget = strip.inputGain.load (std::memory_order_relaxed);
    bool muted = false; // something in this sub-block was not finite

    for (int i = 0; i < inputWidth; ++i)
    {
        const float* source = nullptr;

        if (route.inputFromAbove)
        {
            if (strip.above != nullptr)
                source = strip.above->handover.getReadPointer (juce::jmin (i, strip.above->handoverChannels - 1));
        }
        else
        {
            const auto channel = i == 0 ? route.inputChannel
                                        : (route.inputChannelRight >= 0 ? route.inputChannelRight : route.inputChannel + 1);
            source = deviceChannel (inputs, numInputs, channel);

            if (source != nullptr)
                source += subOffset;
        }

        // Another program on the device can send anything; the strip above is checked already.
        // A steady trim is one pass: copy, check, trim and meter together.
        if (source != nullptr && n > 0 && strip.inputGainNow == inputTarget)
        {
            LevelReading::Values reading;
            auto* destination = work.getWritePointer (i);

            if (route.inputFromAbove)
            {
                copyTrimAndMeasure<false> (destination, source, inputTarget, n, reading);
            }
            else if (! copyTrimAndMeasure<true> (destination, source, inputTarget, n, reading))
            {
                work.clear (i, 0, n);
                flagInvalidSamples (strip, RunningStrip::invalidAtInput);
                muted = true;
                reading = {};
            }

            levels.raise (i == 0 ? levels.inputLeft (route.slot) : levels.inputRight (route.slot), reading.peak, reading.rms);
            continue;
        }

        if (source == nullptr)
            work.clear (i, 0, n);
        else if (route.inputFromAbove)
            work.copyFrom (i, 0, source, n);
        else if (! copyFinite (work.getWritePointer (i), source, n))
        {
            work.clear (i, 0, n);
            flagInvalidSamples (strip, RunningStrip::invalidAtInput);
            muted = true;
        }

        applyTrim (work, i, strip.inputGainNow, inputTarget, n);

        const auto reading = work.hasBeenCleared() ? LevelReading::Values{} : measure (work.getReadPointer (i), n);
        levels.raise (i == 0 ? levels.inputLeft (route.slot) : levels.inputRight (route.slot), reading.peak, reading.rms);
    }

    strip.inputGainNow = inputTarget;
    auto width = inputWidth;

    // Plugins.
    if (strip.bypass.load (std::memory_order_relaxed))
    {
        for (auto& plugin : strip.plugins)
        {
            plugin.warmUp = juce::jmax (0, plugin.warmUp - 1);

            if (plugin.tap == nullptr)
                continue;

            auto& tapBuffer = plugin.tap->buffers[(size_t) phase];

            if (n == tapBuffer.getNumSamples())
                tapBuffer.clear();
            else
                for (int j = 0; j < tapBuffer.getNumChannels(); ++j)
                    tapBuffer.clear (j, 0, n);

            plugin.tap->validSamples[(size_t) phase] = n;
        }
    }
    else
    {
        for (size_t position = 0; position < strip.plugins.size(); ++position)
        {
            auto& plugin = strip.plugins[position];

            if (plugin.bypass.load (std::memory_order_relaxed) || plugin.instance == nullptr)
            {
                plugin.warmUp = juce::jmax (0, plugin.warmUp - 1);

                if (plugin.tap != nullptr)
                    feedTap (*plugin.tap, work, width, phase, n);

                continue;
            }

            auto& buffer = plugin.buffer;

            // The strip's signal goes in mono or stereo; a wider main input takes it as stereo on
            // its first two channels and hears silence on the others.
            const auto fed = juce::jmin (plugin.mainInputs, 2);

            if (fed > 0)
                adaptWidth (work, width, fed, n);

            // A plugin whose every channel is the strip's signal (no sidechain, no silent extra
            // channels) works on the strip's own buffer: the same samples in and out, no copies.
            if (plugin.processChannels <= fed)
            {
                if (work.hasBeenCleared())
                    for (int l = 0; l < plugin.processChannels; ++l)
                        Vector::clear (work.getWritePointer (l), n);

                strip.midi.clear();
                juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), plugin.processChannels, n);
                strip.pluginInProcess.store ((int) position + 1, std::memory_order_relaxed);
                plugin.instance->processBlock (view, strip.midi);
                strip.pluginInProcess.store (0, std::memory_order_relaxed);

                plugin.warmUp = juce::jmax (0, plugin.warmUp - 1);
                width = plugin.mainOutputs >= 2 ? 2 : 1; // never more than processChannels

                if (! (allFinite (work.getReadPointer (0), n) && (width < 2 || allFinite (work.getReadPointer (1), n))))
                {
                    work.clear();
                    flagInvalidSamples (strip, (int) position + 1);
                    muted = true;
                }

                if (plugin.tap != nullptr)
                    feedTap (*plugin.tap, work, width, phase, n);

                continue;
            }

            for (int l = 0; l < plugin.processChannels; ++l)
            {
                if (l < fed)
                    buffer.copyFrom (l, 0, work, l, 0, n); // zeros when work is clear
                else
                    buffer.clear (l, 0, n);
            }

            const auto sidechainInput = plugin.sidechainInput.load (std::memory_order_relaxed);

            for (int l = 0; l < plugin.sidechainChannels && plugin.mainInputs + l < plugin.processChannels; ++l)
            {
                const auto target = plugin.mainInputs + l;

                if (sidechainInput == SidechainInput::fromTap && plugin.sidechainSource != nullptr)
                {
                    // The source's buffer of this sub-block when it ran earlier in this strip,
                    // else the one it wrote in the previous sub-block.
                    const auto& tap = *plugin.sidechainSource;
                    const auto k = (plugin.sourceSameBlock ? 1 : 0) ^ phase ^ 1;
                    const auto valid = juce::jmin (tap.validSamples[(size_t) k], n);

                    buffer.copyFrom (target, 0, tap.buffers[(size_t) k], juce::jmin (l, tap.channels - 1), 0, valid);

                    if (valid < n)
                        buffer.clear (target, valid, n - valid);
                }
                else
                {
                    const auto* source = sidechainInput >= 0 ? deviceChannel (inputs, numInputs, sidechainInput + l) : nullptr;

                    if (source != nullptr)
                        buffer.copyFrom (target, 0, source + subOffset, n);
                    else
                        buffer.clear (target, 0, n);
                }
            }

            buffer.setNotClear();
            strip.midi.clear();

            // Refers to the plugin's own channels: no allocation below 32 channels.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), plugin.processChannels, n);
            strip.pluginInProcess.store ((int) position + 1, std::memory_order_relaxed);
            plugin.instance->processBlock (view, strip.midi);
            strip.pluginInProcess.store (0, std::memory_order_relaxed);

            plugin.warmUp = juce::jmax (0, plugin.warmUp - 1);

            width = plugin.mainOutputs >= 2 ? 2 : 1;

            // A plugin that put out NaN or infinity: what follows in the chain, its sidechain
            // readers and the strip below hear silence instead, so that none of them keeps it in
            // its own state. Checked while copying.
            auto finite = true;

            for (int l = 0; l < width; ++l)
                finite = copyFinite (work.getWritePointer (l), buffer.getReadPointer (juce::jmin (l, plugin.processChannels - 1)), n) && finite;

            if (! finite)
            {
                work.clear();
                flagInvalidSamples (strip, (int) position + 1);
                muted = true;
            }

            if (plugin.tap != nullptr)
                feedTap (*plugin.tap, work, width, phase, n);
        }
    }

    // A strip that went bad in this sub-block is silent for it; its meter shows full scale, so
    // that the user sees which one it is.
    if (muted)
    {
        work.clear();
        const auto outputWidth = (route.feedsNext ? route.chainStereo : route.outputStereo) ? 2 : 1;

        for (int c = 0; c < outputWidth; ++c)
            levels.raise (c == 0 ? levels.outputLeft (route.slot) : levels.outputRight (route.slot), 1.0f, 1.0f);
    }

    // Output trim: no meter, the output stage measures after the width change.
    const auto outputTarget = strip.outputGain.load (std::memory_order_relaxed);

    for (int c = 0; c < width; ++c)
        applyTrim (work, c, strip.outputGainNow, outputTarget, n);

    strip.outputGainNow = outputTarget;

    // Hand-over: the strip below hears this strip before its compensation delay, at the width
    // the head's input has.
    if (strip.below != nullptr)
    {
        for (int c = 0; c < width; ++c)
            strip.handover.copyFrom (c, 0, work, c, 0, n);

        const auto handoverWidth = route.chainStereo ? 2 : 1;
        adaptWidth (strip.handover, width, handoverWidth, n);
        strip.handoverChannels = handoverWidth;
    }

    applyCompensationDelay (strip, width, n);
    strip.outputChannels = width;

    // The output at the route's width and its meter, here rather than in the output stage, so
    // that they run on the strip's own thread.
    const auto outputWidth = (route.feedsNext ? route.chainStereo : route.outputStereo) ? 2 : 1;

    if (width != outputWidth)
        adaptWidth (work, width, outputWidth, n);

    const auto outputIsClear = work.hasBeenCleared();

    for (int c = 0; c < outputWidth; ++c)
    {
        const auto reading = outputIsClear ? LevelReading::Values{} : measure (work.getReadPointer (c), n);
        levels.raise (c == 0 ? levels.outputLeft (route.slot) : levels.outputRight (route.slot), reading.peak, reading.rms);
    }

    return updateStripCost (strip, start);
}

void RoutingEngine::applyCompensationDelay (RunningStrip& strip, int width, int n)
{
    auto& line = strip.delayLine;
    const auto lineLength = line.getNumSamples();

    if (line.getNumChannels() < 2 || lineLength <= 1)
        return;

    const auto target = juce::jlimit (0, lineLength - 1, strip.delayTaken);

    if (! strip.delayStarted)
    {
        // The line was emptied when it was prepared: the first delay holds from the first sample.
        strip.delayStarted = true;
        strip.appliedDelay = target;
        strip.delayFadeSteps = 0;
    }

    auto& work = strip.work;
    work.setNotClear(); // a cleared buffer holds zeros
    auto* ringLeft = line.getWritePointer (0);
    auto* ringRight = line.getWritePointer (1);
    auto* left = work.getWritePointer (0);
    auto* right = work.getWritePointer (1);
    auto p = strip.delayWritePos;
    auto applied = strip.appliedDelay;

    const auto readAt = [lineLength] (int position, int delay) noexcept
    {
        const auto readPos = position - delay;
        return readPos < 0 ? readPos + lineLength : readPos;
    };

    if (applied == target && strip.delayFadeSteps == 0)
    {
        // Settled. The line always takes the input, also without a delay, so that a delay that
        // comes in later reads this strip's own recent input. Both sides are kept (a mono signal
        // twice), so that a chain that turns stereo finds its own input on the right too. The
        // right side first: a mono signal is read from the left before the left is replaced.
        for (int c = 1; c >= 0; --c)
        {
            const auto* source = c == 1 && width >= 2 ? right : left;
            auto* destination = c == 0 ? left : right;
            auto* ring = c == 0 ? ringLeft : ringRight;

            // When no sample written in this sub-block lands where a later one is read, the
            // same in two copies: the input into the ring, then the delayed signal out of it.
            if (applied == 0 || n <= lineLength - applied)
            {
                for (int done = 0, position = p; done < n;)
                {
                    const auto piece = juce::jmin (n - done, lineLength - position);
                    std::memcpy (ring + position, source + done, sizeof (float) * (size_t) piece);
                    done += piece;
                    position = position + piece == lineLength ? 0 : position + piece;
                }

                if (applied > 0)
                {
                    for (int done = 0, position = readAt (p, applied); done < n;)
                    {
                        const auto piece = juce::jmin (n - done, lineLength - position);
                        std::memcpy (destination + done, ring + position, sizeof (float) * (size_t) piece);
                        done += piece;
                        position = position + piece == lineLength ? 0 : position + piece;
                    }
                }

                continue;
            }

            auto position = p;

            for (int k = 0; k < n; ++k)
            {
                const auto in = source[k];
                ring[position] = in;

                if (applied > 0)
                    destination[k] = ring[readAt (position, applied)];

                if (++position == lineLength)
                    position = 0;
            }
        }

        p = (p + n) % lineLength;
    }
    else
    {
        // A change: over `fade` samples the output moves in a straight line from the signal at
        // the old delay to the signal at the new one, so that nothing goes silent and nothing
        // jumps. A change that comes meanwhile starts its own crossfade once this one is done.
        const auto fade = delayFadeLength;
        auto steps = strip.delayFadeSteps;
        auto from = strip.delayFadeFrom;

        for (int k = 0; k < n; ++k)
        {
            if (steps == 0 && applied != target)
            {
                from = applied;
                applied = target;
                steps = 1;
            }

            const auto inLeft = left[k];
            const auto inRight = width < 2 ? inLeft : right[k];
            ringLeft[p] = inLeft;
            ringRight[p] = inRight;

            const auto newPos = readAt (p, applied);
            auto outLeft = ringLeft[newPos], outRight = ringRight[newPos];

            if (steps > 0)
            {
                const auto oldPos = readAt (p, from);
                const auto gain = (float) steps / (float) fade;
                outLeft = ringLeft[oldPos] + gain * (outLeft - ringLeft[oldPos]);
                outRight = ringRight[oldPos] + gain * (outRight - ringRight[oldPos]);

                if (++steps > fade)
                    steps = 0;
            }

            left[k] = outLeft;
            right[k] = outRight;

            if (++p == lineLength)
                p = 0;
        }

        strip.delayFadeSteps = steps;
        strip.delayFadeFrom = from;
    }

    strip.delayWritePos = p;
    strip.appliedDelay = applied;
    line.setNotClear();
}

void RoutingEngine::applyFade (const RunningGraph& running, float* const* outputChannels, int numOutputChannels, int numSamples)
{
    const auto state = fadeState.load();

    if (state == FadeState::steady)
        return;

    const auto duration = state == FadeState::fadingIn ? fadeInSeconds.load() : fadeOutSeconds;
    auto step = 1.0 / juce::jmax (duration * running.sampleRate, 1.0);

    if (state != FadeState::fadingIn)
        step = -step;

    for (int channel = 0; channel < numOutputChannels; ++channel)
    {
        auto* samples = outputChannels[channel];

        if (samples == nullptr)
            continue;

        double gain = fadeGain.load (std::memory_order_relaxed);

        for (int k = 0; k < numSamples; ++k)
        {
            samples[k] *= (float) gain;
            gain = juce::jlimit (0.0, 1.0, gain + step);
        }
    }

    const auto gainAfter = (float) juce::jlimit (0.0, 1.0, (double) fadeGain.load (std::memory_order_relaxed) + step * numSamples);
    fadeGain.store (gainAfter, std::memory_order_relaxed);

    // From the state read above, so that a state the controller set meanwhile wins.
    auto expected = state;

    if (state == FadeState::fadingIn && gainAfter >= 1.0f)
        fadeState.compare_exchange_strong (expected, FadeState::steady);
    else if (state != FadeState::fadingIn && gainAfter <= 0.0f)
        fadeState.compare_exchange_strong (expected, FadeState::silent);
}
