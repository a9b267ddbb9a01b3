/*
 * Exercises the controller's editing operations (replacing, removing, copying, pasting, bypassing,
 * sidechain routing, quick controls and undo) on a graph made of the test kit's real plugins. A
 * test that needs sound fills a channel's entries, adds strips with running instances that carry
 * the same uids, and then hands the graph to the controller's engine; from there on the uid ties
 * an entry to its instance. The other tests work on the entries alone, with made-up components
 * that have no instance. Results are read from the controller's fields, from the running instances
 * and from the samples that leave the engine callback.
 */
#include "controller/HostController.h"

#include "plugins/PluginCatalog.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    using TestPlugins::Plugin;

    // Compared as a whole with deviceNotice, so it must match the controller's wording exactly.
    // The sidechain tests read an empty notice as "no restart needed".
    const juce::String nextStartNotice = "The sidechain takes effect at the next Start.";

    // A made-up component for tests that only look at entries. Type and manufacturer are fixed, so
    // the sub type is what tells two of them apart, and the tests identify plugins by it.
    PluginComponent audioUnit (uint32_t subType)
    {
        PluginComponent c;
        c.format = PluginFormat::audioUnit;
        c.type = 0x61756678; // 'aufx'
        c.subType = subType;
        c.manufacturer = 0x51756e72;
        c.name = "Unit " + juce::String (subType);
        return c;
    }

    // Noise whose samples have a magnitude from 0.05 to just under 0.45. No sample is zero, so a
    // dropout can't pass for signal, and two signals added stay below 0.9. The fixed seed makes a
    // run repeatable, and each channel gets its own stretch of the random sequence.
    juce::AudioBuffer<float> makeSignal (int numChannels, int numFrames, int seed)
    {
        juce::AudioBuffer<float> signal (numChannels, numFrames);
        juce::Random random (seed);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
                signal.setSample (c, i, (random.nextFloat() * 0.4f + 0.05f) * (random.nextBool() ? 1.0f : -1.0f));

        return signal;
    }

    /** The controller with the test kit's plugins running in its engine: the graph is made of
        real instances and driven through the engine's own callback. */
    class HostControllerEditsTest : public ::testing::Test
    {
    protected:
        // Members are constructed in this order and destroyed in reverse, so the home exists
        // before the controller does and outlives it. Keep it first.
        TempHome home;
        HostController controller;
        // Owned by the fixture only until startRunning moves it into the engine; after that this
        // pointer is null, and strips and plugins have to be added before.
        std::unique_ptr<RunningGraph> graph = TestGraph::make (48000.0, 256);

        // Builds the entry component from the first description the installed plugin reports.
        // ADD_FAILURE is used because ASSERT macros can't be used in a function that returns a
        // value; the test fails but runs on with a default component.
        static PluginComponent componentOf (Plugin kind)
        {
            const auto descriptions = TestPlugins::describe (TestPlugins::install (kind));
            PluginComponent c;

            if (descriptions.isEmpty())
            {
                ADD_FAILURE() << "no description for " << TestPlugins::pluginName (kind);
                return c;
            }

            c.format = PluginFormat::vst3;
            c.identifier = descriptions[0]->fileOrIdentifier;
            c.uniqueId = descriptions[0]->uniqueId;
            c.name = descriptions[0]->name;
            c.manufacturerName = descriptions[0]->manufacturerName;
            return c;
        }

        /** Makes the channel's chain these plugins, and returns their entries' uids. */
        std::vector<int> setChain (int channel, std::vector<PluginEntry> entries)
        {
            auto& slot = controller.channels[(size_t) channel];
            slot.replacePlugins (std::move (entries));

            // Read back from the slot, since the argument has been moved from by now and the uids
            // that count are those the channel holds.
            std::vector<int> uids;

            for (auto& entry : slot.plugins)
                uids.push_back (entry.uid);

            return uids;
        }

        // Looks the entry up by uid in one channel and returns a reference into that channel's
        // list, so it should not be held across an edit that rebuilds the list. A missing uid is
        // reported as a failure and the first entry stands in, which needs a chain that is not
        // empty.
        PluginEntry& entryOf (int channel, int uid)
        {
            for (auto& entry : controller.channels[(size_t) channel].plugins)
                if (entry.uid == uid)
                    return entry;

            ADD_FAILURE() << "no entry " << uid << " in channel " << channel;
            return controller.channels[(size_t) channel].plugins.front();
        }

        /** A running instance of the channel entry's plugin at the end of the strip. */
        RunningPlugin* runEntry (RunningStrip& strip, int channel, int uid, Plugin kind)
        {
            auto* plugin = TestGraph::addPlugin (*graph, strip, kind);

            if (plugin == nullptr)
            {
                ADD_FAILURE() << "cannot load " << TestPlugins::pluginName (kind);
                return nullptr;
            }

            // Both values matter for finding the instance again: once the entry holds another
            // component, runningInstance gives null even though the uid is unchanged. The entry
            // must hold a plugin here, as its component is dereferenced.
            plugin->uid = uid;
            plugin->component = *entryOf (channel, uid).component;
            return plugin;
        }

        // Call it once, after all strips and instances are in place and their buses and sidechain
        // inputs are set, because prepare works on the graph as it stands. Each pair is the uid of
        // the consuming plugin followed by the uid of its source.
        void startRunning (const std::vector<std::pair<int, int>>& sidechains = {})
        {
            TestGraph::prepare (*graph, sidechains);
            // Only the ownership moves: the strip references and plugin pointers a test took
            // earlier are still used after this.
            controller.engine.installGraph (std::move (graph));
            // Set directly instead of going through a start of the controller. Rehearsal stays off
            // until a test turns it on.
            controller.running = true;
        }

        /** The state plugin's "Value" as a host state block holds it (the plugin's own blob
            inside the host's wrapping), or -1 when the block holds none. */
        static float valueInState (const juce::MemoryBlock& hostState)
        {
            // The tests use parameter values from 0 to 1, so -1 can't be mistaken for one.
            if (hostState.getSize() == 0)
                return -1.0f;

            juce::MemoryBlock component;

            // Data that isn't JUCE's binary XML gives a null pointer here, so the component block
            // stays empty and the result is -1.
            if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
                if (auto* element = xml->getChildByName ("IComponent"))
                    component.fromBase64Encoding (element->getAllSubText());

            const std::string magic = "QUENORA-TEST-STATE-1";
            const auto* begin = static_cast<const char*> (component.getData());
            const auto* end = begin + component.getSize();
            // Gives end when the marker is not found, which makes the distance checked below zero.
            const auto* found = std::search (begin, end, magic.begin(), magic.end());

            // The marker has 20 characters and the float takes 4 bytes, so at least 24 bytes must
            // remain from the match onwards. Without this check the read below could run past the
            // block.
            if (component.getSize() == 0 || end - found < (std::ptrdiff_t) magic.size() + 4)
                return -1.0f;

            // The stream reads straight from the component block without copying it, which is fine
            // as the block outlives the stream. The value follows the marker directly.
            juce::MemoryInputStream in (found + magic.size(), 4, false);
            return in.readFloat();
        }

        /** Moves the running state plugin's "Value" and plays until its state says so. */
        bool moveValue (RunningPlugin& plugin, float value)
        {
            // Takes the normalised value, from 0 to 1. The parameter must exist, since the result
            // of the search is dereferenced.
            TestPlugins::findParameter (*plugin.instance, "Value")->setValueNotifyingHost (value);

            juce::AudioBuffer<float> silence (2, 256);
            silence.clear();
            TestGraph::Driver driver (2, 2);

            // Setting the parameter doesn't mean the plugin's state shows it yet, so each try runs
            // one silent block and then reads the state back. An unreadable state counts as -1 and
            // can't match. The engine needs its graph for this, so startRunning comes first.
            return dispatchUntil ([&]
                                  {
                driver.run (controller.engine, silence, 0, 256);
                juce::MemoryBlock state;
                plugin.instance->getStateInformation (state);
                return std::abs (valueInState (state) - value) < 1.0e-6f; });
        }
    };
} // namespace

