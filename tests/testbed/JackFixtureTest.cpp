/*
 * Starts private JACK servers and checks that audio passes through them sample for sample, that
 * they run with the settings asked for, and that they leave nothing behind. A signal of known
 * non-zero samples is played by a test client and recorded again, either through a JUCE callback
 * or straight back into the client, and compared from the first sample that returns. The servers
 * share the process's JACK_DEFAULT_SERVER variable, which says where new clients connect, so a
 * server must be up before its clients open. Audio runs on other threads, so the tests wait on
 * counters rather than for fixed times.
 */
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <functional>

namespace
{
    /** The trivial program: every output channel is its input channel times a gain. */
    class ScaleInputToOutput : public juce::AudioIODeviceCallback
    {
    public:
        explicit ScaleInputToOutput (float gainToApply)
            : gain (gainToApply)
        {
        }

        // Runs on the audio thread, so it only computes and stores atomics, with no locks or
        // allocation.
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int channel = 0; channel < numOutputs; ++channel)
            {
                // An output without a matching input must still be written, or it could play
                // whatever its buffer held. With 2 inputs and 4 outputs, the last two are
                // silenced.
                if (channel < numInputs)
                    juce::FloatVectorOperations::multiply (outputs[channel], inputs[channel], gain, numSamples);
                else
                    juce::FloatVectorOperations::clear (outputs[channel], numSamples);
            }

            // The channel counts are stored before the callback counter rises, so a thread that
            // sees the new count sees channel counts at least as recent.
            lastNumInputs.store (numInputs);
            lastNumOutputs.store (numOutputs);
            callbacks.fetch_add (1);
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        // Constant, so the audio thread can read it without synchronisation.
        const float gain;
        // Written by the audio thread and read by the test while audio runs.
        std::atomic<int> callbacks{ 0 }, lastNumInputs{ 0 }, lastNumOutputs{ 0 };
    };

    /** Samples that are never zero, so that a recording's first non-zero sample is the first
        sample of the signal, and that a gain of 0.5 scales exactly.
    */
    juce::AudioBuffer<float> makeTestSignal (int numChannels, int numFrames)
    {
        juce::AudioBuffer<float> signal (numChannels, numFrames);
        // A fixed seed makes the signal the same on every run.
        juce::Random random (1234);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            for (int i = 0; i < numFrames; ++i)
            {
                // Values lie between -0.8 and 0.8, below full scale. A draw of 0.5 would give 0,
                // which is replaced by 0.25; a draw of 0.9 gives 0.64 and stays.
                auto value = random.nextFloat() * 1.6f - 0.8f;

                if (std::abs (value) < 0.01f)
                    value = 0.25f;

                signal.setSample (channel, i, value);
            }
        }

        return signal;
    }

    // Signal 0 only asks whether the pid exists. A child that has exited but has not been reaped
    // still exists, so true also means that it was reaped.
    bool processHasEnded (pid_t pid)
    {
        return ::kill (pid, 0) != 0 && errno == ESRCH;
    }
} // namespace

