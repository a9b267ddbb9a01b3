#include "app/CrashGuard.h"
#include "base/AppData.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    /** One start of the guarded program, as it noted it. */
    struct Start
    {
        pid_t pid = 0;
        pid_t guard = 0;
        juce::String arguments;
    };

    /** The guarded program (tests/programs/GuardedProgram.cpp) watched by real guards under a
        temporary HOME.

        This process becomes the reaper of orphans below it: a guard whose program has died is
        handed to it, and so is the program the guard runs again. Each is reaped here when it
        ends, so that a guard watching it sees it gone.
    */
    class CrashGuardFixture : public ::testing::Test
    {
    protected:
        CrashGuardFixture()
        {
            ::prctl (PR_SET_CHILD_SUBREAPER, 1);
            ::setenv ("QUENORA_GUARDED_RECORD", record.getFullPathName().toRawUTF8(), 1);
            // Long enough for any test, short enough that nothing outlives a failing one for long.
            ::setenv ("QUENORA_GUARDED_LIFETIME", "90", 1);
            ::setenv ("QUENORA_GUARDED_GUARD", "1", 1);
        }

        ~CrashGuardFixture() override
        {
            // The last program of the chain, when the test has not ended it, ends in order,
            // which also ends its guard. An ended one's process id may be another's by now.
            const auto all = starts();

            if (! all.empty() && ended.count (all.back().pid) == 0)
            {
                ::kill (all.back().pid, SIGTERM);
                reap (all.back().pid);
                reap (all.back().guard);
            }

            first.stop();

            for (auto* name : { "QUENORA_GUARDED_RECORD", "QUENORA_GUARDED_LIFETIME", "QUENORA_GUARDED_GUARD" })
                ::unsetenv (name);

            if (originalPath.isNotEmpty())
                ::setenv ("PATH", originalPath.toRawUTF8(), 1);
        }

        /** Starts the program as the first of a chain. */
        void startProgram()
        {
            ASSERT_TRUE (first.start ({ QUENORA_GUARDED_PROGRAM }, home.folder().getChildFile ("program.log")));
            ASSERT_TRUE (waitForStarts (1));
        }

        /** Every start noted so far, in order. */
        std::vector<Start> starts() const
        {
            std::vector<Start> result;

            for (const auto& line : juce::StringArray::fromLines (record.loadFileAsString()))
            {
                if (line.isEmpty() || line.startsWith ("restart "))
                    continue;

                Start start;
                start.pid = (pid_t) line.upToFirstOccurrenceOf (" ", false, false).getIntValue();
                const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
                start.guard = (pid_t) rest.upToFirstOccurrenceOf (" ", false, false).getIntValue();
                start.arguments = rest.fromFirstOccurrenceOf (" ", false, false);
                result.push_back (start);
            }

            return result;
        }

        bool waitForStarts (size_t count)
        {
            return ProcessInfo::waitFor ([&]
                                         { return starts().size() >= count; });
        }

        /** Ends the program as a crash would: SIGKILL, nothing written. */
        void crash (pid_t pid)
        {
            ASSERT_EQ (::kill (pid, SIGKILL), 0);
            ended.insert (pid);
            reap (pid);
        }

        /** Ends the program in order: it leaves "clean-exit". */
        void endInOrder (pid_t pid)
        {
            ASSERT_EQ (::kill (pid, SIGTERM), 0);
            ended.insert (pid);
        }

        /** Waits for the process, a child of ours by birth or by adoption, to end, and reaps it;
            false when it had not ended within the limit. */
        static bool reap (pid_t pid)
        {
            if (pid <= 0)
                return true;

            const auto ended = ProcessInfo::waitFor ([pid]
                                                     { return ProcessInfo::hasEnded (pid); });
            int status = 0;
            ::waitpid (pid, &status, WNOHANG);
            return ended;
        }

        /** Tells the program its engine runs, and waits until the marker names it. */
        void engineRuns (pid_t pid)
        {
            ASSERT_EQ (::kill (pid, SIGUSR1), 0);
            ASSERT_TRUE (ProcessInfo::waitFor ([pid]
                                               { return CrashGuard::namesProcess (CrashGuard::engineRunningFile(), pid); }));
        }

        /** Makes every guard started from now on read the time as `now`, through a `date` of
            its own first in PATH. */
        void fixClock (juce::int64 now)
        {
            const auto folder = home.folder().getChildFile ("clock");
            ASSERT_TRUE (folder.createDirectory());
            const auto date = folder.getChildFile ("date");
            ASSERT_TRUE (date.replaceWithText ("#!/bin/sh\necho " + juce::String (now) + "\n", false, false, "\n"));
            ASSERT_TRUE (date.setExecutePermission (true));
            originalPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
            ::setenv ("PATH", (folder.getFullPathName() + ":" + originalPath).toRawUTF8(), 1);
        }

        /** The restart history, a line each, as "|"-separated text. */
        static juce::String history()
        {
            return juce::StringArray::fromLines (CrashGuard::restartsFile().loadFileAsString().trimEnd()).joinIntoString ("|");
        }

        TempHome home;
        juce::File record = home.folder().getChildFile ("starts");
        SpawnedProcess first;
        juce::String originalPath;
        std::set<pid_t> ended;
    };
} // namespace

