#include "controller/HostController.h"
#include "platform/ProcessorCores.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/RealTimeCheck.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using TestPlugins::Plugin;
using namespace ControllerOnJack;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int fadeOutSamples = 960; // 0.02 s
    constexpr int fadeInSamples = 1440; // 0.03 s
    constexpr float steadyLevel = 0.5f;

    const juce::String rebuildLine = "Rehearsal: putting the graph together again - ";
    const juce::String swappedLine = "Rehearsal: the graph was put together again";
    const juce::String notMadeLine = "Rehearsal: the change was not made - ";

    JackServer::Options twoByTwo()
    {
        JackServer::Options options;
        options.numInputs = 2;
        options.numOutputs = 2;
        return options;
    }

    struct RehearsalTestWindow : HostController::EditorWindow
    {
        explicit RehearsalTestWindow (juce::AudioPluginInstance* shown)
            : instance (shown)
        {
        }

        juce::AudioPluginInstance* editorInstance() const override { return instance; }
        bool isEditorVisible() const override { return true; }
        juce::Rectangle<int> editorBounds() const override { return bounds; }
        void setEditorBounds (juce::Rectangle<int> b) override { bounds = b; }

        juce::AudioPluginInstance* instance;
        juce::Rectangle<int> bounds{ 0, 0, 320, 240 };
    };

    /** Where a steady level dips in a recording: the fade-out, the silence, the fade-in. */
    struct Dip
    {
        int fadeOutStart = -1, silenceStart = -1, fadeInStart = -1, fadeInEnd = -1;
        juce::String fault; // empty when the recording has exactly this one, well-formed dip
    };

    Dip findDip (const juce::AudioBuffer<float>& recording, int from)
    {
        Dip dip;
        const auto* x = recording.getReadPointer (0);
        const auto n = recording.getNumSamples();
        auto i = from;

        while (i < n && x[i] == steadyLevel)
            ++i;

        if (i >= n)
        {
            dip.fault = "no dip";
            return dip;
        }

        // The fade-out: a straight line down to silence, within 0.02 s.
        dip.fadeOutStart = i;
        const auto step = steadyLevel / fadeOutSamples;

        while (i < n && x[i] != 0.0f)
        {
            const auto expected = x[dip.fadeOutStart] - step * (float) (i - dip.fadeOutStart);

            if (std::abs (x[i] - expected) > 1.0e-4f)
                dip.fault << "fade-out off its line at " << i << " (" << x[i] << " for " << expected << ") ";

            ++i;
        }

        if (i - dip.fadeOutStart > fadeOutSamples)
            dip.fault << "fade-out of " << (i - dip.fadeOutStart) << " samples ";

        dip.silenceStart = i;

        while (i < n && x[i] == 0.0f)
            ++i;

        // The fade-in: from silence in a straight line over 0.03 s (its first sample has gain 0).
        dip.fadeInStart = i;

        for (int k = 0; k < fadeInSamples - 1 && i < n; ++k, ++i)
        {
            const auto expected = steadyLevel * (float) (k + 1) / (float) fadeInSamples;

            if (std::abs (x[i] - expected) > 1.0e-4f)
            {
                dip.fault << "fade-in off its line at " << k << " (" << x[i] << " for " << expected << ") ";
                break;
            }
        }

        dip.fadeInEnd = i;

        for (; i < n; ++i)
        {
            if (x[i] != steadyLevel)
            {
                dip.fault << "a second change at " << i << " ";
                break;
            }
        }

        return dip;
    }

    class HostControllerRehearsalTest : public ::testing::Test
    {
    protected:
        TempHome home;
        LogLines log;
        HostController controller;

        void startWithTwoChannels()
        {
            route (controller, 0, 0, 0);
            route (controller, 1, 1, 1);
            controller.setThreadCount (1);
        }

        /** Waits until the log holds that many lines starting so. */
        bool waitForLines (const juce::String& prefix, int count, int limitMs = 30000)
        {
            return dispatchUntil ([&]
                                  { return log.count (prefix) >= count; },
                                  limitMs);
        }
    };
} // namespace

