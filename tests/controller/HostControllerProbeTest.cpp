#include "controller/HostController.h"
#include "controller/ProbeMarker.h"
#include "core/RoutingSession.h"
#include "platform/Log.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace
{
    using TestPlugins::Plugin;

    /** Set in the environment of the child that probes the crashing plugin. */
    constexpr const char* crashChildVariable = "QUENORA_PROBE_CRASH_CHILD";

    using ControllerOnJack::LogLines;

    /** The plugin as the catalog would list it, from the description JUCE gives for its bundle.
        Only for plugins that load safely in this process. */
    PluginComponent describedComponent (Plugin plugin)
    {
        const auto types = TestPlugins::describe (TestPlugins::install (plugin));
        PluginComponent component;
        component.format = PluginFormat::vst3;

        if (auto* type = types.getFirst())
        {
            component.identifier = type->fileOrIdentifier;
            component.uniqueId = type->uniqueId;
            component.name = type->name;
            component.manufacturerName = type->manufacturerName;
        }

        return component;
    }

    /** A plugin that cannot be described (its module offers nothing), named by its bundle. */
    PluginComponent undescribedComponent (Plugin plugin)
    {
        PluginComponent component;
        component.format = PluginFormat::vst3;
        component.identifier = TestPlugins::install (plugin).getFullPathName();
        component.uniqueId = 1;
        component.name = TestPlugins::pluginName (plugin);
        component.manufacturerName = TestPlugins::manufacturer;
        return component;
    }

    /** Puts the plugin into the channel's first place, as choosing it does; returns the entry's uid. */
    int place (HostController& controller, int channel, const PluginComponent& component)
    {
        auto& entry = controller.channels[(size_t) channel].plugins.front();
        entry = PluginEntry (component);
        return entry.uid;
    }

    juce::MemoryBlock markerBytes()
    {
        juce::MemoryBlock bytes;
        probeFile().loadFileAsData (bytes);
        return bytes;
    }

    juce::MemoryBlock expectedMarker (const PluginComponent& component)
    {
        juce::MemoryBlock bytes;
        bytes.append (Snapshot::keyOf (component).toRawUTF8(), Snapshot::keyOf (component).getNumBytesAsUTF8());
        bytes.append ("\x0d\x0a", 2);
        bytes.append (component.name.toRawUTF8(), component.name.getNumBytesAsUTF8());
        return bytes;
    }

    class HostControllerProbeTest : public ::testing::Test
    {
    protected:
        TempHome home;
        LogLines log;
        std::unique_ptr<HostController> controller = std::make_unique<HostController>();

        PluginEntry& entryAt (int channel) { return controller->channels[(size_t) channel].plugins.front(); }

        bool probesDone()
        {
            return dispatchUntil ([this]
                                  { return ! controller->probing && controller->probeQueue.empty(); });
        }
    };
} // namespace

