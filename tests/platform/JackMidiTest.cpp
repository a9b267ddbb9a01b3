#include "platform/JackMidi.h"
#include "platform/JackAudio.h"
#include "platform/MidiDevices.h"
#include "platform/MonotonicClock.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"
#include "tests/support/RealTimeCheck.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <csignal>
#include <set>
#include <thread>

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

    /** Waits until the peer's port behind an identifier is connected in the graph the server
        runs, so that what the peer plays next reaches the program's port. */
    bool inGraph (const JackMidiPeer& peer, const juce::String& identifier)
    {
        return peer.waitUntilConnected (identifier.fromFirstOccurrenceOf ("jack:", false, false), timeoutMs);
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
    ASSERT_TRUE (inGraph (peer, peer.outputIdentifier (0)));
    ASSERT_TRUE (inGraph (peer, peer.inputIdentifier (0)));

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

namespace
{
    /** A client of the test's that counts, by name, the clients the server says were
        registered. */
    struct ClientRegistrations
    {
        ClientRegistrations()
        {
            client = JackAudio::openClient ("registration-watcher");

            if (client == nullptr)
                return;

            jack_set_client_registration_callback (client, &ClientRegistrations::registered, this);

            if (jack_activate (client) != 0)
            {
                JackAudio::closeClient (client);
                client = nullptr;
            }
        }

        ~ClientRegistrations()
        {
            if (client != nullptr)
                JackAudio::closeClient (client);
        }

        static void registered (const char* name, int isRegistered, void* self)
        {
            auto& watcher = *static_cast<ClientRegistrations*> (self);
            const std::lock_guard<std::mutex> held (watcher.lock);

            if (isRegistered != 0)
                watcher.names.add (juce::String::fromUTF8 (name));
        }

        int count (const juce::String& name)
        {
            const std::lock_guard<std::mutex> held (lock);
            int n = 0;

            for (auto& registered : names)
                n += registered == name ? 1 : 0;

            return n;
        }

        /** Opens and closes a client of this name, and waits until its registration came: the
            server tells its clients in order, so every earlier one has come too. */
        bool flush (const juce::String& name)
        {
            auto* marker = JackAudio::openClient (name);

            if (marker == nullptr)
                return false;

            JackAudio::closeClient (marker);
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

            while (count (name) == 0)
            {
                if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                    return false;

                juce::Thread::sleep (1);
            }

            return true;
        }

        jack_client_t* client = nullptr;
        std::mutex lock;
        juce::StringArray names;
    };
} // namespace

TEST_F (JackMidiTest, ListingAgainAndAgainWithNoDeviceOpenRegistersTheClientOnce)
{
    ClientRegistrations watcher;
    ASSERT_NE (watcher.client, nullptr);
    const auto ours = JackMidi::clientName();

    // A listing needs a client; opening one each time costs the whole process (and the
    // server, which tells every client of it), so the lister stays between listings.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (identifiers (MidiDevices::getAvailableInputs()), juce::StringArray (peer.outputIdentifier (0), peer.outputIdentifier (1)));
        EXPECT_EQ (identifiers (MidiDevices::getAvailableOutputs()), juce::StringArray (peer.inputIdentifier (0), peer.inputIdentifier (1)));
    }

    ASSERT_TRUE (watcher.flush ("marker-1"));
    EXPECT_EQ (watcher.count (ours), 1);

    // An opened device takes the lister's name for the program's client: once more, and not
    // renamed; its listings then use that client, and after the last device the lister comes
    // back once.
    Received received;
    auto input = MidiDevices::openInput (peer.outputIdentifier (0), &received);
    ASSERT_NE (input, nullptr);
    input->start();
    ASSERT_TRUE (inGraph (peer, peer.outputIdentifier (0)));
    EXPECT_EQ (identifiers (MidiDevices::getAvailableInputs()), juce::StringArray (peer.outputIdentifier (0), peer.outputIdentifier (1)));
    ASSERT_TRUE (watcher.flush ("marker-2"));
    EXPECT_EQ (watcher.count (ours), 2);
    EXPECT_EQ (watcher.count (ours + "-01"), 0);

    ASSERT_GE (peer.send (0, { 0x90, 60, 100 }), 0);
    ASSERT_TRUE (received.waitFor (1));

    input.reset();

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (identifiers (MidiDevices::getAvailableInputs()), juce::StringArray (peer.outputIdentifier (0), peer.outputIdentifier (1)));

    ASSERT_TRUE (watcher.flush ("marker-3"));
    EXPECT_EQ (watcher.count (ours), 3);
}

