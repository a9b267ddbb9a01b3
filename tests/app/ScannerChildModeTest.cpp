#include "app/CrashGuard.h"
#include "app/Settings.h"
#include "base/AppData.h"
#include "plugins/OutOfProcessScanner.h"
#include "plugins/PluginScanner.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ScannerChildren.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

namespace
{
    /** True once the process runs the program (it has been through exec) and has a handler of
        its own for the signal, as its caught-signal mask in /proc shows. Before exec the child
        still has the test's handlers, which exec resets. */
    bool programCatchesSignal (pid_t pid, int signal)
    {
        std::error_code error;

        if (! std::filesystem::equivalent ("/proc/" + std::to_string (pid) + "/exe", QUENORA_EXECUTABLE, error))
            return false;

        const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();

        for (const auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith ("SigCgt:"))
                return ((line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() >> (signal - 1)) & 1) != 0;

        return false;
    }
} // namespace

// A launch that carries the scanner marker but cannot reach its pipe is not a scanner child:
// it comes up as the program and keeps running.
//
// The program's message loop is what answers Ctrl+C: the handler is installed before start-up,
// and only the running loop reads it and quits. A launch that ends cleanly on SIGINT has
// therefore finished its start-up without quitting (or being told to fail) and is running its
// loop; one that hangs in start-up never ends, and one that gives up ends on its own with 1.
TEST (ScannerChildMode, LaunchThatCannotReachItsPipeRunsAsTheProgram)
{
    // As the program it needs a display.
    ASSERT_TRUE (VirtualDisplay::forWindows().isRunning()) << VirtualDisplay::forWindows().getError();
    TempHome home;

    for (const auto& argument : { "--" + PluginScanner::processUID + ":pnosuchpipe",
                                  "x--" + PluginScanner::processUID + ":pnosuchpipe" })
    {
        SCOPED_TRACE (argument);
        SpawnedProcess program;
        ASSERT_TRUE (program.start ({ QUENORA_EXECUTABLE, argument }, home.folder().getChildFile ("program.log")));
        const auto pid = program.getProcessId();

        ASSERT_TRUE (ProcessInfo::waitFor ([&]
                                           { return programCatchesSignal (pid, SIGINT) || ! program.isRunning(); },
                                           20000))
            << "the program's message loop never came up\n"
            << program.readLog();
        ASSERT_TRUE (program.isRunning()) << program.getEnding() << "\n"
                                          << program.readLog();

        ASSERT_EQ (::kill (pid, SIGINT), 0);
        ASSERT_TRUE (ProcessInfo::waitFor ([&]
                                           { return ! program.isRunning(); },
                                           20000))
            << "start-up never returned to the message loop\n"
            << program.readLog();
        EXPECT_EQ (program.getEnding(), "exit 0") << program.readLog();
    }
}

// A scanner child is not the application: it starts no guard, needs no display and leaves the
// data folder as it found it, settings file included.
TEST (ScannerChildMode, ScannerChildLeavesTheDataFolderAlone)
{
    TempHome home;
    ScannerChildren::ScopedExecutable executable{ QUENORA_EXECUTABLE };
    const auto gain = TestPlugins::install (TestPlugins::Plugin::gain);

    AppData::folder().createDirectory();
    juce::PropertiesFile stored (Settings::file(), Settings::fileOptions());
    stored.setValue ("StripSize", 2);
    ASSERT_TRUE (stored.save());
    const auto settingsText = Settings::file().loadFileAsString();
    const auto settingsTime = Settings::file().getLastModificationTime();

    OutOfProcessScanner scanner{ []
                                 { return false; } };
    juce::OwnedArray<juce::PluginDescription> found;
    std::atomic<bool> done{ false };
    std::thread probe ([&]
                       {
                           juce::VST3PluginFormat format;
                           scanner.findPluginTypesFor (format, found, gain.getFullPathName());
                           done = true; });
    ASSERT_TRUE (dispatchUntil ([&]
                                { return done.load(); },
                                120000));
    probe.join();
    ASSERT_EQ (found.size(), 1) << "the child served the scan";

    const auto children = ScannerChildren::ofThisProcess();
    ASSERT_EQ (children.size(), 1);
    scanner.scanFinished();
    ASSERT_TRUE (ScannerChildren::waitForEnd (children[0], 20000));

    EXPECT_FALSE (CrashGuard::cleanExitFile().exists());
    EXPECT_EQ (AppData::folder().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_EQ (Settings::file().loadFileAsString(), settingsText);
    EXPECT_EQ (Settings::file().getLastModificationTime(), settingsTime);
}
