/*
 * Runs the JACK audio device type against real servers started by the tests, with a second client
 * that plays, records and rewires connections. Most tests take the same path: create the type,
 * scan, create the "system" device, open it with channel masks, start a CountingCallback and wait
 * for its counters. The audio thread reports through atomics, while the start and stop counts are
 * plain integers read by the test's thread. News of the server reaches the device and its
 * listeners through the message loop, so the tests wait by dispatching messages rather than by
 * sleeping.
 */
#include "platform/JackAudio.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
    /** Counts what a device tells its callback; the channel counts and the peaks of the first
        two inputs are the last block's. It plays a level of its own on each output (silence
        past the levels given). */
    struct CountingCallback : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* inputData, int numInputs, float* const* outputs, int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            // The output buffers arrive with undefined contents, so each channel is filled, those
            // past the given levels with zeros.
            for (int i = 0; i < numOutputs; ++i)
                std::fill (outputs[i], outputs[i] + numSamples, i < (int) outputLevels.size() ? outputLevels[(size_t) i] : 0.0f);

            for (int i = 0; i < juce::jmin (numInputs, 2); ++i)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (inputData[i], numSamples);
                // The largest magnitude of the block: samples from -0.5 to 0.25 give max (0.5,
                // 0.25) = 0.5.
                inputPeaks[i].store (juce::jmax (-range.getStart(), range.getEnd()));
            }

            // Compared with the previous block before its counts are overwritten. The initial -1
            // means there was no block yet, so the first one is not counted as a change.
            if (inputs.load() >= 0 && (numInputs != inputs.load() || numOutputs != outputsSeen.load()))
                otherCounts.fetch_add (1);

            inputs.store (numInputs);
            outputsSeen.store (numOutputs);
            // Counted last: a test that sees the new number also sees this block's peaks and
            // channel counts.
            blocks.fetch_add (1);
        }

        void audioDeviceAboutToStart (juce::AudioIODevice* device) override
        {
            ++starts;
            // Kept from the moment of the start, so a test can tell which size the callback was
            // told, apart from what the device reports later.
            startedAtSize = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
        }
        void audioDeviceStopped() override { ++stops; }

        std::vector<float> outputLevels; // set before the device starts
        // A measured peak is at least 0, so -1 cannot be mistaken for silence before the first
        // block has come.
        std::atomic<float> inputPeaks[2]{ -1.0f, -1.0f };
        std::atomic<int> inputs{ -1 }, outputsSeen{ -1 }, blocks{ 0 }, otherCounts{ 0 };
        int starts = 0, stops = 0, startedAtSize = 0;
    };

    struct ListChanges : juce::AudioIODeviceType::Listener
    {
        void audioDeviceListChanged() override { ++count; }
        int count = 0;
    };

    // Builds a channel mask in which bit n stands for channel n, counted from 0: { 0, 2 } gives
    // binary 101, the first and third channels.
    juce::BigInteger bits (std::initializer_list<int> set)
    {
        juce::BigInteger result;

        for (auto bit : set)
            result.setBit (bit);

        return result;
    }

    std::unique_ptr<juce::AudioIODevice> systemDevice (juce::AudioIODeviceType& type)
    {
        // A JUCE device type must be scanned before it is asked for names or devices. The device
        // it creates belongs to the caller.
        type.scanForDevices();
        return std::unique_ptr<juce::AudioIODevice> (type.createDevice ("system", "system"));
    }

    /** The channels opened are the device's channels from the open on. */
    bool opened (juce::AudioIODevice& device)
    {
        return device.getActiveInputChannels() == bits ({ 0 }) && device.getActiveOutputChannels() == bits ({ 0 });
    }

    bool blocksArrive (CountingCallback& callback)
    {
        // Counted from now, so that blocks from an earlier start do not help. More than 4 further
        // means at least five blocks, about 27 ms at 256 frames and 48000 Hz.
        const auto before = callback.blocks.load();
        return dispatchUntil ([&]
                              { return callback.blocks.load() > before + 4; });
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
    // The outside client has a port in each direction, so it appears among both the inputs and the
    // outputs.
    EXPECT_EQ (type->getDeviceNames (true), juce::StringArray ("system", outside.getClientName()));
    EXPECT_EQ (type->getDeviceNames (false), juce::StringArray ("system", outside.getClientName()));
    EXPECT_EQ (device->getInputChannelNames(), juce::StringArray ("capture_1", "capture_2", "capture_3"));
    EXPECT_EQ (device->getOutputChannelNames(), juce::StringArray ("playback_1", "playback_2"));
    EXPECT_EQ (device->getAvailableSampleRates(), juce::Array<double> (48000.0));
    EXPECT_EQ (device->getAvailableBufferSizes(), juce::Array<int> (256));

    // The server sets the rate and the block size: asking for 44100 and 64 is no error, and the
    // device then reports the server's 48000 and 256.
    ASSERT_EQ (device->open (bits ({ 0, 2 }), bits ({ 1 }), 44100.0, 64), juce::String());
    EXPECT_TRUE (device->isOpen());
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);
    // All three input ports are registered although two channels were asked for; the mask decides
    // what the callback gets, not which ports exist.
    EXPECT_EQ (outside.findPorts (JackTestClient::programClientName, true), juce::StringArray ("Quenora:in_1", "Quenora:in_2", "Quenora:in_3"));
    EXPECT_EQ (device->getActiveInputChannels(), bits ({ 0, 2 }));
    EXPECT_EQ (device->getActiveOutputChannels(), bits ({ 1 }));

    CountingCallback callback;
    device->start (&callback);
    EXPECT_TRUE (device->isPlaying());
    ASSERT_TRUE (blocksArrive (callback));
    // The callback gets the chosen channels packed together: channels 0 and 2 arrive as two
    // inputs, with no gap for channel 1.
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

