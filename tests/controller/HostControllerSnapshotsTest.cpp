/*
 * Exercises how a HostController stores, recalls, moves, renames, triggers and clears its snapshot
 * places. The tests write the controller's fields directly, call an operation, then read back the
 * places, the plugin entries, the current place and autosaveDue. One fixture works on the channel
 * model alone, while the one derived from it also runs plugin instances in a graph handed to the
 * controller's engine, so that a recall can be followed into the instances. The tempo lives in a
 * shared play head that outlasts a test, so the base fixture resets it before and after.
 */
#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using TestPlugins::Plugin;

namespace
{
    // The length comes from strlen, so the terminating zero is left out and an empty text gives an
    // empty block. The isEmpty() checks on entry states rely on that.
    juce::MemoryBlock blob (const char* text)
    {
        return juce::MemoryBlock (text, std::strlen (text));
    }

    juce::String textOf (const juce::MemoryBlock& block)
    {
        return block.toString();
    }

    // One code fills all three fields, so components made from different codes differ in type,
    // subtype and manufacturer alike.
    PluginComponent audioUnit (uint32_t code)
    {
        PluginComponent component;
        component.type = component.subType = component.manufacturer = code;
        return component;
    }

    class SnapshotTest : public ::testing::Test
    {
    protected:
        // Declared before the controller, so it is constructed first and destroyed last: the
        // controller's whole life falls within it.
        TempHome home;
        HostController controller;
        // Declared after the controller and so destroyed before it, which is why TearDown has to
        // take it off the listener list.
        ChangeCounter changes;

        void SetUp() override
        {
            // The play head is shared across tests. Cases that expect a refused tempo to leave 120
            // depend on this starting value.
            HostPlayHead::shared().bpm = 120.0;
            controller.addChangeListener (&changes);
        }

        void TearDown() override
        {
            controller.removeChangeListener (&changes);
            HostPlayHead::shared().bpm = 120.0;
        }

        /** A plugin entry at the end of the channel's chain (the first, empty entry taken first). */
        PluginEntry& addEntry (int channel, const PluginComponent& component, const char* state = "")
        {
            // Pointers and references to the entries hold up to eight entries per chain; a ninth
            // would reallocate the vector and leave them dangling.
            auto& chain = controller.channels[(size_t) channel].plugins;
            chain.reserve (8); // the tests keep pointers to the entries

            // The empty entry is reused only when it is alone in the chain. An empty entry behind
            // filled ones is not looked for, so a test that wants one at the end appends it after
            // its last addEntry.
            if (chain.size() == 1 && ! chain.front().component.has_value())
                chain.front() = PluginEntry (component);
            else
                chain.push_back (PluginEntry (component));

            chain.back().state = blob (state);
            return chain.back();
        }

        /** Places named by their index, none current, nothing due. */
        void namePlaces (int count)
        {
            // Replaces the whole list, so nothing an earlier case did to the places survives.
            controller.snapshots.assign ((size_t) count, std::nullopt);

            for (int i = 0; i < count; ++i)
                controller.snapshots[(size_t) i] = Snapshot{ juce::String (i), {}, {}, {}, {} };

            // With autosaveDue at zero, any later value above zero comes from the operation under
            // test.
            controller.currentSnapshot = -1;
            controller.autosaveDue = 0.0;
        }

        // Writes the list as one line that can be compared at a glance: three places with the
        // middle one empty read "0 - 2".
        juce::String placeNames() const
        {
            juce::StringArray names;

            for (auto& place : controller.snapshots)
                names.add (place.has_value() ? place->name : "-");

            return names.joinIntoString (" ");
        }
    };
} // namespace

//==============================================================================
// Store and recall against the real engine: plugins running in the controller's graph.

namespace
{
    // The order of calls matters: addRunning for every plugin, then startEngine once, then
    // setValue and process. startEngine gives the graph away, so nothing can be added through this
    // fixture afterwards.
    class RunningSnapshotTest : public SnapshotTest
    {
    protected:
        static constexpr int blockSize = 256;

        std::unique_ptr<RunningGraph> graph = TestGraph::make (48000.0, blockSize);
        // Pointers into the graph, by channel. A second plugin on a channel finds the strip made
        // for the first and joins the same chain.
        std::map<int, RunningStrip*> strips;
        TestGraph::Driver driver{ 1, 1 };
        juce::AudioBuffer<float> silence{ 1, blockSize };

