/*
 * Turns the text of /proc/stat into per-processor tick counters and does the sums on them. read()
 * collects the whole file and hands it to parse(), which cuts it into lines and keeps those that
 * parseLine() accepts, so a malformed line costs only itself. Nothing is kept between calls: a
 * caller that measures load holds two readings, matches them by processor number rather than by
 * position, and passes their counters to growth(), whose result busy() and idleTime() then sum up.
 */
#include "platform/ProcessorTicks.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <unistd.h>

namespace
{
    constexpr size_t fewestFields = ProcessorTicks::fieldCount; // up to steal
    constexpr size_t mostFields = 10;                           // with guest and guest_nice

    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    /** A whole decimal number that fits 64 bits; none for anything else. */
    std::optional<uint64_t> decimal (std::string_view text) noexcept
    {
        if (text.empty())
            return std::nullopt;

        uint64_t value = 0;

        for (auto c : text)
        {
            if (! isDigit (c))
                return std::nullopt;

            const auto digit = (uint64_t) (c - '0');

            // Tested before multiplying, so that value * 10 + digit cannot wrap. The largest
            // number is 18446744073709551615: a value of 1844674407370955161 may still take a 5,
            // but not a 6.
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
                return std::nullopt;

            value = value * 10 + digit;
        }

        return value;
    }

    std::optional<ProcessorTicks::Processor> parseLine (std::string_view line)
    {
        constexpr std::string_view prefix = "cpu";

        if (line.substr (0, prefix.size()) != prefix)
            return std::nullopt;

        std::vector<std::string_view> words;
        size_t start = 0;

        while (start < line.size())
        {
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
                ++start;

            auto end = start;

            while (end < line.size() && line[end] != ' ' && line[end] != '\t')
                ++end;

            // Blanks at the end of the line leave end equal to start, and no empty word is counted
            // as a field.
            if (end > start)
                words.push_back (line.substr (start, end - start));

            start = end;
        }

        if (words.empty())
            return std::nullopt;

        const auto number = decimal (words.front().substr (prefix.size()));

        if (! number.has_value() || *number > (uint64_t) std::numeric_limits<int>::max())
            return std::nullopt; // the total line "cpu", or a name that is not cpuN

        const auto fields = words.size() - 1;

        if (fields < fewestFields || fields > mostFields)
            return std::nullopt;

        ProcessorTicks::Processor processor;
        processor.number = (int) *number;

        for (size_t i = 0; i < fields; ++i)
        {
            // The guest fields must be numbers too, although only the first eight are stored: a
            // bad ninth field drops the whole line.
            const auto value = decimal (words[i + 1]);

            if (! value.has_value())
                return std::nullopt;

            if (i < ProcessorTicks::fieldCount)
                processor.ticks[i] = *value;
        }

        return processor;
    }
} // namespace

std::vector<ProcessorTicks::Processor> ProcessorTicks::parse (std::string_view text)
{
    std::vector<Processor> result;
    size_t start = 0;

    while (start < text.size())
    {
        auto end = text.find ('\n', start);

        if (end == std::string_view::npos)
            end = text.size();

        if (auto processor = parseLine (text.substr (start, end - start)))
            result.push_back (*processor);

        // After a last line without a newline this is one past the text's size, which ends the
        // loop.
        start = end + 1;
    }

    return result;
}

bool ProcessorTicks::read (std::vector<Processor>& result, const char* path)
{
    const auto fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    // The kernel gives the file's size as 0: read until the end.
    std::string text;
    char buffer[4096];
    auto ok = true;

    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));

        // A signal can interrupt the read before any byte arrives; that is no failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            ok = false;
            break;
        }

        if (got == 0)
            break;

        text.append (buffer, (size_t) got);
    }

    ::close (fd);

    if (! ok)
        return false;

    // Assigned only after a complete read, so an error halfway never replaces the caller's reading
    // with part of one.
    result = parse (text);
    return true;
}

uint64_t ProcessorTicks::busy (const std::array<uint64_t, fieldCount>& ticks) noexcept
{
    return ticks[user] + ticks[nice] + ticks[system] + ticks[irq] + ticks[softirq] + ticks[steal];
}

uint64_t ProcessorTicks::idleTime (const std::array<uint64_t, fieldCount>& ticks) noexcept
{
    return ticks[idle] + ticks[iowait];
}

std::array<uint64_t, ProcessorTicks::fieldCount> ProcessorTicks::growth (const std::array<uint64_t, fieldCount>& earlier,
                                                                         const std::array<uint64_t, fieldCount>& later) noexcept
{
    std::array<uint64_t, fieldCount> result{};

    // Compared before subtracting because the counters are unsigned: 100 followed by 90 would
    // otherwise wrap to a huge number instead of giving 0.
    for (size_t i = 0; i < fieldCount; ++i)
        result[i] = later[i] >= earlier[i] ? later[i] - earlier[i] : 0;

    return result;
}
