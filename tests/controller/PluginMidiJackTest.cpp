// The plugin MIDI receiver against real JACK MIDI ports: a peer client plays exact frames into
// the program's MIDI client, on a private JACK server with the dummy backend.

#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "platform/JackAudio.h"
#include "platform/JackMidi.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace
{
    using Event = JackMidiPeer::Event;
    using Bytes = std::vector<juce::uint8>;

    // MIDI clock has 24 pulses to a quarter note, so the spacing is 48000 * 60 / (120 * 24) = 1000
    // frames. At 100 BPM the same sum gives 1200.
    constexpr int pulseAt120 = 1000; // frames between clock pulses at 120 BPM and 48 kHz
    constexpr int pulseAt100 = 1200;

    /** Clock pulses `spacing` frames apart, the first at `first`. */
    std::vector<Event> pulses (int count, int spacing, int first = 0)
    {
        std::vector<Event> events;

        for (int i = 0; i < count; ++i)
            events.push_back ({ first + (juce::int64) i * spacing, { 0xf8 } });

        return events;
    }

    // Merges two event lists in frame order. The sort is stable, so events on the same frame keep
    // their order, those of the left list first.
    std::vector<Event> operator+ (std::vector<Event> a, const std::vector<Event>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        std::stable_sort (a.begin(), a.end(), [] (const Event& x, const Event& y)
                          { return x.frame < y.frame; });
        return a;
    }

    /** A controller message that marks the end of what a test sent on a port. */
    const Bytes marker{ 0xbf, 127, 127 };

    struct Posted
    {
        juce::String input;
        Bytes bytes;

        bool operator== (const Posted&) const = default;
    };

    // GoogleTest finds this by argument lookup and uses it in failure messages, which then show
    // the input and the bytes in hex.
    void PrintTo (const Posted& p, std::ostream* os)
    {
        *os << p.input << " " << juce::String::toHexString (p.bytes.data(), (int) p.bytes.size());
    }

    /** Beside the receiver, the time stamps the MIDI layer gave a port's clock pulses. On a
        loaded machine the dummy backend may fall behind the system's clock, and the layer then
        takes its time anchor again in the middle of a run; the exact cases hold only for runs
        whose stamps are exactly their frames apart, and are tried again otherwise. */
    class PulseStamps : public MidiDevices::InputCallback
    {
    public:
        void handleIncomingMidiMessage (MidiDevices::Input&, const juce::MidiMessage& m) override
        {
            // Just the single timing clock byte is recorded, so the marker and other messages on
            // the port do not disturb the count that exactFor() waits for.
            if (m.getRawDataSize() == 1 && m.getRawData()[0] == 0xf8)
            {
                // Messages can arrive while the test is reading the stamps, so each access to the
                // list holds the mutex.
                std::lock_guard guard (mutex);
                stamps.push_back (m.getTimeStamp());
            }
        }

        std::vector<double> take()
        {
            std::lock_guard guard (mutex);
            // Leaves the list empty, so the next attempt starts without the stamps of this one.
            return std::exchange (stamps, {});
        }

        /** Whether the pulses among the events arrived stamped exactly their frames apart. */
        bool exactFor (const std::vector<Event>& events, double sampleRate)
        {
            // Takes the frames of the pulses alone, so callers may pass lists that also hold the
            // marker. With no pulses at all the wait ends at once, and the result is true as long
            // as nothing was stamped.
            std::vector<juce::int64> frames;

            for (const auto& e : events)
                if (e.bytes == Bytes{ 0xf8 })
                    frames.push_back (e.frame);

            // This input's messages may be handed over just after the receiver's.
            dispatchUntil ([&]
                           {
                               std::lock_guard guard (mutex);
                               return stamps.size() >= frames.size(); },
                           5000);
            // Taken even when the wait ran out, so that a failed attempt does not leave its stamps
            // to the next one.
            const auto got = take();

            if (got.size() != frames.size())
                return false;

            // Compares neighbouring gaps and not absolute times, as the start of a run is not
            // known. A gap of 1000 frames must be 1000 / 48000 = 0.020833 s to within a
            // microsecond, while one frame is about 21 microseconds, so a stamp that is a single
            // frame off already fails.
            for (size_t i = 1; i < got.size(); ++i)
                if (std::abs ((got[i] - got[i - 1]) - (double) (frames[i] - frames[i - 1]) / sampleRate) > 1.0e-6)
                    return false;

            return true;
        }

    private:
        std::mutex mutex;
        std::vector<double> stamps;
    };

    // How often a run is played again when its stamps were not exact, before the test gives up.
    constexpr int attempts = 3;

    /** The program's controller on a private JACK server, with a MIDI peer of two outputs; what
        the controller's receiver posts is recorded on its way to the controller. */
    class PluginMidiOnJack : public ::testing::Test
    {
    protected:
        TempHome home;
        // Declared before the peer and the controller, so it is destroyed after them: their JACK
        // clients close while the server still exists. The folder above it outlives them all.
        std::optional<JackServer> server{ std::in_place };
        std::unique_ptr<JackMidiPeer> peer;
        std::unique_ptr<HostController> controller;
        // The callbacks installed in SetUp() write to these lists through the captured fixture.
        // They are declared after the controller and would be destroyed before it, which is why
        // TearDown() resets the controller explicitly.
        std::vector<Posted> posted;
        std::vector<double> appTempos;
        std::vector<std::pair<juce::String, double>> sourceTempos;
        PulseStamps stamps[2];
        std::unique_ptr<MidiDevices::Input> stampInputs[2];

        void SetUp() override
        {
            // The play head is shared by the whole process, so a tempo left by an earlier test
            // would show up here. TearDown() puts the same value back.
            HostPlayHead::shared().bpm = 120.0;
            ASSERT_TRUE (server->isRunning()) << server->getError() << server->getLog();
            peer = std::make_unique<JackMidiPeer> (2, 0);
            ASSERT_TRUE (peer->isOpen()) << peer->getError();
            // The pulse spacings and the gap lengths in the tests are frame counts worked out for
            // this rate.
            ASSERT_EQ (peer->getSampleRate(), 48000.0);

            controller = std::make_unique<HostController>();
            auto& midi = controller->pluginMidi;

            // The capture copies the callback that the controller installed before the assignment
            // replaces it. Each message is recorded first and then passed on, so the controller
            // still behaves as it does in the program. The two tempo callbacks below are wrapped
            // in the same way.
            midi.onChannelMessage = [this, next = midi.onChannelMessage] (const juce::String& id, const juce::MidiMessage& m)
            {
                posted.push_back ({ id, Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize()) });
                next (id, m);
            };
            midi.onAppTempo = [this, next = midi.onAppTempo] (double bpm)
            {
                appTempos.push_back (bpm);
                next (bpm);
            };
            midi.onSourceTempo = [this, next = midi.onSourceTempo] (const juce::String& id, double bpm)
            {
                sourceTempos.emplace_back (id, bpm);
                next (id, bpm);
            };
        }

        void TearDown() override
        {
            // Closes the listeners first, as they hold pointers to the stamp recorders.
            for (auto& stampInput : stampInputs)
                stampInput.reset();

            controller.reset();
            HostPlayHead::shared().bpm = 120.0;
        }

        juce::String input (int port) const { return peer->outputIdentifier (port); }

        /** Whether a port of the program's MIDI client listens to the peer's output port. */
        static bool connectedToProgram (JackMidiPeer& client, int port)
        {
            // The colon ends the client name, so a client whose name merely begins with the
            // program's name is not taken for it.
            for (const auto& name : client.connectionsOf (client.outputPortName (port)))
                if (name.startsWith (JackMidi::clientName() + ":"))
                    return true;

            return false;
        }

        bool connectedToProgram (int port) { return connectedToProgram (*peer, port); }

        // The list of identifiers and the list of inputs run in parallel, so an index into one
        // serves for the other. Gives null when the input is not open. Tests compare the pointer
        // before and after a change to tell an input that stayed open from one opened again.
        MidiDevices::Input* openedInput (const juce::String& id)
        {
            const auto index = controller->pluginMidi.inputIds.indexOf (id);
            return index >= 0 ? controller->pluginMidi.inputs[(size_t) index].get() : nullptr;
        }

        /** Plays the events on a port followed by the marker, and waits until the marker has been
            posted: everything the port sent before it has then been handled. */
        ::testing::AssertionResult playAndWait (int port, std::vector<Event> events)
        {
            // The marker goes one frame after the last event: 24 pulses 1000 frames apart end at
            // frame 23000, so it is played at 23001. With no events it is played alone at frame 0,
            // which serves to wait for something scheduled on the port earlier.
            const auto end = events.empty() ? 0 : events.back().frame + 1;
            events.push_back ({ end, marker });
            // Markers of earlier calls may still be in the list, so the wait is for one more than
            // before and not for any marker.
            const auto markersBefore = std::count (posted.begin(), posted.end(), Posted{ input (port), marker });

            if (peer->schedule (port, std::move (events)) < 0)
                return ::testing::AssertionFailure() << "the peer refused the schedule";

            if (! dispatchUntil ([&]
                                 { return std::count (posted.begin(), posted.end(), Posted{ input (port), marker }) > markersBefore; }))
                return ::testing::AssertionFailure() << "the marker was not posted";

            return ::testing::AssertionSuccess();
        }

        struct ClockState
        {
            size_t run = 0;
            int count = 0;
            juce::String current;
            size_t sourceRun = 0;
            int sourceCount = 0;
        };

        // Copies the measuring state under the receiver's own lock, because pulses may be coming
        // in meanwhile. The two source fields stay 0 when the given input has no clock of its own
        // being measured, as with the default empty identifier.
        ClockState clockState (const juce::String& followed = {})
        {
            auto& midi = controller->pluginMidi;
            std::lock_guard guard (midi.lock);
            ClockState state{ midi.appClock.times.size(), midi.appClockCount, midi.appClockCurrent, 0, 0 };

            if (const auto found = midi.inputClocks.find (followed); found != midi.inputClocks.end())
            {
                state.sourceRun = found->second.tracker.times.size();
                state.sourceCount = found->second.count;
            }

            return state;
        }

        /** Records the stamps of both peer ports' pulses from now on. */
        void watchStamps()
        {
            for (int i = 0; i < 2; ++i)
            {
                // Opens the ports a second time, beside the controller's own inputs, so the stamps
                // are seen without touching the receiver under test.
                stampInputs[i] = MidiDevices::openInput (input (i), &stamps[i]);
                ASSERT_NE (stampInputs[i], nullptr);
                stampInputs[i]->start();
            }
        }

        /** Listens (a tap trigger is reason enough) and waits until both peer ports are connected. */
        void listen()
        {
            controller->setTapTempoTrigger ({ MidiTrigger::note, 16, 0 });
            // Anything the peer played before the connections exist would reach nobody, so the
            // tests must not schedule events until this has returned.
            ASSERT_TRUE (dispatchUntil ([this]
                                        { return connectedToProgram (0) && connectedToProgram (1); }));
        }
    };

    MidiMapping mapping (const char* source)
    {
        MidiMapping m;
        m.source = source;
        m.index = 0;
        m.name = "Gain";
        return m;
    }

    /** One reason to listen or not: set (or taken back) through the controller, which updates
        its listening as after every change. */
    struct Reason
    {
        const char* what;
        // Called with true to set the reason and with false to take it back. Taking it back has to
        // end in a state that does not listen, since the test checks that after each row. That is
        // why the row for "off" goes back to "prolink" and not to an input's clock.
        std::function<void (HostController&, PluginEntry&, bool set)> apply;
        bool listens;
    };

    // The first test picks rows 4 (the tap trigger) and 11 (a plugin following an input's clock)
    // by index, so a row inserted before them shifts its choice. No input called "jack:clock:out"
    // is present in that test, yet both peer ports are expected open, because listening opens
    // every input and not just the chosen one.
    const Reason reasons[] = {
        { "the app tempo from the console", [] (HostController& c, PluginEntry&, bool set)
          { c.setMidiClockInput (set ? "prolink" : "off"); },
          false },
        { "the app tempo off", [] (HostController& c, PluginEntry&, bool set)
          { c.setMidiClockInput (set ? "off" : "prolink"); },
          false },
        { "the app tempo from every input's clock", [] (HostController& c, PluginEntry&, bool set)
          { c.setMidiClockInput (set ? "all" : "prolink"); },
          true },
        { "the app tempo from one input's clock", [] (HostController& c, PluginEntry&, bool set)
          { c.setMidiClockInput (set ? "jack:clock:out" : "off"); },
          true },
        { "a tap trigger", [] (HostController& c, PluginEntry&, bool set)
          { c.setTapTempoTrigger (set ? MidiTrigger{ MidiTrigger::note, 1, 60 } : MidiTrigger{}); },
          true },
        { "the tap trigger's learn", [] (HostController& c, PluginEntry&, bool set)
          { c.learningTapTrigger = set; c.changed (HostController::Change::display); },
          true },
        { "a parameter learn waiting for a touch", [] (HostController& c, PluginEntry& e, bool set)
          { c.midiLearn.state = set ? HostController::MidiLearn::State::waitingForParameter : HostController::MidiLearn::State::off; c.midiLearn.pluginId = set ? e.uid : 0; c.changed (HostController::Change::display); },
          true },
        { "a parameter learn waiting for the message", [] (HostController& c, PluginEntry& e, bool set)
          { c.midiLearn.state = set ? HostController::MidiLearn::State::waitingForMessage : HostController::MidiLearn::State::off; c.midiLearn.pluginId = set ? e.uid : 0; c.changed (HostController::Change::display); },
          true },
        { "MIDI control with a mapping", [] (HostController& c, PluginEntry& e, bool set)
          { e.midiMappings = { mapping ("cc:1:7") }; c.setPluginMidiEnabled (e.uid, set); },
          true },
        { "MIDI control without a mapping", [] (HostController& c, PluginEntry& e, bool set)
          { e.midiMappings.clear(); c.setPluginMidiEnabled (e.uid, set); },
          false },
        { "a mapping with MIDI control off", [] (HostController& c, PluginEntry& e, bool set)
          { e.midiMappings = set ? std::vector<MidiMapping>{ mapping ("cc:1:7") } : std::vector<MidiMapping>{}; c.setPluginMidiEnabled (e.uid, false); },
          false },
        { "a plugin following an input's clock", [] (HostController& c, PluginEntry& e, bool set)
          { c.setPluginTempoSource (2, e.uid, set ? "jack:clock:out" : ""); },
          true },
        { "a plugin following the console", [] (HostController& c, PluginEntry& e, bool set)
          { c.setPluginTempoSource (2, e.uid, set ? "prolink" : ""); },
          false },
    };
} // namespace

