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

    clocks["jack:a:out"].count = 7;
    clocks["jack:a:out"].tracker.pulse (1.0);

    controller.setPluginTempoSource (5, second.uid, "prolink");
    EXPECT_EQ (keys(), "jack:a:out") << "the console is no MIDI input";
    EXPECT_EQ (clocks["jack:a:out"].count, 7);
    EXPECT_EQ (clocks["jack:a:out"].tracker.times.size(), 1u);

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

    for (const auto state : { 1, 2 })
    {
        controller.midiLearn = { learnt, state == 2 ? 3 : -1, 5, state };

        controller.setPluginMidiEnabled (other, false);
        EXPECT_EQ (controller.midiLearn.state, state) << "another plugin";
        EXPECT_EQ (controller.midiLearn.pluginId, learnt);

        controller.setPluginMidiEnabled (learnt, true);
        EXPECT_EQ (controller.midiLearn.state, state) << "switched on";

        controller.autosaveDue = 0.0;
        controller.setPluginMidiEnabled (learnt, false);
        EXPECT_EQ (controller.midiLearn.state, 0);
        EXPECT_EQ (controller.midiLearn.pluginId, 0);
        EXPECT_EQ (controller.midiLearn.parameterIndex, -1);
        EXPECT_FALSE (controller.channels[0].plugins.front().midiEnabled);
        EXPECT_GT (controller.autosaveDue, 0.0) << "a change of the setup";
    }

    controller.setPluginMidiDevice (other, "jack:keys:out");
    EXPECT_EQ (controller.channels[1].plugins.front().midiDevice, "jack:keys:out");
    controller.setPluginMidiDevice (-5, "jack:keys:out"); // no such plugin: nothing happens
}
