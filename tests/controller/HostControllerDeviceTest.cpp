#include "controller/HostController.h"
#include "platform/Log.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
    /** The log lines of the test, read on the message thread. */
    using ControllerOnJack::LogLines;

    JackServer::Options serverWith (int inputs, int outputs)
    {
        JackServer::Options options;
        options.numInputs = inputs;
        options.numOutputs = outputs;
        return options;
    }

    const AudioDeviceInfo* findDevice (const std::vector<AudioDeviceInfo>& devices, const juce::String& uid)
    {
        for (auto& device : devices)
            if (device.uid == uid)
                return &device;

        return nullptr;
    }

    /** Lists the devices and runs the loop until the listing and every buffer range it asked
        for have been applied. */
    void refresh (HostController& controller)
    {
        auto done = false;
        controller.refreshDevicesThen ([&done]
                                       { done = true; });
        ASSERT_TRUE (dispatchUntil ([&done]
                                    { return done; },
                                    60000));
    }

    class HostControllerDeviceTest : public ::testing::Test
    {
    protected:
        TempHome home;
        LogLines log;
        HostController controller;
    };
} // namespace

TEST_F (HostControllerDeviceTest, AJackServerIsListedSelectedAndItsBufferSizeLogged)
{
    JackServer server (serverWith (6, 4));
    ASSERT_TRUE (server.isRunning()) << server.getError();

    refresh (controller);

    const auto* system = findDevice (controller.devices, "JACK:system");
    ASSERT_NE (system, nullptr);
    EXPECT_EQ (system->name, "system");
    EXPECT_EQ (system->inputs, 6);
    EXPECT_EQ (system->outputs, 4);

    // JACK's devices are listed first, so the server's is the one chosen.
    ASSERT_TRUE (controller.selectedDevice.has_value());
    EXPECT_EQ (*controller.selectedDevice, controller.devices.front());
    EXPECT_EQ (controller.selectedDevice->uid, "JACK:system");
    EXPECT_EQ (controller.wantedDeviceUid, juce::String ("JACK:system"));
    EXPECT_EQ (controller.wantedDeviceName, juce::String ("system"));
    EXPECT_TRUE (log.contains ("Device list changed: 0 -> " + juce::String ((int) controller.devices.size()) + " devices"));

    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.supportedBufferRange.has_value(); },
                                60000));
    EXPECT_EQ (*controller.supportedBufferRange, std::make_pair (256, 256));
    EXPECT_TRUE (log.contains ("Buffer sizes the device offers: 256 - 256"));

    // The same list again changes nothing and says nothing.
    log.clear();
    refresh (controller);
    EXPECT_EQ (log.count ("Device list changed"), 0);
    EXPECT_EQ (controller.selectedDevice->uid, "JACK:system");
}

TEST_F (HostControllerDeviceTest, ADisconnectedDeviceIsReportedAndTakenAgainWhenItReturns)
{
    {
        JackServer first (serverWith (8, 8));
        ASSERT_TRUE (first.isRunning()) << first.getError();
        refresh (controller);
        ASSERT_TRUE (controller.selectedDevice.has_value());
        ASSERT_EQ (controller.selectedDevice->uid, "JACK:system");
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.supportedBufferRange.has_value(); },
                                    60000));
    }

    controller.deviceNotice = "a notice";
    log.clear();
    refresh (controller);

    const auto count = (int) controller.devices.size();
    EXPECT_EQ (findDevice (controller.devices, "JACK:system"), nullptr);
    EXPECT_TRUE (log.contains ("Selected device \"system\" (uid JACK:system) is missing from a device list of "
                               + juce::String (count) + " - running: false"))
        << log.all().joinIntoString ("\n");
    EXPECT_EQ (controller.statusMessage, juce::String::fromUTF8 ("\xe2\x80\x9csystem\xe2\x80\x9d was disconnected."));
    EXPECT_FALSE (controller.selectedDevice.has_value());
    EXPECT_EQ (controller.wantedDeviceUid, juce::String ("JACK:system"));
    EXPECT_FALSE (controller.supportedBufferRange.has_value());

    // Still absent: the wanted device is not replaced by another one.
    refresh (controller);
    EXPECT_FALSE (controller.selectedDevice.has_value());

    // It comes back on a server with other channel counts: taken as listed now.
    JackServer second (serverWith (2, 6));
    ASSERT_TRUE (second.isRunning()) << second.getError();
    refresh (controller);

    ASSERT_TRUE (controller.selectedDevice.has_value());
    EXPECT_EQ (controller.selectedDevice->uid, "JACK:system");
    EXPECT_EQ (controller.selectedDevice->inputs, 2);
    EXPECT_EQ (controller.selectedDevice->outputs, 6);
    EXPECT_TRUE (controller.statusMessage.isEmpty());
    EXPECT_TRUE (controller.deviceNotice.isEmpty());
    EXPECT_FALSE (controller.running);
}

