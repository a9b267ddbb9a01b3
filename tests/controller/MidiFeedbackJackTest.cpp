/*
 * Runs a real controller with three test plugins against a JACK server and compares the MIDI that
 * feedback sends with exact bytes. A test sets a plugin's mappings and output, then runs the
 * message loop, whose timer ticks send the feedback, until a JACK peer has recorded enough events.
 * Recorded and expected messages are both turned into lines of hex, so a failed comparison shows
 * readable bytes. Recordings keep growing during a test, so later checks start at the index where
 * the earlier ones ended. Some tests also set or read the feedback's own state, such as its tick
 * counter, open outputs and last failed attempts.
 */
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <csignal>

#include <jack/jack.h>

// Feedback from running plugins to MIDI gear, received by a JACK MIDI peer (and once by an
// outside reader): what goes out, when, and to which output.

using TestPlugins::Plugin;
using namespace ControllerOnJack;
using Bytes = std::vector<juce::uint8>;

namespace
{
    // Builds the SysEx message that carries a name or a value text. The channel counts from 0,
    // kind is 0 for a controller, 1 for a note and 2 for pitch bend, and text is 1 for the name
    // and 0 for the value text. So "cc:3:7" named "Value" is textMessage (2, 0, 7, 1, "Value").
    Bytes textMessage (int channelByte, int kind, int number, int text, const juce::String& letters)
    {
        Bytes bytes{ 0xF0, 0x7D, 0x51, 0x4E, 0x01, (juce::uint8) channelByte, (juce::uint8) kind, (juce::uint8) number, (juce::uint8) text };

        for (auto c : letters)
            bytes.push_back ((juce::uint8) c);

        bytes.push_back (0xF7);
        return bytes;
    }

    // The index is 0 here, so a test that maps a plugin's second parameter must set it afterwards.
    MidiMapping mappingOf (const juce::String& source, const juce::String& param, const juce::String& name)
    {
        MidiMapping mapping;
        mapping.source = source;
        mapping.param = param;
        mapping.index = 0;
        mapping.name = name;
        mapping.mode = MidiMapping::defaultModeFor (source);
        return mapping;
    }

    juce::String hex (const Bytes& bytes)
    {
        juce::String text;

        for (auto b : bytes)
            text << juce::String::toHexString ((int) b).paddedLeft ('0', 2).toUpperCase() << " ";

        return text.trimEnd();
    }

    /** One line of hex bytes per message. */
    juce::String hexOf (const std::vector<JackMidiPeer::Event>& events, size_t from = 0)
    {
        juce::StringArray lines;

        for (auto i = from; i < events.size(); ++i)
            lines.add (hex (events[i].bytes));

        return lines.joinIntoString ("\n");
    }

    // Gives expected messages the same form as recorded ones, so the two can be compared as plain
    // strings.
    juce::String hexOf (std::initializer_list<Bytes> messages)
    {
        juce::StringArray lines;

        for (auto& m : messages)
            lines.add (hex (m));

        return lines.joinIntoString ("\n");
    }

    // One line is one message, so the number of lines is the number of messages received.
    juce::StringArray linesOf (const juce::String& text)
    {
        return juce::StringArray::fromLines (text);
    }

    /** Runs the message loop (where feedback is sent) until the peer's input has recorded at
        least `count` events. */
    bool arrived (JackMidiPeer& peer, int port, size_t count)
    {
        return dispatchUntil ([&]
                              { return peer.recorded (port).size() >= count; });
    }

    // Sets up a running controller with the three plugins on channel 0 and a peer with two MIDI
    // inputs, without any feedback yet. Members are destroyed in reverse order, so the peer and
    // the controller go before the server they use, and the temporary home goes last.
    class MidiFeedbackJackTest : public ::testing::Test
    {
    protected:
        TempHome home;
        JackServer server;
        LogLines log;
        HostController controller;
        std::unique_ptr<JackMidiPeer> peer;
        // The uids of the added plugins, by which the helpers below find their entries and running
        // instances.
        int state = 0, gain = 0, filter = 0;

