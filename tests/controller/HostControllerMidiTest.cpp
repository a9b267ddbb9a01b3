/*
 * Sends MIDI messages to a HostController and checks what they move, teach, tap or leave alone.
 * The fixture holds a controller, and startGainAndState puts two plugins on it and starts it on a
 * JACK server. From then on entry gives a plugin's stored setup with its mappings, while parameter
 * gives the live parameter in the running instance. A test feeds a message straight into
 * handlePluginMidi and can read the result as soon as the call returns. Touches and anything sent
 * over JACK arrive later, so the test has to wait for them with dispatchUntil. The two tap trigger
 * tests do without a running engine, and the last test sends real messages from a JACK peer.
 */
#include "controller/HostController.h"
#include "core/RoutingSession.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

using TestPlugins::Plugin;
using namespace ControllerOnJack;

namespace
{
    juce::MidiMessage cc (int channel, int number, int value)
    {
        return juce::MidiMessage::controllerEvent (channel, number, value);
    }

    // The status byte is put together by hand: channels count from 1 here but from 0 in the byte,
    // so channel 3 gives 0x92. A velocity of 0 stays a note-on status on the wire, which MIDI
    // receivers read as a release, and several cases depend on exactly that form.
    juce::MidiMessage noteOn (int channel, int note, int velocity)
    {
        return juce::MidiMessage (0x90 | (channel - 1), note, velocity); // velocity 0 included
    }

    juce::MidiMessage noteOff (int channel, int note)
    {
        return juce::MidiMessage::noteOff (channel, note);
    }

    // The value is the 14-bit wheel position from 0 to 16383, with 8192 at rest, so a full throw
    // divides by 16383 and not by 127.
    juce::MidiMessage pitch (int channel, int value)
    {
        return juce::MidiMessage::pitchWheel (channel, value);
    }

    // The bytes go in at the length given, so a message can be shorter than its status byte calls
    // for: { 0xb0, 0x07 } is a controller without a value. The vector need only live for the call,
    // because the message keeps its own copy.
    juce::MidiMessage raw (std::initializer_list<juce::uint8> bytes)
    {
        const std::vector<juce::uint8> data (bytes);
        return juce::MidiMessage (data.data(), (int) data.size());
    }

    // Sets just the source, the name and the mode. The other fields keep their defaults, which the
    // tests count on: lastSent and lastIncoming read -1 until a message has acted on the mapping.
    MidiMapping mappingOf (const juce::String& source, const juce::String& name, MidiMapping::Mode mode)
    {
        MidiMapping mapping;
        mapping.source = source;
        mapping.name = name;
        mapping.mode = mode;
        return mapping;
    }

    /** A plugin window as far as the controller sees one: it counts the strip's refreshes. */
    struct CountingWindow : HostController::EditorWindow
    {
        // The count is taken by reference because the controller owns the window and may destroy
        // it, while the test still wants to read the number.
        CountingWindow (juce::AudioPluginInstance* shown, int& refreshCount)
            : instance (shown)
            , refreshes (refreshCount)
        {
        }

        juce::AudioPluginInstance* editorInstance() const override { return instance; }
        bool isEditorVisible() const override { return true; }
        juce::Rectangle<int> editorBounds() const override { return { 0, 0, 300, 200 }; }
        void setEditorBounds (juce::Rectangle<int>) override {}
        void refreshHeader() override { ++refreshes; }

        juce::AudioPluginInstance* instance;
        int& refreshes; // outlives the window, which the controller may close
    };

    // One call of showNotice, kept so that a test can compare the exact words the user would read.
    struct Notice
    {
        juce::String title, message;
    };

    // Refusals carry this title both when a plugin's parameter is learning and when the tap
    // trigger is; only the message below it differs.
    const juce::String takenTitle = "That message is taken";

    class HostControllerMidiTest : public ::testing::Test
    {
    protected:
        // The order of these members matters: they are built from the top down and destroyed from
        // the bottom up, so home and log are there before the controller is made and are still
        // there while it is torn down.
        TempHome home;
        LogLines log;
        std::optional<JackServer> server; // made before the controller, gone after it
        HostController controller;
        std::vector<Notice> notices;
        // Both are 0 until startGainAndState fills them in. Tests keep these uids and look the
        // plugin up with entry or parameter when they need it.
        int gainId = 0, stateId = 0;

        void SetUp() override
        {
            // Notices land in the vector instead of in front of a user, so a test can count them
            // and none waits for an answer.
            controller.showNotice = [this] (const juce::String& title, const juce::String& message)
            { notices.push_back ({ title, message }); };
        }

        /** Gain on channel 1 and State on channel 2, running on a dummy JACK server; more
            plugins may be added before the start. */
        void startGainAndState (const std::function<void()>& addMore = {})
        {
            // A failed ASSERT leaves only this helper, not the test that called it. That is why
            // callers wrap the call in ASSERT_NO_FATAL_FAILURE; without it they would go on with
            // no running plugins.
            ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));

            // The slots count from 0, so the channels named 1 and 2 above are 0 and 1 in these
            // calls.
            route (controller, 0, 0, 0);
            route (controller, 1, 1, 1);
            gainId = addPlugin (controller, 0, Plugin::gain).uid;
            stateId = addPlugin (controller, 1, Plugin::state).uid;

            if (addMore)
                addMore();