TEST_F (PluginMidiOnJack, InputsAreOpenWhileAnyReasonHoldsAndOnlyThen)
{
    auto& midi = controller->pluginMidi;
    // The two tempo source rows name channel 2 themselves, so the entry has to come from that
    // channel.
    auto& entry = controller->channels[2].plugins.front();
    ASSERT_FALSE (midi.listening);
    ASSERT_FALSE (connectedToProgram (0));

    for (const auto& reason : reasons)
    {
        reason.apply (*controller, entry, true);
        EXPECT_EQ (midi.listening, reason.listens) << reason.what;
        EXPECT_EQ (midi.isTimerRunning(), reason.listens) << reason.what << ": the device poll";
        // Connections are expected as soon as the change has been made, without waiting. Closing
        // is allowed some time below.
        EXPECT_EQ (connectedToProgram (0) && connectedToProgram (1), reason.listens) << reason.what;

        if (reason.listens)
        {
            EXPECT_EQ (midi.inputIds, juce::StringArray (input (0), input (1))) << reason.what;
        }

        reason.apply (*controller, entry, false);
        EXPECT_FALSE (midi.listening) << reason.what << ", taken back";
        EXPECT_FALSE (midi.isTimerRunning()) << reason.what << ", taken back";
        EXPECT_TRUE (midi.inputs.empty() && midi.inputIds.isEmpty()) << reason.what << ", taken back";
        EXPECT_TRUE (dispatchUntil ([this]
                                    { return ! connectedToProgram (0) && ! connectedToProgram (1); }))
            << reason.what << ", taken back";
    }

    // Two reasons: taking one back leaves the inputs open for the other.
    reasons[4].apply (*controller, entry, true);
    // This reason shares nothing with the tap trigger but the need to listen, so taking the
    // trigger back must not close what the plugin's clock still uses.
    reasons[11].apply (*controller, entry, true);
    auto* first = openedInput (input (0));
    reasons[4].apply (*controller, entry, false);
    EXPECT_TRUE (midi.listening);
    EXPECT_EQ (openedInput (input (0)), first) << "left open, not opened again";
    reasons[11].apply (*controller, entry, false);
    EXPECT_FALSE (midi.listening);
}