//==============================================================================
TEST_F (HostControllerProbeTest, ProbesRunOneAtATimeInOrderAndRecordWhatEachPluginIs)
{
    struct Case
    {
        Plugin plugin;
        int channel;
        int inputs, outputs;
        bool sidechain;
    };

    const Case cases[]{
        { Plugin::monoOnly, 0, 1, 1, false },
        { Plugin::sidechain, 7, 2, 2, true }, // its sidechain bus is off by default, yet it counts
        { Plugin::instrument, 3, 0, 2, false },
        { Plugin::stereoOnly, 47, 2, 2, false },
    };

    std::vector<PluginComponent> components;
    std::vector<int> ids;

    for (auto& c : cases)
    {
        components.push_back (describedComponent (c.plugin));
        ASSERT_TRUE (components.back().name.isNotEmpty()) << TestPlugins::pluginName (c.plugin);
        ids.push_back (place (*controller, c.channel, components.back()));
    }

    for (size_t i = 0; i < std::size (cases); ++i)
        controller->probePlugin (cases[i].channel, ids[i]);

    // The same plugin asked for again while queued changes nothing.
    controller->probePlugin (cases[2].channel, ids[2]);

    // The first one is being created: its marker is written, the others wait, every cell loading.
    EXPECT_TRUE (controller->probing);
    EXPECT_EQ (controller->probeIds, (std::set<int> (ids.begin(), ids.end())));
    EXPECT_EQ (controller->probeQueue, (std::deque<std::pair<int, int>>{ { 7, ids[1] }, { 3, ids[2] }, { 47, ids[3] } }));
    EXPECT_EQ (markerBytes(), expectedMarker (components[0]));

    ASSERT_TRUE (probesDone());

    EXPECT_FALSE (probeFile().exists());
    EXPECT_TRUE (controller->probeIds.empty());
    EXPECT_FALSE (controller->lastLoadFailure.has_value());
    EXPECT_GT (controller->autosaveDue, 0.0);

    juce::StringArray expectedLines;

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto& entry = entryAt (c.channel);
        SCOPED_TRACE (components[i].name);

        EXPECT_EQ (entry.uid, ids[i]);
        EXPECT_EQ (entry.probedInputs, c.inputs);
        EXPECT_EQ (entry.probedOutputs, c.outputs);
        EXPECT_EQ (entry.probedLatency, 0);
        EXPECT_EQ (entry.sidechainCapable, c.sidechain);

        expectedLines.add ("Plugin \"" + components[i].name + "\" looked at: " + juce::String (c.inputs) + " in / "
                           + juce::String (c.outputs) + " out, latency 0 samples" + (c.sidechain ? ", has a sidechain" : ""));
    }

    EXPECT_EQ (log.startingWith ("Plugin "), expectedLines);
}

TEST_F (HostControllerProbeTest, NothingIsProbedWhileTheEngineRunsOrStarts)
{
    const auto component = describedComponent (Plugin::gain);

    for (const auto state : { "running", "starting" })
    {
        SCOPED_TRACE (state);
        controller->running = juce::String (state) == "running";
        controller->starting = ! controller->running;

        const auto id = place (*controller, 0, component);
        controller->probePlugin (0, id);

        EXPECT_FALSE (controller->probing);
        EXPECT_TRUE (controller->probeIds.empty());
        EXPECT_TRUE (controller->probeQueue.empty());
        EXPECT_FALSE (probeFile().exists());
    }

    controller->running = controller->starting = false;
    dispatchFor (100);
    EXPECT_EQ (entryAt (0).probedInputs, -1);
    EXPECT_TRUE (log.startingWith ("Plugin ").isEmpty());
}

TEST_F (HostControllerProbeTest, AStartLetsTheProbeUnderWayFinishAndSkipsTheQueuedOnes)
{
    const auto gain = describedComponent (Plugin::gain);
    const auto first = place (*controller, 0, gain);
    const auto second = place (*controller, 1, gain);

    controller->probePlugin (0, first);
    controller->probePlugin (1, second);
    controller->starting = true;

    ASSERT_TRUE (probesDone());
    controller->starting = false;

    EXPECT_EQ (entryAt (0).probedOutputs, 2);
    EXPECT_EQ (entryAt (1).probedOutputs, -1);
    EXPECT_TRUE (controller->probeIds.empty());
    EXPECT_FALSE (probeFile().exists());
}

TEST_F (HostControllerProbeTest, APlaceEmptiedOrRemovedWhileItsProbeRunsOrWaitsRecordsNothing)
{
    const auto gain = describedComponent (Plugin::gain);
    const auto emptied = place (*controller, 0, gain);
    const auto removed = place (*controller, 1, gain);
    controller->channels[1].plugins.push_back (PluginEntry (gain));

    controller->probePlugin (0, emptied);
    controller->probePlugin (1, removed);

    // Channel 0's only place is emptied (it keeps its identity); channel 1's first place is removed.
    controller->channels[0].setPlugin (std::nullopt, 0);
    controller->channels[1].setPlugin (std::nullopt, 0);
    ASSERT_EQ (entryAt (0).uid, emptied);

    ASSERT_TRUE (probesDone());

    EXPECT_FALSE (entryAt (0).component.has_value());
    EXPECT_EQ (entryAt (0).probedInputs, -1);
    EXPECT_EQ (entryAt (1).probedInputs, -1);
    EXPECT_TRUE (controller->probeIds.empty());
    EXPECT_FALSE (controller->lastLoadFailure.has_value());
    EXPECT_FALSE (probeFile().exists());
    EXPECT_TRUE (log.startingWith ("Plugin ").isEmpty());
}

