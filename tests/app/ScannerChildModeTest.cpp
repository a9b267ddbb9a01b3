#include "plugins/PluginScanner.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

// A launch that carries the scanner marker but cannot reach its pipe is not a scanner child:
// it comes up as the program and keeps running.
TEST (ScannerChildMode, LaunchThatCannotReachItsPipeRunsAsTheProgram)
{
    TempHome home;

    for (const auto& argument : { "--" + PluginScanner::processUID + ":pnosuchpipe",
                                  "x--" + PluginScanner::processUID + ":pnosuchpipe" })
    {
        SCOPED_TRACE (argument);
        SpawnedProcess program;
        ASSERT_TRUE (program.start ({ QUENORA_EXECUTABLE, argument }, home.folder().getChildFile ("program.log")));

        juce::Thread::sleep (2000);
        EXPECT_TRUE (program.isRunning()) << program.getEnding() << "\n"
                                          << program.readLog();
        program.stop (3000);
    }
}
