#include "platform/JackMidi.h"
#include "platform/JackAudio.h"
#include "platform/MidiDevices.h"
#include "platform/MonotonicClock.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    constexpr int timeoutMs = 10000;

    /** Keeps what an input hands its callback, with the thread it ran on. */
    struct Received : MidiDevices::InputCallback
    {
        void handleIncomingMidiMessage (MidiDevices::Input& source, const juce::MidiMessage& message) override
        {
            const std::lock_guard<std::mutex> held (lock);
            messages.push_back (message);
            sources.push_back (&source);
            threads.insert (juce::Thread::getCurrentThreadId());
        }

        std::size_t count()
        {
            const std::lock_guard<std::mutex> held (lock);
            return messages.size();
        }

        bool waitFor (std::size_t wanted, int ms = timeoutMs)
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + ms;

            while (count() < wanted)
            {
                if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                    return false;

                juce::Thread::sleep (1);
            }

            return true;
        }

        std::vector<Bytes> bytes()
        {
            const std::lock_guard<std::mutex> held (lock);
            std::vector<Bytes> result;

            for (auto& m : messages)
                result.emplace_back (m.getRawData(), m.getRawData() + m.getRawDataSize());

            return result;
        }

        std::mutex lock;
        std::vector<juce::MidiMessage> messages;
        std::vector<MidiDevices::Input*> sources;
        std::set<juce::Thread::ThreadID> threads;
    };

    juce::StringArray identifiers (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        juce::StringArray result;

        for (auto& device : devices)
            result.add (device.identifier);

        return result;
    }

    juce::String nameOf (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier)
    {
        for (auto& device : devices)
            if (device.identifier == identifier)
                return device.name;

        return {};
    }

    /** A JACK server with a MIDI peer on it. */
    struct JackMidiTest : ::testing::Test
    {
        void SetUp() override
        {
            ASSERT_TRUE (server.isRunning()) << server.getError() << server.getLog();
            ASSERT_TRUE (peer.isOpen()) << peer.getError();
        }

        JackServer server;
        JackMidiPeer peer{ 2, 2 };
    };
} // namespace

TEST_F (JackMidiTest, ListsOtherClientsPortsByIdentifierAndFirstAliasButNeverItsOwn)
{
    // Another client's port with an alias, as a hardware bridge names its ports.
    auto* other = JackAudio::openClient ("alias-holder");
    ASSERT_NE (other, nullptr);
    auto* aliased = jack_port_register (other, "capture", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsPhysical, 0);
    ASSERT_NE (aliased, nullptr);
    ASSERT_EQ (jack_port_set_alias (aliased, "Keyboard A"), 0);
    ASSERT_EQ (jack_port_set_alias (aliased, "Keyboard B"), 0);

    Received received;
    auto input = MidiDevices::openInput (peer.outputIdentifier (0), &received);
    ASSERT_NE (input, nullptr);
    auto output = MidiDevices::openOutput (peer.inputIdentifier (0));
    ASSERT_NE (output, nullptr);

    const auto inputs = MidiDevices::getAvailableInputs();
    const auto outputs = MidiDevices::getAvailableOutputs();

    // Our client now has a port of each kind; neither is listed, and no audio port is.
    EXPECT_EQ (identifiers (inputs).joinIntoString ("|"), juce::StringArray (peer.outputIdentifier (0), peer.outputIdentifier (1), "jack:alias-holder:capture").joinIntoString ("|"));
    EXPECT_EQ (identifiers (outputs).joinIntoString ("|"), juce::StringArray (peer.inputIdentifier (0), peer.inputIdentifier (1)).joinIntoString ("|"));
    EXPECT_EQ (nameOf (inputs, "jack:alias-holder:capture"), "Keyboard A");
    EXPECT_EQ (nameOf (inputs, peer.outputIdentifier (1)), peer.outputPortName (1));
    EXPECT_EQ (input->getDeviceInfo(), inputs[0]);
    EXPECT_EQ (output->getDeviceInfo(), outputs[0]);

    JackAudio::closeClient (other);
}