        // The two halves of one plugin: its entry in the controller's model and its instance in
        // the graph. Both stay null when the instance could not be made, which the test has to
        // check before going on.
        struct Running
        {
            PluginEntry* entry = nullptr;
            RunningPlugin* plugin = nullptr;
        };

        /** A new instance in the channel's running strip, with its entry in the channel's chain. */
        Running addRunning (int channel, Plugin kind)
        {
            if (strips.count (channel) == 0)
                strips[channel] = &TestGraph::addStrip (*graph, TestGraph::deviceRoute (channel, 0, false, 0, false));

            auto* plugin = TestGraph::addPlugin (*graph, *strips[channel], kind);

            if (plugin == nullptr)
                return {};

            // The identity is filled in from the live instance before the entry is made, so entry
            // and instance carry the same component and Snapshot::keyOf gives the same key for
            // both.
            const auto description = plugin->instance->getPluginDescription();
            plugin->component.uniqueId = description.uniqueId;
            plugin->component.identifier = description.fileOrIdentifier;

            auto& entry = addEntry (channel, plugin->component);
            // The entry brings its own uid and the running plugin takes it over, so both halves
            // carry one id.
            plugin->uid = entry.uid;
            return { &entry, plugin };
        }

        void startEngine()
        {
            // Preparing has to come first, as the fixture's pointer is null after the move. The
            // move passes on ownership without relocating the graph, so the plugin pointers in
            // Running are not changed by it.
            TestGraph::prepare (*graph);
            controller.engine.installGraph (std::move (graph));
            // Set by hand, since the graph is installed directly instead of through a start of the
            // controller.
            controller.running = true;
            // A new AudioBuffer has undefined contents, so it is cleared before the first block
            // runs.
            silence.clear();
            process();
        }

        void process() { driver.run (controller.engine, silence, 0, blockSize); }

        /** The state plugin's "Value", as the plugin itself saves it. */
        static float valueOf (const Running& running)
        {
            // The saved state holds a marker text followed by the value as a four-byte float. The
            // marker is 20 characters long, so at least 24 bytes are needed and the value is read
            // from bytes 20 to 23. A shorter state gives -1, which none of the tests sets as a
            // value.
            const auto state = TestPlugins::pluginState (*running.plugin->instance);
            const auto magicSize = std::strlen ("QUENORA-TEST-STATE-1");

            if (state.getSize() < magicSize + 4)
                return -1.0f;

            // The stream reads the block in place without copying it (the false), so the block has
            // to outlive the stream, as it does here.
            juce::MemoryInputStream in (static_cast<const char*> (state.getData()) + magicSize, 4, false);
            return in.readFloat();
        }

        /** A change made inside the running plugin, as its editor or a controller would make it. */
        void setValue (const Running& running, float value)
        {
            // Takes a normalised value and tells the parameter's listeners, as an edit does. The
            // lookup result is used directly, so this is meant for plugins that have a "Value"
            // parameter. One block then runs with the new value set.
            TestPlugins::findParameter (*running.plugin->instance, "Value")->setValueNotifyingHost (value);
            process();
        }
    };
} // namespace