TEST_F (HostControllerRehearsalTest, RehearsalIsSwitchedOnOnlyWhileRunning)
{
    ChangeCounter changes;
    controller.addChangeListener (&changes);

    controller.setRehearsal (true);
    dispatchFor (200);
    EXPECT_FALSE (controller.rehearsal);
    EXPECT_EQ (controller.liveRebuildDue, 0.0);
    EXPECT_EQ (changes.count, 0);

    JackServer server (twoByTwo());
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    startWithTwoChannels();
    addPlugin (controller, 0, Plugin::gain); // its creation is posted: the start takes a while

    controller.start (false);
    ASSERT_TRUE (controller.starting);
    controller.setRehearsal (true);
    EXPECT_FALSE (controller.rehearsal);

    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.starting; },
                                60000));
    ASSERT_TRUE (controller.running) << log.text();

    const auto askedAt = HostController::now();
    controller.setRehearsal (true);
    EXPECT_TRUE (controller.rehearsal);
    EXPECT_NEAR (controller.liveRebuildDue, askedAt + 0.05, 0.01);

    // The first check follows at once and finds the setup unchanged.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.liveRebuildDue == 0.0; }));
    dispatchFor (300);
    EXPECT_EQ (log.count ("Rehearsal"), 0) << log.text();

    controller.setRehearsal (false);
    EXPECT_FALSE (controller.rehearsal);
    controller.setRehearsal (true);
    controller.stop();
    EXPECT_FALSE (controller.rehearsal);
    controller.removeChangeListener (&changes);
}

