#pragma once

#include <deque>
#include <optional>

/** Measures the tempo of one MIDI timing clock (24 pulses per quarter note) from the times its
    pulses arrived.

    A run of pulses restarts after a gap of more than a quarter of a second or when a time goes
    backwards; it gives a tempo once it spans a beat (25 pulses), measured over at most its last
    two beats (49 pulses). Clocks slower than 10 BPM therefore never give a tempo. The result is
    not limited to any range: the receivers decide what they take.
*/
class MidiClockTempo
{
public:
    static constexpr double longestGap = 0.25; // seconds between pulses that still continue a run

    /** Time stamps are sums of a clock reading and a frame time, rounded to a double: two
        pulses a quarter of a second apart may differ by a hair more. Far below a microsecond,
        the unit of the system's clock, such a difference counts as no difference. */
    static constexpr double stampTolerance = 1.0e-9;
    static constexpr size_t pulsesForTempo = 25;
    static constexpr size_t pulsesKept = 49;

    /** One pulse at t seconds (any origin, the same for every pulse): the tempo in BPM once the
        run is long enough. */
    std::optional<double> pulse (double t);

    /** Forgets the run. */
    void clear() noexcept { times.clear(); }

    std::deque<double> times; // the current run's pulse times, oldest first
};
