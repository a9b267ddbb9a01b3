/*
 * Checks that log lines reach attached sinks with their level and text, from one thread, from
 * several and from inside a sink's own callback. A Collector appends what its sink receives to a
 * vector guarded by a mutex; a test logs through Log and then compares the copy that taken() hands
 * back. A sink receives lines while its object is alive, so block scopes decide which lines each
 * Collector sees.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{
    struct Line
    {
        Log::Level level;
        juce::String text;

        bool operator== (const Line& other) const { return level == other.level && text == other.text; }
    };

    // Collects lines from any thread.
    struct Collector
    {
        std::mutex lock;
        std::vector<Line> lines;
        // Declared after the mutex and the vector that its callback uses, so it is built last and
        // destroyed first, and the callback never meets a dead member.
        Log::Sink sink{ [this] (Log::Level level, const juce::String& text)
                        {
                            const std::scoped_lock l (lock);
                            lines.push_back ({ level, text });
                        } };

        std::vector<Line> taken()
        {
            // The copy is made while the lock is held, so a caller can compare it even if other
            // threads go on logging.
            const std::scoped_lock l (lock);
            return lines;
        }
    };

    // GoogleTest finds this by argument-dependent lookup and uses it to print a Line when an
    // expectation fails.
    void PrintTo (const Line& line, std::ostream* os)
    {
        *os << (line.level == Log::Level::error ? "error: " : "notice: ") << line.text;
    }
} // namespace

TEST (Log, EachCallReachesEveryAttachedSinkOnceWithItsLevel)
{
    Collector first;
    const auto text = juce::String::fromUTF8 ("ProLink: connected to \xe4\xb8\xad\xe6\x96\x87 console");

    Log::notice (text);

    {
        Collector second;
        Log::error ("Autosave failed");

        EXPECT_EQ (second.taken(), (std::vector<Line>{ { Log::Level::error, "Autosave failed" } }));
    }

    Log::notice ("after the second sink went");

    EXPECT_EQ (first.taken(), (std::vector<Line>{ { Log::Level::notice, text }, { Log::Level::error, "Autosave failed" }, { Log::Level::notice, "after the second sink went" } }));
}

TEST (Log, LinesFromSeveralThreadsArriveWholeAndInEachThreadsOrder)
{
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 250;

    Collector collector;
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([t]
                              {
                                  for (int n = 0; n < linesPerThread; ++n)
                                      Log::notice ("thread " + juce::String (t) + " line " + juce::String (n)); });

    for (auto& thread : threads)
        thread.join();

    const auto lines = collector.taken();
    ASSERT_EQ (lines.size(), (size_t) (threadCount * linesPerThread));

    // next[t] is the line number due from thread t. Threads may interleave freely, but each one's
    // own numbers must rise by one without gaps or repeats.
    std::vector<int> next (threadCount, 0);

    for (const auto& line : lines)
    {
        const auto t = line.text.fromFirstOccurrenceOf ("thread ", false, false).upToFirstOccurrenceOf (" ", false, false).getIntValue();
        // Stops the test before t is used as an index.
        ASSERT_TRUE (t >= 0 && t < threadCount) << line.text;
        EXPECT_EQ (line.text, "thread " + juce::String (t) + " line " + juce::String (next[(size_t) t]));
        ++next[(size_t) t];
    }
}

TEST (Log, SinkMayLogFromItsCallback)
{
    std::vector<juce::String> seen;
    Log::Sink sink ([&seen] (Log::Level, const juce::String& text)
                    {
                        // Stored before the nested call, so "ping" precedes "pong"; "pong" does
                        // not match, which ends the recursion.
                        seen.push_back (text);

                        if (text == "ping")
                            Log::notice ("pong"); });

    Log::notice ("ping");

    EXPECT_EQ (seen, (std::vector<juce::String>{ "ping", "pong" }));
}