TEST_F (PluginMidiOnJack, ADeviceArrivingIsOpenedByThePollAndOneLeavingDisturbsNoOther)
{
    listen();
    auto* kept = openedInput (input (0));
    ASSERT_NE (kept, nullptr);

    // The client gets a name of its own, so that its port has an identifier distinct from those of
    // the first peer.
    auto arriving = std::make_unique<JackMidiPeer> (1, 0, "midi-peer-late");
    ASSERT_TRUE (arriving->isOpen()) << arriving->getError();
    const auto arrivingId = arriving->outputIdentifier (0);

    // Within one poll, with room for a late timer on a loaded machine.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return connectedToProgram (*arriving, 0); },
                                PluginMidi::pollMs + 1500));
    EXPECT_EQ (controller->pluginMidi.inputIds, juce::StringArray (input (0), input (1), arrivingId));

    // The device leaves and comes back under the same name between two polls: the input of the
    // one that left hears nothing more, and the poll opens the new one.
    arriving.reset();
    arriving = std::make_unique<JackMidiPeer> (1, 0, "midi-peer-late");
    ASSERT_TRUE (arriving->isOpen()) << arriving->getError();
    // The case depends on an equal identifier: with a new one the poll could tell the devices
    // apart by name alone, and the stale input would go untested.
    ASSERT_EQ (arriving->outputIdentifier (0), arrivingId);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return connectedToProgram (*arriving, 0); },
                                PluginMidi::pollMs + 1500));

    // A steady stream from the first port while the other device leaves and the poll closes it.
    std::vector<Event> stream;

    // 150 messages 1280 frames apart last just under 4 seconds at 48 kHz. The value counts up and
    // wraps at 128 to stay a valid data byte, so a lost, doubled or swapped message shows as a
    // wrong value at its index.
    for (int i = 0; i < 150; ++i)
        stream.push_back ({ (juce::int64) i * 1280, { 0xb0, 1, (juce::uint8) (i % 128) } });

    const auto played = peer->schedule (0, stream);
    ASSERT_GE (played, 0);
    // The other device may leave only once the stream is sounding, otherwise its closing would not
    // fall among the messages.
    ASSERT_GE (peer->waitForStart (played, 5000), 0);
    arriving.reset();

    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! controller->pluginMidi.inputIds.contains (arrivingId); },
                                PluginMidi::pollMs + 1500));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return posted.size() >= stream.size(); }));
    ASSERT_TRUE (peer->waitUntilPlayed (played, 10000));
    // Lets messages still on their way arrive, so that one too many would be noticed by the size
    // check below.
    ASSERT_TRUE (deliverPosted());

    EXPECT_EQ (openedInput (input (0)), kept) << "the input that stayed was never closed";
    EXPECT_TRUE (connectedToProgram (0) && connectedToProgram (1));
    ASSERT_EQ (posted.size(), stream.size());

    for (size_t i = 0; i < stream.size(); ++i)
        EXPECT_EQ (posted[i], (Posted{ input (0), stream[i].bytes })) << i;
}