// Stores known values, changes them all, and recalls. Only the two state plugins and the gain on
// channel 0 may go back; channel 1 is held out as a whole channel and channel 2 by a flag on its
// single entry.
TEST_F (RunningSnapshotTest, RecallPutsBackWhatStoreTookFromTheRunningPlugins)
{
    const auto a = addRunning (0, Plugin::state);
    const auto gain = addRunning (0, Plugin::gain);
    const auto c = addRunning (0, Plugin::state);
    const auto excluded = addRunning (1, Plugin::state);
    const auto safe = addRunning (2, Plugin::state);
    ASSERT_TRUE (a.plugin && gain.plugin && c.plugin && excluded.plugin && safe.plugin);
    controller.channels[1].excludedFromSnapshots = true;
    safe.entry->recallSafe = true;
    startEngine();

    setValue (a, 0.25f);
    setValue (c, 0.75f);
    setValue (excluded, 0.125f);
    setValue (safe, 0.375f);
    controller.setTempo (100.0);

    // No force is needed here, because startEngine has set the controller running.
    controller.storeSnapshot (4, false);

    ASSERT_TRUE (controller.snapshots[4].has_value());
    // A reference into the place itself, still used after the recall below. It stays good because
    // nothing stores over or clears place 4 in between.
    const auto& stored = *controller.snapshots[4];
    EXPECT_EQ (stored.name, "Snapshot 5");
    EXPECT_EQ (stored.tempo, 100.0);
    // There is one list for every channel, including those without plugins, so a channel's index
    // is also its index in the snapshot.
    ASSERT_EQ (stored.channels.size(), 48u);
    ASSERT_EQ (stored.channels[0].size(), 3u);
    EXPECT_EQ (stored.channels[0][1].key, Snapshot::keyOf (gain.plugin->component));
    // The bypass is optional, and an optional without a value does not equal false. This therefore
    // also proves that a bypass was stored.
    EXPECT_EQ (stored.channels[0][1].bypass, false);

    for (const auto& element : stored.channels[0])
        EXPECT_FALSE (element.state.isEmpty()) << "the running instance's state, not the empty saved one";

    // What a held-out plugin leaves behind: its key, with no state and no bypass. Keeping the
    // element means that plugins after it in a chain still have the right position to be matched
    // by.
    const auto keyOnly = [] (const Running& running)
    { return std::vector<SnapshotPlugin>{ { Snapshot::keyOf (running.plugin->component), {}, std::nullopt } }; };
    EXPECT_EQ (stored.channels[1], keyOnly (excluded));
    EXPECT_EQ (stored.channels[2], keyOnly (safe));
    EXPECT_TRUE (stored.channels[3].empty());
    EXPECT_EQ (controller.currentSnapshot, 4);
    EXPECT_GT (controller.autosaveDue, 0.0);

    // The show goes on: values turned inside the plugins, a plugin bypassed, the tempo moved.
    setValue (a, 0.875f);
    setValue (c, 0.0625f);
    setValue (excluded, 0.9375f);
    setValue (safe, 0.5625f);
    // Bypass exists twice, in the entry and in the running plugin. Both are switched, so that the
    // recall has to put both back.
    gain.entry->bypass = true;
    gain.plugin->bypass = true;
    controller.setTempo (140.0);
    // Confirms that the edit reached the plugin. Without this, the check for 0.25 after the recall
    // could pass merely because nothing had changed.
    ASSERT_FLOAT_EQ (valueOf (a), 0.875f);
    // Both flags are raised so that the recall has to lower them.
    controller.snapshotModified = true;
    controller.parameterTouched = true;

    controller.recallSnapshot (4);

    EXPECT_NEAR (valueOf (a), 0.25f, 1e-6);
    EXPECT_NEAR (valueOf (c), 0.75f, 1e-6);
    EXPECT_NEAR (valueOf (excluded), 0.9375f, 1e-6) << "an excluded channel is left alone";
    EXPECT_NEAR (valueOf (safe), 0.5625f, 1e-6) << "a recall-safe plugin is left alone";
    EXPECT_FALSE (gain.entry->bypass);
    EXPECT_FALSE (gain.plugin->bypass.load());
    EXPECT_EQ (HostController::appTempo(), 100.0);

    EXPECT_EQ (a.entry->state, stored.channels[0][0].state) << "the entry keeps the recalled state for the next start";
    // Edits inside a running plugin are not written to its entry here, so these states are still
    // the empty ones from addRunning. Anything in them would have come from the recall.
    EXPECT_TRUE (excluded.entry->state.isEmpty());
    EXPECT_TRUE (safe.entry->state.isEmpty());

    EXPECT_EQ (controller.currentSnapshot, 4);
    EXPECT_FALSE (controller.snapshotModified);
    EXPECT_FALSE (controller.parameterTouched.load());
    // A recall opens a quiet time of 0.8 from now(). The tolerance covers the time spent since the
    // call.
    EXPECT_NEAR (controller.snapshotQuietUntil - HostController::now(), 0.8, 0.1);

    // The recalled plugins still process.
    process();
    EXPECT_NEAR (valueOf (a), 0.25f, 1e-6);
}

//==============================================================================
// Store and recall of the channel model, without instances.

