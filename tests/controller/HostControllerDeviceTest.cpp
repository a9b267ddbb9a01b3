/*
 * Exercises how HostController lists, selects, loses and recovers audio devices. A listing runs as
 * a background job and its result is posted back, so a new device list shows only once a test has
 * run the message loop through dispatchUntil or deliverPosted. The tests then read the
 * controller's fields and the captured log lines directly. The devices come from a JACK server
 * started by the test, from BusyCardDevice, which can be open only once at a time, or from an ALSA
 * PCM laid over JACK. A server has to be running before the listing that should find it.
 */
#include "controller/HostController.h"
#include "platform/AlsaAudio.h"
#include "platform/Log.h"
#include "platform/ThreadScheduling.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sched.h>
#include <signal.h>
#include <thread>

namespace
{
    /** The log lines of the test, read on the message thread. */
    using ControllerOnJack::LogLines;

    // The counts are the ones a listing then reports for the device "JACK:system": serverWith (6,
    // 4) appears there with 6 inputs and 4 outputs.
    JackServer::Options serverWith (int inputs, int outputs)
    {
        JackServer::Options options;
        options.numInputs = inputs;
        options.numOutputs = outputs;
        return options;
    }

    // The result points into the given vector, so it is good only until that list is replaced;
    // look the device up again after each refresh. A uid that is not listed gives nullptr.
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
        // A timeout marks the test as failed but returns only from this helper, so callers still
        // check for the device they need before they use it.
        ASSERT_TRUE (dispatchUntil ([&done]
                                    { return done; },
                                    60000));
    }

    // Members are built in this order and destroyed in reverse: the temporary home and the log
    // exist before the controller starts and outlast it. Objects local to a test body, such as a
    // JackServer, are gone before the controller is.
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
    // The pair holds the smallest and the largest size. A JACK client takes the period its server
    // runs at, so both ends are the same 256 frames.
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
        // The inner scope is what disconnects the device: the server ends with it, while the
        // controller lives on with "JACK:system" still selected.
        JackServer first (serverWith (8, 8));
        ASSERT_TRUE (first.isRunning()) << first.getError();
        refresh (controller);
        ASSERT_TRUE (controller.selectedDevice.has_value());
        ASSERT_EQ (controller.selectedDevice->uid, "JACK:system");
        // A range has to be present before the server goes, or its absence after the loss would
        // prove nothing.
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.supportedBufferRange.has_value(); },
                                    60000));
    }

    // Planted so that the check after the device's return can tell that the notice was cleared.
    controller.deviceNotice = "a notice";
    log.clear();
    refresh (controller);

    // The log line states how many devices are left, which depends on the machine, so the number
    // is taken from the list itself.
    const auto count = (int) controller.devices.size();
    EXPECT_EQ (findDevice (controller.devices, "JACK:system"), nullptr);
    EXPECT_TRUE (log.contains ("Selected device \"system\" (uid JACK:system) is missing from a device list of "
                               + juce::String (count) + " - running: false"))
        << log.all().joinIntoString ("\n");
    // The bytes are curly quotes in UTF-8. A hex escape takes in every hex digit that follows, and
    // here it ends only because 's' and the space are none; a name starting with a to f would need
    // the literal split.
    EXPECT_EQ (controller.statusMessage, juce::String::fromUTF8 ("\xe2\x80\x9csystem\xe2\x80\x9d was disconnected."));
    EXPECT_FALSE (controller.selectedDevice.has_value());
    // The loss empties selectedDevice but keeps the wanted uid, which is what lets a later listing
    // pick the device again.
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

    // This call offers no continuation to wait on, so the test watches the device list itself.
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
    // The message loop does not run between these four calls, so the first result cannot be
    // applied yet, however fast its job is. The later requests therefore join a listing that still
    // counts as running and set deviceJobAgain, which asks for one more.
    controller.refreshDevicesThen ([&]
                                   { ran.push_back ('A'); });
    EXPECT_TRUE (controller.deviceJobRunning);
    controller.refreshDevicesThen ([&]
                                   { ran.push_back ('B'); });
    // An empty continuation is allowed: it asks for a listing and leaves no gap or failure among
    // the others.
    controller.refreshDevicesThen ({});
    controller.refreshDevicesThen ([&]
                                   { ran.push_back ('C'); });
    EXPECT_TRUE (controller.deviceJobAgain);

    // The wait ends at the first entry, yet all three are expected right after it: the
    // continuations run together after the last listing, not one per listing.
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
    // With 2 inputs and 8 outputs, channel 0 gets input 0. Channel 1 is stereo and would need
    // inputs 1 and 2, but input 2 does not exist. Channel 2 would need input 2 as well, so both
    // stay without an input.
    controller.autoRouting = true;

    // Channel 1 stereo input cannot fit 2 inputs; channel 5 keeps its valid output 0.
    controller.channels[1].inputStereo = true;
    controller.channels[5].outputChannel = 0;
    controller.channels[6].outputChannel = 20; // invalid for 8 outputs: replaced
    controller.channels[6].outputChannelRight = 3;

    // The device is made up and needs no server: routing works from the channel counts given here.
    controller.selectDevice (AudioDeviceInfo{ "JACK:other", "other", 2, 8 });

    EXPECT_EQ (controller.channels[0].inputChannel, 0);
    EXPECT_FALSE (controller.channels[1].inputChannel.has_value());
    EXPECT_TRUE (controller.channels[1].inputStereo);
    EXPECT_FALSE (controller.channels[2].inputChannel.has_value());

    // Each of the first 8 channels gets the output of its own number. Channel 5 keeps 0, although
    // channel 0 uses it too, so a shared output counts as valid. Channel 6 goes from 20 to 6.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (controller.channels[(size_t) i].outputChannel, i == 5 ? 0 : i) << i;

    // The right output 3 would fit the device, but it belonged to a pair whose left side was
    // invalid, so it is dropped along with it.
    EXPECT_FALSE (controller.channels[6].outputChannelRight.has_value());

    // Channel 8 would need output 8, and the last one of 8 outputs is 7; from there on nothing is
    // assigned.
    for (int i = 8; i < 48; ++i)
        EXPECT_FALSE (controller.channels[(size_t) i].outputChannel.has_value()) << i;

    EXPECT_GT (controller.autosaveDue, 0.0);
    EXPECT_EQ (controller.wantedDeviceUid, juce::String ("JACK:other"));

    // Without autoRouting nothing moves; none as the device forgets the wanted one.
    controller.autoRouting = false;
    controller.channels[0].inputChannel.reset();
    // Choosing no device clears the wanted uid, unlike a disconnection, which keeps it so that the
    // device can be taken again.
    controller.selectDevice (std::nullopt);
    EXPECT_FALSE (controller.channels[0].inputChannel.has_value());
    EXPECT_FALSE (controller.wantedDeviceUid.has_value());
    EXPECT_FALSE (controller.supportedBufferRange.has_value());
}