            // Parameters are looked up in running instances, so the tests can use parameter,
            // valueOf and touch only once this has succeeded.
            ASSERT_TRUE (startAndSettle (controller)) << log.text();
        }

        // Searches the channels in turn and hands out a reference to the controller's own entry,
        // so whatever a test writes to it is what the next message meets. An unknown uid throws,
        // which GoogleTest reports as a failure of that test, since there is no entry a reference
        // could name.
        PluginEntry& entry (int uid)
        {
            for (auto& slot : controller.channels)
                for (auto& e : slot.plugins)
                    if (e.uid == uid)
                        return e;

            throw std::runtime_error ("no such plugin entry");
        }

        // Asks for the running instance each time, so it follows the plugin through a stop and a
        // new start. It throws both when the plugin is not running and when it has no parameter of
        // that name; after a stop, start again before calling it.
        juce::AudioProcessorParameter& parameter (int uid, const juce::String& name)
        {
            auto* instance = controller.runningInstance (uid);
            auto* found = instance != nullptr ? TestPlugins::findParameter (*instance, name) : nullptr;

            if (found == nullptr)
                throw std::runtime_error ("no running parameter " + name.toStdString());

            return *found;
        }

        /** The parameter's value as the running instance has it. */
        float valueOf (int uid, const juce::String& name) { return parameter (uid, name).getValue(); }

        /** A touch of the parameter in the running instance, as the plugin's own editor gives one. */
        void touch (int uid, const juce::String& name)
        {
            // The gesture opens and closes without a change of value, so a learn can catch the
            // touch while the parameter stays where the test put it.
            auto& p = parameter (uid, name);
            p.beginChangeGesture();
            p.endChangeGesture();
        }

        /** Learn for that plugin, with its parameter touched and caught by the timer. */
        void learnUpTo (int uid, const juce::String& name)
        {
            // The button is a toggle: pressing it for the plugin that is already learning would
            // end the learn. It is therefore pressed only when no learn is on, or when the one
            // that is on belongs to another plugin.
            if (controller.midiLearn.state == HostController::MidiLearn::State::off || controller.midiLearn.pluginId != uid)
                controller.toggleMidiLearn (uid);

            touch (uid, name);
            // The touch is noticed by a timer and not by the call that made it, so messages have
            // to be dispatched until the learn has moved on to its second stage.
            ASSERT_TRUE (dispatchUntil ([this]
                                        { return controller.midiLearn.state == HostController::MidiLearn::State::waitingForMessage; }));
        }

        static juce::String identifierOf (juce::AudioProcessorParameter& p)
        {
            // Only hosted parameters carry an identifier. Others give an empty string, so a test
            // that compares identifiers should also check that the one it got is not empty.
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&p);
            return hosted != nullptr ? hosted->getParameterID() : juce::String();
        }
    };
} // namespace

//==============================================================================
TEST_F (HostControllerMidiTest, EachModeMovesTheParameterAsItsControlDoes)
{
    ASSERT_NO_FATAL_FAILURE (startGainAndState());

    using Mode = MidiMapping::Mode;
    // Steps build on each other: the parameter, the pickup state and lastSent carry over from one
    // to the next, so the order within a case matters.
    struct Step
    {
        juce::MidiMessage message;
        float expected;
        int lastSent;                          // what feedback would send now; -1 = nothing yet
        std::optional<float> movedBefore = {}; // the plugin's own editor moves the parameter first
    };
    // One mapping from one control to Strength, the value the parameter starts from and the
    // messages that follow. The text in what names the case in a failure.
    struct Case
    {
        const char* what;
        const char* source;
        Mode mode;
        float start;
        std::vector<Step> steps;
    };

    // Jump divides by the top of the range: 64 / 127 is 0.504. Relative counts 1 to 63 as steps up
    // and 65 to 127 as 128 minus the value down, so 127 is one step and 118 ten. From 0.98, a 5
    // would give 1.03 and is held at 1; a 65 then takes off 0.63 and leaves 0.37. For a controller
    // lastSent is the new value times 127, rounded: 0.51 gives 64.77, so 65. For a note it is 1 or
    // 0.
    const Case cases[] = {
        { "jump with a controller", "cc:1:7", Mode::jump, 0.5f, {
                                                                    { cc (1, 7, 0), 0.0f, 0 },
                                                                    { cc (1, 7, 127), 1.0f, 127 },
                                                                    { cc (1, 7, 64), 64.0f / 127.0f, 64 },
                                                                } },
        { "jump with the pitch wheel", "pitch:1:0", Mode::jump, 0.5f, {
                                                                          { pitch (1, 0), 0.0f, 0 },
                                                                          { pitch (1, 16383), 1.0f, 16383 },
                                                                          { pitch (1, 8192), 8192.0f / 16383.0f, 8192 },
                                                                      } },
        { "pickup waits until the control comes within 0.02", "cc:1:7", Mode::pickup, 0.8f, {
                                                                                                { cc (1, 7, 0), 0.8f, -1 },
                                                                                                { cc (1, 7, 50), 0.8f, -1 },
                                                                                                { cc (1, 7, 99), 0.8f, -1 }, // 0.7795: just too far
                                                                                                { cc (1, 7, 100), 100.0f / 127.0f, 100 },
                                                                                                { cc (1, 7, 20), 20.0f / 127.0f, 20 },
                                                                                            } },
        { "pickup catches a control that passes the value between two messages", "cc:1:7", Mode::pickup, 0.8f, {
                                                                                                                   { cc (1, 7, 90), 0.8f, -1 },
                                                                                                                   { cc (1, 7, 110), 110.0f / 127.0f, 110 },
                                                                                                               } },
        { "pickup is lost when the parameter drifts more than 0.03", "cc:1:7", Mode::pickup, 0.8f, {
                                                                                                       { cc (1, 7, 102), 102.0f / 127.0f, 102 },
                                                                                                       { cc (1, 7, 103), 0.5f, 102, 0.5f },
                                                                                                       { cc (1, 7, 104), 0.5f, 102 },
                                                                                                       { cc (1, 7, 60), 60.0f / 127.0f, 60 }, // crossed 0.5
                                                                                                   } },
        { "pickup holds through a drift of up to 0.03", "cc:1:7", Mode::pickup, 0.8f, {
                                                                                          { cc (1, 7, 102), 102.0f / 127.0f, 102 },
                                                                                          { cc (1, 7, 20), 20.0f / 127.0f, 20, 0.83f },
                                                                                      } },
        { "relative steps by 0.01 each way; 0 and 64 rest", "cc:1:7", Mode::relative, 0.5f, {
                                                                                                { cc (1, 7, 1), 0.51f, 65 },
                                                                                                { cc (1, 7, 127), 0.50f, 64 },
                                                                                                { cc (1, 7, 64), 0.50f, 64 },
                                                                                                { cc (1, 7, 0), 0.50f, 64 },
                                                                                                { cc (1, 7, 10), 0.60f, 76 },
                                                                                                { cc (1, 7, 118), 0.50f, 64 },
                                                                                            } },
        { "relative stays within 0..1", "cc:1:7", Mode::relative, 0.98f, {
                                                                             { cc (1, 7, 5), 1.0f, 127 },
                                                                             { cc (1, 7, 65), 0.37f, 47 },
                                                                             { cc (1, 7, 65), 0.0f, 0 },
                                                                         } },
        { "relative on the pitch wheel never moves", "pitch:1:0", Mode::relative, 0.5f, {
                                                                                            { pitch (1, 16383), 0.5f, -1 },
                                                                                            { pitch (1, 1), 0.5f, -1 },
                                                                                        } },
        { "toggle flips on note on only", "note:1:60", Mode::toggle, 0.3f, {
                                                                               { noteOn (1, 60, 100), 1.0f, 1 },
                                                                               { noteOff (1, 60), 1.0f, 1 },
                                                                               { noteOn (1, 60, 0), 1.0f, 1 },
                                                                               { noteOn (1, 60, 1), 0.0f, 0 },
                                                                           } },
        { "toggle on a controller does nothing", "cc:1:7", Mode::toggle, 0.3f, {
                                                                                   { cc (1, 7, 127), 0.3f, -1 },
                                                                                   { cc (1, 7, 0), 0.3f, -1 },
                                                                               } },
        { "momentary follows the key", "note:1:60", Mode::momentary, 0.3f, {
                                                                               { noteOn (1, 60, 100), 1.0f, 1 },
                                                                               { noteOff (1, 60), 0.0f, 0 },
                                                                               { noteOn (1, 60, 5), 1.0f, 1 },
                                                                               { noteOn (1, 60, 0), 0.0f, 0 },
                                                                           } },
        { "an unknown mode value does nothing", "cc:1:7", (Mode) 9, 0.3f, {
                                                                              { cc (1, 7, 127), 0.3f, -1 },
                                                                          } },
    };

    auto& gain = entry (gainId);
    // MIDI control is off for a new plugin, and its mappings move nothing until this is set.
    gain.midiEnabled = true;

    for (const auto& c : cases)
    {
        // A new mapping for each case clears the pickup state and sets lastSent back to -1. With
        // the old one kept, a control caught in one case would still be caught in the next.
        gain.midiMappings = { mappingOf (c.source, "Strength", c.mode) };
        parameter (gainId, "Strength").setValueNotifyingHost (c.start);

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];

            // This moves the parameter behind the mapping's back. After controller value 102
            // (0.803), a move to 0.83 is a drift of 0.027 and the pickup holds; a move to 0.5 is a
            // drift of 0.303 and the control has to meet the value again.
            if (step.movedBefore.has_value())
                parameter (gainId, "Strength").setValueNotifyingHost (*step.movedBefore);

            controller.handlePluginMidi ("jack:peer", step.message);

            // The margin leaves room for float rounding, since relative steps of 0.01 add up
            // inexactly. It is still far smaller than one controller step of 1 / 127.
            EXPECT_NEAR (valueOf (gainId, "Strength"), step.expected, 1.0e-5f) << c.what << ", step " << i;
            EXPECT_EQ (gain.midiMappings[0].lastSent, step.lastSent) << c.what << ", step " << i;
        }
    }

    // Other controls, channels and kinds leave a mapping alone.
    gain.midiMappings = { mappingOf ("cc:1:7", "Strength", Mode::jump) };
    parameter (gainId, "Strength").setValueNotifyingHost (0.3f);

    // Each message differs from cc:1:7 in one respect: the number, the channel, or the kind. The
    // note has the same number 7, so a match on channel and number alone would show up here.
    for (const auto& other : { cc (1, 8, 127), cc (2, 7, 127), noteOn (1, 7, 127), pitch (1, 16383) })
        controller.handlePluginMidi ("jack:peer", other);

    EXPECT_NEAR (valueOf (gainId, "Strength"), 0.3f, 1.0e-6f);
    EXPECT_EQ (gain.midiMappings[0].lastSent, -1);
}