TEST_F (SnapshotTest, StoreWhileStoppedNeedsForceAndTakesTheSavedStates)
{
    // The controller is not running in this test and there are no instances, so the only states to
    // store are those saved in the entries.
    addEntry (0, audioUnit (1), "one").bypass = true;
    addEntry (0, audioUnit (2), "two");
    controller.channels[0].plugins.emplace_back(); // the empty place at the end of a chain
    addEntry (1, audioUnit (3), "excluded");
    controller.channels[1].excludedFromSnapshots = true;
    addEntry (5, audioUnit (4), "safe").recallSafe = true;
    // Set on the shared play head directly; the store is expected to read its tempo from there.
    HostPlayHead::shared().bpm = 97.0;

    // Refused without force: the place stays empty, no place becomes current and no autosave is
    // scheduled.
    controller.storeSnapshot (3, false);
    EXPECT_FALSE (controller.snapshots[3].has_value());
    EXPECT_EQ (controller.currentSnapshot, -1);
    EXPECT_EQ (controller.autosaveDue, 0.0);

    controller.storeSnapshot (3, true);

    ASSERT_TRUE (controller.snapshots[3].has_value());
    const auto& stored = *controller.snapshots[3];
    // A new snapshot is named by its place counted from one, so index 3 gives "Snapshot 4".
    EXPECT_EQ (stored.name, "Snapshot 4");
    EXPECT_EQ (stored.tempo, 97.0);
    ASSERT_EQ (stored.channels.size(), 48u);
    // Three entries give two elements, because the empty entry at the end of the chain is left
    // out.
    EXPECT_EQ (stored.channels[0], (std::vector<SnapshotPlugin>{ { Snapshot::keyOf (audioUnit (1)), blob ("one"), true }, { Snapshot::keyOf (audioUnit (2)), blob ("two"), false } }));
    EXPECT_EQ (stored.channels[1], (std::vector<SnapshotPlugin>{ { Snapshot::keyOf (audioUnit (3)), {}, std::nullopt } }));
    EXPECT_EQ (stored.channels[5], (std::vector<SnapshotPlugin>{ { Snapshot::keyOf (audioUnit (4)), {}, std::nullopt } }));
    EXPECT_TRUE (stored.channels[2].empty());

    // Storing over a place keeps what the user gave it.
    controller.snapshots[3]->name = "Verse";
    controller.snapshots[3]->notes = "quiet";
    controller.snapshots[3]->midi = "note:1:60";
    // The state is changed so that the second store is visible. The name, notes and trigger have
    // to survive while the contents are replaced.
    controller.channels[0].plugins[0].state = blob ("changed");
    controller.storeSnapshot (3, true);

    EXPECT_EQ (controller.snapshots[3]->name, "Verse");
    EXPECT_EQ (controller.snapshots[3]->notes, "quiet");
    EXPECT_EQ (controller.snapshots[3]->midi, "note:1:60");
    EXPECT_EQ (textOf (controller.snapshots[3]->channels[0][0].state), "changed");

    // Places outside the list are refused.
    controller.storeSnapshot (16, true);
    controller.storeSnapshot (-1, true);
    // Index 16 is one past the end. The list must not grow to make room for it, and place 3 stays
    // current from the last store that was accepted.
    EXPECT_EQ (controller.snapshots.size(), 16u);
    EXPECT_EQ (controller.currentSnapshot, 3);
}