TEST (JackAudioTest, ConnectionsChangedByOthersLeaveTheChannelsAndTheCallbackAlone)
{
    // Thirty seconds of signal, 1,440,000 frames: it has to outlast all the rewiring below, since
    // a signal that ran out would read as a lost connection.
    constexpr int frames = 48000 * 30;
    JackServer server ({ 48000.0, 256, 2, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError();

    auto type = JackAudio::createDeviceType();
    ListChanges changes;
    // Added before the scan and the open, so the count of 0 at the end covers these as well as the
    // rewiring.
    type->addListener (&changes);
    auto device = systemDevice (*type);
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->open (bits ({ 0, 1 }), bits ({ 0, 1 }), 48000.0, 256), juce::String());

    // Input 1 plays 0.25 and input 2 plays 0.5 into the program; it plays 0.75 and 1 out.
    JackTestClient outside (2, 2);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();
    juce::AudioBuffer<float> levels (2, frames);
    juce::FloatVectorOperations::fill (levels.getWritePointer (0), 0.25f, frames);
    juce::FloatVectorOperations::fill (levels.getWritePointer (1), 0.5f, frames);

    CountingCallback callback;
    // Set before the start because the audio thread reads this vector without a lock.
    callback.outputLevels = { 0.75f, 1.0f };
    device->start (&callback);
    ASSERT_TRUE (outside.start (levels, frames));

    // Takes the newest recorded frame, so the answer follows the connections as they are now and
    // not what was recorded before a change.
    const auto lastRecorded = [&outside] (int channel)
    { return outside.getRecordedSample (channel, outside.getRecordedFrames() - 1); };
    // Heard once, and still so after 40 more blocks with the message loop running, so that a
    // device that followed the connections would have had its turn to.
    const auto heard = [&] (float in1, float in2, float out1, float out2)
    {
        // Exact comparison works because the four levels are binary fractions that a float holds
        // exactly, and nothing on the way scales them.
        const auto holds = [&]
        { return callback.inputPeaks[0].load() == in1 && callback.inputPeaks[1].load() == in2
                 && lastRecorded (0) == out1 && lastRecorded (1) == out2; };

        if (! dispatchUntil (holds))
            return false;

        // Forty blocks of 256 frames at 48000 Hz are about 213 ms.
        const auto until = callback.blocks.load() + 40;
        // The wait ends early if a level changes, or when the blocks are through; the last call of
        // holds tells these two endings apart.
        return dispatchUntil ([&]
                              { return ! holds() || callback.blocks.load() >= until; })
               && holds();
    };

    ASSERT_TRUE (heard (0.25f, 0.5f, 0.75f, 1.0f));

    // An unconnected input reads silence in its own place; an unconnected output is written
    // and heard by nobody, the other one still where it was.
    ASSERT_TRUE (outside.disconnect (outside.getPlayPortName (0), "Quenora:in_1")) << outside.getError();
    ASSERT_TRUE (heard (0.0f, 0.5f, 0.75f, 1.0f));
    ASSERT_TRUE (outside.disconnect ("Quenora:out_1", outside.getRecordPortName (0))) << outside.getError();
    // The port also feeds the server's playback; with both connections gone it is truly
    // unconnected, and the device must go on writing to it.
    ASSERT_TRUE (outside.disconnect ("Quenora:out_1", "system:playback_1")) << outside.getError();
    ASSERT_TRUE (heard (0.0f, 0.5f, 0.0f, 1.0f));
    ASSERT_TRUE (outside.connect ("Quenora:out_1", outside.getRecordPortName (0))) << outside.getError();
    ASSERT_TRUE (outside.connect (outside.getPlayPortName (0), "Quenora:in_1")) << outside.getError();
    ASSERT_TRUE (heard (0.25f, 0.5f, 0.75f, 1.0f));

    // Nothing restarted, nothing was announced, and every block had both channels.
    EXPECT_EQ (device->getActiveInputChannels(), bits ({ 0, 1 }));
    EXPECT_EQ (device->getActiveOutputChannels(), bits ({ 0, 1 }));
    EXPECT_EQ (callback.starts, 1);
    EXPECT_EQ (callback.stops, 0);
    EXPECT_EQ (callback.otherCounts.load(), 0);
    EXPECT_EQ (changes.count, 0);
    EXPECT_TRUE (device->isPlaying());

    ASSERT_TRUE (outside.stop());
    device->close();
    // The listener is destroyed before the type, which was declared earlier, so it must be taken
    // off first.
    type->removeListener (&changes);
}

TEST (JackAudioTest, AServerThatGoesStopsTheCallbackAndTheProcessOpensClientsOnTheNextOne)
{
    auto type = JackAudio::createDeviceType();
    CountingCallback callback;
    // Declared after the callback and so destroyed before it: a device that still has to report a
    // stop finds its callback alive.
    std::unique_ptr<juce::AudioIODevice> device;

    {
        // The server lives only in this block; the type, the device and the callback outlast it,
        // which is what the rest of the test needs.
        JackServer first ({ 48000.0, 256, 1, 1 });
        ASSERT_TRUE (first.isRunning()) << first.getError();
        device = systemDevice (*type);
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->open (bits ({ 0 }), bits ({ 0 }), 48000.0, 256), juce::String());
        ASSERT_TRUE (opened (*device));
        device->start (&callback);
        ASSERT_TRUE (blocksArrive (callback));
    }

    // As when it is closed: the callback hears it stopped.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! device->isOpen(); }));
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
    ASSERT_TRUE (opened (*device));
    device->start (&callback);
    ASSERT_TRUE (blocksArrive (callback));
    // The counters run on across servers: one start on the first and one on the second.
    EXPECT_EQ (callback.starts, 2);

    // Gone again, and another client is opened before the device has heard of it.
    second.stop();
    // No messages are dispatched between the stop and this call, so the device still counts as
    // open on a dead server. The open has to fail by returning null rather than hang or crash.
    auto* late = JackAudio::openClient ("quenora-late");
    EXPECT_EQ (late, nullptr);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! device->isOpen(); }));
    EXPECT_EQ (callback.stops, 2);
    device.reset();
}

