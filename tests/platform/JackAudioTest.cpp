#include "platform/JackAudio.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"

#include <gtest/gtest.h>

namespace
{
    /** Counts what a device tells its callback; the channel counts are the last block's. */
    struct CountingCallback : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int numInputs, float* const* outputs, int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int i = 0; i < numOutputs; ++i)
                std::fill (outputs[i], outputs[i] + numSamples, 0.0f);

            inputs.store (numInputs);
            outputsSeen.store (numOutputs);
            blocks.fetch_add (1);
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
        void audioDeviceStopped() override { ++stops; }

        std::atomic<int> inputs{ -1 }, outputsSeen{ -1 }, blocks{ 0 };
        int starts = 0, stops = 0;
    };

    struct ListChanges : juce::AudioIODeviceType::Listener
    {
        void audioDeviceListChanged() override { ++count; }
        int count = 0;
    };

    juce::BigInteger bits (std::initializer_list<int> set)
    {
        juce::BigInteger result;

        for (auto bit : set)
            result.setBit (bit);

        return result;
    }

    std::unique_ptr<juce::AudioIODevice> systemDevice (juce::AudioIODeviceType& type)
    {
        type.scanForDevices();
        return std::unique_ptr<juce::AudioIODevice> (type.createDevice ("system", "system"));
    }

    /** JACK applies a connection a moment after it is asked for; the device follows. */
    bool connected (juce::AudioIODevice& device)
    {
        return dispatchUntil ([&] { return device.getActiveInputChannels() == bits ({ 0 }) && device.getActiveOutputChannels() == bits ({ 0 }); });
    }

    bool blocksArrive (CountingCallback& callback)
    {
        const auto before = callback.blocks.load();
        return dispatchUntil ([&] { return callback.blocks.load() > before + 4; });
    }
} // namespace

TEST (JackAudioTest, ListsTheServersClientsButItsOwnAndOpensTheChannelsAsked)
{
    JackServer server ({ 48000.0, 256, 3, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError();
    JackTestClient outside (1, 1);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();

    auto type = JackAudio::createDeviceType();
    auto device = systemDevice (*type);
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (type->getDeviceNames (true), juce::StringArray ("system", outside.getClientName()));
    EXPECT_EQ (type->getDeviceNames (false), juce::StringArray ("system", outside.getClientName()));
    EXPECT_EQ (device->getInputChannelNames(), juce::StringArray ("capture_1", "capture_2", "capture_3"));
    EXPECT_EQ (device->getOutputChannelNames(), juce::StringArray ("playback_1", "playback_2"));
    EXPECT_EQ (device->getAvailableSampleRates(), juce::Array<double> (48000.0));
    EXPECT_EQ (device->getAvailableBufferSizes(), juce::Array<int> (256));

    ASSERT_EQ (device->open (bits ({ 0, 2 }), bits ({ 1 }), 44100.0, 64), juce::String());
    EXPECT_TRUE (device->isOpen());
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ (outside.findPorts (JackTestClient::programClientName, true), juce::StringArray ("Quenora:in_1", "Quenora:in_2", "Quenora:in_3"));
    ASSERT_TRUE (dispatchUntil ([&] { return device->getActiveInputChannels() == bits ({ 0, 2 }) && device->getActiveOutputChannels() == bits ({ 1 }); }));

    CountingCallback callback;
    device->start (&callback);
    EXPECT_TRUE (device->isPlaying());
    ASSERT_TRUE (blocksArrive (callback));
    EXPECT_EQ (callback.inputs.load(), 2);
    EXPECT_EQ (callback.outputsSeen.load(), 1);

    // The program's own clients are no devices.
    type->scanForDevices();
    EXPECT_FALSE (type->getDeviceNames (true).contains (JackTestClient::programClientName));
    EXPECT_FALSE (type->getDeviceNames (false).contains ("Quenora scan"));

    device->stop();
    EXPECT_FALSE (device->isPlaying());
    EXPECT_EQ (callback.starts, 1);
    EXPECT_EQ (callback.stops, 1);
    device->close();
    EXPECT_FALSE (device->isOpen());
    EXPECT_TRUE (outside.findPorts (JackTestClient::programClientName, true).isEmpty());
}

TEST (JackAudioTest, ConnectionsChangedByOthersRestartTheCallbackWithTheConnectedChannels)
{
    JackServer server ({ 48000.0, 256, 2, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError();

    auto type = JackAudio::createDeviceType();
    ListChanges changes;
    type->addListener (&changes);
    auto device = systemDevice (*type);
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->open (bits ({ 0, 1 }), bits ({ 0, 1 }), 48000.0, 256), juce::String());
    ASSERT_TRUE (dispatchUntil ([&] { return device->getActiveInputChannels() == bits ({ 0, 1 }); }));

    CountingCallback callback;
    device->start (&callback);
    ASSERT_TRUE (blocksArrive (callback));

    auto* other = JackAudio::openClient ("quenora-patchbay");
    ASSERT_NE (other, nullptr);
    ASSERT_EQ (jack_disconnect (other, "system:capture_1", "Quenora:in_1"), 0);

    ASSERT_TRUE (dispatchUntil ([&] { return device->getActiveInputChannels() == bits ({ 1 }); }));
    EXPECT_EQ (device->getActiveOutputChannels(), bits ({ 0, 1 }));
    EXPECT_EQ (callback.starts, 2);
    EXPECT_EQ (callback.stops, 1);
    EXPECT_EQ (changes.count, 1);
    EXPECT_TRUE (device->isPlaying());
    ASSERT_TRUE (blocksArrive (callback));
    EXPECT_EQ (callback.inputs.load(), 1);

    JackAudio::closeClient (other);
    device->close();
    type->removeListener (&changes);
}

TEST (JackAudioTest, AServerThatGoesStopsTheCallbackAndTheProcessOpensClientsOnTheNextOne)
{
    auto type = JackAudio::createDeviceType();
    CountingCallback callback;
    std::unique_ptr<juce::AudioIODevice> device;

    {
        JackServer first ({ 48000.0, 256, 1, 1 });
        ASSERT_TRUE (first.isRunning()) << first.getError();
        device = systemDevice (*type);
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->open (bits ({ 0 }), bits ({ 0 }), 48000.0, 256), juce::String());
        ASSERT_TRUE (connected (*device));
        device->start (&callback);
        ASSERT_TRUE (blocksArrive (callback));
    }

    // As when it is closed: the callback hears it stopped.
    ASSERT_TRUE (dispatchUntil ([&] { return ! device->isOpen(); }));
    EXPECT_FALSE (device->isPlaying());
    EXPECT_EQ (callback.stops, 1);
    EXPECT_EQ (device->getLastError(), "The JACK server has stopped");

    JackServer second ({ 48000.0, 256, 1, 1 });
    ASSERT_TRUE (second.isRunning()) << second.getError();
    JackTestClient outside (1, 1);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();

    // The same device object opens again on the server that is back.
    type->scanForDevices();
    ASSERT_EQ (device->open (bits ({ 0 }), bits ({ 0 }), 48000.0, 256), juce::String());
    ASSERT_TRUE (connected (*device));
    device->start (&callback);
    ASSERT_TRUE (blocksArrive (callback));
    EXPECT_EQ (callback.starts, 2);

    // Gone again, and another client is opened before the device has heard of it.
    second.stop();
    auto* late = JackAudio::openClient ("quenora-late");
    EXPECT_EQ (late, nullptr);
    ASSERT_TRUE (dispatchUntil ([&] { return ! device->isOpen(); }));
    EXPECT_EQ (callback.stops, 2);
    device.reset();
}