// An element is applied when the filled entry at the same position has the same key. There is no
// search for the plugin elsewhere in the chain, and a missing state or bypass leaves that part of
// the entry as it was.
TEST_F (SnapshotTest, RecallMatchesEachPluginByItsPositionAmongTheFilledEntriesAndItsKey)
{
    const auto x = audioUnit (10), y = audioUnit (11), z = audioUnit (12), w = audioUnit (13);
    const auto key = [] (const PluginComponent& c)
    { return Snapshot::keyOf (c); };

    Snapshot snapshot;
    snapshot.channels = {
        { { key (x), blob ("x0"), true }, { key (y), blob ("y0"), false }, { key (z), blob ("z0"), std::nullopt } },
        { { key (x), blob ("x1"), true }, { key (y), blob ("y1"), true } },
        { { key (x), {}, std::nullopt } },
    }; // fewer lists than channels: the others are left alone
    controller.snapshots[6] = snapshot;

    // Channel 0: another type in place of x is passed over; y and z still match by position.
    addEntry (0, w, "w").bypass = false;
    // Bypass starts out opposite to the stored false, so putting it back shows. For z no bypass is
    // stored, so its true has to remain.
    addEntry (0, y, "y").bypass = true;
    addEntry (0, z, "z").bypass = true;
    controller.channels[0].plugins.emplace_back();
    // Channel 1: a plugin inserted at the front shifts the others off their stored keys.
    addEntry (1, z, "z");
    addEntry (1, x, "x");
    addEntry (1, y, "y");
    // Channel 2: an element without state or bypass changes nothing.
    addEntry (2, x, "x").bypass = true;
    // Channel 3: nothing stored for it.
    addEntry (3, x, "x");

    // A recall needs the controller running. This test installs no graph, so the effect is read
    // from the entries.
    controller.running = true;
    controller.recallSnapshot (6);

    const auto describe = [this] (int channel)
    {
        juce::StringArray parts;

        for (auto& entry : controller.channels[(size_t) channel].plugins)
            if (entry.component.has_value())
                parts.add (textOf (entry.state) + (entry.bypass ? "/off" : "/on"));

        return parts.joinIntoString (" ");
    };

    // At position 0, w meets the key of x and is passed over. At position 1, y takes y0 and goes
    // on. At position 2, z takes z0 but stays off, as its element has no bypass.
    EXPECT_EQ (describe (0), "w/on y0/on z0/off");
    // The entries z, x, y meet the keys x, y and then nothing. No position agrees, so even x and
    // y, which are in the snapshot, keep their states.
    EXPECT_EQ (describe (1), "z/on x/on y/on");
    EXPECT_EQ (describe (2), "x/off");
    EXPECT_EQ (describe (3), "x/on");
    EXPECT_EQ (controller.currentSnapshot, 6);
}

TEST_F (SnapshotTest, RecallChangesNothingWhileStoppedOrStartingOrFromAnEmptyPlace)
{
    // The live state and tempo both differ from the stored ones, so a recall that did only part of
    // its work would show.
    addEntry (0, audioUnit (1), "live");
    Snapshot snapshot;
    snapshot.tempo = 90.0;
    snapshot.channels = { { { Snapshot::keyOf (audioUnit (1)), blob ("stored"), true } } };
    controller.snapshots[2] = snapshot;

    // In order: stopped, running but still starting, starting only, an empty place, one past the
    // end, and a negative index. The first three name a filled place, so it is the engine's
    // condition that refuses them.
    const struct
    {
        bool running, starting;
        int place;
    } refused[] = { { false, false, 2 }, { true, true, 2 }, { false, true, 2 }, { true, false, 3 }, { true, false, 16 }, { true, false, -1 } };

    for (const auto& c : refused)
    {
        controller.running = c.running;
        controller.starting = c.starting;
        controller.recallSnapshot (c.place);

        EXPECT_EQ (controller.currentSnapshot, -1) << c.place;
        EXPECT_EQ (textOf (controller.channels[0].plugins[0].state), "live") << c.place;
        EXPECT_EQ (HostController::appTempo(), 120.0) << c.place;
        EXPECT_EQ (controller.autosaveDue, 0.0) << c.place;
    }
}