TEST_F (PluginMidiOnJack, NotesControllersAndPitchBendArePostedWithTheirInputAndNothingElse)
{
    listen();
    controller->setMidiClockInput ("all");

    // Both system exclusive messages are properly framed, with data bytes below 0x80, so their
    // size and kind are what is tested and not a malformed body.
    Bytes sysex (100 * 1024, 0x11);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    Bytes smallSysex (2000, 0x22);
    smallSysex.front() = 0xf0;
    smallSysex.back() = 0xf7;

    // One message per frame, so the order is fixed. Of these sixteen, four are to be posted: the
    // note on with velocity 0, the controller, the note off and the pitch bend. The marker follows
    // as the fifth.
    const std::vector<Event> first{
        { 0, { 0x90, 60, 0 } },     // note on, velocity 0: posted like any note
        { 1, { 0xc0, 5 } },         // program change
        { 2, { 0xa0, 60, 10 } },    // polyphonic aftertouch
        { 3, { 0xd0, 10 } },        // channel aftertouch
        { 4, { 60, 100 } },         // data bytes without a status
        { 5, { 0x90, 60 } },        // truncated
        { 6, sysex },               // larger than anything the layer takes
        { 7, smallSysex },          //
        { 8, { 0xfa } },            // start
        { 9, { 0xfc } },            // stop
        { 10, { 0xfe } },           // active sensing
        { 11, { 0xf2, 0, 0 } },     // song position
        { 12, { 0xb3, 7, 100 } },   // controller
        { 13, { 0x90, 62, 0x90 } }, // a status byte where a data byte belongs
        { 14, { 0x81, 61, 0 } },    // note off
        { 15, { 0xe5, 0, 64 } },    // pitch bend
    };
    const std::vector<Event> second{
        { 0, { 0x9f, 1, 127 } },
        { 1, { 0xc1, 1 } },
        { 2, { 0xbf, 64, 0 } },
    };

    // Scheduled without a marker, so the test waits for this port by count: of its three messages
    // the program change is not posted, which leaves two.
    ASSERT_GE (peer->schedule (1, second), 0);
    ASSERT_TRUE (playAndWait (0, first));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return std::count_if (posted.begin(), posted.end(), [&] (auto& p)
                                                        { return p.input == input (1); })
                                         == 2; }));
    ASSERT_TRUE (deliverPosted());

    // Split by port because the order in which messages of different ports are posted is not part
    // of the rule, while the order within a port is.
    std::vector<Posted> fromFirst, fromSecond;

    for (const auto& p : posted)
        (p.input == input (0) ? fromFirst : fromSecond).push_back (p);

    EXPECT_EQ (fromFirst, (std::vector<Posted>{ { input (0), { 0x90, 60, 0 } }, { input (0), { 0xb3, 7, 100 } }, { input (0), { 0x81, 61, 0 } }, { input (0), { 0xe5, 0, 64 } }, { input (0), marker } }));
    EXPECT_EQ (fromSecond, (std::vector<Posted>{ { input (1), { 0x9f, 1, 127 } }, { input (1), { 0xbf, 64, 0 } } }));

    EXPECT_EQ (clockState().run, 0u) << "only the timing clock byte is a pulse";
    // The value the field holds as long as the app clock has counted no pulse. Start, stop and
    // active sensing must leave it alone even though every input's clock is followed here.
    EXPECT_EQ (controller->pluginMidi.lastAppPulseMs.load(), -1.0e9);
}

