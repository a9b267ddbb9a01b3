/*
 * Checks how a tempo in BPM is worked out from the times of MIDI clock pulses. Each table row
 * describes stretches of evenly spaced pulses, which are turned into absolute times and passed one
 * by one to a fresh clock. What comes back is compared in three ways: which pulses gave a tempo,
 * what the last one gave, and how many times the clock still holds. A separate test uses uneven
 * pulses to pin down the formula and then clears the clock.
 */
#include "controller/MidiClockTempo.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    /** A stretch of steady pulses: `count` pulses `interval` seconds apart, the first `gap`
        seconds after the previous stretch's last (or at 10 s for the first stretch). */
    struct Stretch
    {
        double gap;
        double interval;
        int count;
    };

    struct Fed
    {
        std::vector<int> pulsesWithTempo; // 1-based numbers of the pulses that gave a tempo
        std::optional<double> last;
        size_t runLength = 0;
    };

    // Time starts at 10 s and runs on across stretches, so a stretch's gap joins it to the one
    // before, and a negative gap moves time backwards.
    Fed feed (const std::vector<Stretch>& stretches)
    {
        MidiClockTempo clock;
        Fed fed;
        double t = 10.0;
        int number = 0;

        for (size_t s = 0; s < stretches.size(); ++s)
        {
            for (int i = 0; i < stretches[s].count; ++i)
            {
                // The very first pulse stays at 10 s, so the first stretch's gap has no effect.
                if (number > 0)
                    t += i == 0 ? stretches[s].gap : stretches[s].interval;

                fed.last = clock.pulse (t);

                if (fed.last.has_value())
                    fed.pulsesWithTempo.push_back (number + 1);

                ++number;
            }
        }

        fed.runLength = clock.times.size();
        return fed;
    }

    // Puts first to last in front of the given numbers: range (25, 30, { 55 }) is 25 to 30, then
    // 55.
    std::vector<int> range (int first, int last, std::vector<int> numbers = {})
    {
        for (int n = last; n >= first; --n)
            numbers.insert (numbers.begin(), n);

        return numbers;
    }

    constexpr double at120 = 0.5 / 24.0; // seconds between pulses at 120 BPM
} // namespace

TEST (MidiClockTempoTest, ARunOfAtLeastOneBeatGivesItsTempo)
{
    const struct
    {
        const char* what;
        std::vector<Stretch> stretches;
        std::vector<int> pulsesWithTempo;
        std::optional<double> last;
        // Pulses still held after the last one. In the 40 + 48 row, pulse 40 is also the start of
        // the first new interval, so pulses 40 to 88 are 49 pulses spanning 48 * 0.025 = 1.2 s,
        // which is 48 * 60 / (1.2 * 24) = 100 BPM.
        size_t runLength;
    } cases[] = {
        { "24 pulses give nothing", { { 0, at120, 24 } }, {}, std::nullopt, 24 },
        { "the 25th gives one beat's tempo", { { 0, at120, 25 } }, { 25 }, 120.0, 25 },
        { "every later pulse gives one, over at most 49 pulses", { { 0, at120, 60 } }, range (25, 60), 120.0, 49 },
        { "49 pulses at the new rate are all that count", { { 0, at120, 40 }, { 0.6 / 24.0, 0.6 / 24.0, 48 } }, range (25, 88), 100.0, 49 },
        { "pulses 0.25 s apart continue a run: 10 BPM", { { 0, 0.25, 25 } }, { 25 }, 10.0, 25 },
        { "a gap of 0.26 s restarts the run", { { 0, at120, 30 }, { 0.26, at120, 24 } }, range (25, 30), std::nullopt, 24 },
        { "the restarted run measures from its own first pulse", { { 0, at120, 30 }, { 0.26, 0.6 / 24.0, 25 } }, range (25, 30, { 55 }), 100.0, 25 },
        { "a time going backwards restarts the run", { { 0, at120, 30 }, { -0.01, at120, 24 } }, range (25, 30), std::nullopt, 24 },
        { "the same time again continues, and a run spanning no time gives nothing", { { 0, 0.0, 30 } }, {}, std::nullopt, 30 },
    };

    for (const auto& c : cases)
    {
        const auto fed = feed (c.stretches);
        EXPECT_EQ (fed.pulsesWithTempo, c.pulsesWithTempo) << c.what;
        EXPECT_EQ (fed.runLength, c.runLength) << c.what;
        EXPECT_EQ (fed.last.has_value(), c.last.has_value()) << c.what;

        if (fed.last.has_value() && c.last.has_value())
        {
            EXPECT_NEAR (*fed.last, *c.last, 1e-9) << c.what;
        }
    }
}

TEST (MidiClockTempoTest, TheTempoIsPulsesCountedOverTheTimeTheySpan)
{
    // Uneven pulses: the tempo is (n - 1) * 60 / (span * 24) over the run, not a mean of rates.
    MidiClockTempo clock;
    std::optional<double> tempo;

    // Pulses come at 0 to 0.23 s, then at 0.43 s. That last gap of 0.2 s is short enough to
    // continue the run, so 24 intervals over 0.43 s give about 139.5 BPM.
    for (int i = 0; i < 25; ++i)
        tempo = clock.pulse (i < 24 ? i * 0.01 : 0.43); // the last pulse comes late

    ASSERT_TRUE (tempo.has_value());
    EXPECT_DOUBLE_EQ (*tempo, 24.0 * 60.0 / (0.43 * 24.0));

    clock.clear();
    EXPECT_TRUE (clock.times.empty());
    EXPECT_FALSE (clock.pulse (1.0).has_value());
}
