/*
 * Checks when the controller keeps MIDI inputs open for the tempo and for plugins, and what it
 * keeps per input. A table of reasons, each able to set or take back one setting, drives the first
 * test, which compares the listening flag and the poll timer after every change. The other tests
 * follow the clock trackers as plugins switch tempo source, and the end of a parameter learn when
 * its plugin's MIDI goes off. Each test creates TempHome before HostController, so the controller
 * is destroyed while the temporary home still exists.
 */
#include "controller/HostController.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    // The source string is the part that varies: "cc:1:7" stands for controller 7 on channel 1,
    // with channels counted from 1.
    MidiMapping mapping (const char* source)
    {
        MidiMapping m;
        m.source = source;
        m.index = 0;
        m.name = "Gain";
        return m;
    }

    /** One reason to listen or not: set (or take back) through the controller, which then
        updates its listening as it does after every change. */
    struct Reason
    {
        const char* what;
        // Entries that write fields directly finish with changed (false) or a setter, because a
        // bare field write would not make the controller reconsider its listening.
        std::function<void (HostController&, PluginEntry&, bool set)> apply;
        // The state expected while the reason is set. Once it is taken back, the test expects no
        // listening for any entry.
        bool listens;
    };

    // All entries run in turn on one controller and plugin, so taking an entry back must leave
    // nothing that still asks for listening; otherwise the next entry starts from a wrong state.
    // The first test also picks entries 4 and 11 by index, so inserting or reordering entries
    // means adjusting those numbers.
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
          { c.learningTapTrigger = set; c.changed (false); },
          true },
        { "a parameter learn waiting for a touch", [] (HostController& c, PluginEntry& e, bool set)
          { c.midiLearn.state = set ? 1 : 0; c.midiLearn.pluginId = set ? e.uid : 0; c.changed (false); },
          true },
        { "a parameter learn waiting for the message", [] (HostController& c, PluginEntry& e, bool set)
          { c.midiLearn.state = set ? 2 : 0; c.midiLearn.pluginId = set ? e.uid : 0; c.changed (false); },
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

TEST (PluginMidiListening, InputsAreListenedToWhileAnyReasonHoldsAndOnlyThen)
{
    TempHome home;
    HostController controller;
    // Channel 2 must match the channel number the table passes to setPluginTempoSource. The
    // reference stays usable only while the channel's plugin list is not reallocated.
    auto& entry = controller.channels[2].plugins.front();

    ASSERT_FALSE (controller.pluginMidi.listening);

    for (const auto& reason : reasons)
    {
        // Setting and taking back both go through the same function, so a reason that sticks shows
        // up in the second pair of checks, named by its text.
        reason.apply (controller, entry, true);
        EXPECT_EQ (controller.pluginMidi.listening, reason.listens) << reason.what;
        EXPECT_EQ (controller.pluginMidi.isTimerRunning(), reason.listens) << reason.what << ": the device poll";

        reason.apply (controller, entry, false);
        EXPECT_FALSE (controller.pluginMidi.listening) << reason.what << ", taken back";
        EXPECT_FALSE (controller.pluginMidi.isTimerRunning()) << reason.what << ", taken back";
    }

    // Two reasons: taking one back leaves the inputs open for the other.
    reasons[4].apply (controller, entry, true);
    // Index 4 is the tap trigger and index 11 the plugin following jack:clock:out. They come from
    // different owners, the app and a plugin, so removing the first shows that the inputs are not
    // closed on one owner's account alone.
    reasons[11].apply (controller, entry, true);
    reasons[4].apply (controller, entry, false);
    EXPECT_TRUE (controller.pluginMidi.listening);
    reasons[11].apply (controller, entry, false);
    EXPECT_FALSE (controller.pluginMidi.listening);
}

TEST (PluginMidiListening, EachInputAPluginFollowsHasAClockTrackerThatKeepsItsStateWhileFollowed)
{
    TempHome home;
    HostController controller;
    auto& first = controller.channels[0].plugins.front();
    auto& second = controller.channels[5].plugins.front();
    auto& clocks = controller.pluginMidi.inputClocks;

    // Joins the identifiers of the existing trackers into one string, so a single comparison
    // catches both missing and surplus entries.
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

    // Marks the tracker with a count of 7 and one pulse; a rebuilt one would show 0 and no times.
    // keys() is checked before each such access, since looking up an absent identifier with []
    // would create the entry and hide the fault.
    clocks["jack:a:out"].count = 7;
    clocks["jack:a:out"].tracker.pulse (1.0);

    controller.setPluginTempoSource (5, second.uid, "prolink");
    EXPECT_EQ (keys(), "jack:a:out") << "the console is no MIDI input";
    EXPECT_EQ (clocks["jack:a:out"].count, 7);
    EXPECT_EQ (clocks["jack:a:out"].tracker.times.size(), 1u);

    // The second plugin joins jack:a:out before the first one leaves it, so the input has a
    // follower throughout. In the opposite order it would briefly have none, and the marked
    // tracker could be dropped.
    controller.setPluginTempoSource (5, second.uid, "jack:a:out");
    controller.setPluginTempoSource (0, first.uid, "");
    EXPECT_EQ (keys(), "jack:a:out") << "still followed by the other plugin";
    EXPECT_EQ (clocks["jack:a:out"].count, 7);

    // Now nobody follows jack:a:out, so its tracker goes. jack:b:out was followed earlier too, but
    // its tracker ended with that, so following it again starts at zero.
    controller.setPluginTempoSource (5, second.uid, "jack:b:out");
    EXPECT_EQ (keys(), "jack:b:out");
    EXPECT_EQ (clocks["jack:b:out"].count, 0) << "a new tracker starts empty";
    EXPECT_TRUE (clocks["jack:b:out"].tracker.times.empty());
}

TEST (PluginMidiListening, SwitchingAPluginsMidiOffEndsALearnOfThatPluginOnly)
{
    TempHome home;
    HostController controller;
    const auto learnt = controller.channels[0].plugins.front().uid;
    const auto other = controller.channels[1].plugins.front().uid;

    for (const auto state : { 1, 2 })
    {
        // State 1 waits for a touch and has no parameter yet, hence -1; state 2 waits for the
        // message and already has parameter 3. Both stages have to end the same way.
        controller.midiLearn = { learnt, state == 2 ? 3 : -1, 5, state };

        // The two calls that must leave the learn alone come first, because the last one clears
        // it.
        controller.setPluginMidiEnabled (other, false);
        EXPECT_EQ (controller.midiLearn.state, state) << "another plugin";
        EXPECT_EQ (controller.midiLearn.pluginId, learnt);

        controller.setPluginMidiEnabled (learnt, true);
        EXPECT_EQ (controller.midiLearn.state, state) << "switched on";

        // Zeroed just before the call under test, so a positive value afterwards comes from this
        // call and not from an earlier change.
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