TEST_F (JackMidiTest, ReceivedMessagesKeepTheirFramesTimeOnTheLayersThread)
{
    Received received;
    auto input = MidiDevices::openInput (peer.outputIdentifier (0), &received);
    ASSERT_NE (input, nullptr);
    input->start();
    ASSERT_TRUE (inGraph (peer, peer.outputIdentifier (0)));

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

    // On the monotonic clock (JACK counts its time on another, the raw one, which the system's
    // clock corrections set apart), as JACK times frames: a cycle starts at its first frame's
    // time, so a frame of it is stamped up to one period after the cycle handed it over, and
    // the cycle that plays the first one may have begun before the schedule reached the peer.
    // When a cycle began is JACK's estimate, smoothed over the cycles before it: on a loaded
    // machine late cycles move it by some milliseconds either way.
    const auto period = peer.getBlockSize() / rate;
    constexpr double estimateError = 0.05;
    EXPECT_GE (received.messages.front().getTimeStamp() - (before - period), -estimateError);
    EXPECT_LE (received.messages.back().getTimeStamp() - (after + period), estimateError);

    // Never on this thread nor JACK's: one thread of the layer's.
    EXPECT_EQ (received.threads.size(), 1u);
    EXPECT_EQ (received.threads.count (juce::Thread::getCurrentThreadId()), 0u);
}