        void SetUp() override
        {
            ASSERT_TRUE (server.isRunning()) << server.getError();
            // No outputs and two inputs: a second input lets a test move feedback from one output
            // to another.
            peer = std::make_unique<JackMidiPeer> (0, 2);
            ASSERT_TRUE (peer->isOpen()) << peer->getError();
            ASSERT_TRUE (useServer (controller));
            route (controller, 0, 0, 0);
            state = addPlugin (controller, 0, Plugin::state).uid;
            gain = addPlugin (controller, 0, Plugin::gain).uid;
            filter = addPlugin (controller, 0, Plugin::filter).uid;
            ASSERT_TRUE (startAndSettle (controller)) << controller.statusMessage << "\n"
                                                      << log.text();
        }

        // Returns the controller's own entry, not a copy, so a change made through it is what
        // feedback sees. An unknown uid throws, which ends the test as a failure.
        PluginEntry& entry (int uid)
        {
            for (auto& e : controller.channels[0].plugins)
                if (e.uid == uid)
                    return e;

            throw std::runtime_error ("no such entry");
        }

        /** MIDI control and feedback on for the plugin, to that output, with those mappings. */
        void feedback (int uid, const juce::String& output, std::vector<MidiMapping> mappings)
        {
            auto& e = entry (uid);
            e.midiEnabled = true;
            e.midiFeedback = true;
            e.midiOutDevice = output;
            e.midiMappings = std::move (mappings);
            // Fields written straight into an entry do not start or stop the feedback timer; this
            // call does, so it must come after them.
            controller.updateMidiFeedback();
        }

        /** Runs the message loop through that many more feedback ticks. */
        bool ticks (int count)
        {
            // Counted from the current tick, so each call waits for new ticks however many have
            // passed before.
            const auto until = controller.midiFeedback.ticks + (juce::uint32) count;
            return dispatchUntil ([&]
                                  { return controller.midiFeedback.ticks >= until; });
        }

        /** What the peer's input received from `from` on, once `count` events are there and a few
            more ticks have shown that nothing else follows. */
        juce::String received (int port, size_t from, size_t count)
        {
            // These are EXPECT checks because ASSERT cannot be used in a function that returns a
            // value. On a failure the text is still returned, and the caller's comparison shows
            // what did arrive.
            EXPECT_TRUE (arrived (*peer, port, from + count)) << hexOf (peer->recorded (port), from);
            EXPECT_TRUE (ticks (4));
            // After the ticks have had their chance to send, the peer needs some JACK cycles to
            // record what is still on its way.
            EXPECT_TRUE (peer->waitForCycles (4, 20000));
            return hexOf (peer->recorded (port), from);
        }

        juce::AudioProcessorParameter& parameter (int uid, const juce::String& name)
        {
            auto* p = TestPlugins::findParameter (*controller.runningInstance (uid), name);

            if (p == nullptr)
                throw std::runtime_error ("no such parameter");

            return *p;
        }

        /** The running plugin's value text as feedback sends it. */
        juce::String textOf (int uid, const juce::String& name)
        {
            // Joins text and label with feedback's own function, so the expected text follows the
            // plugin's wording. The exact form of the joined text is checked separately with
            // literal strings.
            auto& p = parameter (uid, name);
            return MidiFeedback::valueTextWithLabel (p.getCurrentValueAsText(), p.getLabel());
        }
    };
} // namespace