//==============================================================================
TEST_F (HostControllerEditsTest, ReplacingARunningPluginRecordsOneStepAndUndoBringsBackItsLiveState)
{
    const auto stateComponent = componentOf (Plugin::state);
    const auto gainComponent = componentOf (Plugin::gain);

    PluginEntry original (stateComponent);
    // These five bytes are no state that valueInState can read, so the 0.75 found after the undo
    // can only have come from the running instance.
    original.state = juce::MemoryBlock ("saved", 5);
    const auto uid = setChain (0, { original }).front();

    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto* running = runEntry (strip, 0, uid, Plugin::state);
    ASSERT_NE (running, nullptr);
    startRunning();

    ASSERT_TRUE (moveValue (*running, 0.75f));

    // Putting a plugin in while running outside rehearsal is allowed; it is heard at the next start.
    controller.setPlugin (0, 0, gainComponent);

    ASSERT_EQ (controller.undoSteps.size(), 1u);
    auto& entry = controller.channels[0].plugins.front();
    // The place in the chain keeps its uid while its plugin changes, and the old plugin's state
    // must not be handed to the new one.
    EXPECT_EQ (entry.uid, uid);
    EXPECT_TRUE (entry.component->isSamePlugin (gainComponent));
    EXPECT_EQ (entry.state.getSize(), 0u);
    EXPECT_EQ (controller.runningInstance (uid), nullptr); // the running plugin is no longer the entry's

    // Moved after the edit: not what undo brings back.
    ASSERT_TRUE (moveValue (*running, 0.25f));

    controller.undo(); // refused: running outside rehearsal
    // A refused undo must also keep its step, or the edit could no longer be undone once rehearsal
    // is on.
    EXPECT_EQ (controller.undoSteps.size(), 1u);
    EXPECT_TRUE (entry.component->isSamePlugin (gainComponent));

    // Nothing but this flag differs from the refused attempt above.
    controller.rehearsal = true;
    controller.undo();

    EXPECT_TRUE (controller.undoSteps.empty());
    // Fetched again instead of reusing the earlier reference, since an undo that goes through may
    // rebuild the list.
    const auto& restored = controller.channels[0].plugins.front();
    EXPECT_EQ (restored.uid, uid);
    EXPECT_TRUE (restored.component->isSamePlugin (stateComponent));
    // The state was taken when the plugin was replaced, before the move to 0.25.
    EXPECT_FLOAT_EQ (valueInState (restored.state), 0.75f);
    // The instance stayed in the graph all along. With its component back in the entry, the uid
    // leads to it again.
    EXPECT_EQ (controller.runningInstance (uid), running->instance.get());
    EXPECT_GT (controller.liveRebuildDue, 0.0);
}