TEST_F (HostControllerDeviceTest, AnOlderBufferRangeResultIsDropped)
{
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    // Set directly instead of through selectDevice, so that the two calls below are the range
    // requests under test.
    controller.selectedDevice = AudioDeviceInfo{ "JACK:system", "system", 8, 8 };
    controller.updateSupportedBufferRange();
    controller.selectedDevice.reset();
    controller.updateSupportedBufferRange(); // the newer one: no device, no range

    // Without waiting for the jobs and then delivering their results, the checks below could pass
    // merely because the older result had not arrived yet.
    ASSERT_TRUE (controller.deviceJobs.waitForAll (20000));
    ASSERT_TRUE (deliverPosted());
    EXPECT_FALSE (controller.supportedBufferRange.has_value());
    EXPECT_EQ (log.count ("Buffer sizes the device offers"), 0);
}

// juceDeviceName turns a listed device into the name the framework knows it by. Devices of one
// name are told apart by their position among those that have channels in the wanted direction,
// true meaning inputs, so the order of both lists matters.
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
    // "d" is the third "Interface" with outputs, after "a" and "c", hence the third name.
    EXPECT_EQ (juceDeviceName (names, devices, devices[3], false), "Interface (3)");
    // The position is third again, but only one name matches, so the last match is used.
    EXPECT_EQ (juceDeviceName ({ "Interface" }, devices, devices[3], false), "Interface"); // clamped
    // The numbered form needs a space before the bracket: "Interface(2)" is a different name,
    // nothing matches and the result is empty.
    EXPECT_EQ (juceDeviceName ({ "Other", "Interface(2)" }, devices, devices[0], true), "");
}