// A message is offered to each plugin in turn, and three things decide whether it acts: MIDI
// control is on, the plugin listens to that input, and a mapping has that source. The three
// plugins differ in just these points.
TEST_F (HostControllerMidiTest, OneControlDrivesEveryMatchingPluginThatListensToItsInput)
{
    // A second gain on channel 3, its MIDI control off.
    auto silentId = 0;
    // The third plugin has to be added before the start so that it gets a running instance too;
    // its value can then be read to show that it stayed put.
    ASSERT_NO_FATAL_FAILURE (startGainAndState ([&]
                                                {
                                                    route (controller, 2, 0, 1);
                                                    silentId = addPlugin (controller, 2, Plugin::gain).uid; }));

    auto& gain = entry (gainId);
    gain.midiEnabled = true;
    gain.midiMappings = { mappingOf ("cc:1:7", "Strength", MidiMapping::Mode::jump) };

    auto& state = entry (stateId);
    state.midiEnabled = true;
    state.midiDevice = "jack:peer:a";
    // One parameter may have several mappings, and either control moves it. The second is the
    // control that gain uses as well.
    state.midiMappings = { mappingOf ("cc:1:9", "Value", MidiMapping::Mode::jump),
                           mappingOf ("cc:1:7", "Value", MidiMapping::Mode::jump) };

    auto& silent = entry (silentId);
    silent.midiMappings = { mappingOf ("cc:1:7", "Strength", MidiMapping::Mode::jump) };

    // A quarter is neither end of the range, so a jump to 0 or to 1 can be told from no movement
    // at all.
    for (auto [uid, name] : { std::pair (gainId, "Strength"), std::pair (stateId, "Value"), std::pair (silentId, "Strength") })
        parameter (uid, name).setValueNotifyingHost (0.25f);

    const struct
    {
        const char* input;
        juce::MidiMessage message;
        // The values expected after the message. They carry over from row to row: controller 9 in
        // the third row moves only State, so gain still shows the 0 from the row before.
        float gain, state;
    } cases[] = {
        { "jack:peer:b", cc (1, 7, 127), 1.0f, 0.25f }, // the state plugin listens to input a only
        { "jack:peer:a", cc (1, 7, 0), 0.0f, 0.0f },
        { "jack:peer:a", cc (1, 9, 127), 0.0f, 1.0f },
        { "", cc (1, 7, 127), 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        controller.handlePluginMidi (c.input, c.message);
        EXPECT_NEAR (valueOf (gainId, "Strength"), c.gain, 1.0e-6f) << c.input;
        EXPECT_NEAR (valueOf (stateId, "Value"), c.state, 1.0e-6f) << c.input;
        EXPECT_NEAR (valueOf (silentId, "Strength"), 0.25f, 1.0e-6f) << "MIDI control off";
    }

    EXPECT_EQ (silent.midiMappings[0].lastSent, -1);

    // Stopped, nothing moves: not even a pickup mapping's memory of the control.
    gain.midiMappings = { mappingOf ("cc:1:7", "Strength", MidiMapping::Mode::pickup) };
    state.midiMappings = { mappingOf ("cc:1:7", "Value", MidiMapping::Mode::jump) };
    // Stopping takes away the running instances but not the entries, so the references gain and
    // state stay good and their mappings can be read below.
    controller.stop();
    ASSERT_FALSE (controller.running);
    // Earlier steps may have set this, so it is cleared here. If it is still 0 after the message,
    // the message asked for no save.
    controller.autosaveDue = 0.0;

    controller.handlePluginMidi ("jack:peer:a", cc (1, 7, 10));

    EXPECT_EQ (gain.midiMappings[0].lastIncoming, -1.0f);
    EXPECT_EQ (state.midiMappings[0].lastSent, -1);
    EXPECT_EQ (controller.autosaveDue, 0.0);

    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    // Value stood at 1.0 after the last row above. Had the message sent while stopped been
    // applied, it would come back as 10 / 127, about 0.08.
    EXPECT_NEAR (valueOf (stateId, "Value"), 1.0f, 1.0e-6f) << "the state the plugin had when stopped";
}

// Runs without starting the engine: the tap trigger is handled even when no plugin is running.
TEST_F (HostControllerMidiTest, TheTapTriggerTapsOnKeysAndOnEachRiseThroughSixtyFour)
{
    // The number is the running total of taps since the trigger was set, not what this one message
    // added.
    struct Step
    {
        juce::MidiMessage message;
        int taps;
    };

    // A controller taps when it comes to 64 or above from below and then counts as held until it
    // drops under 64. So 127, 100 and 64 make one tap together, 63 lets go, and the next 64 is the
    // second tap. Without the held state, a pedal or fader sending several high values would tap
    // on each of them. A note taps on each press, and a velocity of 0 is a release.
    const struct
    {
        const char* trigger;
        std::vector<Step> steps;
    } cases[] = {
        { "cc:2:20", {
                         { cc (2, 20, 127), 1 }, // the first value seen at 64 or above taps
                         { cc (2, 20, 100), 1 },
                         { cc (2, 20, 64), 1 },
                         { cc (2, 20, 63), 1 },
                         { cc (2, 20, 64), 2 },
                         { cc (2, 21, 0), 2 },
                         { cc (2, 21, 127), 2 },
                         { cc (1, 20, 127), 2 },
                         { cc (2, 20, 0), 2 },
                         { cc (2, 20, 127), 3 },
                     } },
        { "note:1:60", {
                           { noteOn (1, 60, 100), 1 },
                           { noteOff (1, 60), 1 },
                           { noteOn (1, 60, 0), 1 },
                           { noteOn (1, 61, 100), 1 },
                           { noteOn (2, 60, 100), 1 },
                           { noteOn (1, 60, 1), 2 },
                       } },
    };

    for (const auto& c : cases)
    {
        controller.setTapTempoTrigger (MidiTrigger::fromString (c.trigger));
        // The count belongs to the controller and runs on from one trigger to the next, so it is
        // cleared for each case.
        controller.tapCount = 0;

        for (const auto& step : c.steps)
        {
            controller.handlePluginMidi ("jack:peer", step.message);

            const auto what = juce::String (c.trigger) + " " + step.message.getDescription();
            EXPECT_EQ (controller.tapCount, step.taps) << what;
        }
    }

    // A held controller is stored as channel times 128 plus number, with the channel counted from
    // 1: channel 2, controller 20 gives 276. It is still there because its last value was 127, and
    // the change to a note trigger did not clear it. Controller 21 also ended on 127 but was not
    // the trigger, so it is not in the set.
    EXPECT_EQ (controller.heldTapControllers, (std::set<int>{ 2 * 128 + 20 }));
}

// The learn ends in one of two ways: a free message becomes the trigger, or a taken one is refused
// with a notice. Anything that is not a press is passed over and the learn stays armed.
TEST_F (HostControllerMidiTest, TapTriggerLearnTakesTheNextPressingMessageThatIsFree)
{
    auto& mapped = addPlugin (controller, 3, Plugin::gain); // MIDI control off: its mapping still counts
    mapped.midiMappings = { mappingOf ("cc:1:7", "Strength", MidiMapping::Mode::jump) };
    // The third field is the message that recalls this snapshot, which makes note 60 on channel 1
    // a taken one.
    controller.snapshots[5] = Snapshot{ "Verse", {}, "note:1:60", {}, {} };

    auto triggerChanges = 0;
    controller.onTapTempoTrigger = [&triggerChanges]
    { ++triggerChanges; };

    // Builds the whole text expected, so a change of wording in the controller has to be made here
    // too.
    const auto tempoNotice = [] (const juce::String& what)
    {
        return Notice{ takenTitle, what + " is already used by a snapshot or by a plugin's parameter. Choose another message for the tempo, or take it off first." };
    };

    const struct
    {
        juce::MidiMessage message;
        bool stillLearning;
        const char* tapTrigger;
        // Empty when no notice may appear. The tapTrigger column is the trigger after the message:
        // it stays "none:1:0" through the refusals, and the last row replaces the cc:3:8 learnt
        // just before it.
        std::optional<Notice> notice;
    } cases[] = {
        { pitch (1, 16383), true, "none:1:0", {} },
        { noteOff (1, 62), true, "none:1:0", {} },
        { noteOn (1, 62, 0), true, "none:1:0", {} },
        { cc (1, 8, 63), true, "none:1:0", {} },
        { raw ({ 0xc0, 0x05 }), true, "none:1:0", {} },
        { cc (1, 7, 64), false, "none:1:0", tempoNotice ("Controller 7, channel 1") },
        { noteOn (1, 60, 90), false, "none:1:0", tempoNotice ("Note C3, channel 1") },
        { cc (3, 8, 100), false, "cc:3:8", {} },
        { noteOn (16, 127, 1), false, "note:16:127", {} },
    };

    for (const auto& c : cases)
    {
        // The first five rows leave the learn armed, so it is switched on again only after a row
        // that ended it.
        if (! controller.learningTapTrigger)
            controller.learningTapTrigger = true;

        const auto changesBefore = triggerChanges;
        notices.clear();
        controller.handlePluginMidi ("jack:peer", c.message);

        const auto what = c.message.getDescription();
        EXPECT_EQ (controller.learningTapTrigger, c.stillLearning) << what;
        EXPECT_EQ (controller.tapTrigger.toString(), juce::String (c.tapTrigger)) << what;
        // The callback may come once, and only when a trigger was taken. Neither a message that is
        // passed over nor a refusal may call it.
        EXPECT_EQ (triggerChanges - changesBefore, c.stillLearning || c.notice.has_value() ? 0 : 1) << what;
        ASSERT_EQ (notices.size(), c.notice.has_value() ? 1u : 0u) << what;

        if (c.notice.has_value())
        {
            EXPECT_EQ (notices[0].title, c.notice->title);
            EXPECT_EQ (notices[0].message, c.notice->message);
        }
    }

    EXPECT_EQ (controller.tapCount, 0) << "learning the trigger is no tap";
}

// Follows the learn through its stages: off, waiting for a parameter, waiting for a message. The
// refresh count shows that the window's header is redrawn once when the stage changes and not when
// a foreign touch is ignored.
TEST_F (HostControllerMidiTest, LearnFollowsTheButtonAndOnlyATouchOfTheLearningPlugin)
{
    ASSERT_NO_FATAL_FAILURE (startGainAndState());

    auto refreshes = 0;
    // The controller finds the window under the plugin's uid. Putting the counting one there makes
    // each header refresh visible in refreshes.
    controller.editors[gainId] = std::make_unique<CountingWindow> (dynamic_cast<juce::AudioPluginInstance*> (controller.runningInstance (gainId)), refreshes);

    auto& learn = controller.midiLearn;
    auto& watcher = controller.parameterWatcher;

    // Started, it disarms a tap-trigger learn and takes only touches from now on.
    touch (gainId, "Strength");
    controller.learningTapTrigger = true;
    controller.toggleMidiLearn (gainId);
    EXPECT_FALSE (controller.learningTapTrigger);
    EXPECT_EQ (learn.state, HostController::MidiLearn::State::waitingForParameter);
    EXPECT_EQ (learn.pluginId, gainId);
    EXPECT_EQ (learn.parameterIndex, -1);
    // The learn notes how many touches the watcher has counted so far. The touch made just before
    // the button was pressed is thus already behind the mark and cannot name a parameter.
    EXPECT_EQ (learn.gestureSeen, watcher.touches.load());
    EXPECT_EQ (refreshes, 1);

    // A touch of another plugin moves the mark, nothing else.
    touch (stateId, "Value");
    // Waiting for the mark to catch up shows that the timer has looked at the touch. Checked any
    // sooner, the lines below would pass before the touch had been handled.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return learn.gestureSeen == watcher.touches.load(); }));
    EXPECT_EQ (learn.state, HostController::MidiLearn::State::waitingForParameter);
    EXPECT_EQ (learn.parameterIndex, -1);
    EXPECT_EQ (refreshes, 1);

    // A touch of the learning plugin names the parameter.
    touch (gainId, "Strength");
    ASSERT_TRUE (dispatchUntil ([&]
                                { return learn.state == HostController::MidiLearn::State::waitingForMessage; }));
    EXPECT_EQ (learn.parameterIndex, parameter (gainId, "Strength").getParameterIndex());
    EXPECT_EQ (refreshes, 2);

    // Pressed again it stops, from either stage; pressed on another plugin it moves there.
    controller.toggleMidiLearn (gainId);
    EXPECT_EQ (learn.state, HostController::MidiLearn::State::off);
    EXPECT_EQ (learn.pluginId, 0);
    EXPECT_EQ (refreshes, 3);

    controller.toggleMidiLearn (gainId);
    // Going straight from one plugin to another leaves a single learn at its first stage, with the
    // new plugin as its owner.
    controller.toggleMidiLearn (stateId);
    EXPECT_EQ (learn.state, HostController::MidiLearn::State::waitingForParameter);
    EXPECT_EQ (learn.pluginId, stateId);

    controller.toggleMidiLearn (stateId);
    EXPECT_EQ (learn.state, HostController::MidiLearn::State::off);

    // Stopped, a touch can name nothing; a message at stage 2 finds no instance and ends the learn.
    learnUpTo (gainId, "Strength");
    controller.stop();
    controller.handlePluginMidi ("jack:peer", cc (1, 7, 127));
    EXPECT_EQ (learn.state, HostController::MidiLearn::State::off);
    EXPECT_EQ (learn.pluginId, 0);
    EXPECT_TRUE (entry (gainId).midiMappings.empty());
}

// Learning works while the plugin's MIDI control is still off; it is switched on only for the last
// part. The three rounds run on the same parameter, so each one replaces the mapping made by the
// round before.
TEST_F (HostControllerMidiTest, ALearntMappingTakesTheControlAndReplacesTheParametersOldOne)
{
    ASSERT_NO_FATAL_FAILURE (startGainAndState());

    auto& gain = entry (gainId);
    auto& strength = parameter (gainId, "Strength");

    const struct
    {
        juce::MidiMessage message;
        const char* source;
        // The mode follows from the kind of control: a note starts as toggle, a controller or the
        // pitch wheel as jump.
        MidiMapping::Mode mode;
    } cases[] = {
        { cc (1, 7, 100), "cc:1:7", MidiMapping::Mode::jump },
        { noteOn (3, 60, 90), "note:3:60", MidiMapping::Mode::toggle },
        { pitch (16, 300), "pitch:16:0", MidiMapping::Mode::jump },
    };

    for (const auto& c : cases)
    {
        learnUpTo (gainId, "Strength");
        strength.setValueNotifyingHost (0.25f);
        // Cleared after the parameter has been moved, so that a time above 0 further down can only
        // come from the messages sent after this point.
        controller.autosaveDue = 0.0;

        // A note off is no control: learn waits, and the message goes on to the mappings.
        controller.handlePluginMidi ("jack:peer", noteOff (1, 60));
        EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::waitingForMessage) << c.source;

        controller.handlePluginMidi ("jack:peer", c.message);

        EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::off) << c.source;
        EXPECT_EQ (controller.midiLearn.pluginId, 0) << c.source;
        ASSERT_EQ (gain.midiMappings.size(), 1u) << c.source << ": learnt again, a parameter's mapping is replaced";

        const auto& made = gain.midiMappings[0];
        EXPECT_EQ (made.source, c.source);
        EXPECT_EQ (made.mode, c.mode) << c.source;
        // The mapping keeps the index, the name and the identifier together, because a later
        // lookup may have to fall back from the identifier to the name.
        EXPECT_EQ (made.index, strength.getParameterIndex());
        EXPECT_EQ (made.name, "Strength");
        EXPECT_EQ (made.param, identifierOf (strength));
        EXPECT_TRUE (made.param.isNotEmpty());
        EXPECT_EQ (made.lastSent, -1);
        EXPECT_FALSE (made.pickedUp);
        EXPECT_GT (controller.autosaveDue, 0.0) << "a new mapping is a change of the setup";
        EXPECT_NEAR (strength.getValue(), 0.25f, 1.0e-6f) << "the learnt message moves nothing";
    }

    // A plugin that listens to one input learns only from that one.
    auto& state = entry (stateId);
    state.midiDevice = "jack:peer:a";
    learnUpTo (stateId, "Value");
    controller.handlePluginMidi ("jack:peer:b", pitch (16, 0));
    EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::waitingForMessage);
    EXPECT_TRUE (state.midiMappings.empty());
    // The wheel is at 0 here and is taken all the same. Unlike the tap trigger, a parameter's
    // learn does not ask for a press or for a value of 64 or more.
    controller.handlePluginMidi ("jack:peer:a", pitch (16, 0));
    ASSERT_EQ (state.midiMappings.size(), 1u);
    EXPECT_EQ (state.midiMappings[0].source, "pitch:16:0");

    // The same control on another parameter keeps both: one message then moves both.
    gain.midiEnabled = state.midiEnabled = true;
    // Gain is not tied to one input and State listens to a, so a message from a reaches both.
    controller.handlePluginMidi ("jack:peer:a", pitch (16, 16383));
    EXPECT_NEAR (valueOf (gainId, "Strength"), 1.0f, 1.0e-6f);
    EXPECT_NEAR (valueOf (stateId, "Value"), 1.0f, 1.0e-6f);
    EXPECT_EQ (gain.midiMappings.size(), 1u);
}