// Covers two edits that leave no undo step: one that changes nothing, and one that puts in the
// plugin already there. They differ in what happens to the state, which the first refreshes from
// the instance and the second empties.
TEST_F (HostControllerEditsTest, AnEditWithoutStructuralChangeRecordsNothingButKeepsTheLiveStates)
{
    const auto stateComponent = componentOf (Plugin::state);
    const auto uid = setChain (0, { PluginEntry (stateComponent) }).front();

    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto* running = runEntry (strip, 0, uid, Plugin::state);
    ASSERT_NE (running, nullptr);
    startRunning();

    ASSERT_TRUE (moveValue (*running, 0.6f));

    {
        // The edit is a scope object, so the braces open and close it with no change in between.
        HostController::PluginEdit edit (controller, { -1, 0, 48 });
    }

    EXPECT_TRUE (controller.undoSteps.empty());
    // The entry began without a state, so 0.6 must have been written into it from the running
    // instance.
    EXPECT_FLOAT_EQ (valueInState (controller.channels[0].plugins.front().state), 0.6f);

    // The same plugin again: its settings start afresh, but that is no structural edit.
    controller.setPlugin (0, 0, stateComponent);

    EXPECT_TRUE (controller.undoSteps.empty());
    EXPECT_EQ (controller.channels[0].plugins.front().state.getSize(), 0u);
}

// Each step holds the chain as it was before its edit. 31 edits would make 31 steps; the limit of
// 30 drops the one taken before edit 1 and leaves those of edits 2 to 31. The 30th undo therefore
// ends at the chain from before edit 2, which holds unit 1.
TEST_F (HostControllerEditsTest, ThirtyOneEditsKeepTheNewestThirtyAndThirtyUndosEmptyTheHistory)
{
    // Every edit uses a different sub type, because putting in the same plugin again would record
    // no step.
    for (uint32_t k = 1; k <= 31; ++k)
        controller.setPlugin (5, 0, audioUnit (k));

    ASSERT_EQ (controller.undoSteps.size(), 30u);

    // The oldest step left is the one taken before the second edit.
    const auto& oldest = controller.undoSteps.front().chains;
    // An edit of one channel stores only that channel's chain, not all of them.
    ASSERT_EQ (oldest.size(), 1u);
    EXPECT_EQ (oldest.front().channel, 5);
    EXPECT_EQ (oldest.front().plugins.front().component->subType, 1u);

    for (int i = 0; i < 30; ++i)
        controller.undo();

    EXPECT_TRUE (controller.undoSteps.empty());
    EXPECT_EQ (controller.channels[5].plugins.front().component->subType, 1u);

    // With the history empty an undo does nothing, so unit 1 stays: the step from before it was
    // the one dropped.
    controller.undo();
    EXPECT_EQ (controller.channels[5].plugins.front().component->subType, 1u);
}

TEST_F (HostControllerEditsTest, ChainsAreLockedWhileRunningOutsideRehearsalOrStarting)
{
    struct Case
    {
        // The first three are the controller's flags for the case. The last is the expected answer
        // for removing and undoing: allowed when not starting, and either stopped or in rehearsal.
        bool running, rehearsal, starting, editable;
    };

    const Case cases[]{
        { false, false, false, true },
        { true, false, false, false },
        { true, true, false, true },
        { false, false, true, false },
        { true, true, true, false },
    };

    for (const auto& c : cases)
    {
        const auto what = juce::String ("running ") + (c.running ? "yes" : "no") + ", rehearsal " + (c.rehearsal ? "yes" : "no")
                          + ", starting " + (c.starting ? "yes" : "no");

        // All cases share one controller, so flags and history are reset first and nothing carries
        // over from the case before.
        controller.running = controller.rehearsal = controller.starting = false;
        controller.undoSteps.clear();
        const auto uids = setChain (3, { PluginEntry (audioUnit (1)), PluginEntry (audioUnit (2)) });
        // A label on a channel without edits shows that clearing all channels empties labels even
        // where the chains are locked.
        controller.channels[7].label = "Kick";

        controller.running = c.running;
        controller.rehearsal = c.rehearsal;
        controller.starting = c.starting;

        // Replacing is never refused here; removing and undoing are.
        controller.setPlugin (3, 1, audioUnit (3));
        EXPECT_EQ (controller.undoSteps.size(), 1u) << what;

        // No component means remove. An editable chain goes from two entries to one and gains a
        // second step; a locked one stays as it is.
        controller.setPlugin (3, 0, std::nullopt);
        EXPECT_EQ (controller.channels[3].plugins.size(), c.editable ? 1u : 2u) << what;
        EXPECT_EQ (controller.undoSteps.size(), c.editable ? 2u : 1u) << what;

        controller.undo();
        // Both kinds of case arrive at one step by different routes: the editable one goes from 2
        // to 1 by undoing the removal, the locked one stays at 1 because the undo is refused.
        EXPECT_EQ (controller.undoSteps.size(), 1u) << what;
        // When editable, the first entry has been removed and brought back, and it must return
        // with its old uid.
        EXPECT_EQ (controller.channels[3].plugins.front().uid, uids[0]) << what;

        controller.clearAllChannels();
        EXPECT_TRUE (controller.channels[7].label.isEmpty()) << what;
        // A cleared chain still has an entry at the front, only without a plugin. A locked chain
        // keeps its plugin, and no step is added.
        EXPECT_EQ (controller.channels[3].plugins.front().component.has_value(), ! c.editable) << what;
        EXPECT_EQ (controller.undoSteps.size(), c.editable ? 2u : 1u) << what;
    }
}

