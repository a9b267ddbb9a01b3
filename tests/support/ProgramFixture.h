#pragma once

#include "tests/support/JackServer.h"
#include "tests/support/MainComponentTwin.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/SystemLog.h"
#include "tests/support/TempHome.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

/** A test of the real program as a child on the test's display (with openbox), under a HOME of
    its own, with a JACK server on the dummy backend and the system log it writes to. This
    process draws in the program's look, so that a main component laid out here at the window's
    size (the twin) tells where the program's controls lie.

    The program is not started: each test stores what it starts on and starts it. The end stops
    it with everything it started (its crash guard and what the guard reopened). The update check
    asks a loopback port where nothing listens, never the real website; the pointer starts in the
    display's corner, off every window (what it rests on is drawn highlighted).

    QUENORA_EXECUTABLE, the program's file, is defined by the test program that includes this. */
class ProgramFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        ASSERT_TRUE (jack.isRunning()) << jack.getError();
        ASSERT_TRUE (systemLog.isListening()) << systemLog.getError();
        ::setenv ("QUENORA_UPDATE_MANIFEST_URL", "https://127.0.0.1:9/version.json", 1);

        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        lookAndFeel.applyColours();
        twin = std::make_unique<MainComponentTwin>();
        ASSERT_TRUE (ScreenTest::moveMouse ({ 2, 2 }));
    }

    void TearDown() override
    {
        program.stop();
        twin.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        ::unsetenv ("QUENORA_UPDATE_MANIFEST_URL");
    }

    Theme::LookAndFeel lookAndFeel;
    TempHome home;
    JackServer jack;
    SystemLog systemLog;
    ProgramUnderTest program{ QUENORA_EXECUTABLE };
    std::unique_ptr<MainComponentTwin> twin;
};
