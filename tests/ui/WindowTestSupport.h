#pragma once

#include "tests/support/ScreenTest.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>

/** Runs the current test in a process of its own, on a display with the given screens.

    JUCE keeps one connection to one display for the life of a process and reads the screens
    and the XSETTINGS manager when it connects, so a test that needs other screens, or a
    settings daemon running before JUCE connects, runs in a fresh copy of this test program:

        if (! inOwnProcess ("1440x900"))
            return; // the copy ran the test; its result is already reported here
        ... the test itself ...

    Answers true in that copy, where the test goes on; elsewhere it runs the copy, waits for
    it, fails when the copy failed (showing its output) and answers false.
*/
inline bool inOwnProcess (const juce::String& screens)
{
    constexpr const char* marker = "QUENORA_TEST_OWN_PROCESS";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto name = juce::String (info->test_suite_name()) + "." + info->name();

    if (juce::String (std::getenv (marker)) == name)
        return true;

    const auto log = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quenora-own-process-", ".log", false);
    ::setenv (marker, name.toRawUTF8(), 1);
    ::setenv (VirtualDisplay::screensVariable, screens.toRawUTF8(), 1);

    SpawnedProcess copy;
    const auto started = copy.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), "--gtest_filter=" + name }, log);

    ::unsetenv (marker);
    ::unsetenv (VirtualDisplay::screensVariable);

    if (! started)
    {
        ADD_FAILURE() << "cannot start a copy of the test program";
        return false;
    }

    // The copy bounds its own waits; this only catches one that hangs.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 240000.0;

    while (copy.isRunning() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (20);

    const auto hung = copy.isRunning();
    copy.stop();
    const auto output = log.loadFileAsString();
    log.deleteFile();

    EXPECT_FALSE (hung) << "the copy did not end:\n"
                        << output;
    EXPECT_EQ (copy.getEnding(), "exit 0") << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    return false;
}

/** Waits until a window whose title bar is hidden shows where JUCE believes it is, without
    decorations. openbox may still decorate a new window before it reads that it should not;
    taking the decorations away then moves the window up, so a position read before that would
    be stale. */
inline ::testing::AssertionResult waitUntilSettled (const juce::Component& window)
{
    const auto undecorated = ScreenTest::waitForWindow (window, [] (const ScreenTest::WindowInfo& info)
                                                        { return info.viewable && info.frameExtents == juce::Array<int> ({ 0, 0, 0, 0 }); });

    if (! undecorated)
        return undecorated;

    return ScreenTest::waitUntilShown (window);
}

/** Waits until the window shows where JUCE believes it is: the window manager may place it
    elsewhere first, and a click computed from a stale position would miss. */
inline ::testing::AssertionResult shownInPlace (const juce::Component& window)
{
    return ScreenTest::waitForWindow (window, [&window] (const ScreenTest::WindowInfo& info)
                                      { return info.viewable && info.bounds == juce::Desktop::getInstance().getDisplays().logicalToPhysical (window.getScreenBounds()); });
}