TEST_F (HostControllerRehearsalTest, ALiveEditIsHeardOnlyAsTheFadesAndTheDeviceNeverRestarts)
{
    JackServer server (twoByTwo());
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    startWithTwoChannels();

    const auto keptGain = addPlugin (controller, 0, Plugin::gain).uid;
    const auto keptRecorder = addPlugin (controller, 0, Plugin::recorder).uid;
    const auto remadeId = addPlugin (controller, 1, Plugin::state).uid;
    ASSERT_TRUE (startAndSettle (controller)) << controller.statusMessage << "\n"
                                              << log.text();

    JackTestClient outside (2, 2);
    ASSERT_TRUE (outside.isOpen()) << outside.getError();
    ASSERT_TRUE (outside.connectToProgram()) << outside.getError();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.engine.fadeState.load() == RoutingEngine::FadeState::steady
                                         && outside.getProcessedFrames() > 40 * 256; }));
    dispatchFor (500);
    ASSERT_EQ (controller.engine.fadeState.load(), RoutingEngine::FadeState::steady);

    // Windows: one of a kept plugin, one of the plugin about to be made again.
    std::vector<int> reopened;
    controller.openEditorWindow = [&] (juce::AudioPluginInstance& instance, const juce::String&, HostController::EditorControls)
    {
        for (auto& [id, window] : controller.editors)
            if (controller.runningInstance (id) == &instance)
                reopened.push_back (id);

        return std::unique_ptr<HostController::EditorWindow> (std::make_unique<RehearsalTestWindow> (&instance));
    };

    auto* gainInstance = controller.runningInstance (keptGain);
    auto* recorderInstance = dynamic_cast<juce::AudioPluginInstance*> (controller.runningInstance (keptRecorder));
    ASSERT_NE (recorderInstance, nullptr);
    controller.editors[keptGain] = std::make_unique<RehearsalTestWindow> (dynamic_cast<juce::AudioPluginInstance*> (gainInstance));
    auto* keptWindow = controller.editors[keptGain].get();
    controller.editors[remadeId] = std::make_unique<RehearsalTestWindow> (dynamic_cast<juce::AudioPluginInstance*> (controller.runningInstance (remadeId)));
    controller.editors[remadeId]->setEditorBounds ({ 123, 45, 320, 240 });

    const auto recorderBefore = TestPlugins::RecorderReport::read (*recorderInstance);
    ASSERT_TRUE (recorderBefore.has_value());
    const auto* device = controller.device.get();
    const auto programInputs = outside.findPorts (JackTestClient::programClientName, true);
    const auto programOutputs = outside.findPorts (JackTestClient::programClientName, false);
    const auto* oldGraph = controller.engine.graph.get();

    controller.setRehearsal (true);
    dispatchFor (400);

    constexpr int frames = (int) rate * 8;
    juce::AudioBuffer<float> signal (2, frames);
    signal.clear();
    juce::FloatVectorOperations::fill (signal.getWritePointer (0), steadyLevel, frames);
    ASSERT_TRUE (outside.start (signal, frames));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return outside.getRecordedFrames() > (int) rate; }));

    log.clear();
    const auto editedAt = HostController::now();
    // The second channel's input turns stereo: its plugin is made again for two channels.
    ASSERT_TRUE (setParameter (controller, remadeId, "Value", 0.25f));
    controller.setInputRoute (1, 0, true, std::nullopt);
    ASSERT_TRUE (waitForLines (swappedLine, 1)) << log.text();
    EXPECT_GE (HostController::now() - editedAt, 0.3);

    // The old graph waits out its time before it goes.
    ASSERT_EQ (controller.retiredGraphs.size(), 1u);
    EXPECT_EQ (controller.retiredGraphs[0].graph.get(), oldGraph);
    EXPECT_NEAR (controller.retiredGraphs[0].releaseAt, HostController::now() + 5.0, 0.5);

    EXPECT_TRUE (log.contains (rebuildLine + "2 active strips, 1 of 3 plugins to make")) << log.text();

    // Half a second more of the new graph is enough to hear it play on.
    const auto framesAtSwap = outside.getRecordedFrames();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return outside.hasFinished() || outside.getRecordedFrames() > framesAtSwap + (int) rate / 2; },
                                30000));
    ASSERT_TRUE (outside.stop());

    // What the outside world heard: a straight fade-out, a short silence, a straight fade-in.
    const auto recording = outside.getRecording();
    const auto onset = JackTestClient::findOnset (recording, 0);
    ASSERT_GE (onset, 0);
    const auto dip = findDip (recording, onset);
    EXPECT_TRUE (dip.fault.isEmpty()) << dip.fault;
    const auto gap = dip.fadeInStart - dip.silenceStart;
    EXPECT_GT (gap, 0);
    // Everything but the swap itself was made ready while the old graph played: the silence
    // is the park's answer, the swap and the next device cycle.
    EXPECT_LT (gap, (int) (0.2 * rate)) << "silent for " << gap << " samples";

    // The device and its client were never touched. (Its xrun count is no witness here: a loaded
    // test machine makes xruns of its own; the capture above, whole but for the one dip, is.)
    EXPECT_EQ (controller.device.get(), device);
    EXPECT_TRUE (controller.device->isPlaying());
    EXPECT_EQ (outside.findPorts (JackTestClient::programClientName, true), programInputs);
    EXPECT_EQ (outside.findPorts (JackTestClient::programClientName, false), programOutputs);
    EXPECT_EQ (log.count ("Engine st"), 0) << log.text();

    // Unchanged plugins kept their instances: no new recorder was made, none prepared again.
    EXPECT_NE (controller.engine.graph.get(), oldGraph);
    EXPECT_EQ (controller.runningInstance (keptGain), gainInstance);
    EXPECT_EQ (controller.runningInstance (keptRecorder), recorderInstance);
    const auto recorderAfter = TestPlugins::RecorderReport::read (*recorderInstance);
    ASSERT_TRUE (recorderAfter.has_value());
    EXPECT_EQ (recorderAfter->liveInstances, 1);
    EXPECT_EQ (recorderAfter->prepares, recorderBefore->prepares);
    EXPECT_GT (recorderAfter->blocks, recorderBefore->blocks);
    // The plugin made again starts from what its old instance held.
    auto* remade = controller.runningInstance (remadeId);
    ASSERT_NE (remade, nullptr);
    EXPECT_EQ (remade->getTotalNumInputChannels(), 2);
    EXPECT_NEAR (TestPlugins::findParameter (*remade, "Value")->getValue(), 0.25f, 1.0e-6f);

    // The remade plugin's window came back where it was; the kept one was left alone.
    EXPECT_EQ (reopened, std::vector<int>{ remadeId });
    ASSERT_EQ (controller.editors.count (remadeId), 1u);
    EXPECT_EQ (controller.editors[remadeId]->editorBounds().getPosition(), juce::Point<int> (123, 45));
    EXPECT_EQ (controller.editors[remadeId]->editorInstance(), controller.runningInstance (remadeId));
    EXPECT_EQ (controller.editors[keptGain].get(), keptWindow);

    // The rebuild's own change finds nothing more to do.
    EXPECT_EQ (controller.runningSignature, controller.structureSignature (RoutingPlan::make (controller.routingRequests(), 2, 2)));
    dispatchFor (800);
    EXPECT_EQ (log.count (rebuildLine), 1) << log.text();
}