TEST_F (PluginMidiOnJack, MalformedMessagesReachingTheReceiverChangeNothing)
{
    // What another MIDI service might hand over: the receiver takes whole messages only.
    listen();
    controller->setMidiClockInput ("all");
    // The handler needs a real input to know which identifier to post, so the messages are passed
    // in as if they came from the first port.
    auto* opened = openedInput (input (0));
    ASSERT_NE (opened, nullptr);

    const struct
    {
        Bytes bytes;
        bool posted;
    } cases[] = {
        { {}, false },
        { { 60, 100 }, false },
        { { 0x90, 60 }, false },
        { { 0xb0 }, false },
        { { 0xe0, 0 }, false },
        { { 0x90, 60, 0x90 }, false },
        { { 0xb0, 0xf8, 1 }, false },
        { { 0xf8, 0xf8 }, false },
        { { 0xf0, 1, 2, 3, 0xf7 }, false },
        { { 0xfa }, false },
        { { 0xfc }, false },
        { { 0xfe }, false },
        { { 0xff }, false },
        { { 0xc0, 5 }, false },
        { { 0xd0, 1 }, false },
        { { 0xa0, 1, 2 }, false },
        { { 0x90, 60, 0 }, true },
        { { 0x80, 60, 64 }, true },
        { { 0xbf, 1, 2 }, true },
        { { 0xe0, 0, 64 }, true },
        { { 0x90, 60, 1, 0x90 }, false }, // two messages' worth in one
    };

    std::vector<Posted> expected;

    for (const auto& c : cases)
    {
        // An empty vector may return a null pointer, so the empty message is built from a valid
        // address with length 0.
        const juce::uint8 none = 0;
        const juce::MidiMessage message (c.bytes.empty() ? &none : c.bytes.data(), (int) c.bytes.size(), 1.0);
        // Calls the receiver directly, without JACK in between, so each byte sequence arrives just
        // as it is written in the table.
        controller->pluginMidi.handleIncomingMidiMessage (*opened, message);

        if (c.posted)
            expected.push_back ({ input (0), c.bytes });
    }

    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (posted, expected);
    // Two clock bytes in one message count as no pulse at all, not as one or two.
    EXPECT_EQ (clockState().run, 0u);
    EXPECT_EQ (controller->pluginMidi.lastAppPulseMs.load(), -1.0e9);
}

