#pragma once

#include <juce_core/juce_core.h>

/** A clock that only moves forward, for measuring how long work takes (the engine's load,
    late callbacks). Reading it neither allocates nor locks, so the audio thread may use it.
*/
namespace MonotonicClock
{
    /** Ticks of the system's monotonic clock. */
    inline juce::int64 ticks() noexcept
    {
        return juce::Time::getHighResolutionTicks();
    }

    inline juce::int64 ticksPerSecond() noexcept
    {
        static const auto perSecond = juce::Time::getHighResolutionTicksPerSecond();
        return perSecond;
    }

    inline double ticksToSeconds (juce::int64 tickCount) noexcept
    {
        return (double) tickCount / (double) ticksPerSecond();
    }

    inline juce::int64 secondsToTicks (double seconds) noexcept
    {
        return (juce::int64) (seconds * (double) ticksPerSecond());
    }

    /** Seconds since an arbitrary fixed point (boot); only differences mean anything. */
    inline double seconds() noexcept
    {
        return ticksToSeconds (ticks());
    }
} // namespace MonotonicClock