TEST_F (HostControllerRehearsalTest, CloseEditsMakeOneRebuildAndNonStructuralOnesNone)
{
    JackServer server (twoByTwo());
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    startWithTwoChannels();
    addPlugin (controller, 1, Plugin::gain);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    controller.setRehearsal (true);
    dispatchFor (300);

    // Nothing structural: a change that leaves the signature as it is rebuilds nothing.
    controller.changed (HostController::Change::setup);
    EXPECT_GT (controller.liveRebuildDue, 0.0);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.liveRebuildDue == 0.0; }));
    dispatchFor (300);
    EXPECT_EQ (log.count ("Rehearsal"), 0) << log.text();

    // Three edits 0.1 s apart: one rebuild, at least 0.3 s after the last.
    double lastEdit = 0.0;

    for (auto kind : { Plugin::state, Plugin::gain, Plugin::filter })
    {
        controller.setPlugin (1, 0, componentOf (kind));
        lastEdit = HostController::now();
        dispatchFor (100);
    }

    ASSERT_TRUE (waitForLines (rebuildLine, 1)) << log.text();
    EXPECT_GE (HostController::now() - lastEdit, 0.3);
    ASSERT_TRUE (waitForLines (swappedLine, 1)) << log.text();
    dispatchFor (800);
    EXPECT_EQ (log.count (rebuildLine), 1) << log.text();
    EXPECT_EQ (controller.runningInstance (controller.channels[1].plugins[0].uid)->getName(), TestPlugins::pluginName (Plugin::filter));
}

TEST_F (HostControllerRehearsalTest, AnotherClassOfTheSameBundleIsAStructuralChange)
{
    JackServer server (twoByTwo());
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    startWithTwoChannels();
    addPlugin (controller, 1, Plugin::gain);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    controller.setRehearsal (true);
    dispatchFor (300);

    // One bundle may hold many plugins, told apart by their class ids alone: the entry keeps its
    // id and its bundle, and names another class. (A test bundle holds one class, which the
    // format then makes whatever the id: what counts is that the change is rebuilt at all.)
    const auto uid = controller.channels[1].plugins[0].uid;
    const auto* before = controller.runningInstance (uid);
    ASSERT_NE (before, nullptr);
    auto other = componentOf (Plugin::gain);
    other.uniqueId ^= 0x5a5a;
    controller.setPlugin (1, 0, other);
    ASSERT_TRUE (waitForLines (rebuildLine, 1)) << log.text();
    ASSERT_TRUE (waitForLines (swappedLine, 1)) << log.text();
    EXPECT_NE (controller.runningInstance (uid), before) << "the new class runs in place of the old one";
    EXPECT_EQ (controller.channels[1].plugins[0].uid, uid);
}

