#include "plugins/OutOfProcessScanner.h"
#include "platform/Log.h"
#include "platform/ThreadName.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/LogLines.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ScannerChildren.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

using TestPlugins::Plugin;

namespace
{
    /** A scanner whose children are the program, with what it logs and the children seen. */
    class ScannerFixture : public ::testing::Test
    {
    protected:
        ~ScannerFixture() override { OutOfProcessScanner::replyDeadlineForTestsMs = 0; }

        /** Probes the file on another thread, as the scan does, while this thread runs the
            message loop (where the framework reports a lost link). Notes every scanner child
            of this process seen meanwhile. */
        bool probe (const juce::File& file, juce::OwnedArray<juce::PluginDescription>& found)
        {
            std::atomic<bool> done{ false };
            bool outcome = false;

            std::thread thread ([&]
                                {
                juce::VST3PluginFormat format;
                outcome = scanner.findPluginTypesFor (format, found, file.getFullPathName());
                returnedAtMs = juce::Time::getMillisecondCounter();
                done = true; });

            dispatchUntil ([&]
                           {
                for (auto pid : ScannerChildren::ofThisProcess())
                    seen.addIfNotAlreadyThere (pid);
                return done.load(); },
                           120000);
            thread.join();
            return outcome;
        }

        /** The one scanner child up now, 0 when there is not exactly one. */
        static pid_t onlyChild()
        {
            const auto children = ScannerChildren::ofThisProcess();
            return children.size() == 1 ? children[0] : 0;
        }

        TempHome home;
        ScannerChildren::ScopedExecutable executable{ QUENORA_EXECUTABLE };
        TestLog::LogLines log;
        std::atomic<bool> stop{ false };
        OutOfProcessScanner scanner{ [this]
                                     { return stop.load(); } };
        juce::Array<pid_t> seen;
        std::atomic<juce::uint32> returnedAtMs{ 0 };
    };

    juce::StringArray namesOf (const juce::OwnedArray<juce::PluginDescription>& found)
    {
        juce::StringArray names;

        for (auto* d : found)
            names.add (d->name);

        return names;
    }
} // namespace

TEST_F (ScannerFixture, OneChildServesManyFilesAndACrashCostsOnlyThatChild)
{
    const auto gain = TestPlugins::install (Plugin::gain);
    const auto state = TestPlugins::install (Plugin::state);
    const auto crasher = TestPlugins::install (Plugin::crasher);

    juce::OwnedArray<juce::PluginDescription> found;
    ASSERT_TRUE (probe (gain, found));
    EXPECT_EQ (namesOf (found), juce::StringArray (TestPlugins::pluginName (Plugin::gain)));
    const auto first = onlyChild();
    ASSERT_NE (first, 0);

    found.clear();
    ASSERT_TRUE (probe (state, found));
    EXPECT_EQ (namesOf (found), juce::StringArray (TestPlugins::pluginName (Plugin::state)));
    EXPECT_EQ (onlyChild(), first) << "a working child serves the next file too";

    found.clear();
    EXPECT_FALSE (probe (crasher, found));
    EXPECT_TRUE (found.isEmpty());
    EXPECT_TRUE (log.contains ("Scanning \"" + crasher.getFullPathName() + "\" failed"));
    EXPECT_TRUE (ScannerChildren::waitForEnd (first, 5000));

    found.clear();
    ASSERT_TRUE (probe (gain, found));
    EXPECT_EQ (namesOf (found), juce::StringArray (TestPlugins::pluginName (Plugin::gain)));
    const auto second = onlyChild();
    EXPECT_NE (second, 0);
    EXPECT_NE (second, first);

    // The end of the scan ends the child.
    scanner.scanFinished();
    EXPECT_TRUE (ScannerChildren::waitForEnd (second, 5000));
}

TEST_F (ScannerFixture, HangingPluginIsGivenUpAtTheDeadlineAndItsChildEnds)
{
    OutOfProcessScanner::replyDeadlineForTestsMs = 2000;
    const auto hanger = TestPlugins::install (Plugin::hanger);
    const auto gain = TestPlugins::install (Plugin::gain);

    juce::OwnedArray<juce::PluginDescription> found;
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (probe (hanger, found));
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 2000u);

    EXPECT_TRUE (log.contains ("Scanning \"" + hanger.getFullPathName() + "\" gave up after 2 s"));
    EXPECT_TRUE (log.contains ("Scanning \"" + hanger.getFullPathName() + "\" failed"));
    ASSERT_EQ (seen.size(), 1);
    EXPECT_TRUE (ScannerChildren::waitForEnd (seen[0], 5000)) << "a hung child is not left behind";

    found.clear();
    ASSERT_TRUE (probe (gain, found));
    EXPECT_EQ (found.size(), 1);
    EXPECT_NE (onlyChild(), seen[0]);
}