// A waiting learn claims messages only from inputs its own plugin listens to. Anything from
// another input goes on to the mappings as usual.
TEST_F (HostControllerMidiTest, WhileALearnWaitsOtherInputsStillMoveTheirMappedParameters)
{
    ASSERT_NO_FATAL_FAILURE (startGainAndState());

    // Gain follows input b with a mapping; State listens to input a only and learns.
    auto& gain = entry (gainId);
    gain.midiEnabled = true;
    gain.midiDevice = "jack:peer:b";
    gain.midiMappings = { mappingOf ("cc:1:7", "Strength", MidiMapping::Mode::jump) };
    auto& state = entry (stateId);
    state.midiEnabled = true;
    state.midiDevice = "jack:peer:a";
    parameter (gainId, "Strength").setValueNotifyingHost (0.0f);

    learnUpTo (stateId, "Value");

    const struct
    {
        juce::MidiMessage message;
        float strength;
    } cases[] = {
        { cc (1, 7, 127), 1.0f },
        { cc (1, 7, 0), 0.0f },
        { cc (1, 7, 64), 64.0f / 127.0f },
    };

    for (const auto& c : cases)
    {
        controller.handlePluginMidi ("jack:peer:b", c.message);
        EXPECT_NEAR (valueOf (gainId, "Strength"), c.strength, 1.0e-3f) << "the fader on b is not silenced by the learn";
        EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::waitingForMessage) << "and the learn waits on";
        EXPECT_TRUE (state.midiMappings.empty());
    }

    // The learning plugin's own input ends the learn.
    controller.handlePluginMidi ("jack:peer:a", cc (1, 7, 100));
    EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::off);
    ASSERT_EQ (state.midiMappings.size(), 1u);
    EXPECT_EQ (state.midiMappings[0].source, "cc:1:7");
}