TEST_F (MidiFeedbackJackTest, ValuesNamesAndTextsGoOutOnceAndThenOnlyWhatChanged)
{
    ASSERT_TRUE (setParameter (controller, state, "Value", 0.5f));
    feedback (state, peer->inputIdentifier (0), { mappingOf ("cc:3:7", "value", "Value"), mappingOf ("note:2:60", "value", "Value"), mappingOf ("pitch:1:0", "value", "Value") });
    const auto half = textOf (state, "Value");

    // Three mappings of one parameter give three messages each: the value, then the name, then the
    // value text. Pitch bend has 14 bits with the low seven first, so 8192 goes out as 00 40.
    EXPECT_EQ (received (0, 0, 9),
               hexOf ({ { 0xB2, 0x07, 0x40 }, // 63.5 rounds to the even 64
                        textMessage (2, 0, 7, 1, "Value"),
                        textMessage (2, 0, 7, 0, half),
                        { 0x91, 0x3C, 0x7F },
                        textMessage (1, 1, 60, 1, "Value"),
                        textMessage (1, 1, 60, 0, half),
                        { 0xE0, 0x00, 0x40 }, // 8191.5 rounds to the even 8192
                        textMessage (0, 2, 0, 1, "Value"),
                        textMessage (0, 2, 0, 0, half) }));

    // Up: the note stays on, so only its text goes out.
    ASSERT_TRUE (setParameter (controller, state, "Value", 1.0f));
    const auto full = textOf (state, "Value");
    // Starts after the first nine events. The names are not repeated, and the note is already on
    // at 0.5, so its mapping adds one message while the other two add two each.
    EXPECT_EQ (received (0, 9, 5),
               hexOf ({ { 0xB2, 0x07, 0x7F },
                        textMessage (2, 0, 7, 0, full),
                        textMessage (1, 1, 60, 0, full),
                        { 0xE0, 0x7F, 0x7F },
                        textMessage (0, 2, 0, 0, full) }));

    // Down below the middle: the note goes off.
    ASSERT_TRUE (setParameter (controller, state, "Value", 0.25f));
    const auto quarter = textOf (state, "Value");
    // Starts at 9 + 5 = 14. Each of the three mappings now has a changed value and a changed text:
    // 31.75 rounds to 32, which is 20 in hex, and 4095.75 rounds to 4096, sent as 00 20.
    EXPECT_EQ (received (0, 14, 6),
               hexOf ({ { 0xB2, 0x07, 0x20 }, // 31.75
                        textMessage (2, 0, 7, 0, quarter),
                        { 0x81, 0x3C, 0x00 },
                        textMessage (1, 1, 60, 0, quarter),
                        { 0xE0, 0x00, 0x20 }, // 4095.75
                        textMessage (0, 2, 0, 0, quarter) }));
}

TEST_F (MidiFeedbackJackTest, TextsCarryTheLabelOnceAndNamesAreCutAndMadePlain)
{
    // Longer than the 32 characters that go out, and with two letters outside ASCII, each of which
    // is sent as a single question mark although it takes two bytes in UTF-8.
    const auto trimName = juce::String::fromUTF8 ("Trim \xc3\xa9lev\xc3\xa9 of the cascade's output, in decibels");
    auto cutoff = mappingOf ("cc:1:1", "cutoff", "Cutoff");
    auto trim = mappingOf ("cc:1:2", "trim", trimName);
    trim.index = 1;
    feedback (filter, peer->inputIdentifier (0), { cutoff, trim });

    const auto cutoffText = parameter (filter, "Cutoff").getCurrentValueAsText().trim();
    // The cutoff's own text must lack the unit; otherwise the " Hz" expected below would not show
    // that the label was added.
    ASSERT_FALSE (cutoffText.endsWithIgnoreCase ("Hz"));

    // 3000 / 7000 * 127 = 54.43 rounds to 54, which is 36 in hex. The trim's text must carry its
    // unit just once, as "0.0 DB".
    EXPECT_EQ (received (0, 0, 6),
               hexOf ({ { 0xB0, 0x01, 0x36 }, // 3000 / 7000 of the way: 54.43
                        textMessage (0, 0, 1, 1, "Cutoff"),
                        textMessage (0, 0, 1, 0, cutoffText + " Hz"),
                        { 0xB0, 0x02, 0x40 },
                        textMessage (0, 0, 2, 1, "Trim ?lev? of the cascade's outp"),
                        textMessage (0, 0, 2, 0, "0.0 DB") }));
}

