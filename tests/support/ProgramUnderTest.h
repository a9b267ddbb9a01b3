#pragma once

#include "tests/support/SpawnedProcess.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>

/** The real program, started as a child process under the current HOME (a TempHome) on the
    test's display, with settings stored beforehand, and ended in order with everything it
    started under that HOME (its crash guard and what the guard may have reopened).

    The data folder, the JACK server and the display are the test's own; so is the settings
    file that storeSettings writes before the start. */
class ProgramUnderTest
{
public:
    /** executable: the program's file (the test program knows it as QUENORA_EXECUTABLE). */
    explicit ProgramUnderTest (juce::String executable);
    /** Ends the program as stop does when it still runs. */
    ~ProgramUnderTest();

    /** Writes these keys into the settings file the program reads at its start. */
    static ::testing::AssertionResult storeSettings (const std::map<juce::String, juce::String>& values);

    ::testing::AssertionResult start (juce::StringArray arguments = {});

    /** Ends the program as the system does (SIGTERM), waits until it has gone, then kills what
        is left under this HOME, its crash guard first. */
    ::testing::AssertionResult stop();

    bool isRunning() { return program.isRunning(); }
    pid_t getProcessId() const noexcept { return program.getProcessId(); }

    /** The program's own top-level window titled exactly so (by its _NET_WM_PID: another
        program on the display may show a window of the same title), or 0. */
    unsigned long windowTitled (const juce::String& title) const { return windowTitled (program.getProcessId(), title); }

    /** The top-level window of that process titled exactly so, or 0: for a program started
        otherwise (by a script, say). */
    static unsigned long windowTitled (pid_t process, const juce::String& title);
    juce::String readLog() const { return program.readLog(); }

private:
    juce::String executable;
    SpawnedProcess program;
    juce::File home;
};