TEST_F (HostControllerMidiTest, LearningAMessageThatIsTakenIsRefused)
{
    ASSERT_NO_FATAL_FAILURE (startGainAndState());

    controller.snapshots[2] = Snapshot{ "Chorus", {}, "cc:1:9", {}, {} };
    controller.snapshots[7] = Snapshot{ "Bridge", {}, "note:2:61", {}, {} };

    // The tap trigger counts as taken in the same way as a snapshot's message.
    controller.setTapTempoTrigger (MidiTrigger::fromString ("cc:4:20"));

    auto& gain = entry (gainId);
    // A mapping from before the learn. A refusal must leave it as it was, so the old one may go
    // only once the new message has been accepted.
    gain.midiMappings = { mappingOf ("cc:1:1", "Strength", MidiMapping::Mode::pickup) };

    const struct
    {
        juce::MidiMessage message;
        const char* described;
    } cases[] = {
        { cc (1, 9, 0), "Controller 9, channel 1" },
        { noteOn (2, 61, 80), "Note C#3, channel 2" },
        { cc (4, 20, 127), "Controller 20, channel 4" }, // refused, not tapped
    };

    for (const auto& c : cases)
    {
        learnUpTo (gainId, "Strength");
        notices.clear();
        controller.handlePluginMidi ("jack:peer", c.message);

        EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::off);
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].title, takenTitle);
        EXPECT_EQ (notices[0].message, juce::String (c.described) + " already recalls or steps snapshots, or taps the tempo. Choose another message, or take it off first.");
        ASSERT_EQ (gain.midiMappings.size(), 1u);
        EXPECT_EQ (gain.midiMappings[0].source, "cc:1:1") << "the parameter's mapping stays";
    }

    // The third message was the trigger itself at 127, yet it did not tap: the learn looks at a
    // message before the tap trigger does.
    EXPECT_EQ (controller.tapCount, 0);

    // From an input the plugin does not listen to, the tap trigger taps and learn waits on.
    gain.midiDevice = "jack:peer:a";
    learnUpTo (gainId, "Strength");
    notices.clear();
    // The 0 goes first so that the 127 is a rise through 64, whatever state the refused 127 left
    // the controller in.
    controller.handlePluginMidi ("jack:peer:b", cc (4, 20, 0));
    controller.handlePluginMidi ("jack:peer:b", cc (4, 20, 127));
    EXPECT_EQ (controller.tapCount, 1);
    EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::waitingForMessage);
    EXPECT_TRUE (notices.empty());

    // An emptied place answers to nothing any more.
    controller.snapshots[2].reset();
    // The answer is worked out from the snapshots as they are now, so clearing a place frees its
    // message at once, while the one in place 7 stays taken.
    EXPECT_FALSE (controller.midiTakenBySnapshots (MidiTrigger::fromString ("cc:1:9")));
    EXPECT_TRUE (controller.midiTakenBySnapshots (MidiTrigger::fromString ("note:2:61")));
}