namespace
{
    /** A sound card as ALSA shows one: a device object counts its channels by opening the card,
        and while the card is open that second open finds it busy and counts none. It plays at
        its pace on a thread of its own while started. */
    class BusyCardDevice final : public juce::AudioIODevice,
                                 private juce::Thread
    {
    public:
        static constexpr int channels = 2, blockSize = 256;
        static constexpr double rate = 48000.0;
        // Shared by all objects of the class, since a second object has to see that the first
        // holds the card. It is atomic because a listing job and the engine need not use the card
        // on the same thread.
        static inline std::atomic<int> opened{ 0 };

        // The channels are counted once, at construction: 2 if no object has the card open,
        // otherwise 0. An object made while the card was busy keeps 0 even after the card is free,
        // so a new one must be made to count again.
        BusyCardDevice()
            : juce::AudioIODevice ("Card", "BusyCard")
            , juce::Thread ("busy card")
            , counted (opened.load() == 0 ? channels : 0)
        {
        }

        ~BusyCardDevice() override { close(); }

        juce::StringArray getOutputChannelNames() override { return names(); }
        juce::StringArray getInputChannelNames() override { return names(); }
        juce::Array<double> getAvailableSampleRates() override { return { rate }; }
        juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
        int getDefaultBufferSize() override { return blockSize; }

        // An empty string means success. Opening an object that is already open leaves the shared
        // count as it is, so that one close balances it.
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
        {
            if (counted == 0)
                return "busy";

            if (! isOpenNow)
                ++opened;

            isOpenNow = true;
            return {};
        }

        void close() override
        {
            // The thread has to end before the card counts as closed, or a block could still be
            // played on it.
            stop();

            // Only an object that opened the card gives it back; one made just to count channels
            // must not lower the count.
            if (isOpenNow)
                --opened;

            isOpenNow = false;
        }

        bool isOpen() override { return isOpenNow; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            // Ends an earlier run first. The callback is then stored and told about the start
            // before the thread exists, because run() uses it at once and without a lock.
            stop();
            callback = newCallback;
            callback->audioDeviceAboutToStart (this);
            startThread();
        }

        void stop() override
        {
            if (callback == nullptr)
                return;

            // The thread must end while the callback is still set, since run() calls through it.
            // The exchange then clears the field before audioDeviceStopped is called, so
            // isPlaying() is already false and a nested stop() returns at once.
            stopThread (2000);
            std::exchange (callback, nullptr)->audioDeviceStopped();
        }

        bool isPlaying() override { return callback != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return blockSize; }
        double getCurrentSampleRate() override { return rate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return mask(); }
        juce::BigInteger getActiveInputChannels() const override { return mask(); }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        juce::StringArray names() const
        {
            juce::StringArray result;

            for (int i = 0; i < counted; ++i)
                result.add ("channel " + juce::String (i + 1));

            return result;
        }

        // Bits 0 and 1 are set while the card is open, and none while it is closed.
        juce::BigInteger mask() const
        {
            juce::BigInteger bits;
            bits.setRange (0, isOpenNow ? channels : 0, true);
            return bits;
        }

        void run() override
        {
            juce::AudioBuffer<float> inputs (channels, blockSize), outputs (channels, blockSize);
            inputs.clear();
            // 256 / 48000 * 1000 is about 5.33 ms per block.
            const auto period = blockSize / rate * 1000.0;
            auto due = juce::Time::getMillisecondCounterHiRes();

            while (! threadShouldExit())
            {
                callback->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), channels, outputs.getArrayOfWritePointers(), channels, blockSize, {});
                // The due time advances by the exact period, not from the current time, so the
                // fraction lost when the wait is cut to whole milliseconds does not add up. After
                // a late block the wait is negative and the next one follows without sleep.
                due += period;
                const auto wait = due - juce::Time::getMillisecondCounterHiRes();

                if (wait > 0)
                    juce::Thread::sleep ((int) wait);
            }
        }

        const int counted;
        bool isOpenNow = false;
        juce::AudioIODeviceCallback* callback = nullptr;
    };

    class BusyCardType final : public juce::AudioIODeviceType
    {
    public:
        BusyCardType()
            : juce::AudioIODeviceType ("BusyCard")
        {
        }

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override { return { "Card" }; }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
        bool hasSeparateInputsAndOutputs() const override { return true; }

        // Each call makes a new object that counts its channels at that moment, and the caller
        // owns it. A name other than "Card" for both directions gives nullptr.
        juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
        {
            return output == "Card" || input == "Card" ? new BusyCardDevice() : nullptr;
        }
    };

    /** Adds the busy card's type to the device listing for the time it exists. */
    struct BusyCardListed
    {
        BusyCardListed()
        {
            AudioDeviceProperties::addDeviceType ("BusyCard", []
                                                  { return std::make_unique<BusyCardType>(); });
        }

        // Runs even when an ASSERT leaves the test early, so the card does not show up in the
        // listings of later tests.
        ~BusyCardListed() { AudioDeviceProperties::removeDeviceType ("BusyCard"); }
    };
} // namespace