TEST (JackFixtureTest, JuceDeviceOnPrivateServerPassesSignalSampleExactly)
{
    // The signal is 37.5 blocks long, so its end falls inside a block.
    constexpr int blockSize = 128, numChannels = 2, signalFrames = 4800;
    constexpr float gain = 0.5f;

    JackServer server ({ 48000.0, blockSize, numChannels, numChannels });
    ASSERT_TRUE (server.isRunning()) << server.getError() << "\n"
                                     << server.getLog();

    juce::AudioDeviceManager manager;
    const auto openError = JackServer::openSystemDevice (manager, numChannels, numChannels);
    ASSERT_TRUE (openError.isEmpty()) << openError << "\n"
                                      << server.getLog();

    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), blockSize);

    ScaleInputToOutput program (gain);
    // The program must be running before the outside client is connected to it, as the wait below
    // counts its callbacks.
    manager.addAudioCallback (&program);

    JackTestClient outside (numChannels, numChannels);
    ASSERT_TRUE (outside.isOpen()) << outside.getError() << "\n"
                                   << server.getLog();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();

    // A connection change leaves the callback running; wait until the program's callbacks run
    // with every channel before the run so that no block goes missing.
    const auto callbacksAtConnection = program.callbacks.load();
    // More than 20 further callbacks, about 56 ms at this rate and block size, puts the connection
    // change well behind the run. Events are dispatched meanwhile.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return program.callbacks.load() > callbacksAtConnection + 20
                                         && program.lastNumInputs.load() == numChannels
                                         && program.lastNumOutputs.load() == numChannels; },
                                20000));

    const auto signal = makeTestSignal (numChannels, signalFrames);
    // Eight spare blocks leave room for the delay of the loop and for silence after the signal:
    // 4800 + 1024 = 5824 frames.
    const auto framesToRecord = signalFrames + 8 * blockSize;
    ASSERT_TRUE (outside.start (signal, framesToRecord));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return outside.hasFinished(); },
                                30000))
        << "recorded " << outside.getRecordedFrames() << " of " << framesToRecord;

    // The manager holds a plain pointer to the program and is destroyed after it, so the callback
    // comes off first.
    manager.removeAudioCallback (&program);

    const auto recording = outside.getRecording();
    ASSERT_EQ (recording.getNumChannels(), numChannels);
    ASSERT_EQ (recording.getNumSamples(), framesToRecord);

    const auto onset = JackTestClient::findOnset (recording, 0);
    ASSERT_GE (onset, 0) << "nothing came back";
    // The loop through the program costs at most a block or two; anything longer means
    // samples were lost or doubled on the way.
    EXPECT_LE (onset, 2 * blockSize);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Both channels must be delayed alike; one shared onset then serves to align the
        // comparison.
        EXPECT_EQ (JackTestClient::findOnset (recording, channel), onset) << "channel " << channel;

        int mismatches = 0, firstMismatch = -1;

        // With an onset of 256, 5568 frames are compared: 4800 against the halved signal and the
        // last 768 against silence, so a repeated tail would show.
        for (int i = 0; i < framesToRecord - onset; ++i)
        {
            const auto expected = i < signalFrames ? signal.getSample (channel, i) * gain : 0.0f;

            // Exact comparison works because halving these values loses no bits. The counter rises
            // only on a mismatch, and the first one also keeps its index.
            if (recording.getSample (channel, onset + i) != expected && mismatches++ == 0)
                firstMismatch = i;
        }

        EXPECT_EQ (mismatches, 0) << "channel " << channel << ", first at signal frame " << firstMismatch;
    }
}

TEST (JackFixtureTest, ServerRunsAtAskedRateBlockSizeAndChannelCounts)
{
    // Inputs and outputs differ in number within each case, so swapping them would show.
    const JackServer::Options cases[]{
        { 44100.0, 64, 2, 4 },
        { 96000.0, 512, 6, 1 },
    };

    // Each server is destroyed at the end of its round, before the next one starts.
    for (auto& options : cases)
    {
        SCOPED_TRACE (juce::String (options.sampleRate) + " Hz, " + juce::String (options.blockSize));

        JackServer server (options);
        ASSERT_TRUE (server.isRunning()) << server.getError() << "\n"
                                         << server.getLog();
        // The JACK library takes its default server from this variable, so the device opened below
        // reaches this server.
        EXPECT_EQ (juce::String (std::getenv ("JACK_DEFAULT_SERVER")), server.getName());
        // Realtime scheduling depends on what the machine allows, so either mode passes as long as
        // the log agrees with it.
        EXPECT_TRUE (server.getLog().contains (server.isRealtime() ? "starting in realtime mode"
                                                                   : "starting in non-realtime mode"));

        juce::AudioDeviceManager manager;
        const auto openError = JackServer::openSystemDevice (manager, options.numInputs, options.numOutputs);
        ASSERT_TRUE (openError.isEmpty()) << openError << "\n"
                                          << server.getLog();

        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getCurrentSampleRate(), options.sampleRate);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), options.blockSize);
        EXPECT_EQ (device->getInputChannelNames().size(), options.numInputs);
        EXPECT_EQ (device->getOutputChannelNames().size(), options.numOutputs);
    }
}

