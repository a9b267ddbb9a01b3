#include "platform/ProcessorTicks.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
    std::vector<int> numbersOf (const std::vector<ProcessorTicks::Processor>& processors)
    {
        std::vector<int> numbers;

        for (auto& p : processors)
            numbers.push_back (p.number);

        return numbers;
    }
} // namespace

TEST (ProcessorTicks, TakesOnlyWellFormedProcessorLines)
{
    const auto text = "cpu  10 0 10 80 0 0 0 0 0 0\n"                 // the machine's total: not a processor
                      "cpu0 1 2 3 4 5 6 7 8 9 10\n"                   // ten fields
                      "cpu1 1 2 3 4 5 6 7 8\n"                        // eight fields (an older kernel)
                      "cpu2 1 2 3 4 5 6 7\n"                          // one missing
                      "cpu3 1 2 3 4 5 6 7 8 9 10 11\n"                // one extra
                      "cpu4 1 2 x 4 5 6 7 8 9 10\n"                   // not a number
                      "cpu5 1 2 -3 4 5 6 7 8 9 10\n"                  // a sign
                      "cpu6 1 2 3 4 5 6 7 8 9 18446744073709551616\n" // past 64 bits
                      "cpuX 1 2 3 4 5 6 7 8 9 10\n"                   // not a processor number
                      "cpu7\t18446744073709551615  2 3 4 5 6 7 8 9 10\n"
                      "intr 1 2 3\n"
                      "cpu8 1 2 3 4 5 6 7 8 9 10"; // the last line without its line end

    const auto processors = ProcessorTicks::parse (text);
    EXPECT_EQ (numbersOf (processors), (std::vector<int>{ 0, 1, 7, 8 }));
    ASSERT_EQ (processors.size(), 4u);

    using T = std::array<uint64_t, ProcessorTicks::fieldCount>;
    EXPECT_EQ (processors[0].ticks, (T{ 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ (processors[1].ticks, (T{ 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ (processors[2].ticks[0], 18446744073709551615ull);

    // busy = user + nice + system + irq + softirq + steal; idle = idle + iowait
    EXPECT_EQ (ProcessorTicks::busy (processors[0].ticks), 1u + 2 + 3 + 6 + 7 + 8);
    EXPECT_EQ (ProcessorTicks::idleTime (processors[0].ticks), 4u + 5);
}

TEST (ProcessorTicks, ReadsEveryOnlineProcessorOfThisMachine)
{
    std::vector<ProcessorTicks::Processor> processors;
    ASSERT_TRUE (ProcessorTicks::read (processors));
    EXPECT_EQ ((long) processors.size(), ::sysconf (_SC_NPROCESSORS_ONLN));

    for (auto& p : processors)
        EXPECT_GT (ProcessorTicks::busy (p.ticks) + ProcessorTicks::idleTime (p.ticks), 0u) << "cpu" << p.number;

    std::vector<ProcessorTicks::Processor> untouched{ processors.front() };
    EXPECT_FALSE (ProcessorTicks::read (untouched, "/nonexistent/stat"));
    EXPECT_FALSE (ProcessorTicks::read (untouched, "/proc")); // a folder: opens, but does not read
    EXPECT_EQ (untouched, std::vector<ProcessorTicks::Processor>{ processors.front() });
}