TEST_F (HostControllerMidiTest, MappingsFoundByIdentifierThenByNameAndBadOnesSkipped)
{
    ASSERT_NO_FATAL_FAILURE (startGainAndState());

    auto& strength = parameter (gainId, "Strength");
    const auto id = identifierOf (strength);
    const auto index = strength.getParameterIndex();
    // No parameter has a name this long, so a lookup by name has to fail, even where the index in
    // the mapping is the right one.
    const auto longName = juce::String::repeatedString ("n", 500);

    // As a session file gives them.
    juce::String json = R"({"sampleRate": 48000, "bufferFrames": 256, "channels": [{"midiMappings": [
        {"source": "cc:x:y", "param": "ID", "index": 0, "name": "Strength", "mode": "jump"},
        {"source": "foo", "param": "ID", "index": 0, "name": "Strength"},
        {"source": "cc:1:999", "param": "ID", "index": 0, "name": "Strength"},
        {"source": "", "param": "ID", "index": 0, "name": "Strength"},
        {"source": "cc:1:1", "param": "ID", "index": -5, "name": "Renamed", "mode": "twirl"},
        {"source": "cc:1:2", "param": "ID", "index": 1000000000, "name": ""},
        {"source": "cc:1:3", "param": "", "index": -5, "name": "Strength", "mode": "pickup"},
        {"source": "cc:1:4", "param": "", "index": INDEX, "name": "LONG"},
        {"source": "cc:1:5", "param": "no such id", "index": INDEX, "name": "LONG"},
        {"source": "note:1:6", "param": "", "index": 1000000000, "name": "Strength", "mode": "twirl"}
    ]}]})";
    // The quotes belong to the first pattern, so only the whole value "ID" is replaced. The search
    // minds upper and lower case, which leaves the key "index" alone when INDEX is filled in.
    json = json.replace ("\"ID\"", "\"" + id + "\"").replace ("INDEX", juce::String (index)).replace ("LONG", longName);

    juce::String error;
    const auto session = RoutingSession::fromJSON (json, error);
    ASSERT_TRUE (session.has_value()) << error;
    ASSERT_FALSE (session->channels.empty());
    // The JSON has the mappings directly on the channel, and the reader gives them to that
    // channel's first plugin. This is a reference into session, which therefore has to stay alive
    // until the list has been copied.
    const auto& read = session->channels[0].plugins.at (0).midiMappings;
    // Ten entries were written and the fourth is dropped, so the ones after it move up by one:
    // cc:1:1 is number 3, cc:1:4 number 6 and note:1:6 number 8. The checks below use these
    // numbers.
    ASSERT_EQ (read.size(), 9u) << "the reader drops an empty source";

    auto& gain = entry (gainId);
    gain.midiEnabled = true;
    gain.midiMappings = read;

    EXPECT_EQ (gain.midiMappings[3].mode, MidiMapping::Mode::jump) << "an unknown word reads as the default";
    // The same unknown word "twirl" gives toggle here, because the default depends on the source
    // and this one is a note.
    EXPECT_EQ (gain.midiMappings[8].mode, MidiMapping::Mode::toggle);

    const struct
    {
        juce::MidiMessage message;
        float expected; // the parameter from 0.5
    } cases[] = {
        { cc (1, 1, 127), 1.0f },          // found by identifier, whatever its index and name
        { cc (1, 2, 0), 0.0f },            // an index far out: by identifier
        { cc (1, 3, 64), 64.0f / 127.0f }, // no identifier, a negative index: by name (pickup catches at once)
        { cc (1, 4, 127), 0.5f },          // neither identifier nor name: skipped
        { cc (1, 5, 127), 0.5f },          // an unknown identifier and no such name: skipped
        { noteOn (1, 6, 100), 1.0f },      // by name alone, toggled
        { cc (1, 127, 127), 0.5f },        // the clamped "cc:1:999" matches nothing
        { cc (1, 1, 127), 1.0f },          // a valid control again
    };

    for (const auto& c : cases)
    {
        // Starting each row from 0.5 keeps the rows apart. It also lets the pickup mapping catch
        // at once: 64 / 127 is 0.504, well within 0.02 of it.
        strength.setValueNotifyingHost (0.5f);
        controller.handlePluginMidi ("jack:peer", c.message);
        EXPECT_NEAR (strength.getValue(), c.expected, 1.0e-5f) << c.message.getDescription();
    }

    // These are the two sources that cannot be read, the clamped one, and the two whose parameter
    // cannot be found. A mapping that is skipped must not note a value as sent either.
    for (auto skipped : { 0, 1, 2, 6, 7 })
        EXPECT_EQ (gain.midiMappings[(size_t) skipped].lastSent, -1) << skipped;

    // The lookup itself, on the running instance.
    auto& instance = *controller.runningInstance (gainId);
    // The index of this mapping is the right one for Strength and still gives nothing, so an index
    // alone does not find a parameter.
    EXPECT_EQ (HostController::findMappedParameter (instance, gain.midiMappings[6]), nullptr);
    // Found by its identifier although its name is empty and its index far out of range.
    EXPECT_EQ (HostController::findMappedParameter (instance, gain.midiMappings[4]), &strength);
    EXPECT_EQ (HostController::findMappedParameter (instance, gain.midiMappings[8]), &strength);
}