TEST (JackFixtureTest, TestClientRecordsExactFrameCountsAndCanStopAndRestart)
{
    constexpr int blockSize = 64;
    JackServer server ({ 48000.0, blockSize, 1, 1 });
    ASSERT_TRUE (server.isRunning()) << server.getError() << "\n"
                                     << server.getLog();

    JackTestClient loop (1, 1);
    ASSERT_TRUE (loop.isOpen()) << loop.getError();
    EXPECT_EQ (loop.getBlockSize(), blockSize);
    // The client's output goes straight into its own recording port, so no other program takes
    // part.
    ASSERT_TRUE (loop.feed (0, loop.getRecordPortName (0))) << loop.getError();

    // Lengths that are not multiples of the block size: the ends fall inside a cycle.
    const auto signal = makeTestSignal (1, 1000);
    // At 64 frames a block, the signal ends 40 frames into its 16th block and the recording 29
    // frames into its 24th.
    ASSERT_TRUE (loop.start (signal, 1501));
    ASSERT_TRUE (loop.waitUntilFinished (30000)) << "recorded " << loop.getRecordedFrames();

    auto recording = loop.getRecording();
    ASSERT_EQ (recording.getNumSamples(), 1501);
    const auto onset = JackTestClient::findOnset (recording, 0);
    ASSERT_GE (onset, 0);
    ASSERT_LE (onset, 2 * blockSize);

    // Even the latest onset allowed, 128, leaves 1373 frames to compare, the last 373 of them
    // silent.
    for (int i = 0; i < 1501 - onset; ++i)
        ASSERT_EQ (recording.getSample (0, onset + i), i < 1000 ? signal.getSample (0, i) : 0.0f) << "frame " << i;

    // A run stopped early keeps what it recorded and records nothing more.
    ASSERT_TRUE (loop.start (signal, 48000 * 30));
    // The run asks for 30 seconds of audio but is stopped after little more than three blocks, so
    // it cannot have finished by itself.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return loop.getRecordedFrames() > 3 * blockSize; },
                                30000));
    ASSERT_TRUE (loop.stop());
    // Read after the stop, since frames may still have been recorded between the wait and the
    // stop.
    const auto framesAtStop = loop.getRecordedFrames();
    const auto processedAtStop = loop.getProcessedFrames();
    // Processed frames go on counting after a stop. Waiting for more than four further blocks
    // shows that cycles have passed in which a running recording would have grown.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return loop.getProcessedFrames() > processedAtStop + 4 * blockSize; },
                                30000));
    EXPECT_EQ (loop.getRecordedFrames(), framesAtStop);
    EXPECT_FALSE (loop.hasFinished());
    EXPECT_EQ (loop.getRecording().getNumSamples(), framesAtStop);

    // An empty signal is allowed and only records. The count must be exactly 128, so the restart
    // has to begin from zero rather than add to the stopped run.
    ASSERT_TRUE (loop.start (juce::AudioBuffer<float>(), 2 * blockSize));
    ASSERT_TRUE (loop.waitUntilFinished (30000));
    EXPECT_EQ (loop.getRecordedFrames(), 2 * blockSize);
}

TEST (JackFixtureTest, ServerLeavesNoProcessBehindAndRestoresTheDefaultServer)
{
    ::setenv ("JACK_DEFAULT_SERVER", "outer", 1);
    // Declared outside the blocks so that the processes can be checked after their servers are
    // gone.
    pid_t firstPid = -1, secondPid = -1;

    {
        JackServer first ({ 48000.0, 256, 1, 1 });
        ASSERT_TRUE (first.isRunning()) << first.getError() << "\n"
                                        << first.getLog();
        firstPid = first.getProcessId();

        {
            // Nested on purpose: each server puts back the value it found, so the inner one must
            // end first. The variable goes from outer to first to second and back the same way.
            JackServer second ({ 48000.0, 256, 1, 1 });
            ASSERT_TRUE (second.isRunning()) << second.getError() << "\n"
                                             << second.getLog();
            secondPid = second.getProcessId();
            EXPECT_NE (second.getName(), first.getName());
            EXPECT_EQ (juce::String (std::getenv ("JACK_DEFAULT_SERVER")), second.getName());
        }

        // The inner server's destructor has run by now, so its process must be gone without any
        // wait.
        EXPECT_TRUE (processHasEnded (secondPid));
        EXPECT_EQ (juce::String (std::getenv ("JACK_DEFAULT_SERVER")), first.getName());

        // A client left on a server that stops learns of it.
        JackTestClient client (1, 1);
        ASSERT_TRUE (client.isOpen()) << client.getError() << "\n"
                                      << first.getLog();
        // Stopped by hand while the client is still open; the destructor later meets a server that
        // has already stopped.
        first.stop();
        EXPECT_TRUE (processHasEnded (firstPid));
        // The client hears of the shutdown from another thread, some time after the server has
        // ended, so this has to wait.
        EXPECT_TRUE (dispatchUntil ([&]
                                    { return ! client.isOpen(); },
                                    10000));
    }

    EXPECT_TRUE (processHasEnded (firstPid));
    // Stopping by hand and then destroying the server must still leave the value set before either
    // server started.
    EXPECT_EQ (juce::String (std::getenv ("JACK_DEFAULT_SERVER")), "outer");
    ::unsetenv ("JACK_DEFAULT_SERVER");
}