TEST_F (HostControllerEditsTest, UndoAfterClearingAllChannelsPutsBackEveryChainWithItsIdentities)
{
    std::vector<int> uids;

    for (int channel = 0; channel < HostController::channelCount; ++channel)
    {
        // Every channel gets its own sub type, channel + 1, so a chain put back into the wrong
        // channel would show.
        uids.push_back (setChain (channel, { PluginEntry (audioUnit ((uint32_t) channel + 1)) }).front());
        controller.channels[(size_t) channel].label = "Ch " + juce::String (channel);
        controller.channels[(size_t) channel].colour = 3;
    }

    controller.clearAllChannels();

    ASSERT_EQ (controller.undoSteps.size(), 1u);
    // Clearing everything is a single step that carries all 48 chains, so one undo brings them all
    // back.
    EXPECT_EQ (controller.undoSteps.front().chains.size(), 48u);

    for (auto& slot : controller.channels)
    {
        ASSERT_EQ (slot.plugins.size(), 1u);
        EXPECT_FALSE (slot.plugins.front().component.has_value());
        // The empty place gets a new uid, so whatever still refers to an old uid doesn't end up at
        // it.
        EXPECT_EQ (std::count (uids.begin(), uids.end(), slot.plugins.front().uid), 0);
        EXPECT_EQ (slot.colour, 3);
    }

    controller.undo();

    for (int channel = 0; channel < HostController::channelCount; ++channel)
    {
        const auto& slot = controller.channels[(size_t) channel];
        EXPECT_EQ (slot.plugins.front().uid, uids[(size_t) channel]);
        EXPECT_EQ (slot.plugins.front().component->subType, (uint32_t) channel + 1);
        EXPECT_TRUE (slot.label.isEmpty()); // labels are not part of a step
    }
}

TEST_F (HostControllerEditsTest, CopyTakesLiveStatesAndPasteMakesNewEntriesWithOrWithoutMidi)
{
    const auto stateComponent = componentOf (Plugin::state);

    MidiMapping mapping;
    mapping.source = "cc:1:7";
    mapping.name = "Value";

    // Sets the fields a paste may carry over. Quick control, bypass and tempo ratio should arrive
    // either way, the MIDI fields only when asked for.
    PluginEntry played (stateComponent);
    played.quickControl = "Value";
    played.bypass = true;
    played.midiEnabled = true;
    played.midiDevice = "controller-1";
    played.midiMappings.push_back (mapping);
    played.midiFeedback = true;
    played.midiOutDevice = "controller-1-out";
    played.tempoRatio = 2.0;

    PluginEntry sidechained (audioUnit (9));
    sidechained.state = juce::MemoryBlock ("au state", 8);
    sidechained.sidechainInput = 4;
    sidechained.sidechainStereo = true;
    sidechained.noQuickControl = true;

    const auto copied = setChain (1, { played, PluginEntry(), sidechained });
    // Set only now, because the uids are known once the entries are in the channel.
    entryOf (1, copied[2]).sidechainSourceUid = copied[0];

    // Only the first entry gets an instance. The audio unit entry has none, so its copied state
    // must be the one saved in the entry.
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 0, false, 0, false));
    auto* running = runEntry (strip, 1, copied[0], Plugin::state);
    ASSERT_NE (running, nullptr);
    startRunning();
    // The undos further down would be refused while running outside rehearsal.
    controller.rehearsal = true;
    ASSERT_TRUE (moveValue (*running, 0.3f));

    PluginEntry previous (audioUnit (20));
    previous.state = juce::MemoryBlock ("previous", 8);
    const auto previousUid = setChain (2, { previous }).front();

    controller.copyPlugins (1);

    ASSERT_EQ (controller.pluginClipboard.size(), 2u); // the empty place is not copied
    // The entry was given no state, so the copy must have asked the running instance.
    EXPECT_FLOAT_EQ (valueInState (controller.pluginClipboard[0].state), 0.3f);
    // The source uid names an entry of the copied chain, which means nothing for a chain pasted
    // elsewhere.
    EXPECT_EQ (controller.pluginClipboard[1].sidechainSourceUid, 0);

    // Both rounds start from the same chain, since the undo at the end of a round puts the
    // previous plugin back into channel 2.
    for (const auto withMidi : { false, true })
    {
        controller.pastePlugins (2, withMidi);

        const auto& chain = controller.channels[2].plugins;
        ASSERT_EQ (chain.size(), 2u);

        for (size_t i = 0; i < 2; ++i)
        {
            // Entries and instances are looked up by uid, so a pasted entry must share its uid
            // neither with the clipboard nor with the chain it was copied from.
            EXPECT_NE (chain[i].uid, controller.pluginClipboard[i].uid);
            EXPECT_EQ (std::count (copied.begin(), copied.end(), chain[i].uid), 0);
            EXPECT_EQ (chain[i].sidechainSourceUid, 0);
        }

        EXPECT_TRUE (chain[0].component->isSamePlugin (stateComponent));
        EXPECT_FLOAT_EQ (valueInState (chain[0].state), 0.3f);
        EXPECT_EQ (chain[0].quickControl, "Value");
        EXPECT_TRUE (chain[0].bypass);
        EXPECT_EQ (chain[0].tempoRatio, 2.0);
        EXPECT_EQ (chain[0].midiEnabled, withMidi);
        // Without MIDI the fields must be back at their empty values, not merely switched off.
        EXPECT_EQ (chain[0].midiDevice, withMidi ? "controller-1" : "");
        EXPECT_EQ (chain[0].midiMappings.size(), withMidi ? 1u : 0u);
        EXPECT_EQ (chain[0].midiFeedback, withMidi);
        EXPECT_EQ (chain[0].midiOutDevice, withMidi ? "controller-1-out" : "");

        EXPECT_EQ (chain[1].state, juce::MemoryBlock ("au state", 8));
        EXPECT_EQ (chain[1].sidechainInput, 4);
        EXPECT_TRUE (chain[1].sidechainStereo);
        EXPECT_TRUE (chain[1].noQuickControl);

        ASSERT_FALSE (controller.undoSteps.empty());
        controller.undo();

        ASSERT_EQ (controller.channels[2].plugins.size(), 1u);
        EXPECT_EQ (controller.channels[2].plugins.front().uid, previousUid);
        EXPECT_EQ (controller.channels[2].plugins.front().state, juce::MemoryBlock ("previous", 8));
    }

    // Filling chains through setChain and copying record nothing, and each paste made one step
    // that its undo used up.
    EXPECT_TRUE (controller.undoSteps.empty());
}