TEST_F (JackMidiTest, SentMessagesReachThePeerInTheNextCycleAndOversizedOnesAreRefused)
{
    auto output = MidiDevices::openOutput (peer.inputIdentifier (1));
    ASSERT_NE (output, nullptr);
    ASSERT_TRUE (inGraph (peer, peer.inputIdentifier (1)));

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

TEST_F (JackMidiTest, BadInputIsDroppedWholeAndNothingElseIsLost)
{
    Received received;
    auto input = MidiDevices::openInput (peer.outputIdentifier (0), &received);
    ASSERT_NE (input, nullptr);
    input->start();
    ASSERT_TRUE (inGraph (peer, peer.outputIdentifier (0)));

    Bytes wholeSysEx (16 * 1024, 0x55);
    wholeSysEx.front() = 0xf0;
    wholeSysEx.back() = 0xf7;

    struct Case
    {
        const char* what;
        std::vector<Bytes> events; // one JACK event each, one frame apart
        std::vector<Bytes> expected;
    };

    const std::vector<Case> cases{
        { "data bytes without a status", { { 0x40, 0x7f } }, {} },
        { "a note cut short", { { 0x90, 0x40 } }, {} },
        { "a program change cut short", { { 0xc0 } }, {} },
        { "an empty event", { {} }, {} },
        { "a lone end of SysEx", { { 0xf7 } }, {} },
        { "clock, start, continue, stop", { { 0xf8 }, { 0xfa }, { 0xfb }, { 0xfc } }, { { 0xf8 }, { 0xfa }, { 0xfb }, { 0xfc } } },
        { "a clock inside a note", { { 0x90, 0xf8, 0x40, 0x7f } }, { { 0xf8 }, { 0x90, 0x40, 0x7f } } },
        { "two messages in one event", { { 0x90, 1, 2, 0x80, 1, 0 } }, { { 0x90, 1, 2 }, { 0x80, 1, 0 } } },
        { "running status", { { 0x90, 1, 2, 3, 4 } }, { { 0x90, 1, 2 } } },
        { "a note cut short by another", { { 0x90, 1, 0xb0, 7, 9 } }, { { 0xb0, 7, 9 } } },
        { "a SysEx cut short by a note", { { 0xf0, 1, 2, 0x90, 60, 1 } }, { { 0x90, 60, 1 } } },
        { "a SysEx without its end", { { 0xf0, 1, 2, 3 } }, {} },
        { "a SysEx of 16 kB", { wholeSysEx }, { wholeSysEx } },
    };

    // Each case between two notes that must arrive; 0x99 marks the case's number.
    std::vector<JackMidiPeer::Event> events;
    std::vector<Bytes> expected;
    juce::int64 frame = 0;

    for (std::size_t c = 0; c < cases.size(); ++c)
    {
        const Bytes marker{ 0x99, (juce::uint8) c, 1 };
        events.push_back ({ frame++, marker });
        expected.push_back (marker);

        for (auto& bytes : cases[c].events)
            events.push_back ({ frame++, bytes });

        expected.insert (expected.end(), cases[c].expected.begin(), cases[c].expected.end());
    }

    const Bytes last{ 0x99, 0x7f, 1 };
    events.push_back ({ frame, last });
    expected.push_back (last);

    const auto schedule = peer.schedule (0, events);
    ASSERT_TRUE (peer.waitUntilPlayed (schedule, timeoutMs));
    ASSERT_EQ (peer.getRefused (schedule), 0);
    ASSERT_TRUE (received.waitFor (expected.size()));

    // Nothing more comes after the last marker.
    ASSERT_TRUE (peer.waitForCycles (4, timeoutMs));
    const auto got = received.bytes();
    ASSERT_EQ (got.size(), expected.size());

    for (std::size_t i = 0, c = 0; i < got.size(); ++i)
    {
        if (expected[i][0] == 0x99)
            c = expected[i][1];

        EXPECT_EQ (got[i], expected[i]) << "message " << i << ", " << (c < cases.size() ? cases[c].what : "the end");
    }

    EXPECT_EQ (input->getNumDropped(), 0u);
}

TEST_F (JackMidiTest, ASysExOf100kBTooLongForOneEventIsDroppedWholeInItsPieces)
{
    Received received;
    auto input = MidiDevices::openInput (peer.outputIdentifier (0), &received);
    ASSERT_NE (input, nullptr);
    input->start();
    ASSERT_TRUE (inGraph (peer, peer.outputIdentifier (0)));

    Bytes sysEx (100 * 1000, 0x2a);
    sysEx.front() = 0xf0;
    sysEx.back() = 0xf7;

    // JACK takes no event this long; a bridge from a MIDI cable hands it over in pieces, each
    // an event of its own (one a cycle here), the later ones without a status.
    const auto whole = peer.send (0, sysEx);
    ASSERT_TRUE (peer.waitUntilPlayed (whole, timeoutMs));
    EXPECT_EQ (peer.getRefused (whole), 1);

    std::vector<JackMidiPeer::Event> pieces;
    constexpr std::size_t pieceBytes = 4096;

    for (std::size_t at = 0; at < sysEx.size(); at += pieceBytes)
        pieces.push_back ({ (juce::int64) (at / pieceBytes) * peer.getBlockSize(), Bytes (sysEx.begin() + (long) at, sysEx.begin() + (long) std::min (sysEx.size(), at + pieceBytes)) });

    const auto schedule = peer.schedule (0, pieces);
    ASSERT_TRUE (peer.waitUntilPlayed (schedule, timeoutMs));
    ASSERT_EQ (peer.getRefused (schedule), 0);

    // A note right after the last piece, and one once the pieces have been read: on a busy
    // machine some pieces may find the input's queue full (and are counted), never the notes.
    ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x90, 60, 100 }), timeoutMs));
    ASSERT_TRUE (received.waitFor (1));
    ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x80, 60, 0 }), timeoutMs));
    ASSERT_TRUE (received.waitFor (2));
    ASSERT_TRUE (peer.waitForCycles (4, timeoutMs));
    EXPECT_EQ (received.bytes(), (std::vector<Bytes>{ { 0x90, 60, 100 }, { 0x80, 60, 0 } }));
    EXPECT_LE (input->getNumDropped(), pieces.size());
}