TEST_F (HostControllerDeviceTest, ListingWhilePlayingOnACardThatAllowsOneOpenKeepsItPlaying)
{
    BusyCardListed listed;
    refresh (controller);

    const auto* card = findDevice (controller.devices, "BusyCard:Card");
    ASSERT_NE (card, nullptr) << "the card is not listed";
    ASSERT_EQ (card->inputs, BusyCardDevice::channels);
    controller.selectDevice (*card);
    ControllerOnJack::route (controller, 0, 0, 0);
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << controller.statusMessage;
    // From here the engine holds the one possible open, and any BusyCardDevice made now counts 0
    // channels.
    ASSERT_EQ (BusyCardDevice::opened.load(), 1);

    // The user asks for the list again while the card plays: counting its channels would open
    // it a second time and find it busy.
    log.clear();
    refresh (controller);

    // The refresh may have replaced the list, so the earlier pointer is not used again.
    card = findDevice (controller.devices, "BusyCard:Card");
    ASSERT_NE (card, nullptr) << log.all().joinIntoString ("\n");
    EXPECT_EQ (card->inputs, BusyCardDevice::channels);
    EXPECT_EQ (card->outputs, BusyCardDevice::channels);
    EXPECT_TRUE (controller.running) << controller.statusMessage;
    EXPECT_TRUE (controller.statusMessage.isEmpty()) << controller.statusMessage;
    EXPECT_EQ (log.count ("is missing from a device list"), 0);
    ASSERT_TRUE (controller.selectedDevice.has_value());
    EXPECT_EQ (controller.selectedDevice->uid, "BusyCard:Card");

    // Once the engine has let it go, the card is counted by opening it again.
    controller.stop();
    // Stopping must really close the device: with the count back at 0, the object made by the next
    // listing finds 2 channels again.
    EXPECT_EQ (BusyCardDevice::opened.load(), 0);
    refresh (controller);
    card = findDevice (controller.devices, "BusyCard:Card");
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->outputs, BusyCardDevice::channels);
}

namespace
{
    /** An ALSA device with no sound card: the ALSA JACK plugin PCM, defined in the test HOME's
        ALSA configuration with a hint so that ALSA's listing shows it, over the test's JACK
        server. Stopping the server fails the device under the program as unplugging a card
        does; a server started again brings it back. */
    constexpr const char* alsaTestDeviceUid = "ALSA:Quenora test card";

    void writeAlsaTestDevice (const juce::File& home)
    {
        // The description is the part of alsaTestDeviceUid after "ALSA:", so the two have to
        // change together. The two playback ports give the 2 outputs the test expects, and without
        // the hint ALSA's listing would not show the PCM.
        ASSERT_TRUE (home.getChildFile (".asoundrc").replaceWithText (R"(pcm.quenoratestcard {
    type jack
    playback_ports { 0 system:playback_1 1 system:playback_2 }
    capture_ports { 0 system:capture_1 1 system:capture_2 }
    hint { show on description "Quenora test card" }
}
)"));
    }
} // namespace