TEST_F (JackMidiTest, ReceivedMessagesKeepTheirFramesTimeOnTheLayersThread)
{
    Received received;
    auto input = MidiDevices::openInput (peer.outputIdentifier (0), &received);
    ASSERT_NE (input, nullptr);
    input->start();

    // Frames within a cycle, across cycles, and several at one frame.
    const std::vector<JackMidiPeer::Event> events{
        { 0, { 0x90, 60, 100 } },
        { 1, { 0xb0, 7, 1 } },
        { 37, { 0xb0, 7, 2 } },
        { 37, { 0xe0, 0, 64 } },
        { 1000, { 0x80, 60, 0 } },
        { 12000, { 0xf8 } },
        { 24001, { 0xc0, 5 } },
    };

    const auto before = MonotonicClock::seconds();
    const auto schedule = peer.schedule (0, events);
    ASSERT_TRUE (peer.waitUntilPlayed (schedule, timeoutMs));
    ASSERT_TRUE (received.waitFor (events.size()));
    const auto after = MonotonicClock::seconds();

    ASSERT_EQ (received.count(), events.size());
    const auto rate = peer.getSampleRate();

    for (std::size_t i = 0; i < events.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (received.bytes()[i], events[i].bytes);
        EXPECT_EQ (received.sources[i], input.get());

        // Exact to the frame (the stamps are seconds since boot: well within a microsecond).
        const auto elapsed = received.messages[i].getTimeStamp() - received.messages[0].getTimeStamp();
        EXPECT_NEAR (elapsed, (double) events[i].frame / rate, 1.0e-7);
    }

    // On the monotonic clock, as JACK times frames: a cycle starts at its first frame's time,
    // so a frame of it is stamped up to one period after the cycle handed it over.
    const auto period = peer.getBlockSize() / rate;
    EXPECT_GE (received.messages.front().getTimeStamp(), before - 0.001);
    EXPECT_LE (received.messages.back().getTimeStamp(), after + period + 0.001);

    // Never on this thread nor JACK's: one thread of the layer's.
    EXPECT_EQ (received.threads.size(), 1u);
    EXPECT_EQ (received.threads.count (juce::Thread::getCurrentThreadId()), 0u);
}

TEST_F (JackMidiTest, SentMessagesReachThePeerInTheNextCycleAndOversizedOnesAreRefused)
{
    auto output = MidiDevices::openOutput (peer.inputIdentifier (1));
    ASSERT_NE (output, nullptr);

    Bytes largest (MidiDevices::maxMessageBytes, 0x11);
    largest.front() = 0xf0;
    largest.back() = 0xf7;
    Bytes tooLarge (MidiDevices::maxMessageBytes + 1, 0x11);
    tooLarge.front() = 0xf0;
    tooLarge.back() = 0xf7;

    EXPECT_TRUE (output->sendMessageNow (juce::MidiMessage (0x90, 64, 127)));
    EXPECT_TRUE (output->sendMessageNow (juce::MidiMessage (largest.data(), (int) largest.size())));
    EXPECT_FALSE (output->sendMessageNow (juce::MidiMessage (tooLarge.data(), (int) tooLarge.size())));
    EXPECT_TRUE (output->sendMessageNow (juce::MidiMessage (0xb3, 1, 2)));

    ASSERT_TRUE (peer.waitForEvents (1, 3, timeoutMs));
    const auto got = peer.recorded (1);
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[0].bytes, (Bytes{ 0x90, 64, 127 }));
    EXPECT_EQ (got[1].bytes, largest);
    EXPECT_EQ (got[2].bytes, (Bytes{ 0xb3, 1, 2 }));
    EXPECT_TRUE (peer.recorded (0).empty());

    // Sent once: an output's buffer is not played again in later cycles.
    ASSERT_TRUE (peer.waitForCycles (10, timeoutMs));
    EXPECT_EQ (peer.recorded (1).size(), 3u);
}