TEST_F (MidiFeedbackJackTest, FeedbackSwitchedOnAndATextChangedAloneGoOutOnTheNextTick)
{
    feedback (filter, peer->inputIdentifier (0), { mappingOf ("cc:1:1", "cutoff", "Cutoff") });
    // Value, name and text as first sent, kept to compare with what goes out after switching off
    // and on.
    const auto first = received (0, 0, 3);
    ASSERT_EQ (linesOf (first).size(), 3);

    // From here on the test runs single ticks itself, at a tick where the staggered refresh of
    // the texts is not due: only what that one tick must send goes out.
    const auto oneTick = [this]
    {
        // Stopping the timer first keeps ordinary ticks from adding messages while the loop later
        // runs to collect events. The callback is then called directly, so exactly one tick
        // happens at the chosen count.
        controller.midiFeedback.stopTimer();
        controller.midiFeedback.ticks = (juce::uint32) (MidiFeedback::textRefreshTicks * 10 + 7);
        controller.midiFeedback.timerCallback();
    };

    // Switched off and on again from the plugin's MIDI menu: value, name and text at once.
    controller.setPluginMidiFeedback (filter, false);
    EXPECT_FALSE (controller.midiFeedback.isTimerRunning());
    controller.setPluginMidiFeedback (filter, true);
    // The message loop has not run since feedback was switched on, so this is the first tick after
    // it and must send all three messages by itself.
    oneTick();
    EXPECT_TRUE (arrived (*peer, 0, 6)) << hexOf (peer->recorded (0));
    EXPECT_EQ (hexOf (peer->recorded (0), 3), first);

    // The plugin shows the cutoff in kHz now: its value stands still, its text goes out.
    const auto before = parameter (filter, "Cutoff").getValue();
    // Changes only how the cutoff is displayed. The two checks after it make sure that the value
    // really stood still and the text really changed, since the expected single message depends on
    // both.
    ASSERT_TRUE (setParameter (controller, filter, "Cutoff in kHz", 1.0f));
    ASSERT_EQ (parameter (filter, "Cutoff").getValue(), before);
    ASSERT_EQ (textOf (filter, "Cutoff"), "4.00 kHz");
    oneTick();
    EXPECT_TRUE (arrived (*peer, 0, 7)) << hexOf (peer->recorded (0));
    // Six events came before, so index 6 is the first one from this tick. Neither the value nor
    // the name may go out again.
    EXPECT_EQ (hexOf (peer->recorded (0), 6), hexOf ({ textMessage (0, 0, 1, 0, "4.00 kHz") }));
}

TEST_F (MidiFeedbackJackTest, AMappingChangedInPlaceFindsItsNewParameter)
{
    const auto trimName = juce::String::fromUTF8 ("Trim \xc3\xa9lev\xc3\xa9 of the cascade's output, in decibels");
    feedback (filter, peer->inputIdentifier (0), { mappingOf ("cc:1:1", "cutoff", "Cutoff") });
    ASSERT_EQ (linesOf (received (0, 0, 3)).size(), 3);

    // The same place in the same list, now for the other parameter, as a learn would leave it.
    auto trim = mappingOf ("cc:1:1", "trim", trimName);
    trim.index = 1;
    // The source stays "cc:1:1" and the list keeps its length, and updateMidiFeedback is not
    // called. The ticks must notice by themselves that the mapping now means another parameter,
    // and send its value, name and text.
    entry (filter).midiMappings[0] = trim;

    EXPECT_EQ (received (0, 3, 3),
               hexOf ({ { 0xB0, 0x01, 0x40 }, textMessage (0, 0, 1, 1, "Trim ?lev? of the cascade's outp"), textMessage (0, 0, 1, 0, "0.0 DB") }));
}

TEST_F (MidiFeedbackJackTest, AValueJustReceivedIsNotEchoedButItsTextIs)
{
    ASSERT_TRUE (setParameter (controller, gain, "Strength", 0.5f));
    feedback (gain, peer->inputIdentifier (0), { mappingOf ("cc:1:20", "strength", "Strength") });
    ASSERT_EQ (linesOf (received (0, 0, 3)).size(), 3);

    // What mapped control does with a message: the parameter moves and lastSent records it.
    auto& mapping = entry (gain).midiMappings[0];
    ASSERT_TRUE (setParameter (controller, gain, "Strength", 100.0f / 127.0f));
    // The value 100 / 127 becomes exactly 100 on the wire. With 100 already in lastSent, feedback
    // takes the value as known to the gear and does not send it back.
    mapping.lastSent = MidiFeedback::valueFor (mapping.source, parameter (gain, "Strength").getValue());
    EXPECT_EQ (mapping.lastSent, 100);

    // Only the text is expected: the gear has the value and already got the name, but it cannot
    // know how the plugin words the new value.
    EXPECT_EQ (received (0, 3, 1), hexOf ({ textMessage (0, 0, 20, 0, textOf (gain, "Strength")) }));
}