TEST_F (HostControllerRehearsalTest, APluginThatFailsLeavesTheOldGraphPlaying)
{
    JackServer server (twoByTwo());
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    startWithTwoChannels();
    const auto kept = addPlugin (controller, 0, Plugin::gain).uid;
    const auto failing = addPlugin (controller, 1, Plugin::gain).uid;
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    controller.setRehearsal (true);
    dispatchFor (300);

    const auto* graph = controller.engine.graph.get();
    auto* keptInstance = controller.runningInstance (kept);
    const auto signature = controller.runningSignature;
    controller.statusMessage = "an older text";

    controller.setPlugin (1, 0, componentOf (Plugin::refuser));
    ASSERT_TRUE (waitForLines (notMadeLine, 1)) << log.text();

    ASSERT_TRUE (controller.lastLoadFailure.has_value());
    const auto failure = *controller.lastLoadFailure;
    EXPECT_EQ (failure.channel, 1);
    EXPECT_EQ (failure.entryId, failing);
    EXPECT_FALSE (failure.whenChosen);
    EXPECT_TRUE (log.contains (notMadeLine + failure.message)) << log.text();
    EXPECT_EQ (controller.statusMessage, "an older text");

    EXPECT_EQ (controller.engine.graph.get(), graph);
    EXPECT_EQ (controller.runningInstance (kept), keptInstance);
    EXPECT_EQ (controller.runningSignature, signature);
    EXPECT_EQ (controller.pendingStart, nullptr);
    EXPECT_TRUE (controller.retiredGraphs.empty());
    EXPECT_EQ (controller.engine.fadeState.load(), RoutingEngine::FadeState::steady);
    EXPECT_TRUE (controller.running);
    EXPECT_EQ (log.count (swappedLine), 0);

    // Taking the failing plugin out again is a change like any other.
    controller.setPlugin (1, 0, componentOf (Plugin::state));
    ASSERT_TRUE (waitForLines (swappedLine, 1)) << log.text();
    EXPECT_NE (controller.engine.graph.get(), graph);
    EXPECT_EQ (controller.runningInstance (kept), keptInstance);
}

TEST_F (HostControllerRehearsalTest, ADeviceThatDoesNotAnswerTheParkKeepsTheOldGraph)
{
    JackServer server (twoByTwo());
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    startWithTwoChannels();
    addPlugin (controller, 1, Plugin::gain);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    controller.setRehearsal (true);
    dispatchFor (300);

    const auto* graph = controller.engine.graph.get();

    // A device whose thread stalls: the server stops scheduling its clients for a while.
    ASSERT_EQ (::kill (server.getProcessId(), SIGSTOP), 0);
    controller.setPlugin (1, 0, componentOf (Plugin::state));
    const auto abandoned = waitForLines (notMadeLine, 1);
    ::kill (server.getProcessId(), SIGCONT);
    ASSERT_TRUE (abandoned) << log.text();

    const auto message = juce::String ("The audio device did not answer, so the change was not made.");
    EXPECT_TRUE (log.contains (notMadeLine + message)) << log.text();
    EXPECT_EQ (controller.statusMessage, message);
    EXPECT_FALSE (controller.lastLoadFailure.has_value());
    EXPECT_EQ (controller.engine.graph.get(), graph);
    EXPECT_FALSE (controller.engine.parkRequest.load());
    EXPECT_EQ (controller.pendingStart, nullptr);

    // Once the device answers again it plays the old graph on, faded back in.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.engine.fadeState.load() == RoutingEngine::FadeState::steady; }));
    EXPECT_TRUE (controller.running);
}