TEST_F (PluginMidiOnJack, ClocksAreMeasuredFromTheirFramesForTheAppAndForThePluginsThatFollowThem)
{
    listen();
    watchStamps();
    auto& entry = controller->channels[0].plugins.front();

    struct Case
    {
        const char* what;
        const char* appSource; // "in1", "in2" stand for the peer's ports
        bool pluginFollowsFirst;
        std::vector<Event> first, second;
        size_t run; // the app clock's run after it all
        int count;  // tempos the app clock produced
        const char* current;
        std::vector<double> appPosts;
        std::vector<double> sourcePosts; // of the first port, for the plugin that follows it
    };

    // A tempo needs 24 gaps, so a run of n pulses gives n - 24 tempos, and every sixth is posted:
    // 42 pulses give 18 tempos and 3 posts, 30 give 6 and one post. The limits are in frames too:
    // 12000 / 48000 is 0.25 s and continues the run, 12480 / 48000 is 0.26 s, so each pulse starts
    // a new run of 1.
    const Case cases[] = {
        { "24 pulses give no tempo", "all", false, pulses (24, pulseAt120), {}, 24, 0, "in1", {}, {} },
        { "the 25th gives one", "all", false, pulses (25, pulseAt120), {}, 25, 1, "in1", {}, {} },
        { "every sixth tempo is posted", "all", false, pulses (42, pulseAt120), {}, 42, 18, "in1", { 120.0, 120.0, 120.0 }, {} },
        { "pulses 0.25 s apart continue a run", "all", false, pulses (2, 12000), {}, 2, 0, "in1", {}, {} },
        { "a gap of 0.26 s restarts it", "all", false, pulses (3, 12480), {}, 1, 0, "in1", {}, {} },
        { "a plugin's clock is measured without the app's", "off", true, pulses (30, pulseAt100), {}, 0, 0, "", {}, { 100.0 } },
        { "one chosen input: another never touches the app tempo", "in2", true, pulses (36, pulseAt120), pulses (30, pulseAt100, 500), 30, 6, "in2", { 100.0 }, { 120.0, 120.0 } },
    };

    for (const auto& c : cases)
    {
        // The identifiers are known only once the peer is open, so the table uses short names that
        // are replaced here. "all", "off" and the empty text pass through unchanged.
        const auto name = [this] (juce::String source)
        { return source.replace ("in1", input (0)).replace ("in2", input (1)); };

        auto attempt = 0;
        double lastPulseBefore = 0.0;

        for (; attempt < attempts; ++attempt)
        {
            // Switching both followers off and on again makes each attempt begin with fresh
            // clocks. Otherwise the pulses of the previous case or attempt would add to the run
            // that is compared below.
            controller->setMidiClockInput ("off");
            controller->setPluginTempoSource (0, entry.uid, "");
            controller->setMidiClockInput (name (c.appSource));
            controller->setPluginTempoSource (0, entry.uid, c.pluginFollowsFirst ? input (0) : juce::String());
            appTempos.clear();
            sourceTempos.clear();
            // Earlier cases may have counted pulses, so the case with the app clock off compares
            // with this value and not with the initial one.
            lastPulseBefore = controller->pluginMidi.lastAppPulseMs.load();

            if (! c.second.empty())
            {
                // Scheduled before the first port is played, so that both clocks run at the same
                // time. It gets its own marker, because playAndWait() waits for the first port
                // alone.
                ASSERT_GE (peer->schedule (1, c.second + std::vector<Event>{ { c.second.back().frame + 1, marker } }), 0);
            }

            ASSERT_TRUE (playAndWait (0, c.first)) << c.what;

            if (! c.second.empty())
            {
                ASSERT_TRUE (dispatchUntil ([&]
                                            { return std::count (posted.begin(), posted.end(), Posted{ input (1), marker }) > 0; }))
                    << c.what;
            }

            ASSERT_TRUE (deliverPosted());
            // Removes the markers, as the wait for the second port looks for any marker at all and
            // would otherwise be met by one from an earlier round.
            posted.clear();

            // Both are evaluated before the test of the two results, since each call also empties
            // its recorder. Joined by a short-circuiting condition, a failure of the first would
            // leave the second's stamps for the next attempt.
            const auto exactFirst = stamps[0].exactFor (c.first, peer->getSampleRate());
            const auto exactSecond = stamps[1].exactFor (c.second, peer->getSampleRate());

            if (exactFirst && exactSecond)
                break;
        }

        // The counter reaches the limit only when no attempt broke out of the loop, so the exact
        // values below are never compared for an inexact run.
        ASSERT_LT (attempt, attempts) << c.what << ": the layer never stamped the pulses exactly";

        const auto state = clockState (input (0));
        EXPECT_EQ (state.run, c.run) << c.what;
        EXPECT_EQ (state.count, c.count) << c.what;
        EXPECT_EQ (state.current, name (c.current)) << c.what;
        EXPECT_EQ (appTempos, c.appPosts) << c.what;

        std::vector<std::pair<juce::String, double>> expectedSources;

        for (auto bpm : c.sourcePosts)
            expectedSources.emplace_back (input (0), bpm);

        EXPECT_EQ (sourceTempos, expectedSources) << c.what;

        if (juce::String (c.appSource) == "off")
        {
            EXPECT_EQ (controller->pluginMidi.lastAppPulseMs.load(), lastPulseBefore) << c.what << ": no app clock pulse";
        }

        if (! c.appPosts.empty())
        {
            // What was posted last must also have arrived at the controller, which shows that the
            // recording wrapper passed it on.
            EXPECT_EQ (HostController::appTempo(), c.appPosts.back()) << c.what;
        }

        if (! c.sourcePosts.empty())
        {
            EXPECT_EQ (controller->tempoSources[input (0)], c.sourcePosts.back()) << c.what;
        }
    }
}