TEST_F (JackMidiTest, APortThatComesAndGoesIsListedWhileThereAndLeavesTheOtherInputsAlone)
{
    Received stays;
    auto staying = MidiDevices::openInput (peer.outputIdentifier (0), &stays);
    ASSERT_NE (staying, nullptr);
    staying->start();
    const juce::String visitorId ("jack:visitor:out_1");

    // The port leaves for good, or a port of the same name comes straight back (a device
    // replugged, a bridge restarted): JACK has disconnected the input either way.
    for (const auto comesBack : { false, true })
    {
        SCOPED_TRACE (comesBack ? "comes back" : "stays away");
        Received visits;
        std::unique_ptr<MidiDevices::Input> visiting;
        std::unique_ptr<JackMidiPeer> visitor = std::make_unique<JackMidiPeer> (1, 0, "visitor");
        ASSERT_TRUE (visitor->isOpen()) << visitor->getError();
        ASSERT_EQ (visitor->outputIdentifier (0), visitorId);
        EXPECT_TRUE (identifiers (MidiDevices::getAvailableInputs()).contains (visitorId));

        visiting = MidiDevices::openInput (visitorId, &visits);
        ASSERT_NE (visiting, nullptr);
        visiting->start();
        ASSERT_TRUE (inGraph (*visitor, visitorId));
        ASSERT_TRUE (visitor->waitUntilPlayed (visitor->send (0, { 0x90, 1, 1 }), timeoutMs));
        ASSERT_TRUE (visits.waitFor (1));
        EXPECT_FALSE (visiting->isGone());

        visitor.reset();

        if (comesBack)
            visitor = std::make_unique<JackMidiPeer> (1, 0, "visitor");

        EXPECT_EQ (identifiers (MidiDevices::getAvailableInputs()).contains (visitorId), comesBack);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! visiting->isGone() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (1);

        EXPECT_TRUE (visiting->isGone());
        EXPECT_FALSE (staying->isGone());

        if (comesBack)
        {
            // A new input receives from the port that is back.
            Received returns;
            auto again = MidiDevices::openInput (visitorId, &returns);
            ASSERT_NE (again, nullptr);
            again->start();
            ASSERT_TRUE (inGraph (*visitor, visitorId));
            ASSERT_TRUE (visitor->waitUntilPlayed (visitor->send (0, { 0x90, 4, 4 }), timeoutMs));
            ASSERT_TRUE (returns.waitFor (1));
            EXPECT_FALSE (again->isGone());
        }

        // The other input receives before and after the gone one is destroyed.
        const auto before = stays.count();
        ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x90, 2, 2 }), timeoutMs));
        ASSERT_TRUE (stays.waitFor (before + 1));
        visiting.reset();
        ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x90, 3, 3 }), timeoutMs));
        ASSERT_TRUE (stays.waitFor (before + 2));
        EXPECT_EQ (visits.bytes(), (std::vector<Bytes>{ { 0x90, 1, 1 } }));
    }

    EXPECT_EQ (stays.bytes(), (std::vector<Bytes>{ { 0x90, 2, 2 }, { 0x90, 3, 3 }, { 0x90, 2, 2 }, { 0x90, 3, 3 } }));

    // A device that is not there, or not a MIDI port that sends, opens nothing.
    Received nothing;

    for (auto identifier : { visitorId, peer.inputIdentifier (0), juce::String ("jack:system:capture_1"), juce::String ("jack:"), juce::String ("midi-peer:out_1") })
        EXPECT_EQ (MidiDevices::openInput (identifier, &nothing), nullptr) << identifier;

    EXPECT_EQ (MidiDevices::openOutput (peer.outputIdentifier (0)), nullptr);
}