TEST_F (HostControllerRehearsalTest, ARebuildWhoseConditionsVanishEndsWithoutASwap)
{
    JackServer server (twoByTwo());
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    startWithTwoChannels();
    addPlugin (controller, 1, Plugin::gain);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();

    for (const auto stopInstead : { false, true })
    {
        controller.setRehearsal (true);
        dispatchFor (300);
        ASSERT_EQ (controller.pendingStart, nullptr);
        const auto* graph = controller.engine.graph.get();

        // Acts as the rebuild begins, before its first plugin arrives (that is posted too).
        std::function<void()> action = [this, stopInstead]
        {
            EXPECT_NE (controller.pendingStart, nullptr);

            if (stopInstead)
                controller.stop();
            else
                controller.setRehearsal (false); // the creation runs on, and is dropped at its end
        };

        log.clear();
        {
            auto token = std::make_shared<bool> (true);
            Log::Sink actOnRebuild ([&action, token] (Log::Level, const juce::String& line)
                                    {
                                        if (line.startsWith (rebuildLine))
                                            juce::MessageManager::callAsync ([&action, token]
                                                                             { if (*token) action(); }); });

            controller.setPlugin (1, 0, componentOf (stopInstead ? Plugin::filter : Plugin::state));
            ASSERT_TRUE (waitForLines (rebuildLine, 1)) << log.text();
            ASSERT_TRUE (dispatchUntil ([this]
                                        { return controller.pendingStart == nullptr; }));
            dispatchFor (500);
            *token = false;
        }

        EXPECT_FALSE (controller.rehearsal);
        EXPECT_EQ (controller.running, ! stopInstead);
        EXPECT_EQ (controller.engine.graph.get(), stopInstead ? nullptr : graph);
        EXPECT_EQ (log.count (swappedLine), 0) << log.text();
        EXPECT_EQ (log.count (notMadeLine), 0) << log.text();
        EXPECT_TRUE (controller.statusMessage.isEmpty()) << controller.statusMessage;

        // What runs still plays the setup from before the edit.
        if (! stopInstead)
        {
            EXPECT_EQ (controller.runningInstance (controller.channels[1].plugins[0].uid), nullptr);
        }
    }
}

TEST_F (HostControllerRehearsalTest, AGraphThatGrowsInRehearsalGetsTheWorkersAStartWouldGiveIt)
{
    // One strip at the start: no worker. Five more put in while rehearsing: as many workers as
    // a start of the grown setup would make, and none of them allocates or locks as it plays.
    JackServer server (twoByTwo());
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    route (controller, 0, 0, 0);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    EXPECT_TRUE (controller.engine.workers.workers.empty());

    const auto expected = RoutingEngine::workerCountFor (ProcessorCores::physical(), 0, -1, 6);

    if (expected < 1)
        GTEST_SKIP() << "a machine of one core runs every strip on the audio thread";

    controller.setRehearsal (true);
    dispatchFor (300);

    for (int channel = 1; channel < 6; ++channel)
        route (controller, channel, channel % 2, channel % 2);

    controller.changed (HostController::Change::setup);
    ASSERT_TRUE (waitForLines (swappedLine, 1)) << log.text();
    ASSERT_EQ (controller.engine.graph->strips.size(), 6u);
    EXPECT_EQ ((int) controller.engine.workers.workers.size(), expected);

    // The workers play the new graph: the audio thread and every worker are watched while the
    // device runs a few hundred callbacks (the test's own thread only waits, on atomics).
    for (auto& worker : controller.engine.workers.workers)
    {
        while (worker->getThreadId() == nullptr)
            juce::Thread::yield();

        RealTimeCheck::flagThread ((pthread_t) (juce::pointer_sized_uint) worker->getThreadId());
    }

    // The audio thread hands sub-blocks out to the workers (it is known to them only then).
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.engine.workers.audioThread.load() != nullptr; }));
    const auto audioThread = controller.engine.workers.audioThread.load();
    RealTimeCheck::flagThread ((pthread_t) (juce::pointer_sized_uint) audioThread);

    RealTimeCheck::reset();
    auto callbacks = 0;
    {
        const RealTimeCheck::Scope scope;
        auto seen = controller.engine.lastCallbackStart.load();
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (callbacks < 200 && juce::Time::getMillisecondCounter() < deadline)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            const auto now = controller.engine.lastCallbackStart.load();
            callbacks += now != seen ? 1 : 0;
            seen = now;
        }
    }
    RealTimeCheck::clearFlaggedThreads();

    EXPECT_GE (callbacks, 200);
    EXPECT_EQ (RealTimeCheck::counted(), RealTimeCheck::Counts{});
    EXPECT_EQ ((int) controller.engine.workers.workers.size(), expected);
}