TEST_F (SnapshotTest, ARecalledTempoGivesWayToAClockOrAConnectedConsoleButTheRestIsRecalled)
{
    addEntry (0, audioUnit (1), "live");

    using State = ProLinkClient::State;

    // A tempoAfter of 120 means the stored tempo was not taken over. The values 300.5 and 29.0 are
    // dropped, not moved to a nearest allowed tempo, since 120 remains.
    const struct
    {
        std::optional<double> stored;
        bool clockRuns;
        const char* tempoSource;
        State console;
        double tempoAfter;
    } cases[] = {
        { 90.0, false, "prolink", State::off, 90.0 },
        { 90.0, true, "off", State::off, 120.0 },
        { 90.0, false, "prolink", State::connected, 120.0 }, // the console holds the tempo
        { 90.0, false, "off", State::connected, 90.0 },      // connected, but the tempo is not its
        { 90.0, false, "prolink", State::connecting, 90.0 },
        { 300.5, false, "prolink", State::off, 120.0 },
        { 29.0, false, "prolink", State::off, 120.0 },
        { std::nullopt, false, "prolink", State::off, 120.0 },
    };

    controller.running = true;

    for (const auto& c : cases)
    {
        // A case can change the tempo, the state and the current place, so all three are put back
        // before the next one.
        HostPlayHead::shared().bpm = 120.0;
        controller.channels[0].plugins[0].state = blob ("live");
        controller.currentSnapshot = -1;
        // Whether a clock runs is judged by the age of its last pulse: one stamped now counts as
        // running, one far in the past does not.
        controller.pluginMidi.lastAppPulseMs = c.clockRuns ? PluginMidi::nowMs() : -1.0e9;
        // The console holds the tempo only when this setting is "prolink" and the client is
        // connected; the two connected cases differ in this setting alone.
        controller.midiClockInput = c.tempoSource;
        controller.proLink.setState (c.console, c.console == State::connected ? "Desk" : "");

        Snapshot snapshot;
        snapshot.tempo = c.stored;
        snapshot.channels = { { { Snapshot::keyOf (audioUnit (1)), blob ("stored"), std::nullopt } } };
        controller.snapshots[1] = snapshot;

        controller.recallSnapshot (1);

        EXPECT_EQ (HostController::appTempo(), c.tempoAfter)
            << c.stored.value_or (0.0) << " " << c.clockRuns << " " << c.tempoSource << " " << (int) c.console;
        // Checked in every case: withholding the tempo must not hold back the plugin states or the
        // change of current place.
        EXPECT_EQ (textOf (controller.channels[0].plugins[0].state), "stored");
        EXPECT_EQ (controller.currentSnapshot, 1);
    }
}

TEST_F (SnapshotTest, TheModifiedMarkFollowsTouchesOnlyOutsideTheQuietTime)
{
    controller.running = true;
    controller.storeSnapshot (0, true);
    controller.recallSnapshot (0);
    const auto firstQuiet = controller.snapshotQuietUntil;
    // Lets some time pass, so that the end of the second quiet time can be told from the first.
    dispatchFor (20);
    controller.recallSnapshot (0); // a second recall sets the quiet time again
    EXPECT_GT (controller.snapshotQuietUntil, firstQuiet);
    EXPECT_EQ (controller.currentSnapshot, 0);
    EXPECT_FALSE (controller.snapshotModified);

    // Within the quiet time the plugins' own reports about the recalled states are thrown away.
    controller.parameterTouched = true;
    controller.updateSnapshotModifiedMark();
    EXPECT_FALSE (controller.parameterTouched.load());
    EXPECT_FALSE (controller.snapshotModified);

    // Afterwards a touch marks the place, with one change message.
    controller.snapshotQuietUntil = HostController::now() - 0.01;
    // Messages still pending from the store and recalls are delivered before the counter is
    // zeroed; otherwise they would be counted with the one expected below.
    ASSERT_TRUE (deliverPosted());
    changes.count = 0;
    controller.parameterTouched = true;
    controller.updateSnapshotModifiedMark();
    EXPECT_TRUE (controller.snapshotModified);
    EXPECT_FALSE (controller.parameterTouched.load());
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (changes.count, 1);

    // A place already marked is not announced again.
    controller.parameterTouched = true;
    controller.updateSnapshotModifiedMark();
    EXPECT_FALSE (controller.parameterTouched.load());
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (changes.count, 1);

    // Without a current place there is nothing to mark.
    controller.clearSnapshotPlace (0);
    EXPECT_EQ (controller.currentSnapshot, -1);
    EXPECT_FALSE (controller.snapshotModified);
    controller.parameterTouched = true;
    controller.updateSnapshotModifiedMark();
    EXPECT_FALSE (controller.parameterTouched.load());
    EXPECT_FALSE (controller.snapshotModified);

    // After a start the plugins' first reports are no edits either.
    controller.storeSnapshot (1, true);
    controller.parameterTouched = true;
    controller.quietSnapshotMarkAfterStart();
    EXPECT_FALSE (controller.parameterTouched.load());
    // The quiet time after a start is 1.5, longer than the 0.8 after a recall.
    EXPECT_NEAR (controller.snapshotQuietUntil - HostController::now(), 1.5, 0.1);
}

//==============================================================================
// The list of places.

