#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

using TestPlugins::Plugin;
using namespace ControllerOnJack;

TEST (HostControllerLoadReset, ZeroesTheFiguresAndKeepsTheDevicesDropoutsAsTheNewBaseline)
{
    TempHome home;
    LogLines log;
    HostController controller;

    // Without synchronous mode a cycle the program has not finished in time is a dropout.
    JackServer::Options options;
    options.numInputs = options.numOutputs = 2;
    options.synchronous = false;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));

    route (controller, 0, 0, 0);
    const auto burner = addPlugin (controller, 0, Plugin::burner).uid;
    const auto second = addPlugin (controller, 0, Plugin::burner).uid;
    controller.setThreadCount (1);
    ASSERT_TRUE (startAndSettle (controller)) << controller.statusMessage;

    const auto overload = [&] (bool on)
    {
        ASSERT_TRUE (setParameter (controller, burner, "Duty", on ? 1.0f : 0.0f));
        ASSERT_TRUE (setParameter (controller, second, "Duty", on ? 0.5f : 0.0f));
    };

    auto reports = [&]
    { return log.startingWith ("The audio device reports "); };

    // Dropouts the device has reported, and a worst block past the whole block.
    overload (true);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! reports().isEmpty() && controller.shownWorstLoad >= 1.0; },
                                30000))
        << log.text();
    overload (false);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.engine.smoothedLoad.load() < 0.5; }));

    controller.dropoutCount = 3; // as counted while a signal passed
    controller.dropoutFlash = true;
    auto changes = 0;
    struct Counter : juce::ChangeListener
    {
        explicit Counter (int& n)
            : count (n)
        {
        }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (changes);
    controller.addChangeListener (&counter);

    const auto reportedBefore = controller.device->getXRunCount();
    ASSERT_GT (reportedBefore, 0);
    log.clear();
    controller.resetLoadStatistics();

    EXPECT_EQ (controller.dropoutCount, 0);
    EXPECT_FALSE (controller.dropoutFlash);
    EXPECT_EQ (controller.shownWorstLoad, 0.0);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return changes > 0; }));

    // The engine's worst block starts again from the quiet blocks since.
    EXPECT_LT (controller.engine.peakLoad.load(), 1.0);

    // A new burst: the first report after the reset names only what the device reported since.
    overload (true);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! reports().isEmpty(); },
                                30000))
        << log.text();
    overload (false);

    const auto line = reports()[0];
    const auto reported = line.fromFirstOccurrenceOf ("reports ", false, false).getIntValue();
    EXPECT_GT (reported, 0) << line;
    EXPECT_LE (reported, controller.device->getXRunCount() - reportedBefore) << line;

    controller.removeChangeListener (&counter);
    controller.stop();
}
