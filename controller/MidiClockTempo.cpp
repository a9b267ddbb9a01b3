/*
 * Turns the arrival times of clock pulses into a tempo, averaged over the current run.
 */
#include "controller/MidiClockTempo.h"

std::optional<double> MidiClockTempo::pulse (double t)
{
    if (! times.empty() && (t < times.back() || t - times.back() > longestGap + stampTolerance))
        times.clear();

    times.push_back (t);

    if (times.size() > pulsesKept)
        times.pop_front();

    if (times.size() < pulsesForTempo)
        return std::nullopt;

    const auto span = times.back() - times.front();

    if (span <= 0.0)
        return std::nullopt;

    // 25 pulses across 0.5 s enclose 24 intervals: 24 * 60 / (0.5 * 24) = 120 BPM.
    return (double) (times.size() - 1) * 60.0 / (span * 24.0);
}