TEST_F (JackMidiTest, StopAndDestroyEndTheCallbacksBeforeTheyReturn)
{
    // A receiver that holds the layer's thread until told to go on.
    struct Holding : Received
    {
        void handleIncomingMidiMessage (MidiDevices::Input& source, const juce::MidiMessage& message) override
        {
            inside.store (true);

            while (! release.load())
                juce::Thread::sleep (1);

            Received::handleIncomingMidiMessage (source, message);
            inside.store (false);
        }

        std::atomic<bool> inside{ false }, release{ false };
    };

    for (const auto destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "destroy" : "stop");
        Holding holding;
        auto input = MidiDevices::openInput (peer.outputIdentifier (0), &holding);
        ASSERT_NE (input, nullptr);
        input->start();
        ASSERT_TRUE (inGraph (peer, peer.outputIdentifier (0)));
        ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x90, 1, 1 }), timeoutMs));

        while (! holding.inside.load())
            juce::Thread::sleep (1);

        std::atomic<bool> returned{ false };
        std::thread stopper ([&]
                             {
            if (destroy)
                input.reset();
            else
                input->stop();

            returned.store (true); });

        // It waits for the callback under way.
        ASSERT_TRUE (peer.waitForCycles (8, timeoutMs));
        EXPECT_FALSE (returned.load());
        holding.release.store (true);
        stopper.join();
        EXPECT_FALSE (holding.inside.load());

        // Nothing after it.
        ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x90, 2, 2 }), timeoutMs));
        ASSERT_TRUE (peer.waitForCycles (8, timeoutMs));
        EXPECT_EQ (holding.count(), 1u);
    }
}

TEST_F (JackMidiTest, AFloodBeyondTheQueueIsDroppedAndCountedWithoutHoldingJackUp)
{
    // The receiver is held up until the whole flood has been played: only a queue that never
    // makes the process callback wait lets the peer's cycles go on meanwhile.
    struct Slow : Received
    {
        void handleIncomingMidiMessage (MidiDevices::Input& source, const juce::MidiMessage& message) override
        {
            while (! release.load())
                juce::Thread::sleep (1);

            Received::handleIncomingMidiMessage (source, message);
        }

        std::atomic<bool> release{ false };
    };

    Slow slow;
    auto input = MidiDevices::openInput (peer.outputIdentifier (0), &slow);
    ASSERT_NE (input, nullptr);
    input->start();
    ASSERT_TRUE (inGraph (peer, peer.outputIdentifier (0)));

    // Another input, whose queue the flood must leave alone.
    Received other;
    auto otherInput = MidiDevices::openInput (peer.outputIdentifier (1), &other);
    ASSERT_NE (otherInput, nullptr);
    otherInput->start();
    ASSERT_TRUE (inGraph (peer, peer.outputIdentifier (1)));

    // 10,000 controller messages in one second, each numbered by its controller and value.
    constexpr int count = 10000;
    std::vector<JackMidiPeer::Event> flood;
    const auto rate = peer.getSampleRate();

    for (int i = 0; i < count; ++i)
        flood.push_back ({ (juce::int64) ((double) i * rate / count), { 0xb0, (juce::uint8) (i >> 7), (juce::uint8) (i & 0x7f) } });

    const auto schedule = peer.schedule (0, flood);
    const auto aside = peer.schedule (1, { { (juce::int64) rate / 2, { 0x91, 5, 5 } } });
    ASSERT_TRUE (peer.waitUntilPlayed (schedule, timeoutMs));
    ASSERT_TRUE (peer.waitUntilPlayed (aside, timeoutMs));
    ASSERT_EQ (peer.getRefused (schedule), 0);
    ASSERT_TRUE (peer.waitForCycles (2, timeoutMs));
    slow.release.store (true);

    const auto dropped = (std::size_t) input->getNumDropped();
    EXPECT_GT (dropped, 0u);
    ASSERT_TRUE (slow.waitFor (count - dropped));
    ASSERT_TRUE (peer.waitForCycles (8, timeoutMs));
    EXPECT_EQ (slow.count(), count - dropped);
    EXPECT_EQ (input->getNumDropped(), dropped);

    // What got through is in order, the first ones among it.
    const auto got = slow.bytes();
    int previous = -1;

    for (auto& bytes : got)
    {
        const auto number = bytes[1] * 128 + bytes[2];
        EXPECT_GT (number, previous);
        previous = number;
    }

    EXPECT_EQ (got.front()[1] * 128 + got.front()[2], 0);
    ASSERT_TRUE (other.waitFor (1));
    EXPECT_EQ (other.bytes(), (std::vector<Bytes>{ { 0x91, 5, 5 } }));
    EXPECT_EQ (otherInput->getNumDropped(), 0u);

    // The queue has room again afterwards.
    ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x90, 1, 1 }), timeoutMs));
    ASSERT_TRUE (slow.waitFor (count - dropped + 1));
    EXPECT_EQ (input->getNumDropped(), dropped);
}

