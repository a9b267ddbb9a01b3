// The README's commands as a new user meets them: scripts/run.sh under a HOME of its own, on the
// test's display with openbox, with no JACK server running under the name the program will use;
// and scripts/example-plugins.sh, which puts plugins to play through where the program finds
// them. Both work on the build this test belongs to, where there is nothing to build.

#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/MainComponentTwin.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ProgramScreen.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/TextOnScreen.h"
#include "ui/LookAndFeel.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace
{
    constexpr int runDeadlineMs = 60000;

    juce::File script (const char* name) { return juce::File (QUENORA_TEST_SOURCE_DIR).getSiblingFile ("scripts").getChildFile (name); }

    /** The build folder of this test, which the scripts are pointed at (QUENORA_BUILD_DIR). */
    juce::File buildFolder() { return juce::File (QUENORA_EXECUTABLE).getParentDirectory(); }

    bool runsFile (pid_t pid, const juce::String& path)
    {
        std::error_code error;
        return std::filesystem::equivalent ("/proc/" + std::to_string (pid) + "/exe", path.toStdString(), error);
    }

    bool runsProgram (pid_t pid) { return runsFile (pid, QUENORA_EXECUTABLE); }
    bool isRunScriptGuard (pid_t pid) { return ProcessInfo::arguments (pid).contains ("quenora-guard"); }
    bool runsJackd (pid_t pid) { return ProcessInfo::arguments (pid)[0].endsWith ("jackd"); }

    pid_t parentOf (pid_t pid)
    {
        for (const auto& line : juce::StringArray::fromLines (juce::String (ProcessInfo::readProcFile ("/proc/" + std::to_string (pid) + "/status"))))
            if (line.startsWith ("PPid:"))
                return (pid_t) line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();

        return 0;
    }

    /** jack_wait's whole answer for the server JACK_DEFAULT_SERVER names: "running" when a
        client can connect, "not running" otherwise. */
    juce::String jackAnswer()
    {
        juce::ChildProcess check;

        if (! check.start (juce::StringArray{ "timeout", "10", "jack_wait", "-c" }, juce::ChildProcess::wantStdOut))
            return "(jack_wait did not start)";

        return check.readAllProcessOutput().trim();
    }
} // namespace

class UiRunScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        lookAndFeel.applyColours();
    }

    void TearDown() override
    {
        // What a failing test left: the guard first, so that it reopens nothing, then the
        // program, the scripts and the servers they started.
        for (const auto& matching : { std::function<bool (pid_t)> (isRunScriptGuard), std::function<bool (pid_t)> (runsProgram) })
            for (auto left : ProcessInfo::processesUnder (home.folder(), matching))
                ::kill (left, SIGKILL);

        if (runScript.isRunning())
            runScript.stop();

        for (auto left : ProcessInfo::processesUnder (home.folder(), runsJackd))
            ::kill (left, SIGKILL);

        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    ::testing::AssertionResult startScript (SpawnedProcess& process, const char* name, const juce::String& logName)
    {
        if (! process.start ({ script (name).getFullPathName() }, home.folder().getChildFile (logName)))
            return ::testing::AssertionFailure() << name << " did not start";

        return ::testing::AssertionSuccess();
    }

    /** The processes the script started itself that match. */
    std::vector<pid_t> startedBy (SpawnedProcess& process, const std::function<bool (pid_t)>& matching)
    {
        return ProcessInfo::processesUnder (home.folder(), [&] (pid_t pid)
                                            { return parentOf (pid) == process.getProcessId() && matching (pid); });
    }

    ::testing::AssertionResult waitForEnd (SpawnedProcess& process)
    {
        if (! dispatchUntil ([&]
                             { return ! process.isRunning(); },
                             runDeadlineMs))
            return ::testing::AssertionFailure() << "the script did not end:\n"
                                                 << process.readLog();

        return ::testing::AssertionSuccess();
    }

    TempHome home;
    Theme::LookAndFeel lookAndFeel;
    SpawnedProcess runScript;
    ScopedEnvironmentVariable buildDirectory{ "QUENORA_BUILD_DIR", buildFolder().getFullPathName() };
    // The program's update check never asks the real website from a test.
    ScopedEnvironmentVariable manifest{ "QUENORA_UPDATE_MANIFEST_URL", juce::String ("https://127.0.0.1:9/version.json") };
};