TEST_F (HostControllerEditsTest, PasteKeepsAtMostFourAndAnEmptyClipboardChangesNothing)
{
    const auto uid = setChain (4, { PluginEntry (audioUnit (1)) }).front();

    // Pasting an empty clipboard must not empty the channel: the entry keeps its uid and no step
    // is recorded.
    controller.pastePlugins (4, true);
    EXPECT_EQ (controller.channels[4].plugins.front().uid, uid);
    EXPECT_TRUE (controller.undoSteps.empty());

    // Five entries, units 10 to 14, go straight into the clipboard. The paste keeps the first four
    // in order, 10 to 13, and drops unit 14.
    for (uint32_t k = 10; k < 15; ++k)
        controller.pluginClipboard.emplace_back (audioUnit (k));

    controller.pastePlugins (4, true);

    const auto& chain = controller.channels[4].plugins;
    ASSERT_EQ (chain.size(), 4u);

    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (chain[i].component->subType, 10u + i);

    EXPECT_EQ (controller.undoSteps.size(), 1u);
}

//==============================================================================
TEST_F (HostControllerEditsTest, QuickControlsAreTwoPerChannelByNameIgnoringCase)
{
    const auto uids = setChain (0, { PluginEntry (audioUnit (1)), PluginEntry (audioUnit (2)), PluginEntry() });
    const auto a = uids[0], b = uids[1], empty = uids[2];

    // Set so that the end of the test can show that adding a quick control clears it.
    entryOf (0, b).noQuickControl = true;
    entryOf (0, empty).quickControl = "Ghost"; // a place without a plugin lists nothing

    enum Op
    {
        add,
        remove
    };

    struct Step
    {
        Op op;
        int plugin;
        const char* name;
        bool added;
        // The complete list expected after the step, in order, and not just what the step changed.
        std::vector<std::pair<int, const char*>> after;
    };

    // The steps build on each other. The unknown plugin is refused while one place is still free,
    // so not for lack of room; the first "Drive" is refused because "Gain" and "Mix" fill both
    // places. When "Drive" is added later it comes before "Mix", as the list follows the order of
    // the chain and not the order of adding.
    const Step steps[]{
        { add, a, "Gain", true, { { a, "Gain" } } },
        { add, a, "gain", false, { { a, "Gain" } } },
        { add, a, "", false, { { a, "Gain" } } },
        { add, 999999, "Mix", false, { { a, "Gain" } } },
        { add, b, "Mix", true, { { a, "Gain" }, { b, "Mix" } } },
        { add, a, "Drive", false, { { a, "Gain" }, { b, "Mix" } } },
        { remove, a, "GAIN", false, { { b, "Mix" } } },
        { add, a, "Drive", true, { { a, "Drive" }, { b, "Mix" } } },
        { remove, b, "mix", false, { { a, "Drive" } } },
        { add, a, "Tone", true, { { a, "Drive" }, { a, "Tone" } } },
        { remove, a, "drive", false, { { a, "Tone" } } },
        { remove, a, "Nothing", false, { { a, "Tone" } } },
        { remove, a, "", false, { { a, "Tone" } } },
    };

    for (const auto& step : steps)
    {
        const auto what = juce::String (step.op == add ? "add " : "remove ") + step.name;

        if (step.op == add)
            EXPECT_EQ (controller.addQuickControl (0, step.plugin, step.name), step.added) << what;
        else
            controller.removeQuickControl (0, step.plugin, step.name);

        const auto listed = controller.quickControls (0);
        ASSERT_EQ (listed.size(), step.after.size()) << what;

        for (size_t i = 0; i < listed.size(); ++i)
        {
            EXPECT_EQ (listed[i].pluginId, step.after[i].first) << what;
            EXPECT_EQ (listed[i].parameter, step.after[i].second) << what;
        }
    }

    // The second moved up when the first went; adding cleared the plugin's "none" mark.
    EXPECT_EQ (entryOf (0, a).quickControl, "Tone");
    EXPECT_TRUE (entryOf (0, a).quickControl2.isEmpty());
    EXPECT_FALSE (entryOf (0, b).noQuickControl);
    // Quick controls are changed without undo steps.
    EXPECT_TRUE (controller.undoSteps.empty());
}

