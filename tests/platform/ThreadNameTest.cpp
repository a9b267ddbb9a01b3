/*
 * Checks how long thread names are cut to the byte limit, first on plain strings, then on a
 * running thread that sets its name and reads it back.
 */
#include "platform/ThreadName.h"

#include <gtest/gtest.h>

namespace
{
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
} // namespace

TEST (ThreadName, ShortenedKeepsTheEndThatTellsThreadsApart)
{
    // Whole words go from the front until the rest fits: "strip worker 123" is still 16 bytes, so
    // "strip" goes too. A single word too long is cut at its end instead.
    const std::pair<juce::String, juce::String> cases[]{
        { "QUENORA strip worker 3", "strip worker 3" },
        { "QUENORA strip worker 12", "strip worker 12" }, // exactly 15 bytes
        { "QUENORA strip worker 123", "worker 123" },
        { "strip worker 3", "strip worker 3" },
        { "scanner watchdog", "watchdog" },
        { "ProLink", "ProLink" },
        { "", "" },
        { "AnExtremelyLongSingleWordName", "AnExtremelyLong" },
        // 2-byte characters: eight of them are 16 bytes, seven fit.
        { utf8 ("\xc3\x89\xc3\x89\xc3\x89\xc3\x89\xc3\x89\xc3\x89\xc3\x89\xc3\x89"),
          utf8 ("\xc3\x89\xc3\x89\xc3\x89\xc3\x89\xc3\x89\xc3\x89\xc3\x89") },
    };

    for (const auto& [full, expected] : cases)
    {
        const auto result = ThreadName::shortened (full);
        EXPECT_EQ (result, expected) << full;
        EXPECT_LE ((int) result.getNumBytesAsUTF8(), ThreadName::maxBytes) << full;
    }
}

TEST (ThreadName, ThreadGetsItsShortenedNameFromTheSystem)
{
    struct Named : juce::Thread
    {
        Named()
            : juce::Thread ("QUENORA strip worker 7")
        {
        }

        void run() override
        {
            // Both calls act on the calling thread, so they must run in here.
            ThreadName::setForCurrentThread (getThreadName());
            seen = ThreadName::ofCurrentThread();
        }

        juce::String seen;
    };

    Named thread;
    ASSERT_TRUE (thread.startThread());
    // The thread must have ended before seen is read, as no lock guards it.
    ASSERT_TRUE (thread.waitForThreadToExit (10000));

    EXPECT_EQ (thread.seen, "strip worker 7");
    EXPECT_EQ (thread.getThreadName(), "QUENORA strip worker 7");
}