TEST_F (MidiFeedbackJackTest, MalformedSourcesAndLostParametersSendNothing)
{
    // The one usable mapping comes last, so its three messages also show that the bad ones before
    // it do not stop the rest of the list.
    feedback (state,
              peer->inputIdentifier (0),
              { mappingOf ("foo", "value", "Value"),
                mappingOf ("", "value", "Value"),
                mappingOf ("cc:x:y", "value", "Value"),
                mappingOf ("cc:1:999", "value", "Value"),
                mappingOf ("cc:2:5", "gone", "Gone"), // no such parameter
                mappingOf ("cc:1:9", "value", "Value") });

    const auto lines = linesOf (received (0, 0, 3));
    EXPECT_EQ (lines.size(), 3) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].startsWith ("B0 09 ")) << lines[0];
    // Looks for a whole line of just these two bytes, an empty SysEx message, which a mapping
    // without a usable source or parameter must not produce.
    EXPECT_FALSE (lines.contains ("F0 F7"));

    for (auto& mapping : entry (state).midiMappings)
    {
        if (mapping.source != "cc:1:9")
        {
            // A mapping that has sent no value holds -1, which lies outside the range of MIDI
            // values.
            EXPECT_EQ (mapping.lastSent, -1) << mapping.source;
        }
    }
}

TEST_F (MidiFeedbackJackTest, ANewOutputGetsEverythingAgainAndTheOldOneStaysOpen)
{
    feedback (state, peer->inputIdentifier (0), { mappingOf ("cc:4:1", "value", "Value") });
    const auto first = received (0, 0, 3);
    ASSERT_EQ (linesOf (first).size(), 3);

    controller.setPluginMidiOutput (state, peer->inputIdentifier (1));
    // Unchanged value, name and text all go out again, because the new output has not seen them.
    EXPECT_EQ (received (1, 0, 3), first);
    EXPECT_EQ (peer->recorded (0).size(), 3u);
    // The first output stays open after the change, so both are held, although only the second
    // receives anything.
    EXPECT_EQ (controller.midiFeedback.outputs.size(), 2u);

    controller.setPluginMidiOutput (state, peer->inputIdentifier (0));
    // Going back counts as a change too: the first input gets the full set again, as its events 3
    // to 5.
    EXPECT_EQ (received (0, 3, 3), first);
}

TEST_F (MidiFeedbackJackTest, FeedbackRunsOnlyWhileAPluginHasControlAndFeedbackAndSendsOnlyWhileRunning)
{
    EXPECT_FALSE (controller.midiFeedback.isTimerRunning());
    feedback (state, peer->inputIdentifier (0), {});
    EXPECT_TRUE (controller.midiFeedback.isTimerRunning()) << "mappings are not needed";

    // Set straight into the entry without a further call: while the timer runs, a tick picks up
    // new mappings.
    entry (state).midiMappings = { mappingOf ("cc:4:1", "value", "Value") };
    ASSERT_EQ (linesOf (received (0, 0, 3)).size(), 3);
    ASSERT_FALSE (controller.midiFeedback.outputs.empty());

    entry (state).midiEnabled = false;
    // With no plugin left that has both control and feedback on, the timer stops and the open
    // outputs are closed.
    controller.updateMidiFeedback();
    EXPECT_FALSE (controller.midiFeedback.isTimerRunning());
    EXPECT_TRUE (controller.midiFeedback.outputs.empty());

    // Stopped, the timer may run but nothing goes out.
    controller.stop();
    entry (state).midiEnabled = true;
    // The second input has recorded nothing so far, so an empty recording after the ticks proves
    // that nothing was sent.
    controller.setPluginMidiOutput (state, peer->inputIdentifier (1));
    controller.updateMidiFeedback();
    EXPECT_TRUE (controller.midiFeedback.isTimerRunning());
    EXPECT_TRUE (ticks (5));
    EXPECT_TRUE (peer->recorded (1).empty());
}

