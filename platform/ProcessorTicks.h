#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

/** The cumulative time each online processor has spent busy and idle, as the kernel counts it
    in /proc/stat (in clock ticks since boot).

    Only the per-processor lines ("cpu0", "cpu1", ...) are read; the machine's total line
    ("cpu") is not. A processor that is offline has no line, so the list can have holes in its
    numbering and can change length between two readings.
*/
namespace ProcessorTicks
{
    /** The counters of one processor line, in the kernel's order. */
    enum Field
    {
        user,
        nice,
        system,
        idle,
        iowait,
        irq,
        softirq,
        steal,
        fieldCount
    };

    struct Processor
    {
        int number = 0; // the N of "cpuN"
        std::array<uint64_t, fieldCount> ticks{};

        bool operator== (const Processor&) const = default;
    };

    /** The processor lines of a /proc/stat text, in the order they appear. A line is taken only
        when it is "cpu" followed by a decimal number, then between 8 and 10 decimal counters
        (the kernels since 2.6.24 write 9 or 10: the two guest counters, which user and nice
        already hold, are not used); anything else on a "cpu" line, fewer or more fields, a
        field that is not a number or does not fit 64 bits, skips that line. */
    std::vector<Processor> parse (std::string_view text);

    /** Reads the file (by default the kernel's) and parses it into result. False, with result
        left as it was, when the file cannot be read. */
    bool read (std::vector<Processor>& result, const char* path = "/proc/stat");

    /** The ticks that count as busy: user, nice, system, irq, softirq and steal. */
    uint64_t busy (const std::array<uint64_t, fieldCount>& ticks) noexcept;
    /** The ticks that count as idle: idle and iowait. */
    uint64_t idleTime (const std::array<uint64_t, fieldCount>& ticks) noexcept;

    /** The per-field growth from earlier to later. A counter that went down (the kernel's
        iowait may, and a processor that went offline and back starts again) grew by 0. */
    std::array<uint64_t, fieldCount> growth (const std::array<uint64_t, fieldCount>& earlier,
                                             const std::array<uint64_t, fieldCount>& later) noexcept;
} // namespace ProcessorTicks