TEST_F (HostControllerMidiTest, MessagesThatAreNoControlChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE (startGainAndState());

    auto& gain = entry (gainId);
    gain.midiEnabled = true;
    // One mapping for each kind of control, with the number 7 that many of the messages below
    // carry. A message taken for the wrong kind would then find something to move.
    gain.midiMappings = { mappingOf ("cc:1:7", "Strength", MidiMapping::Mode::jump),
                          mappingOf ("note:1:7", "Strength", MidiMapping::Mode::momentary),
                          mappingOf ("pitch:1:0", "Strength", MidiMapping::Mode::jump) };
    controller.setTapTempoTrigger (MidiTrigger::fromString ("cc:1:20"));
    parameter (gainId, "Strength").setValueNotifyingHost (0.3f);
    // State has a learn waiting as well, so a malformed message could also do harm by being
    // learnt.
    learnUpTo (stateId, "Value");
    controller.autosaveDue = 0.0;

    const juce::uint8 sysEx[] = { 0x7d, 0x01, 0x02 };
    // Four kinds of message are covered: valid ones that are no control, ones cut short, ones with
    // the high bit set where data belongs, and ones that do not start a channel message at all.
    const juce::MidiMessage cases[] = {
        juce::MidiMessage::createSysExMessage (sysEx, (int) sizeof (sysEx)),
        raw ({ 0xa0, 0x07, 0x40 }), // poly aftertouch
        raw ({ 0xd0, 0x40 }),       // channel aftertouch
        raw ({ 0xc0, 0x07 }),       // program change
        raw ({ 0xb0, 0x07 }),       // a controller without its value
        raw ({ 0x90, 0x07 }),       // a note without its velocity
        raw ({ 0xb0, 0x87, 0x7f }), // a status byte where the number goes
        raw ({ 0xb0, 0x07, 0xff }),
        raw ({ 0xe0, 0x80, 0x80 }),
        raw ({ 0x07, 0x7f }), // data bytes without a status
        raw ({ 0xf8 }),
        raw ({ 0xff }),
    };

    for (const auto& message : cases)
        controller.handlePluginMidi ("jack:peer", message);

    EXPECT_NEAR (valueOf (gainId, "Strength"), 0.3f, 1.0e-6f);
    EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::waitingForMessage) << "learn still waits";
    EXPECT_TRUE (entry (stateId).midiMappings.empty());
    EXPECT_EQ (controller.tapCount, 0);
    // A cut-short or broken controller message must not leave a controller marked as held either,
    // since that would swallow the next real tap.
    EXPECT_TRUE (controller.heldTapControllers.empty());
    EXPECT_EQ (controller.autosaveDue, 0.0);

    for (auto& mapping : gain.midiMappings)
        EXPECT_EQ (mapping.lastSent, -1) << mapping.source;
}