TEST_F (HostControllerDeviceTest, AnAlsaDevicePluggedInLaterIsListedWithoutAskingAndOneThatStallsIsNoticed)
{
    std::optional<JackServer> server;
    server.emplace();
    ASSERT_TRUE (server->isRunning()) << server->getError();

    refresh (controller);
    ASSERT_EQ (findDevice (controller.devices, alsaTestDeviceUid), nullptr);

    // The card is plugged in: listed without a restart and without anyone asking for the list.
    writeAlsaTestDevice (home.folder());
    // No refresh is requested here on purpose: the controller has to find the new device by
    // itself.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return findDevice (controller.devices, alsaTestDeviceUid) != nullptr; },
                                20000))
        << "a device that came is not listed (is libasound2-plugins installed?)";

    const auto* card = findDevice (controller.devices, alsaTestDeviceUid);
    ASSERT_EQ (card->outputs, 2);
    controller.selectDevice (*card);
    ControllerOnJack::route (controller, 0, 0, 0);
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << controller.statusMessage;

    // The framework's ALSA thread calls the engine at the real-time policy its workers use.
    if (JackServer::canUseRealtime())
    {
        std::vector<int> alsaThreads;

        // Linux keeps a directory for each thread of the process here; its name is the thread id
        // that the scheduler calls below take, and its "comm" file holds the thread's name.
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "JUCE ALSA")
                alsaThreads.push_back (task.getFileName().getIntValue());

        ASSERT_EQ (alsaThreads.size(), 1u);
        // The thread may already be running before its policy is raised, so the test polls for it
        // instead of reading it once.
        EXPECT_TRUE (dispatchUntil ([&alsaThreads]
                                    { return sched_getscheduler (alsaThreads.front()) == ThreadScheduling::realtime().policy; },
                                    10000));
        sched_param parameters{};
        ASSERT_EQ (sched_getparam (alsaThreads.front(), &parameters), 0);
        EXPECT_EQ (parameters.sched_priority, ThreadScheduling::realtime().priority);
    }

    // The device stops delivering audio (its server halts: the write never returns). The
    // server goes on once the failure is noticed, so that the device can close.
    log.clear();
    // SIGSTOP halts the server without ending it: its connections stay open, so the client sees
    // silence and no disconnection.
    ASSERT_EQ (kill (server->getProcessId(), SIGSTOP), 0);
    const auto halted = juce::Time::getMillisecondCounterHiRes();
    std::atomic<double> noticedAfter{ -1.0 };

    // The server is resumed from a separate thread because the message thread may itself be held
    // up by the halted server while it closes the device.
    std::thread resumer ([this, &server, halted, &noticedAfter]
                         {
        // The 20 s limit lies below the 30 s of the wait on the message thread, so a stall that is
        // never logged still gets the server resumed while that wait goes on.
        const auto deadline = halted + 20000.0;

        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            if (log.count ("\"Quenora test card\" made no callback for ") > 0)
            {
                noticedAfter = juce::Time::getMillisecondCounterHiRes() - halted;
                break;
            }

            juce::Thread::sleep (1);
        }

        // Reached both after the stall was logged and after the deadline, so the server does not
        // stay halted.
        kill (server->getProcessId(), SIGCONT); });

    const auto noticed = dispatchUntil ([this]
                                        { return ! controller.running; },
                                        30000);
    // Joined before the first ASSERT that could return: destroying a joinable std::thread ends the
    // program, and the lambda refers to locals of this test.
    resumer.join();

    ASSERT_TRUE (noticed) << "the engine still says it runs on a device that failed\n"
                          << log.all().joinIntoString ("\n");
    // Still -1 if the resumer never saw the stall line, which would mean that the engine stopped
    // for some other reason.
    ASSERT_GE (noticedAfter.load(), 0.0) << log.all().joinIntoString ("\n");
    EXPECT_EQ (controller.deviceNotice, TRANS (juce::CharPointer_UTF8 ("The audio device reconfigured itself - restarting playback\xe2\x80\xa6")));

    // Within a second, with a margin for a loaded machine.
    EXPECT_LT (noticedAfter.load(), 1000.0 + 1500.0);
    RecordProperty ("stallNoticedAfterMs", juce::roundToInt (noticedAfter.load()));
    EXPECT_TRUE (log.contains ("Device failure while running (" + juce::String (AlsaAudio::stalledReason) + ") - stopping"))
        << log.all().joinIntoString ("\n");

    // The recovery restarts it once it plays again.
    EXPECT_TRUE (dispatchUntil ([this]
                                { return controller.running; },
                                30000))
        << log.all().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("Recovery attempt 1: restarting on \"Quenora test card\"")) << log.all().joinIntoString ("\n");
    // The server is a local and ends before the fixture's controller, so playback is stopped here
    // while the server still answers.
    controller.stop();
}