TEST_F (HostControllerProbeTest, APluginChosenInPlaceOfTheOneBeingProbedIsProbedItself)
{
    const auto stereo = describedComponent (Plugin::stereoOnly);
    const auto mono = describedComponent (Plugin::monoOnly);
    const auto id = place (*controller, 6, stereo);

    controller->probePlugin (6, id);

    // Choosing another plugin for the place keeps its identity and asks for a probe, which
    // cannot start while the first one runs.
    controller->channels[6].setPlugin (mono, 0);
    controller->probePlugin (6, id);
    ASSERT_EQ (entryAt (6).uid, id);

    ASSERT_TRUE (probesDone());

    EXPECT_EQ (entryAt (6).probedInputs, 1);
    EXPECT_EQ (entryAt (6).probedOutputs, 1);
    EXPECT_EQ (log.startingWith ("Plugin "),
               juce::StringArray ("Plugin \"" + mono.name + "\" looked at: 1 in / 1 out, latency 0 samples"));
    EXPECT_TRUE (controller->probeIds.empty());
    EXPECT_FALSE (probeFile().exists());
}

// A plugin chosen while a session is applied is not loaded on trial before the apply is done:
// the autosave waits for the apply, and a plugin that brought the program down meanwhile would
// leave nothing on disk to come back to. The apply then puts the session's channels in place,
// so the chosen place is gone and nothing is probed.
TEST_F (HostControllerProbeTest, APluginChosenWhileASessionIsAppliedWaitsForTheApply)
{
    const auto gain = describedComponent (Plugin::gain);
    RoutingSession session;
    session.channels.resize (2);
    session.channels[0].label = "Drums";

    controller->apply (session, "the session", false);
    ASSERT_TRUE (controller->isApplying());

    const auto id = place (*controller, 1, gain);
    controller->probePlugin (1, id);
    EXPECT_FALSE (controller->probing);
    EXPECT_FALSE (probeFile().exists());

    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller->isApplying(); }));
    ASSERT_TRUE (probesDone());

    EXPECT_EQ (controller->channels[0].label, "Drums");
    EXPECT_TRUE (controller->probeIds.empty());
    EXPECT_FALSE (probeFile().exists());
    EXPECT_TRUE (log.startingWith ("Plugin ").isEmpty());
}

TEST_F (HostControllerProbeTest, APluginThatDoesNotLoadIsKeptAsAFailureWhenChosenAndTheQueueGoesOn)
{
    const auto refuser = undescribedComponent (Plugin::refuser);
    const auto refused = place (*controller, 4, refuser);
    const auto gain = place (*controller, 5, describedComponent (Plugin::gain));

    controller->probePlugin (4, refused);
    controller->probePlugin (5, gain);
    EXPECT_EQ (markerBytes(), expectedMarker (refuser));

    ASSERT_TRUE (probesDone());

    ASSERT_TRUE (controller->lastLoadFailure.has_value());
    const auto& failure = *controller->lastLoadFailure;
    EXPECT_EQ (failure.channel, 4);
    EXPECT_EQ (failure.entryId, refused);
    EXPECT_EQ (failure.pluginName, refuser.name);
    EXPECT_TRUE (failure.message.isNotEmpty());
    EXPECT_TRUE (failure.whenChosen);

    // The failing plugin stays where it was chosen, unchanged.
    EXPECT_EQ (entryAt (4).uid, refused);
    EXPECT_EQ (entryAt (4).probedInputs, -1);
    EXPECT_FALSE (entryAt (4).sidechainCapable);

    const auto lines = log.startingWith ("Plugin ");
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "Plugin \"" + refuser.name + "\" failed to load when chosen: " + failure.message);
    EXPECT_TRUE (lines[1].contains ("looked at"));

    EXPECT_EQ (entryAt (5).probedOutputs, 2);
    EXPECT_FALSE (probeFile().exists());
}