TEST_F (MidiFeedbackJackTest, AnOutputThatFailsToOpenIsTriedAgainAfterThreeSecondsAndUsedOnceItIsThere)
{
    const juce::String lateName = "late-gear";
    const auto late = "jack:" + lateName + ":in_1";
    feedback (state, late, { mappingOf ("cc:5:5", "value", "Value") });

    // The output does not exist yet, so the first try fails and its time is noted under the
    // identifier. Waiting for that entry ensures that the failure comes before the gear appears.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.midiFeedback.lastAttempt.count (late) > 0; }));
    const auto failedAt = controller.midiFeedback.lastAttempt[late];

    // It appears at once, but the next try waits for the three seconds to pass.
    JackMidiPeer gear (0, 1, lateName);
    ASSERT_TRUE (gear.isOpen()) << gear.getError();
    // The peer's name must lead to exactly the identifier that feedback was given, or the retry
    // would look for a different port.
    ASSERT_EQ (gear.inputIdentifier (0), late);
    ASSERT_TRUE (arrived (gear, 0, 3));
    // Measured from the failed try to the arrival of the messages, so an attempt made too early
    // would show as a shorter time.
    EXPECT_GE (juce::Time::getMillisecondCounter() - failedAt, MidiFeedback::retryMs);
    // A successful opening removes the noted failure.
    EXPECT_EQ (controller.midiFeedback.lastAttempt.count (late), 0u);
}

TEST_F (MidiFeedbackJackTest, AnOutputThatGoesAwayTakesNothingFromTheOthersAndIsUsedAgainWhenItIsBack)
{
    const juce::String gearName = "pulled-gear";
    auto gear = std::make_unique<JackMidiPeer> (0, 1, gearName);
    ASSERT_TRUE (gear->isOpen()) << gear->getError();
    const auto pulled = gear->inputIdentifier (0);

    // Two plugins feed two different outputs, so losing one can be checked against the other,
    // which stays.
    feedback (state, pulled, { mappingOf ("cc:6:6", "value", "Value") });
    feedback (gain, peer->inputIdentifier (0), { mappingOf ("cc:7:7", "strength", "Strength") });
    ASSERT_TRUE (arrived (*gear, 0, 3));
    ASSERT_EQ (linesOf (received (0, 0, 3)).size(), 3);

    // Destroying the peer takes its port away from JACK while feedback still has the output in
    // use. The value then changes with nobody there to receive it.
    gear.reset();
    ASSERT_TRUE (setParameter (controller, state, "Value", 0.0f));
    ASSERT_TRUE (setParameter (controller, gain, "Strength", 0.0f));
    // Two messages, the new value and its text, since the name had already gone out to this
    // output.
    EXPECT_EQ (linesOf (received (0, 3, 2)).size(), 2) << "the other output goes on";

    // Plugged in again under the same name: what may have been lost with it arrives again,
    // the value that changed meanwhile included.
    gear = std::make_unique<JackMidiPeer> (0, 1, gearName);
    ASSERT_TRUE (gear->isOpen()) << gear->getError();
    ASSERT_TRUE (arrived (*gear, 0, 3)) << gear->inputIdentifier (0) << " open " << (int) controller.midiFeedback.outputs.count (pulled) << " gone " << (controller.midiFeedback.outputs.count (pulled) ? (int) controller.midiFeedback.outputs[pulled]->isGone() : -1) << " attempt " << (int) controller.midiFeedback.lastAttempt.count (pulled) << " lastSent " << entry (state).midiMappings[0].lastSent;
    // The new peer's recording starts empty, so its first event must be the value 0 that was set
    // while the gear was away: channel 6, controller 6.
    EXPECT_EQ (hex (gear->recorded (0)[0].bytes), "B5 06 00");
}

