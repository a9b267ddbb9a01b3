#include "platform/ProcessSpawn.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using Method = ProcessSpawn::Method;

namespace
{
    const Method methods[]{ Method::posixSpawn, Method::forkAndClose };

    const char* nameOf (Method method)
    {
        return method == Method::posixSpawn ? "posix_spawn" : "fork and close";
    }

    /** Reads what arrives on the descriptor until the text is complete or the limit passes. */
    juce::String readUntil (int fd, const juce::String& expected, int limitMs = 30000)
    {
        juce::String got;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

        while (! got.contains (expected) && juce::Time::getMillisecondCounter() < end)
        {
            pollfd p{ fd, POLLIN, 0 };

            if (::poll (&p, 1, 100) <= 0)
                continue;

            char buffer[256];
            const auto n = ::read (fd, buffer, sizeof (buffer));

            if (n <= 0)
                break;

            got += juce::String::fromUTF8 (buffer, (int) n);
        }

        return got;
    }

    /** Whether the signal is in the process's set of that name in /proc ("SigIgn",
        "SigBlk"). */
    bool inSignalSet (pid_t pid, const juce::String& set, int signal)
    {
        const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();

        for (const auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith (set + ":"))
                return ((line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() >> (signal - 1)) & 1) != 0;

        ADD_FAILURE() << "no " << set << " for " << pid;
        return true;
    }

    void endAndReap (pid_t pid)
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
    }
} // namespace

// The child has the standard streams it was given, /dev/null for the others, the kept
// descriptors in order from 3, and nothing else of this process; no signal of ours is ignored
// or blocked in it.
TEST (ProcessSpawn, ChildGetsItsStreamsTheKeptDescriptorsAndNothingElse)
{
    TempHome home;
    ProcessInfo::HeldDescriptors planted (home.folder());
    ASSERT_TRUE (planted.ok);

    // What a program like ours has done to its signals before it starts a child.
    const auto previousPipeHandler = std::signal (SIGPIPE, SIG_IGN);
    sigset_t blocked, previousMask;
    sigemptyset (&blocked);
    sigaddset (&blocked, SIGUSR1);
    ::pthread_sigmask (SIG_BLOCK, &blocked, &previousMask);

    for (const auto method : methods)
    {
        SCOPED_TRACE (nameOf (method));
        int output[2], kept[2];
        ASSERT_EQ (::pipe (output), 0);
        ASSERT_EQ (::pipe (kept), 0);
        const auto own = ProcessInfo::ownDescriptors();

        ProcessSpawn::Request request;
        request.arguments = { "/bin/sh", "-c", "echo kept >&3; echo out; exec sleep 60" };
        request.standardOutput = output[1];
        request.keep = { kept[1] };
        const auto child = ProcessSpawn::start (request, method);
        ASSERT_GT (child, 0) << strerror (errno);
        ::close (output[1]);
        ::close (kept[1]);

        EXPECT_EQ (readUntil (kept[0], "kept\n"), "kept\n");
        EXPECT_EQ (readUntil (output[0], "out\n"), "out\n");
        ASSERT_TRUE (ProcessInfo::waitFor ([child]
                                           { return juce::File ("/proc/" + juce::String (child) + "/comm").loadFileAsString().trim() == "sleep"; }));

        const std::map<int, juce::String> expected{ { 0, "/dev/null" },
                                                    { 1, own.at (output[1]) },
                                                    { 2, "/dev/null" },
                                                    { 3, own.at (kept[1]) } };
        // The child is "sleep" from its exec on, but the loader still opens its libraries for
        // a moment then: what the child holds settles once the loader is done. A descriptor
        // taken over from this process would stay.
        auto held = ProcessInfo::descriptors (child);
        ProcessInfo::waitFor ([&]
                              {
            held = ProcessInfo::descriptors (child);
            return held == expected; },
                              10000);
        EXPECT_EQ (held, expected);

        EXPECT_FALSE (inSignalSet (child, "SigIgn", SIGPIPE));
        EXPECT_FALSE (inSignalSet (child, "SigBlk", SIGUSR1));

        endAndReap (child);
        ::close (output[0]);
        ::close (kept[0]);
    }

    ::pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    std::signal (SIGPIPE, previousPipeHandler);
}

TEST (ProcessSpawn, ChildThatCannotRunIsReportedWithItsReason)
{
    TempHome home;
    const auto plainFile = home.folder().getChildFile ("not-executable");
    ASSERT_TRUE (plainFile.replaceWithText ("#!/bin/sh\nexit 0\n"));

    const struct
    {
        juce::StringArray arguments;
        int error;
    } cases[] = {
        { { home.folder().getChildFile ("missing").getFullPathName() }, ENOENT },
        { { home.folder().getFullPathName() }, EACCES },
        { { plainFile.getFullPathName() }, EACCES },
        { {}, EINVAL },
    };

    for (const auto method : methods)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (nameOf (method)) + " " + c.arguments.joinIntoString (" "));
            ProcessSpawn::Request request;
            request.arguments = c.arguments;
            errno = 0;
            EXPECT_EQ (ProcessSpawn::start (request, method), -1);
            EXPECT_EQ (errno, c.error) << strerror (errno);
        }
    }

    // A child that failed to run is not left behind as a zombie of ours.
    int status = 0;
    EXPECT_EQ (::waitpid (-1, &status, WNOHANG), -1);
    EXPECT_EQ (errno, ECHILD);
}

// A child nobody waits for is reaped once it ends, however it ends: no zombie stays.
TEST (ProcessSpawn, ChildHandedToTheReaperLeavesNoZombie)
{
    for (const auto* script : { "exit 3", "kill -KILL $$", "sleep 0.2" })
    {
        SCOPED_TRACE (script);
        ProcessSpawn::Request request;
        request.arguments = { "/bin/sh", "-c", script };
        const auto child = ProcessSpawn::start (request);
        ASSERT_GT (child, 0);
        ProcessSpawn::reapWhenEnded (child);

        // A zombie keeps its /proc entry; a reaped process has none.
        EXPECT_TRUE (ProcessInfo::waitFor ([child]
                                           { return ! juce::File ("/proc/" + juce::String (child)).exists(); }))
            << "still there, ended: " << ProcessInfo::hasEnded (child);
    }
}
