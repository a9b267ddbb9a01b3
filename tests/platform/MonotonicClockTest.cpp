/*
 * Checks that the clock advances across a 50 ms sleep in both of its units, and that seconds and
 * ticks convert into each other.
 */
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <thread>

TEST (MonotonicClock, MeasuresElapsedTimeInSecondsAndTicks)
{
    // Both start values are read before the sleep and both end values after it, so each interval
    // contains the whole sleep.
    const auto startTicks = MonotonicClock::ticks();
    const auto start = MonotonicClock::seconds();

    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    const auto elapsedTicks = MonotonicClock::ticks() - startTicks;
    const auto elapsed = MonotonicClock::seconds() - start;

    // A sleep never ends early; a loaded machine may make it end very late.
    EXPECT_GE (elapsed, 0.049);
    EXPECT_LT (elapsed, 30.0);
    EXPECT_GE (MonotonicClock::ticksToSeconds (elapsedTicks), 0.049);
    EXPECT_EQ (MonotonicClock::secondsToTicks (1.0), MonotonicClock::ticksPerSecond());
    EXPECT_DOUBLE_EQ (MonotonicClock::ticksToSeconds (MonotonicClock::secondsToTicks (0.25)), 0.25);
}
