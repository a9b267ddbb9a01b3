#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

/** Equal within the rounding of either value; values that are not finite only when identical. */
inline bool approximatelyEqual (double a, double b)
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
           || difference <= std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}