// A crash reopens the program after the guard's wait, in the mode the markers and the restart
// history give; the guard's history keeps only the restarts of the last 120 s that are times.
TEST_F (CrashGuardFixture, CrashReopensTheProgramInTheModeTheMarkersAndHistoryGive)
{
    constexpr juce::int64 now = 1800000000;
    fixClock (now);

    auto at = [] (juce::int64 secondsBefore)
    { return juce::String (now - secondsBefore); };

    const struct
    {
        const char* what;
        bool engineRunning;
        juce::StringArray historyBefore;
        juce::String mode;
        juce::StringArray historyAfter;
    } cases[] = {
        { "first crash, engine stopped", false, {}, "stopped", { at (0) } },
        { "first crash, engine running", true, {}, "running", { at (0) } },
        { "two recent restarts", true, { at (100), at (50) }, "running", { at (100), at (50), at (0) } },
        { "three recent restarts", true, { at (100), at (50), at (10) }, "loop", { at (100), at (50), at (10), at (0) } },
        { "three recent restarts, engine stopped", false, { at (119), at (50), at (0) }, "loop", { at (119), at (50), at (0), at (0) } },
        { "a restart 120 s ago is no longer recent", true, { at (120), at (119), at (1) }, "running", { at (119), at (1), at (0) } },
        { "lines that are no past times are dropped",
          true,
          { "", "abc", at (-100), "-5", "12x", at (2), " ", at (1) },
          "running",
          { at (2), at (1), at (0) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AppData::folder().deleteRecursively();
        ASSERT_TRUE (AppData::folder().createDirectory());
        record.deleteFile();

        if (! c.historyBefore.isEmpty())
        {
            ASSERT_TRUE (CrashGuard::restartsFile().replaceWithText (c.historyBefore.joinIntoString ("\n") + "\n", false, false, "\n"));
        }

        startProgram();
        const auto program = starts()[0];
        ASSERT_GT (program.guard, 0);

        if (c.engineRunning)
            engineRuns (program.pid);

        crash (program.pid);
        first.isRunning();
        ASSERT_TRUE (waitForStarts (2));

        // The guard itself became the program again.
        const auto reopened = starts()[1];
        EXPECT_EQ (reopened.pid, program.guard);
        EXPECT_EQ (reopened.arguments, "--after-crash=" + c.mode);
        EXPECT_EQ (history(), c.historyAfter.joinIntoString ("|"));

        // Ends in order; its own guard sees "clean-exit" and ends too.
        endInOrder (reopened.pid);
        EXPECT_TRUE (reap (reopened.pid));
        EXPECT_TRUE (reap (reopened.guard));
        EXPECT_EQ (starts().size(), 2u);
    }
}

// Each reopened program starts its own guard, so crash after crash is caught; the fourth crash
// within 120 s finds three recent restarts and reopens without the engine. Real clock.
TEST_F (CrashGuardFixture, FourCrashesInARowReopenTheLastTimeInLoopMode)
{
    startProgram();

    for (size_t round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        const auto program = starts()[round];
        ASSERT_GT (program.guard, 0);
        engineRuns (program.pid);
        crash (program.pid);
        first.isRunning();
        ASSERT_TRUE (waitForStarts (round + 2));
        EXPECT_EQ (starts()[round + 1].pid, program.guard);
    }

    juce::StringArray modes;

    for (size_t i = 1; i < 5; ++i)
        modes.add (starts()[i].arguments);

    EXPECT_EQ (modes.joinIntoString (" "), "--after-crash=running --after-crash=running --after-crash=running --after-crash=loop");
    EXPECT_EQ (juce::StringArray::fromTokens (history(), "|", {}).size(), 4);
}

// An orderly end leaves "clean-exit": the guard ends and nothing reopens.
TEST_F (CrashGuardFixture, OrderlyEndLeavesCleanExitAndNothingReopens)
{
    startProgram();
    const auto program = starts()[0];
    engineRuns (program.pid);

    endInOrder (program.pid);
    ASSERT_TRUE (ProcessInfo::waitFor ([&]
                                       { return ! first.isRunning(); }));
    EXPECT_EQ (first.getEnding(), "exit 0");
    EXPECT_TRUE (CrashGuard::cleanExitFile().existsAsFile());

    // Had it reopened the program, the guard's process would still run, as the program.
    EXPECT_TRUE (reap (program.guard)) << "the guard did not end";
    EXPECT_EQ (starts().size(), 1u);
    EXPECT_FALSE (CrashGuard::restartsFile().exists());
}

// The program launched again in the second in which its predecessor's guard sleeps: the new
// start leaves the predecessor's marks to that guard, which then does what they say (held
// stopped here until the new program runs, so that it reads them after the new start). An
// orderly end reopens nothing, and a crash while playing comes back playing.
TEST_F (CrashGuardFixture, AProgramLaunchedAgainAtOnceLeavesItsPredecessorsGuardItsMarks)
{
    for (const auto crashedWhilePlaying : { false, true })
    {
        SCOPED_TRACE (crashedWhilePlaying ? "a crash while playing" : "an orderly end");
        record.deleteFile();
        CrashGuard::cleanExitFile().deleteFile();
        CrashGuard::engineRunningFile().deleteFile();
        CrashGuard::restartsFile().deleteFile();

        SpawnedProcess predecessor, next;
        ASSERT_TRUE (predecessor.start ({ QUENORA_GUARDED_PROGRAM }, home.folder().getChildFile ("predecessor.log")));
        ASSERT_TRUE (waitForStarts (1));
        const auto before = starts()[0];
        ASSERT_GT (before.guard, 0);

        ASSERT_EQ (::kill (before.guard, SIGSTOP), 0);

        if (crashedWhilePlaying)
        {
            engineRuns (before.pid);
            crash (before.pid);
        }
        else
        {
            endInOrder (before.pid);
            ASSERT_TRUE (ProcessInfo::waitFor ([&]
                                               { return ! predecessor.isRunning(); }));
            EXPECT_TRUE (CrashGuard::cleanExitFile().existsAsFile());
        }

        ASSERT_TRUE (next.start ({ QUENORA_GUARDED_PROGRAM }, home.folder().getChildFile ("next.log")));
        ASSERT_TRUE (waitForStarts (2));
        const auto again = starts()[1];
        ASSERT_EQ (::kill (before.guard, SIGCONT), 0);

        if (crashedWhilePlaying)
        {
            ASSERT_TRUE (waitForStarts (3));
            EXPECT_EQ (starts()[2].pid, before.guard); // the guard runs the program itself
            EXPECT_TRUE (starts()[2].arguments.contains ("--after-crash=running")) << starts()[2].arguments;
            endInOrder (starts()[2].pid);
            EXPECT_TRUE (reap (starts()[2].pid));
            EXPECT_TRUE (reap (starts()[2].guard));
        }
        else
        {
            EXPECT_TRUE (reap (before.guard)) << "the guard reopened the program";
            EXPECT_EQ (starts().size(), 2u);
        }

        endInOrder (again.pid);
        ASSERT_TRUE (ProcessInfo::waitFor ([&]
                                           { return ! next.isRunning(); }));
        EXPECT_TRUE (reap (again.guard)) << "the next program's guard reopened it after its orderly end";
    }
}

// In a data folder where "clean-exit" cannot be written (a read-only mount), an orderly end
// still reopens nothing: the program ends its guard instead.
TEST_F (CrashGuardFixture, OrderlyEndInAReadOnlyDataFolderReopensNothing)
{
    ASSERT_TRUE (AppData::folder().createDirectory());
    ReadOnlyFolder readOnly (AppData::folder());
    ASSERT_TRUE (readOnly.error.isEmpty()) << readOnly.error;

    startProgram();
    const auto program = starts()[0];
    ASSERT_FALSE (ProcessInfo::hasEnded (program.guard));

    endInOrder (program.pid);
    ASSERT_TRUE (ProcessInfo::waitFor ([&]
                                       { return ! first.isRunning(); }));
    EXPECT_EQ (first.getEnding(), "exit 0");
    EXPECT_FALSE (CrashGuard::cleanExitFile().exists());

    EXPECT_TRUE (reap (program.guard)) << "the guard did not end";
    EXPECT_EQ (starts().size(), 1u);
}

// Starting the guard again ends the one before: only the new one reopens the program.
TEST_F (CrashGuardFixture, GuardStartedAgainEndsTheOldOne)
{
    startProgram();
    const auto program = starts()[0];
    ASSERT_FALSE (ProcessInfo::hasEnded (program.guard));

    ASSERT_EQ (::kill (program.pid, SIGHUP), 0);
    ASSERT_TRUE (ProcessInfo::waitFor ([&]
                                       { return record.loadFileAsString().contains ("restart "); }));
    const auto newGuard = (pid_t) record.loadFileAsString().fromFirstOccurrenceOf ("restart ", false, false).getIntValue();
    ASSERT_GT (newGuard, 0);
    EXPECT_NE (newGuard, program.guard);

    // Gone, not even a zombie: the program reaps the guard it ended without waiting for it.
    EXPECT_TRUE (ProcessInfo::waitFor ([&]
                                       { return ! juce::File ("/proc/" + juce::String (program.guard)).exists(); }));
    EXPECT_FALSE (ProcessInfo::hasEnded (newGuard));

    crash (program.pid);
    first.isRunning();
    ASSERT_TRUE (waitForStarts (2));
    EXPECT_EQ (starts()[1].pid, newGuard);
    EXPECT_EQ (starts()[1].arguments, "--after-crash=stopped");
}

// A program that died is a zombie until its parent reaps it; the guard takes it for gone, so a
// parent that does not reap its children in time (or ever) does not keep the program away.
TEST_F (CrashGuardFixture, AZombieProgramCountsAsGone)
{
    startProgram();
    const auto program = starts()[0];
    ASSERT_GT (program.guard, 0);

    // Killed and left unreaped: this process is its parent and waits for it only at the end.
    ASSERT_EQ (::kill (program.pid, SIGKILL), 0);
    ended.insert (program.pid);
    const auto state = [pid = program.pid]
    {
        const auto stat = juce::String (ProcessInfo::readProcFile ("/proc/" + std::to_string (pid) + "/stat"));
        return stat.fromLastOccurrenceOf (") ", false, false).substring (0, 1);
    };
    ASSERT_TRUE (ProcessInfo::waitFor ([&]
                                       { return state() == "Z"; }));

    ASSERT_TRUE (waitForStarts (2)) << "the guard still waits for its zombie";
    EXPECT_EQ (starts()[1].pid, program.guard);
    EXPECT_EQ (starts()[1].arguments, "--after-crash=stopped");
    EXPECT_EQ (state(), "Z");

    first.isRunning();
}

// The guard gets its arguments and nothing else of the program: no socket, file or pipe the
// program holds stays open in it. Its start clears the markers of the run before.
TEST_F (CrashGuardFixture, GuardHoldsNothingOfTheProgram)
{
    ::setenv ("QUENORA_GUARDED_GUARD", "0", 1);
    startProgram();
    const auto program = starts()[0];
    EXPECT_EQ (program.guard, 0);

    ProcessInfo::HeldDescriptors held (home.folder());
    ASSERT_TRUE (held.ok);

    ASSERT_TRUE (CrashGuard::cleanExitFile().create());
    ASSERT_TRUE (CrashGuard::engineRunningFile().create());

    const auto executable = juce::File (QUENORA_GUARDED_PROGRAM);
    CrashGuard guard ({ program.pid, executable });
    ASSERT_TRUE (guard.start());
    const auto pid = guard.processId();

    EXPECT_FALSE (CrashGuard::cleanExitFile().exists());
    EXPECT_FALSE (CrashGuard::engineRunningFile().exists());

    // The script's own redirections (its look at the program's /proc entry) come and go
    // while it polls; a descriptor taken over from the program would stay.
    const std::map<int, juce::String> expected{ { 0, "/dev/null" }, { 1, "/dev/null" }, { 2, "/dev/null" } };
    std::map<int, juce::String> seen;
    EXPECT_TRUE (ProcessInfo::waitFor ([&]
                                       {
                                           seen = ProcessInfo::descriptors (pid);
                                           return seen == expected; },
                                       10000));
    EXPECT_EQ (seen, expected);

    const juce::StringArray arguments{ "/bin/sh",
                                       "-c",
                                       CrashGuard::script(),
                                       "quenora-guard",
                                       juce::String (program.pid),
                                       CrashGuard::cleanExitFile().getFullPathName(),
                                       CrashGuard::engineRunningFile().getFullPathName(),
                                       CrashGuard::restartsFile().getFullPathName(),
                                       executable.getFullPathName() };
    // The spawn returns as the shell's exec begins, before the system shows its arguments.
    ASSERT_TRUE (ProcessInfo::waitFor ([pid]
                                       { return ! ProcessInfo::arguments (pid).isEmpty(); }));
    EXPECT_EQ (ProcessInfo::arguments (pid).joinIntoString ("|"), arguments.joinIntoString ("|"));

    // The program's orderly end ends the guard, which is this process's child.
    endInOrder (program.pid);
    ASSERT_TRUE (ProcessInfo::waitFor ([&]
                                       { return ! first.isRunning(); }));
    EXPECT_TRUE (reap (pid));
    EXPECT_EQ (starts().size(), 1u);
}

// A guard runs the program's own executable, by the name the system knows, however it was
// started.
TEST (CrashGuard, ThisProgramIsThisProcessAndItsExecutable)
{
    const auto target = CrashGuard::thisProgram();
    EXPECT_EQ (target.process, ::getpid());
    EXPECT_EQ (target.executable, juce::File ("/proc/self/exe").getLinkedTarget());
    EXPECT_TRUE (target.executable.existsAsFile());
}

TEST (CrashGuard, RestartModeIsTheTextAfterTheFirstOptionUpToABlank)
{
    const struct
    {
        juce::String commandLine;
        juce::String mode;
    } cases[] = {
        { "--after-crash=running", "running" },
        { "--after-crash=loop --other", "loop" },
        { "-x --after-crash=stopped --after-crash=running", "stopped" },
        { "--after-crash=weird", "weird" },
        { "--after-crash=", "" },
        { "--after-crash= running", "" },
        { "", "" },
        { "--after-crash", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CrashGuard::restartMode (c.commandLine), c.mode) << c.commandLine;
}