TEST_F (ScannerFixture, StopIsSeenPromptlyWhileTheChildIsStuckInAPlugin)
{
    const auto hanger = TestPlugins::install (Plugin::hanger);

    std::atomic<juce::uint32> stoppedAt{ 0 };
    std::atomic<bool> inPlugin{ false };
    std::thread stopper ([this, &stoppedAt, &inPlugin]
                         {
        // Stop once the child is linked (its ping thread runs) and has loaded the plugin, which
        // never returns.
        const auto library = TestPlugins::bundleName (Plugin::hanger) + ".so";
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        for (;;)
        {
            const auto children = ScannerChildren::ofThisProcess();
            inPlugin = children.size() == 1 && ScannerChildren::hasThread (children[0], "IPC ping")
                       && ScannerChildren::hasMapped (children[0], library);
            if (inPlugin || juce::Time::getMillisecondCounter() > end)
                break;
            juce::Thread::sleep (10);
        }
        stoppedAt = juce::Time::getMillisecondCounter();
        stop = true; });

    juce::OwnedArray<juce::PluginDescription> found;
    const auto outcome = probe (hanger, found);
    const auto returnedAt = returnedAtMs.load();
    stopper.join();

    ASSERT_TRUE (inPlugin) << "the child never got into the plugin";
    EXPECT_TRUE (outcome) << "a stopped probe is not a failed file";
    EXPECT_TRUE (found.isEmpty());
    EXPECT_FALSE (log.contains ("Scanning \"" + hanger.getFullPathName() + "\" failed"));
    ASSERT_EQ (seen.size(), 1);
    // Looked at every 50 ms; the margin is for a loaded machine.
    EXPECT_LT (returnedAt - stoppedAt.load(), 1000u);

    scanner.scanFinished();
    EXPECT_TRUE (ScannerChildren::waitForEnd (seen[0], 5000)) << "the end of the scan ends the stuck child";
}

TEST_F (ScannerFixture, ChildThatEndedBetweenFilesDoesNotCostTheNextFile)
{
    const auto gain = TestPlugins::install (Plugin::gain);
    const auto state = TestPlugins::install (Plugin::state);

    // At once (the link's loss not yet noticed) and after the loss has been reported.
    for (const auto pauseMs : { 0, 3000 })
    {
        SCOPED_TRACE (pauseMs);
        juce::OwnedArray<juce::PluginDescription> found;
        ASSERT_TRUE (probe (gain, found));
        const auto child = onlyChild();
        ASSERT_NE (child, 0);

        ::kill (child, SIGKILL);
        ASSERT_TRUE (ScannerChildren::waitForEnd (child, 5000));
        dispatchFor (pauseMs);

        found.clear();
        EXPECT_TRUE (probe (state, found));
        EXPECT_EQ (namesOf (found), juce::StringArray (TestPlugins::pluginName (Plugin::state)));
        EXPECT_FALSE (log.contains ("Scanning \"" + state.getFullPathName() + "\" failed"));
        EXPECT_NE (onlyChild(), child);
    }
}