// Runs the whole way once: a peer on JACK sends, the controller opens the input, and the message
// is delivered through the message loop instead of by a direct call.
TEST_F (HostControllerMidiTest, LearnEndToEndWithAControllerOnJack)
{
    ASSERT_NO_FATAL_FAILURE (startGainAndState());

    JackMidiPeer peer (1, 0, "fader-box");
    ASSERT_TRUE (peer.isOpen()) << peer.getError();
    const auto input = peer.outputIdentifier (0);

    // Learn opens every input; the touch reaches the watcher from the running instance.
    controller.toggleMidiLearn (gainId);
    // The peer may send only once its port is among the open inputs; a message sent before that
    // would reach nobody and the wait for the learn would run out.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.pluginMidi.inputIds.contains (input); }))
        << controller.pluginMidi.inputIds.joinIntoString (", ");

    auto& strength = parameter (gainId, "Strength");
    // The gesture is held open until the timer has caught it, as when a user keeps hold of a knob.
    strength.beginChangeGesture();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.midiLearn.state == HostController::MidiLearn::State::waitingForMessage; }));
    strength.endChangeGesture();
    strength.setValueNotifyingHost (0.25f);

    // Status bytes count channels from 0, so 0xb2 is a controller on channel 3 and the mapping
    // reads cc:3:21.
    ASSERT_GE (peer.send (0, { 0xb2, 21, 90 }), 0); // controller 21 on channel 3
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.midiLearn.state == HostController::MidiLearn::State::off; }));

    auto& gain = entry (gainId);
    ASSERT_EQ (gain.midiMappings.size(), 1u);
    EXPECT_EQ (gain.midiMappings[0].source, "cc:3:21");
    EXPECT_EQ (gain.midiMappings[0].mode, MidiMapping::Mode::jump);
    EXPECT_EQ (gain.midiMappings[0].param, identifierOf (strength));
    EXPECT_EQ (gain.midiMappings[0].index, strength.getParameterIndex());
    EXPECT_EQ (gain.midiMappings[0].name, "Strength");
    EXPECT_NEAR (strength.getValue(), 0.25f, 1.0e-6f);

    // With MIDI control on, the control moves the parameter; the inputs stay open for it.
    controller.setPluginMidiEnabled (gainId, true);

    // Each value differs from the one before it, starting from 0.25, so no wait can end before its
    // message has arrived: 0 gives 0, 127 gives 1 and 37 gives 0.291.
    for (auto value : { 0, 127, 37 })
    {
        ASSERT_GE (peer.send (0, { 0xb2, 21, (juce::uint8) value }), 0);
        EXPECT_TRUE (dispatchUntil ([&]
                                    { return std::abs (strength.getValue() - (float) value / 127.0f) < 1.0e-6f; }))
            << value << ": " << strength.getValue();
        EXPECT_EQ (gain.midiMappings[0].lastSent, value);
    }

    // Garbage from the peer changes nothing: the next good message is the one change seen.
    struct Changes : juce::AudioProcessorParameter::Listener
    {
        // Records each change in order, so that a brief wrong value would be seen even if the
        // right one followed at once.
        void parameterValueChanged (int, float value) override { seen.push_back (value); }
        void parameterGestureChanged (int, bool) override {}
        std::vector<float> seen;
    } changes;
    strength.addListener (&changes);

    // The last entry is a sound message for controller 22, which nothing is mapped to. The others
    // are no control, lack a status byte or end too early.
    for (const auto& bytes : std::vector<std::vector<juce::uint8>>{ { 0xf0, 0x7d, 0x01, 0xf7 }, { 0xa2, 21, 5 }, { 0xd2, 5 }, { 0xc2, 21 }, { 0x15, 0x05 }, { 0xb2, 21 }, { 0xb2, 22, 1 } })
        ASSERT_GE (peer.send (0, bytes), 0);

    // Sent last on the same port, so by the time its change is seen the messages before it have
    // had their turn.
    ASSERT_GE (peer.send (0, { 0xb2, 21, 100 }), 0);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! changes.seen.empty(); }));
    // Lets anything still queued arrive before the count is checked; a second change that came
    // late would otherwise go unnoticed.
    EXPECT_TRUE (deliverPosted());
    // The listener is a local object and the parameter outlives it, so it has to be taken off
    // before the test ends.
    strength.removeListener (&changes);
    ASSERT_EQ (changes.seen.size(), 1u);
    EXPECT_NEAR (changes.seen[0], 100.0f / 127.0f, 1.0e-6f);
    EXPECT_EQ (gain.midiMappings.size(), 1u);
}