TEST_F (MidiFeedbackJackTest, WithoutAChosenOutputFeedbackGoesToTheOutputNamedLikeThePluginsInput)
{
    // A device whose input and output are one named thing, as a patchbay names JACK ports.
    auto* patchbay = jack_client_open ("patchbay", JackNoStartServer, nullptr);
    ASSERT_NE (patchbay, nullptr);
    // Gives a port a second name through JACK. It returns false if the port is not found or the
    // alias is refused.
    const auto nameBoth = [patchbay] (const juce::String& port, const char* alias)
    {
        auto* p = jack_port_by_name (patchbay, port.toRawUTF8());
        return p != nullptr && jack_port_set_alias (p, alias) == 0;
    };

    JackMidiPeer device (1, 1, "named-gear");
    ASSERT_TRUE (device.isOpen()) << device.getError();
    ASSERT_TRUE (nameBoth (device.outputPortName (0), "Fader Box"));
    ASSERT_TRUE (nameBoth (device.inputPortName (0), "Fader Box"));

    ASSERT_TRUE (setParameter (controller, state, "Value", 1.0f));
    // The empty output means none was chosen, so the target has to be derived from the plugin's
    // input, which is set on the next line.
    feedback (state, {}, { mappingOf ("cc:2:2", "value", "Value") });
    entry (state).midiDevice = device.outputIdentifier (0);
    ASSERT_TRUE (arrived (device, 0, 3));
    EXPECT_EQ (hex (device.recorded (0)[0].bytes), "B1 02 7F");

    // An input without an output of its name, or no input at all: nothing goes anywhere.
    for (auto input : { peer->inputIdentifier (0), juce::String() })
    {
        // Keeps the output unchosen, so only the input decides. The peer has no MIDI outputs of
        // its own, so its identifier names nothing that matches, and the second round has no input
        // at all.
        controller.setPluginMidiOutput (state, {});
        entry (state).midiDevice = input;
        EXPECT_TRUE (ticks (5));
        EXPECT_TRUE (device.waitForCycles (4, 20000));
        EXPECT_EQ (device.recorded (0).size(), 3u) << input;
        // The earlier send had left 127 here. A value of -1 shows that it was reset and that
        // nothing has counted as sent since.
        EXPECT_EQ (entry (state).midiMappings[0].lastSent, -1) << input;
    }

    jack_client_close (patchbay);
}

TEST_F (MidiFeedbackJackTest, AnOutsideReaderGetsTheMessagesByteForByte)
{
    SpawnedProcess dump;
    // With stdbuf -oL the reader writes out every line at once. Output to a file is otherwise held
    // back in blocks, and the waits below would not see it in time.
    ASSERT_TRUE (dump.start ({ "stdbuf", "-oL", "jack_midi_dump", "outside-reader" }, home.folder().getChildFile ("midi-dump.txt")));

    const juce::String reader = "jack:outside-reader:input";
    // Feedback may only be turned on once the reader's port is listed; otherwise the first try to
    // open it could fail and the next would come only three seconds later.
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    for (auto& device : MidiDevices::getAvailableOutputs())
                                        if (device.identifier == reader)
                                            return true;

                                    return false; }))
        << dump.readLog();

    ASSERT_TRUE (setParameter (controller, state, "Value", 0.5f));
    feedback (state, reader, { mappingOf ("cc:3:7", "value", "Value") });

    // The reader prints each message as "<time>: <bytes in lower-case hex> <description>".
    const auto printed = [&] (const Bytes& message)
    { return dump.readLog().contains (": " + hex (message).toLowerCase()); };
    // The value text is the last of the three messages sent, and the value and name are then
    // looked for in the same log.
    const auto text = textMessage (2, 0, 7, 0, textOf (state, "Value"));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return printed (text); }))
        << dump.readLog();
    // The reader prints what it reads in its own time: each message is waited for.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return printed ({ 0xB2, 0x07, 0x40 }); }))
        << dump.readLog();
    EXPECT_TRUE (dispatchUntil ([&]
                                { return printed (textMessage (2, 0, 7, 1, "Value")); }))
        << dump.readLog();

    // Told to end as a user would, the reader leaves the server cleanly.
    ::kill (dump.getProcessId(), SIGINT);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! dump.isRunning(); }));
}