TEST_F (PluginMidiOnJack, UnderAllTheFirstClockDrivesUntilItHasBeenSilentForASecond)
{
    listen();
    watchStamps();

    // The first port runs 1.5 s at 120 BPM; the second, starting a cycle later, 4.5 s at 100.
    auto firstPulses = pulses (72, pulseAt120);
    // The first port's last pulse is at frame 71000, the second's at 500 + 179 * 1200 = 215300.
    // Even after a second of silence some 80 pulses of the second are left, enough for it to take
    // over and to produce tempos.
    const auto secondPulses = pulses (180, pulseAt100, 500);
    firstPulses.push_back ({ firstPulses.back().frame + 1, marker });
    auto attempt = 0;

    for (; attempt < attempts; ++attempt)
    {
        controller->setMidiClockInput ("off");
        controller->setMidiClockInput ("all");
        appTempos.clear();

        const auto firstPlayed = peer->schedule (0, firstPulses);
        // The second clock is scheduled only after the first has begun to play, so there is no
        // doubt which one was first.
        ASSERT_GE (peer->waitForStart (firstPlayed, 5000), 0);
        const auto secondPlayed = peer->schedule (1, secondPulses);
        ASSERT_GE (secondPlayed, 0);
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return std::count (posted.begin(), posted.end(), Posted{ input (0), marker }) > 0; }));
        // The second clock has been running for over a second by now, and still must not have
        // taken over while the first kept coming.
        EXPECT_EQ (clockState().current, input (0));
        ASSERT_TRUE (peer->waitUntilPlayed (secondPlayed, 20000));
        // Plays nothing but the marker, which proves that the second port's pulses before it have
        // been handled.
        ASSERT_TRUE (playAndWait (1, {}));
        ASSERT_TRUE (deliverPosted());
        posted.clear();

        const auto exactFirst = stamps[0].exactFor (firstPulses, peer->getSampleRate());
        const auto exactSecond = stamps[1].exactFor (secondPulses, peer->getSampleRate());

        if (exactFirst && exactSecond)
            break;
    }

    ASSERT_LT (attempt, attempts) << "the layer never stamped the pulses exactly";
    EXPECT_EQ (clockState().current, input (1)) << "taken over after a second of silence";

    // 72 pulses of the first: tempos 1..48, posted at every sixth. Then only the second's.
    ASSERT_GE (appTempos.size(), 9u);
    EXPECT_EQ (std::vector<double> (appTempos.begin(), appTempos.begin() + 8), std::vector<double> (8, 120.0));

    for (size_t i = 8; i < appTempos.size(); ++i)
        EXPECT_EQ (appTempos[i], 100.0) << i;

    EXPECT_EQ (HostController::appTempo(), 100.0);
}

TEST_F (PluginMidiOnJack, TapsAreIgnoredUntilASecondAfterTheLastCountedPulse)
{
    listen();
    controller->setMidiClockInput ("all");
    // 30 pulses are enough for the app clock to measure a tempo and to note when it last counted
    // one.
    ASSERT_TRUE (playAndWait (0, pulses (30, pulseAt100)));
    EXPECT_GT (controller->pluginMidi.lastAppPulseMs.load(), 0.0) << "the app clock counted the pulses";

    // Switching the app clock off keeps the hold of the pulses it counted; later pulses count
    // no more.
    controller->setMidiClockInput ("off");
    const auto lastPulse = controller->pluginMidi.lastAppPulseMs.load();
    // These pulses still reach the receiver, because the tap trigger set by listen() keeps the
    // inputs open, but they must not prolong the hold.
    ASSERT_TRUE (playAndWait (0, pulses (10, pulseAt120)));
    EXPECT_EQ (controller->pluginMidi.lastAppPulseMs.load(), lastPulse);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return controller->midiClockActive; }))
        << "the timer tells that a clock arrives";

    double tappedAt = 0.0;
    // Taps again each time the condition is evaluated. Taps during the hold leave the count at 0,
    // so the loop ends at the first one accepted, and the time read straight after each tap is
    // then the time of that one.
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    controller->tapTempo();
                                    tappedAt = PluginMidi::nowMs();
                                    return controller->tapCount > 0; }));
    EXPECT_GE (tappedAt - lastPulse, PluginMidi::clockHoldMs) << "a tap was taken while the clock held the tempo";
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! controller->midiClockActive; }))
        << "the timer tells that the clock stopped";
}