TEST_F (SnapshotTest, MovingAPlacePutsItBeforeTheGapAndKeepsTheCurrentPlaceWithItsSnapshot)
{
    // The target is a gap in the list as it stands before the move, from 0 to 16, where 16 lies
    // after the last place. Moving 2 to gap 6 ends at index 5, because taking the place out shifts
    // the rest down; moving 6 to gap 2 ends at index 2. The gaps on either side of a place, such
    // as 3 and 4 for place 3, change nothing.
    const struct
    {
        int from, to, current;
        const char* order; // "" = unchanged
        int currentAfter;
    } cases[] = {
        { 3, 3, -1, "", -1 },
        { 3, 4, 3, "", 3 },
        { 3, 16, -1, "0 1 2 4 5 6 7 8 9 10 11 12 13 14 15 3", -1 },
        { 15, 0, -1, "15 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14", -1 },
        { 2, 6, 4, "0 1 3 4 5 2 6 7 8 9 10 11 12 13 14 15", 3 },
        { 6, 2, 4, "0 1 6 2 3 4 5 7 8 9 10 11 12 13 14 15", 5 },
        { 2, 6, 2, "0 1 3 4 5 2 6 7 8 9 10 11 12 13 14 15", 5 },
        { 6, 2, 6, "0 1 6 2 3 4 5 7 8 9 10 11 12 13 14 15", 2 },
        { 2, 6, 9, "0 1 3 4 5 2 6 7 8 9 10 11 12 13 14 15", 9 },
        { 2, 17, 4, "", 4 },
        { 2, -1, 4, "", 4 },
        { 16, 0, 4, "", 4 },
        { -1, 0, 4, "", 4 },
    };

    const juce::String unchanged ("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");

    for (const auto& c : cases)
    {
        namePlaces (16);
        // The current index has to follow its snapshot, not its number: when 2 moves to gap 6, a
        // current 4 becomes 3, a current 2 becomes 5, and a current 9 stays.
        controller.currentSnapshot = c.current;

        controller.moveSnapshotPlace (c.from, c.to);

        const auto expected = juce::String (c.order).isEmpty() ? unchanged : juce::String (c.order);
        EXPECT_EQ (placeNames(), expected) << c.from << " to " << c.to;
        EXPECT_EQ (controller.currentSnapshot, c.currentAfter) << c.from << " to " << c.to;
        // An autosave is due exactly when the order changed, so neither a move to the same spot
        // nor a refused index schedules one.
        EXPECT_EQ (controller.autosaveDue > 0.0, expected != unchanged) << c.from << " to " << c.to;
    }

    // Empty places move like stored ones.
    namePlaces (16);
    controller.snapshots[0].reset();
    controller.moveSnapshotPlace (0, 16);
    EXPECT_EQ (placeNames(), "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 -");
}

TEST_F (SnapshotTest, RenamingTrimsTheNameAndFallsBackToTheNumberedName)
{
    // Spaces and tabs are trimmed first, so a blank name counts as empty and place 7 falls back to
    // "Snapshot 8".
    const struct
    {
        int place;
        const char* name;
        const char* nameAfter; // nullptr: the place stays empty
    } cases[] = {
        { 7, "   ", "Snapshot 8" },
        { 7, "", "Snapshot 8" },
        { 7, "  Chorus \t", "Chorus" },
        { 0, "Intro", "Intro" },
        { 9, "Empty", nullptr },
    };

    for (const auto& c : cases)
    {
        namePlaces (16);
        controller.snapshots[9].reset();

        controller.renameSnapshot (c.place, c.name);

        if (c.nameAfter == nullptr)
        {
            EXPECT_FALSE (controller.snapshots[(size_t) c.place].has_value());
            // Renaming an empty place neither fills it nor schedules an autosave.
            EXPECT_EQ (controller.autosaveDue, 0.0);
        }
        else
        {
            EXPECT_EQ (controller.snapshots[(size_t) c.place]->name, c.nameAfter) << c.name;
            EXPECT_GT (controller.autosaveDue, 0.0);
        }
    }

    controller.renameSnapshot (16, "Outside");
    controller.renameSnapshot (-1, "Outside");
    EXPECT_EQ (controller.snapshots.size(), 16u);
}

