#pragma once

#include "core/ChannelSlot.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** One meter value, linear amplitude. Several strip jobs raise it at once while the main
    window's timer takes it: writers only ever raise a value, readers take it by exchange, so a
    reading is the largest value since the last one. Lock-free on every thread.
*/
struct LevelReading
{
    struct Values
    {
        float peak = 0.0f;
        float rms = 0.0f;
    };

    void raise (float newPeak, float newRms) noexcept
    {
        raiseTo (peak, newPeak);
        raiseTo (rms, newRms);
    }

    /** The values since the last take, leaving 0 behind. */
    Values take() noexcept { return { peak.exchange (0.0f), rms.exchange (0.0f) }; }

    std::atomic<float> peak{ 0.0f };
    std::atomic<float> rms{ 0.0f };

private:
    static void raiseTo (std::atomic<float>& value, float wanted) noexcept
    {
        auto current = value.load (std::memory_order_relaxed);

        while (current < wanted && ! value.compare_exchange_weak (current, wanted, std::memory_order_relaxed))
        {
        }
    }
};

/** The meter table: input left and right, output left and right, for each channel slot. */
struct LevelStore
{
    explicit LevelStore (int numChannels = ChannelSlot::numChannels)
        : channels (numChannels)
        , readings (std::make_unique<LevelReading[]> ((size_t) (4 * numChannels)))
    {
    }

    int inputLeft (int slot) const noexcept { return slot; }
    int inputRight (int slot) const noexcept { return channels + slot; }
    int outputLeft (int slot) const noexcept { return 2 * channels + slot; }
    int outputRight (int slot) const noexcept { return 3 * channels + slot; }

    /** Raises one reading; an index outside the table is ignored. Any thread, lock-free. */
    void raise (int index, float peak, float rms) noexcept
    {
        if (index >= 0 && index < 4 * channels)
            readings[(size_t) index].raise (peak, rms);
    }

    /** Takes one reading (see LevelReading::take). */
    LevelReading::Values take (int index) noexcept
    {
        return index >= 0 && index < 4 * channels ? readings[(size_t) index].take() : LevelReading::Values{};
    }

    /** Zero everywhere: when the engine stops and when the statistics are reset. */
    void clear() noexcept
    {
        for (int i = 0; i < 4 * channels; ++i)
            readings[(size_t) i].take();
    }

    const int channels;
    std::unique_ptr<LevelReading[]> readings;

    JUCE_DECLARE_NON_COPYABLE (LevelStore)
};