//==============================================================================
// No server runs under the program's server name: run.sh starts one with the dummy backend,
// the program shows its device, a second run.sh leaves everything as it was, and the server
// goes when the program has ended. A built tree is started without being set up or configured.
TEST_F (UiRunScript, StartsTheProgramOnADummyServerOfItsOwnWhenNoneRuns)
{
    const ScopedEnvironmentVariable serverName ("JACK_DEFAULT_SERVER", juce::String ("quenora-run-") + juce::String (::getpid()));
    ASSERT_EQ (jackAnswer(), "not running");

    const auto cache = buildFolder().getChildFile ("CMakeCache.txt");
    const auto configured = cache.getLastModificationTime();

    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (startScript (runScript, "run.sh", "run.log"));

    pid_t program = 0;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
        const auto found = startedBy (runScript, runsProgram);
        program = found.empty() ? 0 : found.front();
        return program != 0 || ! runScript.isRunning(); },
                                runDeadlineMs));
    ASSERT_NE (program, 0) << "run.sh ended (" << runScript.getEnding() << ") without starting the program:\n"
                           << runScript.readLog();

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0;
    std::cout << "run.sh started the program after " << juce::String (seconds, 2) << " s" << std::endl;
    RecordProperty ("SecondsToProgramStart", juce::String (seconds, 2).toStdString());
    EXPECT_EQ (cache.getLastModificationTime(), configured) << "run.sh configured the built tree again";

    // The window, on the server run.sh started under that name. Looked up again at each try: the
    // first window of that title goes again when its title bar is taken away.
    unsigned long window = 0;
    std::optional<ScreenTest::WindowInfo> shown;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
        window = ProgramUnderTest::windowTitled (program, "QUENORA");
        shown = window != 0 ? ScreenTest::describeWindow (window) : std::nullopt;
        return shown.has_value() && shown->viewable; },
                                runDeadlineMs))
        << runScript.readLog();

    EXPECT_EQ (jackAnswer(), "running");
    const auto servers = startedBy (runScript, runsJackd);
    ASSERT_EQ (servers.size(), 1u);

    // The device box shows the dummy server's device, not "—".
    auto bounds = shown->bounds;
    ASSERT_TRUE (ProgramScreen::holdsItsPlace (window, bounds, 100, runDeadlineMs));
    MainComponentTwin twin;
    twin.layOut (bounds);
    const auto box = twin.areaOnScreen (twin.main->deviceBox).expanded (2);
    const TextOnScreen::Look look{ Theme::font ((float) (13.0 * twin.scale)), Theme::textPrimary, Theme::panelElevated };
    EXPECT_TRUE (ScreenTest::waitUntil (
        "the device box showing the dummy server's device",
        [&] (const ScreenTest::Screenshot& shot)
        { return TextOnScreen::find (shot.getImage(), box, "system (8 in / 8 out)", { look }).has_value(); },
        runDeadlineMs));

    // A second run.sh while the program runs ends at once; the program and its server stay.
    SpawnedProcess second;
    ASSERT_TRUE (startScript (second, "run.sh", "second-run.log"));
    ASSERT_TRUE (waitForEnd (second));
    EXPECT_EQ (second.getEnding(), "exit 0") << second.readLog();
    EXPECT_FALSE (ProcessInfo::hasEnded (program));
    EXPECT_EQ (startedBy (runScript, runsJackd), servers);
    EXPECT_EQ (jackAnswer(), "running");

    // Ended as the system ends it: the script then stops its server and ends as the program did.
    ASSERT_EQ (::kill (program, SIGTERM), 0);
    ASSERT_TRUE (waitForEnd (runScript));
    EXPECT_EQ (runScript.getEnding(), "exit 0") << runScript.readLog();
    EXPECT_TRUE (ProcessInfo::hasEnded (servers.front()));
    EXPECT_EQ (jackAnswer(), "not running");
}

// A server that runs under the name but answers no client: run.sh names it and ends, without
// waiting for it and without starting the program.
TEST_F (UiRunScript, NamesAServerThatRunsButTakesNoClientsAndEnds)
{
    JackServer jack; // JACK_DEFAULT_SERVER names it while it lives
    ASSERT_TRUE (jack.isRunning()) << jack.getError();
    ASSERT_EQ (::kill (jack.getProcessId(), SIGSTOP), 0);

    const auto started = startScript (runScript, "run.sh", "run.log");
    const auto ended = started && waitForEnd (runScript);
    ::kill (jack.getProcessId(), SIGCONT);
    ASSERT_TRUE (started);
    ASSERT_TRUE (ended);

    EXPECT_EQ (runScript.getEnding(), "exit 1");
    EXPECT_TRUE (runScript.readLog().contains ("the JACK server \"" + jack.getName() + "\" is running but does not accept clients"))
        << runScript.readLog();
    EXPECT_TRUE (ProcessInfo::processesUnder (home.folder(), runsProgram).empty());
}

// In a HOME without ~/.vst3: the folder is made, and holds the example plugins alone (none of
// the test plugins made to crash, hang or refuse), each loading as the effect it names. Run
// again, it replaces them.
TEST_F (UiRunScript, ExamplePluginsGoIntoANewVst3Folder)
{
    using TestPlugins::Plugin;
    const auto folder = TestPlugins::userVst3Folder();
    ASSERT_FALSE (folder.exists());

    for (const auto round : { "first", "again" })
    {
        SCOPED_TRACE (round);
        SpawnedProcess install;
        ASSERT_TRUE (startScript (install, "example-plugins.sh", juce::String ("plugins-") + round + ".log"));
        ASSERT_TRUE (waitForEnd (install));
        ASSERT_EQ (install.getEnding(), "exit 0") << install.readLog();

        juce::StringArray installed;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            installed.add (entry.getFile().getFileName());

        installed.sort (false);
        const juce::StringArray expected{ "QuenoraTestFilter.vst3", "QuenoraTestGain.vst3", "QuenoraTestLatency.vst3", "QuenoraTestSidechain.vst3" };
        EXPECT_EQ (installed, expected);

        for (const auto plugin : { Plugin::gain, Plugin::filter, Plugin::latency, Plugin::sidechain })
        {
            const auto described = TestPlugins::describe (folder.getChildFile (TestPlugins::bundleName (plugin) + ".vst3"));
            ASSERT_EQ (described.size(), 1) << TestPlugins::bundleName (plugin);
            EXPECT_EQ (described[0]->name, TestPlugins::pluginName (plugin));
            EXPECT_FALSE (described[0]->isInstrument);
        }
    }
}