TEST (JackAudioTest, ANewServerBufferSizeStartsTheCallbackAgainAtItOnTheMessageThread)
{
    JackServer server ({ 48000.0, 256, 2, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError();

    auto type = JackAudio::createDeviceType();
    auto device = systemDevice (*type);
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->open (bits ({ 0 }), bits ({ 0 }), 48000.0, 256), juce::String());

    CountingCallback callback;
    device->start (&callback);
    ASSERT_EQ (callback.starts, 1);
    ASSERT_EQ (callback.startedAtSize, 256);
    ASSERT_TRUE (blocksArrive (callback));

    // One step up from 256 and one down, so that both larger and smaller buffers are covered.
    for (auto size : { 1024, 128 })
    {
        SCOPED_TRACE (size);
        const auto startsBefore = callback.starts;

        juce::ChildProcess bufsize;
        // JACK's own command line tool changes the size from another process, as a user would, so
        // the device hears of it only from the server.
        ASSERT_TRUE (bufsize.start (juce::StringArray{ "jack_bufsize", juce::String (size) }));
        ASSERT_TRUE (bufsize.waitForProcessToFinish (30000));
        ASSERT_EQ (bufsize.getExitCode(), 0u) << bufsize.readAllProcessOutput();

        // Once, at the new size, without a stop in between; the blocks go on.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return callback.starts > startsBefore; }));
        // The starts go from 1 to 2 for 1024 and from 2 to 3 for 128. A second start for the same
        // change would fail here.
        EXPECT_EQ (callback.starts, startsBefore + 1);
        EXPECT_EQ (callback.startedAtSize, size);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), size);
        EXPECT_EQ (callback.stops, 0);
        EXPECT_TRUE (device->isPlaying());
        ASSERT_TRUE (blocksArrive (callback));
    }

    device->close();
    // The single stop comes from closing; the two size changes added none.
    EXPECT_EQ (callback.stops, 1);
}