TEST_F (JackMidiTest, TheProcessCallbackAllocatesAndLocksNothing)
{
    Received received;
    auto input = MidiDevices::openInput (peer.outputIdentifier (0), &received);
    ASSERT_NE (input, nullptr);
    auto output = MidiDevices::openOutput (peer.inputIdentifier (0));
    ASSERT_NE (output, nullptr);
    input->start();
    ASSERT_TRUE (inGraph (peer, peer.outputIdentifier (0)));
    ASSERT_TRUE (inGraph (peer, peer.inputIdentifier (0)));

    // Warm up: the callback's first cycles.
    ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x90, 1, 1 }), timeoutMs));
    ASSERT_TRUE (received.waitFor (1));

    const auto thread = JackMidiClient::instance().processThread();
    ASSERT_NE (thread, jack_native_thread_t{});

    // The scope lives on a thread that does nothing else while the process thread is flagged.
    RealTimeCheck::reset();
    RealTimeCheck::flagThread (thread);
    std::atomic<bool> inScope{ false }, done{ false };
    std::thread holder ([&]
                        {
        const RealTimeCheck::Scope scope;
        inScope.store (true);

        while (! done.load())
            std::this_thread::yield(); });

    while (! inScope.load())
        std::this_thread::yield();

    std::vector<JackMidiPeer::Event> events;

    for (int i = 0; i < 200; ++i)
        events.push_back ({ i * 37, { 0xb0, 1, (juce::uint8) (i % 128) } });

    const auto schedule = peer.schedule (0, events);

    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (output->sendMessageNow (juce::MidiMessage (0xb1, 2, i % 128)));

    ASSERT_TRUE (peer.waitUntilPlayed (schedule, timeoutMs));
    ASSERT_TRUE (received.waitFor (201));
    ASSERT_TRUE (peer.waitForEvents (0, 200, timeoutMs));

    done.store (true);
    holder.join();
    RealTimeCheck::clearFlaggedThreads();
    EXPECT_EQ (RealTimeCheck::counted(), RealTimeCheck::Counts{});
}