TEST_F (HostControllerDeviceTest, ADeviceListChangeListsTheDevicesAgain)
{
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    controller.audioDeviceListChanged();
    ASSERT_TRUE (dispatchUntil ([this]
                                { return findDevice (controller.devices, "JACK:system") != nullptr; },
                                60000));
}

TEST_F (HostControllerDeviceTest, ContinuationsQueuedDuringAListingRunInOrderAfterTheLastResult)
{
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    std::vector<char> ran;
    controller.refreshDevicesThen ([&]
                                   { ran.push_back ('A'); });
    EXPECT_TRUE (controller.deviceJobRunning);
    controller.refreshDevicesThen ([&]
                                   { ran.push_back ('B'); });
    controller.refreshDevicesThen ({});
    controller.refreshDevicesThen ([&]
                                   { ran.push_back ('C'); });
    EXPECT_TRUE (controller.deviceJobAgain);

    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! ran.empty(); },
                                60000));
    EXPECT_EQ (ran, (std::vector<char>{ 'A', 'B', 'C' }));
    EXPECT_FALSE (controller.deviceJobRunning);
    EXPECT_FALSE (controller.deviceJobAgain);
    EXPECT_TRUE (controller.afterDeviceRefresh.empty());

    // Every listing has ended and what it posted is delivered: nothing runs again.
    ASSERT_TRUE (controller.deviceJobs.waitForAll (20000));
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (ran.size(), 3u);
}

TEST_F (HostControllerDeviceTest, SelectingADeviceWithAutoRoutingFillsOnlyInvalidRoutes)
{
    controller.autoRouting = true;

    // Channel 1 stereo input cannot fit 2 inputs; channel 5 keeps its valid output 0.
    controller.channels[1].inputStereo = true;
    controller.channels[5].outputChannel = 0;
    controller.channels[6].outputChannel = 20; // invalid for 8 outputs: replaced
    controller.channels[6].outputChannelRight = 3;

    controller.selectDevice (AudioDeviceInfo{ "JACK:other", "other", 2, 8 });

    EXPECT_EQ (controller.channels[0].inputChannel, 0);
    EXPECT_FALSE (controller.channels[1].inputChannel.has_value());
    EXPECT_TRUE (controller.channels[1].inputStereo);
    EXPECT_FALSE (controller.channels[2].inputChannel.has_value());

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (controller.channels[(size_t) i].outputChannel, i == 5 ? 0 : i) << i;

    EXPECT_FALSE (controller.channels[6].outputChannelRight.has_value());

    for (int i = 8; i < 48; ++i)
        EXPECT_FALSE (controller.channels[(size_t) i].outputChannel.has_value()) << i;

    EXPECT_GT (controller.autosaveDue, 0.0);
    EXPECT_EQ (controller.wantedDeviceUid, juce::String ("JACK:other"));

    // Without autoRouting nothing moves; none as the device forgets the wanted one.
    controller.autoRouting = false;
    controller.channels[0].inputChannel.reset();
    controller.selectDevice (std::nullopt);
    EXPECT_FALSE (controller.channels[0].inputChannel.has_value());
    EXPECT_FALSE (controller.wantedDeviceUid.has_value());
    EXPECT_FALSE (controller.supportedBufferRange.has_value());
}

TEST_F (HostControllerDeviceTest, AnOlderBufferRangeResultIsDropped)
{
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    controller.selectedDevice = AudioDeviceInfo{ "JACK:system", "system", 8, 8 };
    controller.updateSupportedBufferRange();
    controller.selectedDevice.reset();
    controller.updateSupportedBufferRange(); // the newer one: no device, no range

    ASSERT_TRUE (controller.deviceJobs.waitForAll (20000));
    ASSERT_TRUE (deliverPosted());
    EXPECT_FALSE (controller.supportedBufferRange.has_value());
    EXPECT_EQ (log.count ("Buffer sizes the device offers"), 0);
}

TEST (JuceDeviceName, FindsTheFrameworksNameForTwoDevicesOfOneName)
{
    const std::vector<AudioDeviceInfo> devices{
        { "a", "Interface", 2, 2 },
        { "b", "Mic", 1, 0 },
        { "c", "Interface", 4, 4 },
        { "d", "Interface", 0, 8 },
    };
    const juce::StringArray names{ "Interface", "Mic", "Interface (2)", "Interface (3)" };

    EXPECT_EQ (juceDeviceName (names, devices, devices[0], true), "Interface");
    EXPECT_EQ (juceDeviceName (names, devices, devices[2], true), "Interface (2)");
    EXPECT_EQ (juceDeviceName (names, devices, devices[1], true), "Mic");
    EXPECT_EQ (juceDeviceName (names, devices, devices[1], false), ""); // no outputs
    EXPECT_EQ (juceDeviceName (names, devices, devices[3], false), "Interface (3)");
    EXPECT_EQ (juceDeviceName ({ "Interface" }, devices, devices[3], false), "Interface"); // clamped
    EXPECT_EQ (juceDeviceName ({ "Other", "Interface(2)" }, devices, devices[0], true), "");
}