TEST_F (ScannerFixture, ChildThatComesUpTooLateDoesNotCostTheFile)
{
    // The first child is held back until this process has given up on it, as on a machine too
    // busy to start it within the link's timeout; only then does the program run.
    const auto lateChildFile = home.folder().getChildFile ("late.pid");
    const auto script = home.folder().getChildFile ("slow-scanner.sh");
    const juce::String text = "#!/bin/sh\n"
                              "if [ ! -e 'LATE' ]; then\n"
                              "  echo $$ > 'LATE'\n"
                              "  pipe=\"/tmp/${1#*:}_in\"\n"
                              "  while [ ! -e \"$pipe\" ]; do sleep 0.05; done\n"
                              "  while [ -e \"$pipe\" ]; do sleep 0.1; done\n"
                              "fi\n"
                              "exec 'PROGRAM' \"$@\"\n";
    ASSERT_TRUE (script.replaceWithText (text.replace ("LATE", lateChildFile.getFullPathName())
                                             .replace ("PROGRAM", QUENORA_EXECUTABLE),
                                         false,
                                         false,
                                         "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));
    ScannerChildren::ScopedExecutable throughShell{ script.getFullPathName() };

    const auto gain = TestPlugins::install (Plugin::gain);
    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_TRUE (probe (gain, found));
    EXPECT_EQ (namesOf (found), juce::StringArray (TestPlugins::pluginName (Plugin::gain)));
    EXPECT_FALSE (log.contains ("Scanning \"" + gain.getFullPathName() + "\" failed"));

    // Too late for its link, the first one goes on as the program: it is not left behind here.
    scanner.scanFinished();
    const auto late = (pid_t) lateChildFile.loadFileAsString().getIntValue();
    ASSERT_GT (late, 0);
    ::kill (late, SIGKILL);
    EXPECT_TRUE (ScannerChildren::waitForEnd (late, 5000));
}

TEST_F (ScannerFixture, ChildEndsSoonAfterItsParentDiesEvenWhileAPluginHangs)
{
    // A shell stands between this process and the child, so that the child's parent can die
    // while this process keeps the link.
    const auto parentPidFile = home.folder().getChildFile ("parent.pid");
    const auto script = home.folder().getChildFile ("scanner-parent.sh");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\necho $$ > '" + parentPidFile.getFullPathName() + "'\n'"
                                             + juce::String (QUENORA_EXECUTABLE) + "' \"$@\" &\nwait\n",
                                         false,
                                         false,
                                         "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));
    ScannerChildren::ScopedExecutable throughShell{ script.getFullPathName() };

    const auto hanger = TestPlugins::install (Plugin::hanger);
    std::atomic<pid_t> child{ 0 };

    std::thread killer ([&]
                        {
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        pid_t shell = 0;
        while (juce::Time::getMillisecondCounter() < end)
        {
            shell = (pid_t) parentPidFile.loadFileAsString().getIntValue();
            if (const auto children = shell > 0 ? ScannerChildren::of (shell) : juce::Array<pid_t>(); children.size() == 1)
            {
                child = children[0];
                break;
            }
            juce::Thread::sleep (10);
        }
        // Its watchdog must know its first parent, and the child be inside the plugin.
        const auto library = TestPlugins::bundleName (Plugin::hanger) + ".so";
        while (child != 0
               && ! (ScannerChildren::hasThread (child, ThreadName::shortened ("scanner watchdog"))
                     && ScannerChildren::hasMapped (child, library))
               && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (10);
        if (shell > 0)
            ::kill (shell, SIGKILL);
        if (child != 0)
            ScannerChildren::waitForEnd (child, 5000);
        stop = true; });

    juce::OwnedArray<juce::PluginDescription> found;
    probe (hanger, found);
    killer.join();

    ASSERT_NE (child.load(), 0) << "no child under the shell " << parentPidFile.loadFileAsString();
    EXPECT_FALSE (ScannerChildren::isAlive (child)) << "the watchdog ends an orphaned child within about a second";
}

TEST (OutOfProcessScanner, ExecutableFromTheEnvironmentOnlyWhenItNamesAnExistingFile)
{
    TempHome home;
    const auto running = juce::File ("/proc/self/exe").getLinkedTarget();
    const auto file = home.folder().getChildFile ("scanner");
    ASSERT_TRUE (file.replaceWithText ("x"));

    const struct
    {
        juce::String value;
        juce::File expected;
    } cases[] = {
        { file.getFullPathName(), file },
        { home.folder().getFullPathName(), running },                          // a folder
        { home.folder().getChildFile ("missing").getFullPathName(), running }, // no such file
        { "", running },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        ScannerChildren::ScopedExecutable named{ c.value };
        EXPECT_EQ (OutOfProcessScanner::scannerExecutable(), c.expected);
    }
}

// The child holds nothing of this process but its link's pipe: standard streams on /dev/null,
// and no socket, file or pipe that is open here, though none of them is closed on exec.
TEST (OutOfProcessScanner, ChildHoldsNoDescriptorOfTheProgramButItsPipe)
{
    TempHome home;
    ScannerChildren::ScopedExecutable executable{ QUENORA_EXECUTABLE };
    ProcessInfo::HeldDescriptors held (home.folder());
    ASSERT_TRUE (held.ok);

    ScannerProcess process;
    ASSERT_TRUE (process.launch (OutOfProcessScanner::scannerExecutable()));
    ASSERT_EQ (process.waitUntilReady (60000), 1);
    const auto child = (pid_t) process.processId();
    ASSERT_EQ (ScannerChildren::ofThisProcess(), juce::Array<pid_t> (child));

    const auto pipeName = ProcessInfo::arguments (child)[1].fromFirstOccurrenceOf (":", false, false);
    ASSERT_TRUE (pipeName.isNotEmpty());
    const juce::StringArray pipeFiles{ "/tmp/" + pipeName + "_in", "/tmp/" + pipeName + "_out" };

    // What is held here and could only be held there by inheritance (a kind of descriptor any
    // program opens for itself, like an eventfd or /dev/null, says nothing).
    juce::StringArray ours;

    for (const auto& [fd, target] : ProcessInfo::ownDescriptors())
        if (! target.startsWith ("anon_inode:") && target != "/dev/null" && ! pipeFiles.contains (target))
            ours.add (target);

    for (const auto& target : held.targets())
        EXPECT_TRUE (ours.contains (target)) << target;

    const auto childHolds = ProcessInfo::descriptors (child);
    juce::StringArray childPipeFiles;

    for (const auto& [fd, target] : childHolds)
    {
        if (fd <= 2)
            EXPECT_EQ (target, "/dev/null") << "descriptor " << fd;
        else
            EXPECT_FALSE (ours.contains (target)) << "descriptor " << fd << ": " << target;

        if (pipeFiles.contains (target))
            childPipeFiles.addIfNotAlreadyThere (target);
    }

    EXPECT_EQ (childPipeFiles.size(), 2) << "the child holds its pipe";
    EXPECT_EQ (childHolds.count (0) + childHolds.count (1) + childHolds.count (2), 3u);

    process.killWorkerProcess();
    EXPECT_TRUE (ScannerChildren::waitForEnd (child, 10000));
}