TEST_F (HostControllerEditsTest, CounterpartsComeFromTheOtherFormatsListAndAudioUnitsOnlyOnceListed)
{
    auto& catalog = PluginCatalog::shared();
    // The catalog is one object shared by the whole test program, so the lists and the flag are
    // kept here and put back at the end.
    const auto savedAu = catalog.auEffects;
    const auto savedVst3 = catalog.vst3Effects;
    const auto savedReady = catalog.auReady;

    PluginComponent vst3;
    vst3.format = PluginFormat::vst3;
    vst3.identifier = "/vst3/Space Verb.vst3";
    vst3.uniqueId = 77;
    vst3.name = "Space Verb";
    vst3.manufacturerName = "Acme";

    auto au = audioUnit (5);
    // The names differ by a space and the manufacturers by a word, so the match has to be looser
    // than plain equality.
    au.name = "SpaceVerb";
    au.manufacturerName = "Acme Audio";

    catalog.auEffects = { au };
    catalog.vst3Effects = { vst3 };

    // The counterpart is already in the list, so the empty answer comes from this flag alone.
    catalog.auReady = false;
    EXPECT_FALSE (controller.counterpartOf (vst3).has_value()); // nothing is waited for

    catalog.auReady = true;
    const auto foundAu = controller.counterpartOf (vst3);
    ASSERT_TRUE (foundAu.has_value());
    EXPECT_TRUE (foundAu->isSamePlugin (au));

    const auto foundVst3 = controller.counterpartOf (au);
    ASSERT_TRUE (foundVst3.has_value());
    EXPECT_TRUE (foundVst3->isSamePlugin (vst3));

    catalog.auEffects = savedAu;
    catalog.vst3Effects = savedVst3;
    catalog.auReady = savedReady;
}

//==============================================================================
TEST_F (HostControllerEditsTest, BypassingALatencyPluginWhileRunningChangesCompensationAndCrossfadesTheHeldBackStripOver)
{
    constexpr int latency = 64;
    constexpr int block = 256;

    const auto latencyUid = setChain (0, { PluginEntry (componentOf (Plugin::latency)) }).front();
    const auto gainUid = setChain (1, { PluginEntry (componentOf (Plugin::gain)) }).front();

    auto& delayed = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto& other = TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 1, false, 1, false));
    // Both strips take part in the latency matching; the second one is held back by as much as the
    // first one's plugin delays.
    delayed.compensated = true;
    other.compensated = true;

    auto* latencyPlugin = runEntry (delayed, 0, latencyUid, Plugin::latency);
    ASSERT_NE (latencyPlugin, nullptr);
    ASSERT_NE (runEntry (other, 1, gainUid, Plugin::gain), nullptr);

    auto* parameter = TestPlugins::findParameter (*latencyPlugin->instance, "Latency");
    ASSERT_NE (parameter, nullptr);
    // The parameter counts in fractions of a second: 64 / 48000 is about 0.00133, which the plugin
    // reports as 64 samples.
    parameter->setValueNotifyingHost ((float) latency / 48000.0f);

    startRunning();

    // The plugin takes the new latency in a block and the host hears of it through the message
    // loop; silence meanwhile leaves nothing in the delay lines.
    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    TestGraph::Driver driver (2, 2);
    ASSERT_TRUE (dispatchUntil ([&]
                                {
        driver.run (controller.engine, silence, 0, block);
        return latencyPlugin->instance->getLatencySamples() == latency; }));

    controller.engine.compensationOn = true;
    // The flag was set by hand, so the delays have to be worked out again. The first strip has 64
    // samples of latency and the second none, so the second gets a delay of 64.
    controller.engine.updateDelayCompensation();
    ASSERT_EQ (controller.engine.graph->strips[1]->delay.load(), latency);

    // The held-back strip crossfades over to its new delay (5 ms); in silence, so that what
    // follows is exact.
    for (int b = 0; b < 3; ++b)
        driver.run (controller.engine, silence, 0, block);

    // Six blocks: three for the check before the bypass and three after it. The two channels carry
    // different noise, so mixed-up strips would show.
    const auto input = makeSignal (2, 6 * block, 11);

    // Shorter than a block of 256, so the fade begins and ends within the first block after the
    // bypass.
    constexpr int fade = 240; // 5 ms at 48000 Hz

    // Plays the given blocks and compares sample by sample without a tolerance. The engine's delay
    // lines carry over from one call to the next, so the calls must go through the blocks in order
    // without a gap.
    const auto expectBlocks = [&] (int firstBlock, int lastBlock, int lag, const char* what, bool heldBackFades = false)
    {
        for (int b = firstBlock; b < lastBlock; ++b)
        {
            const auto output = driver.run (controller.engine, input, b * block, block);

            for (int i = 0; i < block; ++i)
            {
                const auto at = b * block + i;

                for (int channel = 0; channel < 2; ++channel)
                {
                    // With a lag of 64, output sample 100 is input sample 36, while the first 64
                    // samples are the silence played before.
                    auto expected = at >= lag ? input.getSample (channel, at - lag) : 0.0f;

                    // Only the held-back strip fades. The bypassed plugin's own strip, channel 0,
                    // is expected without delay from the first sample.
                    if (heldBackFades && channel == 1)
                    {
                        // A straight line over 240 samples from the signal at the old delay to
                        // the signal at none: never silent, never a jump.
                        const auto j = at - firstBlock * block;

                        if (j < fade)
                        {
                            const auto before = input.getSample (channel, at - latency);
                            const auto after = input.getSample (channel, at);
                            // At sample 768, the first after the bypass, j is 0 and the result
                            // lies 1/240 of the way from input sample 704 to sample 768; at j =
                            // 239 it has arrived. As the comparison is exact, the order of the
                            // float operations matters too.
                            expected = before + (float) (j + 1) / (float) fade * (after - before);
                        }
                    }

                    ASSERT_EQ (output.getSample (channel, i), expected) << what << ", channel " << channel << ", sample " << at;
                }
            }
        }
    };

    // Both strips come out 64 samples late: one through its plugin, the other held back to match.
    expectBlocks (0, 3, latency, "before bypass");

    controller.setPluginBypass (0, latencyUid, true);

    EXPECT_TRUE (controller.channels[0].plugins.front().bypass);
    EXPECT_TRUE (latencyPlugin->bypass.load());
    // The bypass works the delays out again by itself; the test makes no second call to
    // updateDelayCompensation.
    EXPECT_EQ (controller.engine.graph->strips[1]->delay.load(), 0);
    EXPECT_TRUE (controller.parameterTouched.load());
    // Bypass is a setting and not a structural change, so it can't be undone.
    EXPECT_TRUE (controller.undoSteps.empty());

    // The very next block is no longer delayed by the plugin; the strip held back to match it
    // crossfades over to no delay, without a gap or a jump.
    expectBlocks (3, 6, 0, "after bypass", true);

    controller.setPluginBypass (0, latencyUid, false);
    EXPECT_EQ (controller.engine.graph->strips[1]->delay.load(), latency);
}