TEST (JackMidiServerTest, AServerKilledUnderOpenDevicesLeavesThemGoneAndTheNextServerWorks)
{
    Received first;
    std::unique_ptr<MidiDevices::Input> oldInput;
    std::unique_ptr<MidiDevices::Output> oldOutput;
    juce::String inputId, outputId;

    {
        JackServer server;
        ASSERT_TRUE (server.isRunning()) << server.getError();
        JackMidiPeer peer (1, 1);
        ASSERT_TRUE (peer.isOpen()) << peer.getError();
        inputId = peer.outputIdentifier (0);
        outputId = peer.inputIdentifier (0);

        oldInput = MidiDevices::openInput (inputId, &first);
        oldOutput = MidiDevices::openOutput (outputId);
        ASSERT_NE (oldInput, nullptr);
        ASSERT_NE (oldOutput, nullptr);
        oldInput->start();
        ASSERT_TRUE (inGraph (peer, inputId));
        ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x90, 1, 1 }), timeoutMs));
        ASSERT_TRUE (first.waitFor (1));

        ASSERT_EQ (::kill (server.getProcessId(), SIGKILL), 0);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! (oldInput->isGone() && oldOutput->isGone()) && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (1);

        EXPECT_TRUE (oldInput->isGone());
        EXPECT_TRUE (oldOutput->isGone());
        EXPECT_FALSE (oldOutput->sendMessageNow (juce::MidiMessage (0x90, 1, 1)));
    }

    // No server: nothing listed, nothing opens.
    EXPECT_TRUE (MidiDevices::getAvailableInputs().isEmpty());
    EXPECT_EQ (MidiDevices::openInput (inputId, &first), nullptr);

    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    JackMidiPeer peer (1, 1);
    ASSERT_TRUE (peer.isOpen()) << peer.getError();

    // The same identifiers on the new server, listed and opened again.
    ASSERT_EQ (peer.outputIdentifier (0), inputId);
    EXPECT_TRUE (identifiers (MidiDevices::getAvailableInputs()).contains (inputId));
    EXPECT_TRUE (identifiers (MidiDevices::getAvailableOutputs()).contains (outputId));

    Received second;
    auto input = MidiDevices::openInput (inputId, &second);
    auto output = MidiDevices::openOutput (outputId);
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);
    input->start();
    ASSERT_TRUE (inGraph (peer, inputId));
    ASSERT_TRUE (inGraph (peer, outputId));

    // The old ones stay gone, and go without disturbing the new.
    EXPECT_TRUE (oldInput->isGone());
    oldInput.reset();
    oldOutput.reset();

    ASSERT_TRUE (peer.waitUntilPlayed (peer.send (0, { 0x90, 2, 2 }), timeoutMs));
    ASSERT_TRUE (output->sendMessageNow (juce::MidiMessage (0x80, 3, 0)));
    ASSERT_TRUE (second.waitFor (1));
    ASSERT_TRUE (peer.waitForEvents (0, 1, timeoutMs));
    EXPECT_EQ (second.bytes(), (std::vector<Bytes>{ { 0x90, 2, 2 } }));
    EXPECT_EQ (peer.recorded (0)[0].bytes, (Bytes{ 0x80, 3, 0 }));
    EXPECT_EQ (first.count(), 1u);
}

TEST (MidiDevicesTest, TheSequencerIsListedAfterJackAndCarriesMessagesWhereTheSystemHasOne)
{
    if (! juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) on this machine: only JACK MIDI devices exist";

    // The sequencer's own loop-back port, where the kernel module provides it.
    const auto inputs = MidiDevices::getAvailableInputs();
    const auto outputs = MidiDevices::getAvailableOutputs();
    juce::MidiDeviceInfo through;

    for (auto& device : outputs)
        if (device.name.containsIgnoreCase ("Midi Through"))
            through = device;

    if (through.identifier.isEmpty() || ! inputs.contains (through))
        GTEST_SKIP() << "the ALSA sequencer has no Midi Through port";

    for (auto& device : inputs)
        EXPECT_FALSE (JackMidi::isJackIdentifier (device.identifier) && inputs.indexOf (device) > inputs.indexOf (through));

    Received received;
    auto input = MidiDevices::openInput (through.identifier, &received);
    auto output = MidiDevices::openOutput (through.identifier);
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);
    input->start();

    const auto before = MonotonicClock::seconds();
    EXPECT_TRUE (output->sendMessageNow (juce::MidiMessage (0x90, 60, 100)));
    ASSERT_TRUE (received.waitFor (1));
    EXPECT_EQ (received.bytes()[0], (Bytes{ 0x90, 60, 100 }));
    EXPECT_GE (received.messages[0].getTimeStamp(), before);
    EXPECT_LE (received.messages[0].getTimeStamp(), MonotonicClock::seconds());

    Bytes tooLarge (MidiDevices::maxMessageBytes + 1, 0x11);
    tooLarge.front() = 0xf0;
    tooLarge.back() = 0xf7;
    EXPECT_FALSE (output->sendMessageNow (juce::MidiMessage (tooLarge.data(), (int) tooLarge.size())));
}
