/*
 * Keeps a running position in samples and quarter notes and reports it as a 4/4 transport. In each
 * block beginBlock comes first, applying a waiting rewind, so that advance then counts from the
 * new start.
 */
#include "core/HostPlayHead.h"

#include <cmath>

HostPlayHead& HostPlayHead::shared()
{
    static HostPlayHead instance;
    return instance;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    PositionInfo info;
    info.setTimeSignature (TimeSignature{ 4, 4 });
    info.setBpm (bpm.load (std::memory_order_relaxed));

    // Read once, so both positions below follow the same play state even if it changes meanwhile.
    const auto isPlaying = playing.load (std::memory_order_relaxed);
    const auto samples = isPlaying ? timeInSamples.load (std::memory_order_relaxed) : juce::int64{ 0 };
    const auto ppq = isPlaying ? ppqPosition.load (std::memory_order_relaxed) : 0.0;
    const auto rate = sampleRate.load (std::memory_order_relaxed);

    info.setTimeInSamples (samples);
    info.setTimeInSeconds (rate > 0.0 ? (double) samples / rate : 0.0);
    info.setPpqPosition (ppq);
    // Rounds down to a multiple of four quarter notes: 9.5 gives 8.
    info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
    info.setIsPlaying (isPlaying);
    return info;
}

void HostPlayHead::advance (int numSamples) noexcept
{
    if (! playing.load (std::memory_order_relaxed))
        return;

    timeInSamples.fetch_add (numSamples, std::memory_order_relaxed);

    const auto rate = sampleRate.load (std::memory_order_relaxed);

    // Without a rate only the sample count moves. At 48000 Hz and 120 bpm, 480 samples add 0.02
    // beats.
    if (rate > 0.0)
    {
        // Only the audio thread advances the position, so a load and a store do not lose a step.
        const auto beats = (double) numSamples / rate * bpm.load (std::memory_order_relaxed) / 60.0;
        ppqPosition.store (ppqPosition.load (std::memory_order_relaxed) + beats, std::memory_order_relaxed);
    }
}

void HostPlayHead::rewind() noexcept
{
    timeInSamples.store (0, std::memory_order_relaxed);
    ppqPosition.store (0.0, std::memory_order_relaxed);
}

void HostPlayHead::requestRewind() noexcept
{
    rewindRequested.store (true, std::memory_order_release);
}

void HostPlayHead::beginBlock() noexcept
{
    // Reading and clearing in one step keeps a request that arrives just afterwards for the next
    // block.
    if (rewindRequested.exchange (false, std::memory_order_acq_rel))
        rewind();
}
