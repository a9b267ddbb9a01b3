#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** The process-wide transport that every plugin's play head follows: tempo, play state and
    position.

    The audio thread advances the position, the transport commands start, stop and rewind it and
    the tempo features set the tempo, all while plugins read it from the audio thread and the
    strip workers. Every field is therefore an atomic; relaxed order is enough because each value
    is used on its own, and a reader may see a value of the previous sub-block.
*/
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    /** The one instance of the process. */
    static HostPlayHead& shared();

    HostPlayHead() = default;

    /** 4/4 at the tempo; the position while playing, all positions 0 while stopped. */
    juce::Optional<PositionInfo> getPosition() const override;

    /** Moves the position on by numSamples, when playing. Audio thread; lock- and allocation-free. */
    void advance (int numSamples) noexcept;

    /** Back to the start: time in samples and quarter-note position 0. Only while no block
        runs (the device starting); while one may, use requestRewind. */
    void rewind() noexcept;

    /** Asks the audio thread to go back to the start before its next block. Any thread; the
        position itself is written only by the audio thread, so a rewind never meets an advance
        halfway and is never overwritten by it. */
    void requestRewind() noexcept;

    /** Applies a requested rewind. Audio thread, before each block the plugins process;
        lock- and allocation-free. */
    void beginBlock() noexcept;

    /** True while a requested rewind waits for the next block. */
    bool rewindPending() const noexcept { return rewindRequested.load (std::memory_order_acquire); }

    std::atomic<double> bpm{ 120.0 };
    std::atomic<bool> playing{ false };
    std::atomic<double> sampleRate{ 48000.0 };
    std::atomic<juce::int64> timeInSamples{ 0 };
    std::atomic<double> ppqPosition{ 0.0 };

private:
    std::atomic<bool> rewindRequested{ false };

    JUCE_DECLARE_NON_COPYABLE (HostPlayHead)
};
