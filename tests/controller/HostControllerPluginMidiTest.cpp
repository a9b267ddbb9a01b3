/*
 * Drives a HostController through its setters and reads the public state back directly, with no
 * message loop run in between, so each effect has to be complete when the setter returns. The
 * first test follows the set of input clocks as two plugins change their tempo source, the second
 * a MIDI learn as plugins are switched on and off, the third the app clock across a run of
 * sources. Each test makes its TempHome before the controller, so the controller is also destroyed
 * first.
 */
#include "controller/HostController.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

TEST (HostControllerPluginMidi, EachInputAPluginFollowsHasAClockTrackerThatKeepsItsStateWhileFollowed)
{
    TempHome home;
    HostController controller;
    auto& first = controller.channels[0].plugins.front();
    auto& second = controller.channels[5].plugins.front();
    auto& clocks = controller.pluginMidi.inputClocks;

    // Joins the ids in the container's own iteration order, so the expected strings below depend
    // on that order as well as on the contents.
    const auto keys = [&clocks]
    {
        juce::StringArray ids;

        for (const auto& [id, clock] : clocks)
            ids.add (id);

        return ids.joinIntoString (" ");
    };

    controller.setPluginTempoSource (0, first.uid, "jack:a:out");
    controller.setPluginTempoSource (5, second.uid, "jack:b:out");
    EXPECT_EQ (keys(), "jack:a:out jack:b:out");

    // Marks the tracker with a count of 7 and one pulse; a tracker that was dropped and made again
    // would show 0 and no pulses.
    clocks["jack:a:out"].count = 7;
    clocks["jack:a:out"].tracker.pulse (1.0);

    controller.setPluginTempoSource (5, second.uid, "prolink");
    EXPECT_EQ (keys(), "jack:a:out") << "the console is no MIDI input";
    EXPECT_EQ (clocks["jack:a:out"].count, 7);
    EXPECT_EQ (clocks["jack:a:out"].tracker.times.size(), 1u);

    // The order matters: the second plugin joins this input before the first leaves it, so it is
    // never without a follower and the count of 7 survives.
    controller.setPluginTempoSource (5, second.uid, "jack:a:out");
    controller.setPluginTempoSource (0, first.uid, "");
    EXPECT_EQ (keys(), "jack:a:out") << "still followed by the other plugin";
    EXPECT_EQ (clocks["jack:a:out"].count, 7);

    controller.setPluginTempoSource (5, second.uid, "jack:b:out");
    EXPECT_EQ (keys(), "jack:b:out");
    EXPECT_EQ (clocks["jack:b:out"].count, 0) << "a new tracker starts empty";
    EXPECT_TRUE (clocks["jack:b:out"].tracker.times.empty());
}

TEST (HostControllerPluginMidi, SwitchingAPluginsMidiOffEndsALearnOfThatPluginOnly)
{
    TempHome home;
    HostController controller;
    const auto learnt = controller.channels[0].plugins.front().uid;
    const auto other = controller.channels[1].plugins.front().uid;

    for (const auto state : { HostController::MidiLearn::State::waitingForParameter, HostController::MidiLearn::State::waitingForMessage })
    {
        controller.midiLearn = { learnt, state == HostController::MidiLearn::State::waitingForMessage ? 3 : -1, 5, state };

        controller.setPluginMidiEnabled (other, false);
        EXPECT_EQ (controller.midiLearn.state, state) << "another plugin";
        EXPECT_EQ (controller.midiLearn.pluginId, learnt);

        // On the second pass this also undoes the switch-off of the first, so that switching off
        // below is a real change again.
        controller.setPluginMidiEnabled (learnt, true);
        EXPECT_EQ (controller.midiLearn.state, state) << "switched on";

        // Cleared so that only the next call can account for a due time above zero.
        controller.autosaveDue = 0.0;
        controller.setPluginMidiEnabled (learnt, false);
        EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::off);
        EXPECT_EQ (controller.midiLearn.pluginId, 0);
        EXPECT_EQ (controller.midiLearn.parameterIndex, -1);
        EXPECT_FALSE (controller.channels[0].plugins.front().midiEnabled);
        EXPECT_GT (controller.autosaveDue, 0.0) << "a change of the setup";
    }

    controller.setPluginMidiDevice (other, "jack:keys:out");
    EXPECT_EQ (controller.channels[1].plugins.front().midiDevice, "jack:keys:out");
    controller.setPluginMidiDevice (-5, "jack:keys:out"); // no such plugin: nothing happens
}

TEST (HostControllerPluginMidi, TheAppTempoSourceIsStoredOnceAndRestartsWhatTheAppClockFollows)
{
    TempHome home;
    HostController controller;
    auto& midi = controller.pluginMidi;
    int told = 0;
    controller.onMidiClockInput = [&told]
    { ++told; };

    // Each row is judged against the source the row before it left, so the rows can't be reordered
    // freely: the first "all" is a change, the second finds "all" already stored and isn't.
    const struct
    {
        const char* source;
        const char* stored;
        bool fromMidi;
        const char* input;
        bool changes;
    } cases[] = {
        { "all", "all", true, "", true },
        { "all", "all", true, "", false }, // the same again: nothing at all
        { "jack:a:out", "jack:a:out", true, "jack:a:out", true },
        { "", "off", false, "", true },
        { "off", "off", false, "", false },
        { "prolink", "prolink", false, "", true },
    };

    for (const auto& c : cases)
    {
        // Seeded afresh for each row, so a restart (count 0, no times) can be told from an
        // untouched clock (count 5, two times).
        told = 0;
        midi.appClockCurrent = "jack:b:out";
        midi.appClockCount = 5;
        midi.appClock.times = { 1.0, 1.02 };
        midi.lastAppPulseMs = 123.0;

        controller.setMidiClockInput (c.source);

        EXPECT_EQ (controller.midiClockInput, c.stored) << c.source;
        EXPECT_EQ (midi.appClockFromMidi, c.fromMidi) << c.source;
        EXPECT_EQ (midi.appClockInput, c.input) << c.source;
        EXPECT_EQ (told, c.changes ? 1 : 0) << c.source;
        EXPECT_EQ (midi.appClockCurrent, c.changes ? "" : "jack:b:out") << c.source;
        EXPECT_EQ (midi.appClockCount, c.changes ? 0 : 5) << c.source;
        EXPECT_EQ (midi.appClock.times.size(), c.changes ? 0u : 2u) << c.source;
        EXPECT_EQ (midi.lastAppPulseMs.load(), 123.0) << c.source << ": the hold of the last pulse stays";
    }
}