TEST_F (HostControllerEditsTest, BypassWhileStoppedIsKeptInTheEntryOnly)
{
    const auto uid = setChain (2, { PluginEntry (audioUnit (1)) }).front();

    controller.setPluginBypass (2, uid, true);
    // The opposite value with the wrong channel: if the uid were searched for in all channels,
    // this would switch the bypass off again and the check below would fail.
    controller.setPluginBypass (3, uid, false); // looked up in the given channel only

    EXPECT_TRUE (controller.channels[2].plugins.front().bypass);
    // No instance is involved, but the change must still be scheduled for saving.
    EXPECT_GT (controller.autosaveDue, 0.0);
}

TEST_F (HostControllerEditsTest, AMonoSidechainMovesLiveToAnotherInputAndOtherWidthsWaitForTheNextStart)
{
    constexpr int block = 256;

    PluginEntry consumer (componentOf (Plugin::sidechain));
    consumer.sidechainInput = 1;
    const auto uid = setChain (0, { consumer }).front();

    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto* running = runEntry (strip, 0, uid, Plugin::sidechain);
    ASSERT_NE (running, nullptr);

    // The width of the sidechain bus has to be set before startRunning prepares the instance;
    // afterwards it decides which changes can be made live.
    auto layout = running->instance->getBusesLayout();
    ASSERT_EQ (layout.inputBuses.size(), 2);
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (running->instance->setBusesLayout (layout));
    // runEntry passes on only the uid and the component, so the instance has to be told its input
    // separately.
    running->sidechainInput = 1;

    startRunning();
    ASSERT_EQ (running->sidechainChannels, 1);

    // The plugin adds its sidechain to its main input (device input 0).
    const auto input = makeSignal (3, 4 * block, 23);
    TestGraph::Driver driver (3, 1);

    // A negative input stands for no sidechain, and then the main input must come through
    // unchanged. Each call uses a block of its own.
    const auto expectSidechainFrom = [&] (int b, int sideInput, const char* what)
    {
        const auto output = driver.run (controller.engine, input, b * block, block);

        for (int i = 0; i < block; ++i)
        {
            const auto at = b * block + i;
            const auto side = sideInput >= 0 ? input.getSample (sideInput, at) : 0.0f;
            ASSERT_EQ (output.getSample (0, i), input.getSample (0, at) + side) << what << ", sample " << at;
        }
    };

    expectSidechainFrom (0, 1, "input 1");

    controller.setPluginSidechain (0, uid, 2, false);

    EXPECT_TRUE (controller.deviceNotice.isEmpty());
    EXPECT_EQ (running->sidechainInput.load(), 2);
    expectSidechainFrom (1, 2, "input 2, at once");

    // A pair cannot reach an instance prepared with one channel.
    controller.setPluginSidechain (0, uid, 0, true);

    EXPECT_EQ (controller.deviceNotice, nextStartNotice);
    // The entry already holds the new wish while the instance keeps playing the old input; the two
    // agree again after the next start.
    EXPECT_EQ (running->sidechainInput.load(), 2);
    EXPECT_EQ (controller.channels[0].plugins.front().sidechainInput, 0);
    EXPECT_TRUE (controller.channels[0].plugins.front().sidechainStereo);
    expectSidechainFrom (2, 2, "unchanged until the next start");

    // Emptied by hand, so the check below sees only what the next change reports.
    controller.deviceNotice = {};
    // Taking the sidechain away needs no matching width, so it works at once on the mono instance,
    // and the stereo flag passed along is dropped.
    controller.setPluginSidechain (0, uid, -1, true);

    EXPECT_TRUE (controller.deviceNotice.isEmpty());
    EXPECT_FALSE (controller.channels[0].plugins.front().sidechainStereo);
    expectSidechainFrom (3, -1, "none, at once");

    // In rehearsal the live rebuild takes it in, without a notice.
    controller.rehearsal = true;
    // The same change that gave the notice while running outside rehearsal.
    controller.setPluginSidechain (0, uid, 0, true);

    EXPECT_TRUE (controller.deviceNotice.isEmpty());
    EXPECT_GT (controller.liveRebuildDue, 0.0);
    EXPECT_TRUE (controller.undoSteps.empty());
}