TEST (JackAudioTest, AWatchedTypeTellsWhenItsServerComesAndGoes)
{
    auto type = JackAudio::createDeviceType();
    ListChanges changes;
    type->addListener (&changes);

    // Unwatched, a server that starts goes unheard.
    {
        JackServer unheard ({ 48000.0, 256, 2, 2 });
        ASSERT_TRUE (unheard.isRunning()) << unheard.getError();
        // Nothing signals that no news came, so the loop runs for a fixed time in which a notice
        // could have been delivered.
        dispatchFor (1500);
        EXPECT_EQ (changes.count, 0);
    }

    // The first look tells in any case; then only a change does.
    JackAudio::watchServer (*type, true);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return changes.count == 1; }));
    // The earlier server ended with its block, so this first look finds none, and yet it is
    // announced.
    EXPECT_FALSE (type->getDeviceNames (false).contains ("system"));

    // Held in an optional so that the server can be ended by reset in the middle of the test,
    // while the type and its listener live on.
    std::optional<JackServer> server (std::in_place, JackServer::Options{ 48000.0, 256, 2, 2 });
    ASSERT_TRUE (server->isRunning()) << server->getError();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return changes.count == 2; }));
    // The test does not scan here: the names must already be up to date by the time the listener
    // is told.
    EXPECT_TRUE (type->getDeviceNames (false).contains ("system"));
    EXPECT_TRUE (type->getDeviceNames (true).contains ("system"));

    server.reset();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return changes.count == 3; }));
    EXPECT_FALSE (type->getDeviceNames (false).contains ("system"));

    // Switched off, it looks no more.
    JackAudio::watchServer (*type, false);
    JackServer later ({ 48000.0, 256, 2, 2 });
    ASSERT_TRUE (later.isRunning()) << later.getError();
    dispatchFor (1500);
    // Still the three from before: the first look, the server coming and the server going.
    EXPECT_EQ (changes.count, 3);

    type->removeListener (&changes);
}