TEST_F (SnapshotTest, ATriggerRecallsOnePlaceOnly)
{
    // A trigger's text has its type first and then the two numbers in the order given here, so
    // this one reads "cc:1:7".
    const MidiTrigger cc7{ MidiTrigger::controller, 1, 7 };
    const MidiTrigger note60{ MidiTrigger::note, 1, 60 };

    // Each case starts with "-" on place 2, cc:1:7 on place 5 and note:1:60 on place 9. Giving
    // cc:1:7 to place 2 empties place 5, which leaves nothing between the separators: "cc:1:7 |  |
    // note:1:60".
    const struct
    {
        int place;
        MidiTrigger trigger;
        const char* triggers; // of places 2, 5, 9 afterwards
    } cases[] = {
        { 2, cc7, "cc:1:7 |  | note:1:60" },         // taken off place 5
        { 2, note60, "note:1:60 | cc:1:7 | " },      // taken off place 9
        { 2, {}, " | cc:1:7 | note:1:60" },          // none: only place 2 loses its trigger
        { 2, { 7, 1, 7 }, " | cc:1:7 | note:1:60" }, // no such type: as none
        { 3, cc7, "- | cc:1:7 | note:1:60" },        // an empty place: nothing at all
        { 16, cc7, "- | cc:1:7 | note:1:60" },
        { 5, cc7, "- | cc:1:7 | note:1:60" }, // the place's own trigger again
    };

    for (const auto& c : cases)
    {
        namePlaces (16);
        controller.snapshots[3].reset();
        // A marker that is no trigger but not empty either, so a place left untouched can be told
        // from one whose trigger was cleared.
        controller.snapshots[2]->midi = "-";
        controller.snapshots[5]->midi = "cc:1:7";
        controller.snapshots[9]->midi = "note:1:60";

        controller.setSnapshotMidiTrigger (c.place, c.trigger);

        const auto triggers = controller.snapshots[2]->midi + " | " + controller.snapshots[5]->midi + " | "
                              + controller.snapshots[9]->midi;
        EXPECT_EQ (triggers, c.triggers) << c.place << " " << c.trigger.toString();
        EXPECT_FALSE (controller.snapshots[3].has_value());
    }
}

TEST_F (SnapshotTest, PlacesAreAddedUpToTwoHundredAndClearedWithoutBeingRemoved)
{
    controller.running = true;
    controller.storeSnapshot (15, false);
    controller.snapshotModified = true;

    // Each successful call appends one empty place; the call that returns false at 200 ends the
    // loop. Starting from 16 places, that makes 184 additions.
    while (controller.addSnapshotPlace())
        EXPECT_FALSE (controller.snapshots.back().has_value());

    EXPECT_EQ (controller.snapshots.size(), 200u);
    EXPECT_EQ (controller.currentSnapshot, 15);

    controller.storeSnapshot (199, false);
    EXPECT_EQ (controller.snapshots[199]->name, "Snapshot 200");

    controller.clearSnapshotPlace (15);
    EXPECT_FALSE (controller.snapshots[15].has_value());
    EXPECT_EQ (controller.currentSnapshot, 199) << "clearing another place keeps the current one";

    // Raised again so that clearing the current place has to lower it. The slot itself stays in
    // the list, which is why the size is still 200.
    controller.snapshotModified = true;
    controller.clearSnapshotPlace (199);
    EXPECT_EQ (controller.snapshots.size(), 200u);
    EXPECT_EQ (controller.currentSnapshot, -1);
    EXPECT_FALSE (controller.snapshotModified);
}

TEST_F (SnapshotTest, SwitchingSnapshotsNotifiesOnlyAChangeAndSchedulesNoAutosave)
{
    controller.running = true;
    controller.storeSnapshot (0, false);
    // The store above has scheduled an autosave and posted a change. Both are cleared away, so
    // what is seen from here on comes from the switch.
    controller.autosaveDue = 0.0;
    ASSERT_TRUE (deliverPosted());
    changes.count = 0;

    controller.setSnapshotsEnabled (true);
    EXPECT_TRUE (controller.snapshotsEnabled);
    EXPECT_TRUE (dispatchUntil ([this]
                                { return changes.count == 1; }));

    // Switching to the value already set must post nothing, so the count stays at one after
    // delivery.
    controller.setSnapshotsEnabled (true);
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (changes.count, 1);

    controller.setSnapshotsEnabled (false);
    EXPECT_FALSE (controller.snapshotsEnabled);
    EXPECT_TRUE (controller.snapshots[0].has_value()) << "switching off keeps every place";
    EXPECT_EQ (controller.autosaveDue, 0.0);
}