// The entry goes from one mono input to another, yet the change can't be live: the width to
// compare with is that of the running instance, which is 0 here, not that of the entry's earlier
// setting.
TEST_F (HostControllerEditsTest, APluginRunningWithoutASidechainBusWaitsForTheNextStartEvenAtTheSameWidth)
{
    PluginEntry gain (componentOf (Plugin::gain));
    gain.sidechainInput = 1;
    const auto uid = setChain (0, { gain }).front();

    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto* running = runEntry (strip, 0, uid, Plugin::gain);
    ASSERT_NE (running, nullptr);
    startRunning();
    ASSERT_EQ (running->sidechainChannels, 0);

    controller.setPluginSidechain (0, uid, 2, false);

    EXPECT_EQ (controller.deviceNotice, nextStartNotice);
    EXPECT_EQ (controller.channels[0].plugins.front().sidechainInput, 2);
}

TEST_F (HostControllerEditsTest, APluginSourceSwitchesBackLiveOnlyToTheConnectionTheGraphWasBuiltWith)
{
    const auto gainComponent = componentOf (Plugin::gain);
    const auto uids = setChain (0, { PluginEntry (gainComponent), PluginEntry (componentOf (Plugin::sidechain)) });
    const auto source = uids[0], consumer = uids[1];
    const auto other = setChain (1, { PluginEntry (gainComponent) }).front();
    // Needs the uid of the first entry, which is known only once the chain is set.
    entryOf (0, consumer).sidechainSourceUid = source;

    auto& first = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto& second = TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 1, false, 1, false));
    ASSERT_NE (runEntry (first, 0, source, Plugin::gain), nullptr);
    auto* running = runEntry (first, 0, consumer, Plugin::sidechain);
    ASSERT_NE (running, nullptr);
    ASSERT_NE (runEntry (second, 1, other, Plugin::gain), nullptr);
    // Input bus 1 is the sidechain. It must be enabled before the graph is prepared, and it then
    // runs with two channels.
    ASSERT_TRUE (running->instance->getBus (true, 1)->enable());
    // In the running instance -2 stands for another plugin as the source, -1 for none, and 0 or
    // more for a device input.
    running->sidechainInput = -2;
    // The only plugin connection built into this graph is the one from source to consumer.
    startRunning ({ { consumer, source } });
    ASSERT_EQ (running->sidechainChannels, 2);

    // A device pair of the prepared width is live, and clears the plugin source.
    controller.setPluginSidechain (0, consumer, 4, true);
    EXPECT_TRUE (controller.deviceNotice.isEmpty());
    EXPECT_EQ (running->sidechainInput.load(), 4);
    EXPECT_EQ (entryOf (0, consumer).sidechainSourceUid, 0);

    // The connection stayed in the graph while the device pair was in use, so returning to it
    // needs no new start.
    controller.setPluginSidechainSource (0, consumer, source);
    EXPECT_TRUE (controller.deviceNotice.isEmpty());
    EXPECT_EQ (running->sidechainInput.load(), -2);
    EXPECT_EQ (entryOf (0, consumer).sidechainSourceUid, source);
    // The entry names its plugin source by uid and leaves the device input at -1; the -2 appears
    // only in the running instance.
    EXPECT_EQ (entryOf (0, consumer).sidechainInput, -1);

    // No tap was built for the other plugin: that waits for the next start.
    controller.setPluginSidechainSource (0, consumer, other);
    EXPECT_EQ (controller.deviceNotice, nextStartNotice);
    // The instance goes on listening to the first source while the entry already names the other
    // one.
    EXPECT_EQ (running->sidechainInput.load(), -2);
    EXPECT_EQ (entryOf (0, consumer).sidechainSourceUid, other);

    // Unknown sources and the plugin itself change nothing.
    for (const auto refused : { 999999, consumer })
    {
        controller.setPluginSidechainSource (0, consumer, refused);
        EXPECT_EQ (entryOf (0, consumer).sidechainSourceUid, other) << refused;
    }

    controller.deviceNotice = {};
    controller.rehearsal = true;
    // Asks again for the source that gave the notice above. In rehearsal it must stay empty.
    controller.setPluginSidechainSource (0, consumer, other);
    EXPECT_TRUE (controller.deviceNotice.isEmpty());
}