TEST_F (PluginMidiOnJack, TheServerGoingAwayAndComingBackBringsTheInputsBackByThePoll)
{
    listen();
    const auto firstId = input (0);

    // SIGKILL cannot be caught, so the server disappears without shutting down its clients in an
    // orderly way.
    ASSERT_EQ (::kill (server->getProcessId(), SIGKILL), 0);
    server->stop();

    EXPECT_TRUE (dispatchUntil ([&]
                                { return controller->pluginMidi.inputIds.isEmpty(); },
                                PluginMidi::pollMs * 2 + 2000))
        << "the inputs of the gone server are closed";
    // The old peer belongs to the dead server, so it is dropped before a new server takes its
    // place.
    peer.reset();

    server.emplace();
    ASSERT_TRUE (server->isRunning()) << server->getError();
    peer = std::make_unique<JackMidiPeer> (2, 0);
    ASSERT_TRUE (peer->isOpen()) << peer->getError();
    // A precondition: the ports return under the same identifiers, so the program has to open them
    // again although nothing in their names has changed.
    ASSERT_EQ (input (0), firstId);

    EXPECT_TRUE (dispatchUntil ([&]
                                { return connectedToProgram (0) && connectedToProgram (1); },
                                PluginMidi::pollMs * 2 + 2000));
    EXPECT_TRUE (controller->pluginMidi.listening);
    EXPECT_TRUE (playAndWait (0, { { 0, { 0x90, 64, 1 } } }));
    // Nothing else was played in this test, so the note is the first message posted and the marker
    // follows it.
    EXPECT_EQ (posted.front(), (Posted{ firstId, { 0x90, 64, 1 } }));
}

TEST_F (PluginMidiOnJack, AnOutsideClockSetsTheAppTempoAndTheTempoOfAPluginFollowingIt)
{
    // The engine plays a recorder on the server's device.
    ASSERT_TRUE (ControllerOnJack::useServer (*controller));
    ControllerOnJack::route (*controller, 0, 0, 0);
    // Keeps the uid and not the entry, so later steps look the plugin up afresh.
    const auto recorderId = ControllerOnJack::addPlugin (*controller, 0, TestPlugins::Plugin::recorder).uid;
    ASSERT_TRUE (ControllerOnJack::startAndSettle (*controller));

    // Reads the tempo the plugin itself was given by the host. Empty while no instance is running,
    // while there is no report or no recent record in it, or when the latest record holds no
    // tempo.
    const auto recorderTempo = [this, recorderId]() -> std::optional<double>
    {
        auto* instance = dynamic_cast<juce::AudioPluginInstance*> (controller->runningInstance (recorderId));
        const auto report = instance != nullptr ? TestPlugins::RecorderReport::read (*instance) : std::nullopt;
        return report.has_value() && ! report->recent.empty() ? report->recent.back().bpm : std::nullopt;
    };

    // The clock program sends its pulses while JACK's transport rolls.
    auto* transport = JackAudio::openClient ("transport");
    ASSERT_NE (transport, nullptr);
    ASSERT_EQ (jack_activate (transport), 0);
    jack_transport_start (transport);

    // Two clock programs at two tempi; JACK names the second one's client "...-01".
    SpawnedProcess clocks[2];
    // The two tempi lie far further apart than the tolerance of 0.1, so a reading left over from
    // the first clock cannot pass for the second.
    const double tempi[] = { 132.5, 93.7 };
    const juce::String clockIds[] = { "jack:jack_midi_clock:mclk_out", "jack:jack_midi_clock-01:mclk_out" };

    for (int i = 0; i < 2; ++i)
    {
        const auto log = home.folder().getChildFile ("clock" + juce::String (i) + ".log");
        ASSERT_TRUE (clocks[i].start ({ "jack_midi_clock", "-b", juce::String (tempi[i]), "-B" }, log));
        // Each program's port must be visible before the next program starts. The suffix of the
        // second client's name comes from the first name being taken already, so starting both at
        // once could swap the identifiers.
        ASSERT_TRUE (dispatchUntil ([&]
                                    {
                                        for (const auto& device : MidiDevices::getAvailableInputs())
                                            if (device.identifier == clockIds[i])
                                                return true;
                                        return false; }))
            << clocks[i].readLog();
    }

    // Both programs keep running through the two rounds. The second round therefore shows that app
    // and plugin change over to the chosen input while the earlier clock is still arriving.
    for (int i = 0; i < 2; ++i)
    {
        controller->setMidiClockInput (clockIds[i]);
        controller->setPluginTempoSource (0, recorderId, clockIds[i]);

        EXPECT_TRUE (dispatchUntil ([&]
                                    { return std::abs (HostController::appTempo() - tempi[i]) <= 0.1; }))
            << tempi[i] << ": the app tempo is " << HostController::appTempo();
        // Checked at the plugin too, as a correct reading in the controller does not prove that
        // the tempo reached the running instance.
        EXPECT_TRUE (dispatchUntil ([&]
                                    { const auto seen = recorderTempo(); return seen.has_value() && std::abs (*seen - tempi[i]) <= 0.1; }))
            << tempi[i] << ": the recorder plays at " << recorderTempo().value_or (0.0);
        // The plugin's source is measured on its own, and may settle a few pulses later.
        EXPECT_TRUE (dispatchUntil ([&]
                                    { return std::abs (controller->tempoSources[clockIds[i]] - tempi[i]) <= 0.1; }))
            << tempi[i] << ": the source reads " << controller->tempoSources[clockIds[i]];
    }

    // The clock programs leave the server as they do when interrupted: closing their clients.
    for (auto& clock : clocks)
    {
        ::kill (clock.getProcessId(), SIGINT);
        // Waits for each program to end, so that both have gone before the transport is stopped
        // and its client closed.
        EXPECT_TRUE (dispatchUntil ([&clock]
                                    { return ! clock.isRunning(); }));
    }

    jack_transport_stop (transport);
    jack_deactivate (transport);
    JackAudio::closeClient (transport);
}