TEST_F (HostControllerProbeTest, ClosingWhileAProbeWaitsForItsPluginRemovesOnlyItsOwnMarker)
{
    // A marker left by a crash at the last launch is not this controller's to remove.
    const auto previous = undescribedComponent (Plugin::crasher);
    probeFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (probeFile().replaceWithText (Snapshot::keyOf (previous) + "\n" + previous.name, false, false, "\r\n"));
    controller.reset();
    EXPECT_EQ (markerBytes(), expectedMarker (previous));
    ASSERT_TRUE (probeFile().deleteFile());

    controller = std::make_unique<HostController>();
    const auto gain = describedComponent (Plugin::gain);
    const auto id = place (*controller, 0, gain);
    controller->probePlugin (0, id);
    ASSERT_TRUE (controller->probing);
    ASSERT_EQ (markerBytes(), expectedMarker (gain));

    controller.reset();
    EXPECT_FALSE (probeFile().exists());

    // The creation that was asked for never comes back to a controller that has gone.
    dispatchFor (300);
    EXPECT_TRUE (log.startingWith ("Plugin ").isEmpty());
    EXPECT_FALSE (probeFile().exists());
}

TEST_F (HostControllerProbeTest, APluginThatCrashesWhileProbedLeavesTheMarkerNamingIt)
{
    const auto bundle = TestPlugins::install (Plugin::crasher);
    const auto childLog = home.folder().getChildFile ("probe-child.log");

    SpawnedProcess child;
    ASSERT_TRUE (child.start ({ "env", juce::String (crashChildVariable) + "=1", juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), "--gtest_filter=HostControllerProbeCrashChild.*" },
                              childLog));

    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    while (child.isRunning() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (20);

    ASSERT_FALSE (child.isRunning()) << child.readLog();

    // The child got as far as asking for the plugin and never saw the answer.
    const auto output = child.readLog();
    const auto key = output.fromFirstOccurrenceOf ("probing key=", false, false).upToFirstOccurrenceOf ("\n", false, false);
    ASSERT_TRUE (key.isNotEmpty()) << output;
    EXPECT_FALSE (output.contains ("probe answered")) << output;
    EXPECT_NE (child.getEnding(), "exit 0") << output;
    EXPECT_TRUE (key.startsWith ("vst3:") && key.endsWith (":" + bundle.getFullPathName())) << key;

    PluginComponent named;
    named.format = PluginFormat::vst3;
    named.identifier = bundle.getFullPathName();
    named.uniqueId = key.fromFirstOccurrenceOf ("vst3:", false, false).upToFirstOccurrenceOf (":", false, false).getIntValue();
    named.name = TestPlugins::pluginName (Plugin::crasher);
    EXPECT_EQ (Snapshot::keyOf (named), key);
    EXPECT_EQ (markerBytes(), expectedMarker (named));
}

// Runs only as the child of the test above, in its temporary home: probes the crashing plugin,
// which must take this process down.
TEST (HostControllerProbeCrashChild, ProbesThePluginThatCrashes)
{
    if (std::getenv (crashChildVariable) == nullptr)
        GTEST_SKIP() << "runs only as a child process of the crash test";

    // Described while set to fail later, so that only the probe's own creation crashes it.
    ::setenv ("QUENORA_TESTPLUGIN_FAIL_AT", "process", 1);
    const auto component = describedComponent (Plugin::crasher);
    ::unsetenv ("QUENORA_TESTPLUGIN_FAIL_AT");
    ASSERT_TRUE (component.name.isNotEmpty());

    HostController controller;
    const auto id = place (controller, 2, component);

    std::printf ("probing key=%s\n", Snapshot::keyOf (component).toRawUTF8());
    std::fflush (stdout);

    controller.probePlugin (2, id);
    dispatchUntil ([&]
                   { return ! controller.probing; });

    std::printf ("probe answered\n");
    std::fflush (stdout);
    FAIL() << "the plugin loaded without taking the process down";
}
