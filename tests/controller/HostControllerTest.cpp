/*
 * Checks the controller's own bookkeeping with no audio device started: buffer size choice,
 * defaults, change notices, route setters, the structure signature and the work list of a pending
 * start. Tests write the controller's fields directly, call one method and read the fields back.
 * The due times, with 0.0 for nothing scheduled, serve as evidence that a method reported a
 * change. Where running strips are needed, a graph made by TestGraph is either installed in the
 * engine or handed to makePending. Change notices arrive through the message queue, so a test that
 * counts them has to dispatch messages first.
 */
#include "controller/HostController.h"
#include "platform/Log.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>

TEST (HostController, BufferSizeOptionsRunFromSixteenToFiveHundredTwelve)
{
    // Only the count and the two ends are pinned here; several of the values between them show up
    // as expected results in the nearest-option cases of the next test.
    const auto& options = HostController::bufferSizeOptions;

    ASSERT_EQ (options.size(), 9u);
    EXPECT_EQ (options.front(), 16);
    EXPECT_EQ (options.back(), 512);
}

TEST (HostController, NearestBufferSizeOptionPrefersTheSmallerOfTwoEquallyNear)
{
    // Distances decide: 41 lies 9 from 32 but only 7 from 48, so it goes up, while 40 lies 8 from
    // both and goes down. Values beyond either end settle on that end. The lowest int is listed
    // because its distance from 16 does not fit in an int, so a plain int subtraction would
    // overflow.
    const std::pair<int, int> cases[]{
        { 40, 32 }, // as near to 32 as to 48
        { 41, 48 },
        { 56, 48 },   // as near to 48 as to 64
        { 192, 128 }, // as near to 128 as to 256
        { 1000, 512 },
        { 512, 512 },
        { 16, 16 },
        { 0, 16 },
        { -64, 16 },
        { std::numeric_limits<int>::min(), 16 },
        { std::numeric_limits<int>::max(), 512 },
    };

    for (const auto& [samples, expected] : cases)
        EXPECT_EQ (HostController::nearestBufferSizeOption (samples), expected) << samples << " samples";
}

//==============================================================================
// The controller object, its change notification and its routing.

namespace
{
    // Gives each test a new controller with a counter already listening. Tests that need a
    // controller without a listener, or that destroy it themselves, use plain TEST and build their
    // own.
    class HostControllerTest : public ::testing::Test
    {
    protected:
        // Declared before the controller, so the temporary home is in place when the controller is
        // constructed and is still there while it is destroyed.
        TempHome home;
        HostController controller;
        ChangeCounter changes;

        void SetUp() override { controller.addChangeListener (&changes); }
        // The counter is declared after the controller and therefore destroyed before it; without
        // this call the controller would be left holding a pointer to a dead listener.
        void TearDown() override { controller.removeChangeListener (&changes); }

        /** A device for the routing checks, without listing any hardware. */
        void useDevice (int inputs, int outputs)
        {
            // Written straight into the field, so no change is reported and autosaveDue stays as
            // the test left it.
            controller.selectedDevice = AudioDeviceInfo{ "test:device", "device", inputs, outputs };
        }

        // Puts an Audio Unit entry at the end of the channel's chain and returns it for further
        // setup. Callers fill in the returned entry before they add another one to the same chain,
        // as a further add may move the entries.
        PluginEntry& addAudioUnit (int channel, uint32_t type, uint32_t subType, uint32_t manufacturer)
        {
            PluginComponent component;
            component.format = PluginFormat::audioUnit;
            component.type = type;
            component.subType = subType;
            component.manufacturer = manufacturer;

            auto& chain = controller.channels[(size_t) channel].plugins;

            // A chain of one entry without a component is an empty chain. That entry is replaced
            // rather than followed, so the first plugin added lands at index 0.
            if (chain.size() == 1 && ! chain.front().component.has_value())
                chain.front() = PluginEntry (component);
            else
                chain.push_back (PluginEntry (component));

            return chain.back();
        }

        // Builds the plan from the controller's current fields through routingRequests, as opposed
        // to a plan filled in by hand. The device's channel counts are arguments, so no device has
        // to be selected.
        RoutingPlan planFor (int inputs, int outputs) const
        {
            return RoutingPlan::make (controller.routingRequests(), inputs, outputs);
        }
    };
} // namespace

TEST_F (HostControllerTest, StartsWithFortyEightNumberedChannelsAndTheDefaults)
{
    // Asserted rather than expected, because the loop below indexes all 48 places.
    ASSERT_EQ (controller.channels.size(), 48u);

    for (int i = 0; i < 48; ++i)
        EXPECT_EQ (controller.channels[(size_t) i].index, i);

    EXPECT_EQ (HostController::channelCount, 48);
    EXPECT_EQ (controller.snapshots.size(), 16u);

    for (auto& place : controller.snapshots)
        EXPECT_FALSE (place.has_value());

    EXPECT_EQ (controller.currentSnapshot, -1);
    EXPECT_EQ (controller.requestedBufferSize, 256);
    EXPECT_EQ (controller.requestedSampleRate, 48000.0);
    EXPECT_FALSE (controller.running);
    EXPECT_FALSE (controller.starting);
    EXPECT_FALSE (controller.selectedDevice.has_value());
    EXPECT_TRUE (controller.devices.empty());
    EXPECT_EQ (controller.shownLevels.size(), 48u);
    EXPECT_EQ (controller.levels.channels, 48);
    EXPECT_EQ (controller.midiClockInput, "prolink");
    EXPECT_EQ (controller.tapTrigger, MidiTrigger{});
    EXPECT_EQ (controller.recoveryWindow, 60.0);
    EXPECT_EQ (controller.recoveryLimit, 3);
    EXPECT_TRUE (controller.periodicAutosave);
    EXPECT_TRUE (controller.aliveToken->load());
    EXPECT_TRUE (controller.isTimerRunning());
    EXPECT_EQ (controller.getTimerInterval(), 100);
    // The first periodic autosave is due 600 s after construction; the 5 s of tolerance covers the
    // time spent getting here.
    EXPECT_NEAR (controller.periodicAutosaveDue - HostController::now(), 600.0, 5.0);

    // VST3 is the one JUCE format registered. The Audio Unit components in these tests are
    // therefore plain data for chains, signatures and work items, and none of them gets loaded.
    ASSERT_EQ (controller.formats.getNumFormats(), 1);
    EXPECT_EQ (controller.formats.getFormat (0)->getName(), "VST3");
}

TEST (HostControllerLifetime, CallbacksPostedBeforeDestructionDoNothingAfterIt)
{
    TempHome home;
    // Held by pointer so that the test can choose the moment of destruction, which the fixture's
    // member would not allow.
    auto controller = std::make_unique<HostController>();
    // Taken before the controller goes, so that the flag can still be read afterwards. Work that
    // outlives the controller can look at the same flag to learn that it has gone.
    auto token = controller->aliveToken;
    auto ran = false;

    // A device listing whose result arrives after the controller has gone.
    controller->refreshDevicesThen ([&ran]
                                    { ran = true; });
    controller.reset();

    // Destruction turns the flag false. The result of the listing is delivered only after that,
    // and ran staying false shows that the caller's function was skipped.
    EXPECT_FALSE (token->load());

    // The destructor waited for the listing job, so its result is posted by now.
    ASSERT_TRUE (deliverPosted());
    EXPECT_FALSE (ran);
}

TEST_F (HostControllerTest, ABurstOfChangesReachesEachListenerOnce)
{
    // Alternates both kinds of change, so the test also shows that setup and display changes share
    // one notice instead of getting one each.
    for (int i = 0; i < 10; ++i)
        controller.changed (i % 2 == 0 ? HostController::Change::setup : HostController::Change::display);

    ASSERT_TRUE (dispatchUntil ([this]
                                { return changes.count > 0; }));
    // The wait above ends at the first notice. Draining the queue here gives a second one, if
    // there were any, the chance to arrive before the count is checked.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (changes.count, 1);

    // A change made after the delivery must bring a notice of its own: merging covers only changes
    // that are still waiting to be delivered.
    controller.changed (HostController::Change::display);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return changes.count > 1; }));
    EXPECT_EQ (changes.count, 2);
}

TEST_F (HostControllerTest, TheAutosaveFollowsOneSecondAfterTheLastSetupChange)
{
    // A display change tells the listeners but leaves the autosave time alone, here at its start
    // value and at the end of the test at the value already set.
    controller.changed (HostController::Change::display);
    EXPECT_EQ (controller.autosaveDue, 0.0);

    controller.changed (HostController::Change::setup);
    const auto first = controller.autosaveDue;
    EXPECT_NEAR (first - HostController::now(), 1.0, 0.05);

    // Shorter than the one second of delay, so the first autosave has not yet been written and its
    // time is still pending when the second change moves it. The two times should then lie about
    // 0.6 s apart; had the first been kept, the difference would be 0.
    dispatchFor (600);
    controller.changed (HostController::Change::setup);
    const auto second = controller.autosaveDue;

    EXPECT_NEAR (second - HostController::now(), 1.0, 0.05);
    EXPECT_GE (second - first, 0.55); // replaced, not kept at the first change's time

    controller.changed (HostController::Change::display);
    EXPECT_EQ (controller.autosaveDue, second);
}

TEST (HostControllerChanges, WithoutListenersNothingIsPostedButTheAutosaveIsDue)
{
    // No fixture here, since its SetUp would already have registered a listener.
    TempHome home;
    HostController controller;
    ChangeCounter changes;

    controller.changed (HostController::Change::setup);
    EXPECT_GT (controller.autosaveDue, 0.0);

    // A listener that arrives later hears nothing of the earlier change.
    controller.addChangeListener (&changes);
    // Dispatches whatever is waiting, so a count of 0 means that the earlier change left no notice
    // in the queue, not merely that none has been delivered yet.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (changes.count, 0);
    controller.removeChangeListener (&changes);
}

TEST_F (HostControllerTest, TheLiveRebuildIsDueOnlyInRehearsalWhileRunningAndIdle)
{
    struct Case
    {
        bool rehearsal, running, starting, pending, due;
    };

    // The first row meets all the conditions and each further row breaks exactly one of them, so a
    // failing row names the condition that was not honoured.
    const Case cases[]{
        { true, true, false, false, true },
        { false, true, false, false, false },
        { true, false, false, false, false },
        { true, true, true, false, false },
        { true, true, false, true, false },
    };

    for (auto& c : cases)
    {
        // Cleared for each row, as a time left by the row before would look like a rebuild
        // scheduled by this one.
        controller.liveRebuildDue = 0.0;
        controller.rehearsal = c.rehearsal;
        // The flags are forced without an engine behind them. No messages are dispatched inside
        // the loop, so the controller's timer cannot act on them.
        controller.running = c.running;
        controller.starting = c.starting;
        controller.pendingStart = c.pending ? std::make_unique<HostController::PendingStart>() : nullptr;

        // Even in the row where a rebuild is possible, a display change must not schedule it; only
        // the setup change below may.
        controller.changed (HostController::Change::display);
        EXPECT_EQ (controller.liveRebuildDue, 0.0);

        controller.changed (HostController::Change::setup);

        if (c.due)
        {
            // A live rebuild waits 0.3 s after the change, well short of the autosave's one
            // second.
            EXPECT_NEAR (controller.liveRebuildDue - HostController::now(), 0.3, 0.05);
        }
        else
        {
            EXPECT_EQ (controller.liveRebuildDue, 0.0) << c.rehearsal << c.running << c.starting << c.pending;
        }
    }

    // Puts the controller back to idle, so that it is not torn down with a start pending or an
    // engine marked as running.
    controller.pendingStart.reset();
    controller.running = false;
    controller.rehearsal = false;
}

//==============================================================================
namespace
{
    enum class Side
    {
        input,
        output
    };

    // One call of a route setter and what the channel must hold afterwards. The device counts come
    // as a pair: both set or both none, because the test looks at the inputs alone before it reads
    // the two of them.
    struct RouteCase
    {
        const char* what;
        std::optional<int> deviceInputs, deviceOutputs; // none: no device selected
        bool link;
        Side side;
        int channel;
        std::optional<int> first;
        bool stereo;
        std::optional<int> right;

        // Expected afterwards on the channel.
        std::optional<int> input;
        // Compared only for calls that may touch the input, which means input calls and those with
        // the link on. For the remaining rows the value here is a filler.
        bool inputStereo;
        std::optional<int> inputRight;
        std::optional<int> output;
        std::optional<int> outputRight;
    };

    constexpr std::nullopt_t none = std::nullopt;
} // namespace

TEST_F (HostControllerTest, RouteSettersStoreValidateAndLinkAsTheTableSays)
{
    // The output columns are only checked against what the call may touch: in the cases that
    // set the input without the link, the output stays at its start value (none).
    const RouteCase cases[]{
        { "stereo 1 without right on 2 inputs is dropped", 2, 8, false, Side::input, 5, 1, true, none, none, true, none, none, none },
        { "stereo 1 without right on 4 inputs stays", 4, 8, false, Side::input, 5, 1, true, none, 1, true, none, none, none },
        { "right 5 after 4 is the ordinary pair", 8, 8, false, Side::input, 5, 4, true, 5, 4, true, none, none, none },
        { "right equal to first is the ordinary pair", 8, 8, false, Side::input, 5, 4, true, 4, 4, true, none, none, none },
        { "right 7 with first 4 stays", 8, 8, false, Side::input, 5, 4, true, 7, 4, true, 7, none, none },
        { "right 9 beyond 8 inputs drops the side", 8, 8, false, Side::input, 5, 4, true, 9, none, true, none, none, none },
        { "right kept only when stereo", 8, 8, false, Side::input, 5, 4, false, 7, 4, false, none, none, none },
        { "negative first is dropped", 8, 8, false, Side::input, 5, -1, false, none, none, false, none, none, none },
        { "mono at the count is dropped", 8, 8, false, Side::input, 5, 8, false, none, none, false, none, none, none },
        { "no device: anything is stored", none, none, false, Side::input, 5, 40, true, 47, 40, true, 47, none, none },
        { "link: input 5 does not fit 2 outputs", 8, 2, true, Side::input, 5, 5, false, none, 5, false, none, none, none },
        { "link: input 1 sets output 1", 8, 2, true, Side::input, 5, 1, false, none, 1, false, none, 1, none },
        { "link: no input clears the output", 8, 2, true, Side::input, 5, none, false, none, none, false, none, none, none },
        { "link without device follows", none, none, true, Side::input, 5, 30, false, none, 30, false, none, 30, none },
        { "output stereo 6 on 8 outputs", 8, 8, false, Side::output, 5, 6, true, none, none, false, none, 6, none },
        { "output stereo 7 on 8 outputs is dropped", 8, 8, false, Side::output, 5, 7, true, none, none, false, none, none, none },
        { "link: output 3 does not fit 2 inputs", 2, 8, true, Side::output, 5, 3, false, none, none, false, none, 3, none },
        { "link: output 0 right 3 sets both", 8, 8, true, Side::output, 5, 0, true, 3, 0, true, 3, 0, 3 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Wipes what the row before stored, so the rows do not depend on their order.
        controller.resetAllRouting();
        controller.linkInOut = c.link;
        controller.selectedDevice.reset();

        if (c.deviceInputs.has_value())
            useDevice (*c.deviceInputs, *c.deviceOutputs);

        // The neighbours' feeds from above tell which of them the call touched.
        controller.channels[5].inputFromAbove = true;
        controller.channels[6].inputFromAbove = true;
        // Has to come after resetAllRouting, which schedules an autosave itself. Only then does a
        // time above 0.0 at the end of the row prove that the setter reported its change.
        controller.autosaveDue = 0.0;

        if (c.side == Side::input)
            controller.setInputRoute (c.channel, c.first, c.stereo, c.right);
        else
            controller.setOutputRoute (c.channel, c.first, c.stereo, c.right);

        const auto& slot = controller.channels[(size_t) c.channel];
        EXPECT_EQ (slot.inputChannel, c.input);
        EXPECT_EQ (slot.inputChannelRight, c.inputRight);
        EXPECT_EQ (slot.outputChannel, c.output);
        EXPECT_EQ (slot.outputChannelRight, c.outputRight);

        if (c.side == Side::input || c.link)
        {
            EXPECT_EQ (slot.inputStereo, c.inputStereo);
        }

        // Choosing an input replaces the feed from above; an output (or a linked input that
        // moved the output) stops this channel feeding the one below.
        const auto outputMoved = c.side == Side::output || (c.link && (! c.first.has_value() || c.output.has_value() || ! c.deviceOutputs.has_value()));
        // The linked side counts as moved when it was cleared, when it received a channel or when
        // there is no device to limit it. For output 3 on 2 inputs none of these holds, so channel
        // 5 keeps its feed from above. For output 0 with right 3 the input becomes 0, so the feed
        // goes.
        const auto inputMoved = c.side == Side::input || (c.link && (! c.first.has_value() || c.input.has_value() || ! c.deviceInputs.has_value()));
        EXPECT_EQ (slot.inputFromAbove, ! inputMoved);
        EXPECT_EQ (controller.channels[6].inputFromAbove, ! outputMoved);
        // Holds for all the rows, also those where the channel asked for was dropped as not
        // fitting.
        EXPECT_GT (controller.autosaveDue, 0.0);
    }
}

TEST_F (HostControllerTest, TheLastChannelsOutputTouchesNoOtherChannel)
{
    for (auto& slot : controller.channels)
        slot.inputFromAbove = true;

    // Channel 47 has no neighbour below whose feed could be cleared, so the setter must not reach
    // past the end of the channels. With the link off, the channel's own input feed stays as well.
    controller.setOutputRoute (47, 2, false, std::nullopt);

    EXPECT_EQ (controller.channels[47].outputChannel, 2);

    for (auto& slot : controller.channels)
        EXPECT_TRUE (slot.inputFromAbove) << slot.index;
}

TEST_F (HostControllerTest, AChannelIndexOutsideTheChannelsIsRefused)
{
    // With the link on, a call that slipped through would write both sides, so the checks on input
    // and output below cover either setter.
    controller.linkInOut = true;

    // The values -1 and 48 lie directly outside the valid range 0 to 47. The others are far off,
    // where an unchecked index would reach well beyond the array.
    for (auto channel : { -1, 48, 1000, std::numeric_limits<int>::min() })
    {
        controller.setInputRoute (channel, 1, false, std::nullopt);
        controller.setOutputRoute (channel, 1, false, std::nullopt);
        controller.setChannelCompensated (channel, false);
    }

    for (auto& slot : controller.channels)
    {
        EXPECT_FALSE (slot.inputChannel.has_value());
        EXPECT_FALSE (slot.outputChannel.has_value());
        EXPECT_TRUE (slot.compensated);
    }

    // Refusal has to come before the change is reported: no autosave is due, and after draining
    // the queue no listener has been called.
    EXPECT_EQ (controller.autosaveDue, 0.0);
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (changes.count, 0);
}

TEST_F (HostControllerTest, LinkInOutCallsBackOnlyOnAChangeAndSchedulesNoAutosave)
{
    std::vector<bool> stored;
    controller.onLinkInOut = [&stored] (bool on)
    { stored.push_back (on); };

    // The link is off at the start, so this call and the repeated true change nothing. Of the four
    // calls only the second and the last reach the callback.
    controller.setLinkInOut (false);
    controller.setLinkInOut (true);
    controller.setLinkInOut (true);
    controller.setLinkInOut (false);

    EXPECT_EQ (stored, (std::vector<bool>{ true, false }));
    // Listeners are told, but the link is not treated as a change of the setup, so nothing is to
    // be saved.
    EXPECT_EQ (controller.autosaveDue, 0.0);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return changes.count > 0; }));
}

TEST_F (HostControllerTest, ResetAllRoutingClearsRoutingAndTrimsAndRampsRunningTrimsToUnity)
{
    auto graph = TestGraph::make (48000.0, 256);
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (2, 0, false, 0, false));
    // Both gains start away from 1.0, so that the return to unity can be seen in the running
    // strip.
    strip.inputGain = 0.25f;
    strip.outputGain = 4.0f;
    TestGraph::prepare (*graph);
    // The engine owns the graph from here on, which is why the strip is looked up through the
    // engine again further down.
    controller.engine.installGraph (std::move (graph));

    auto& slot = controller.channels[2];
    slot.inputChannel = 3;
    slot.inputStereo = true;
    slot.inputChannelRight = 6;
    slot.outputChannel = 1;
    slot.outputStereo = true;
    slot.outputChannelRight = 5;
    slot.inputTrimDb = -6.0f;
    slot.outputTrimDb = 12.0f;
    slot.bypass = true;
    slot.compensated = false;
    slot.label = "Vox";
    // The feed into the channel below is part of the routing too, although it is stored on channel
    // 3 and not on channel 2.
    controller.channels[3].inputFromAbove = true;

    controller.resetAllRouting();

    EXPECT_FALSE (slot.inputChannel.has_value());
    EXPECT_FALSE (slot.inputChannelRight.has_value());
    EXPECT_FALSE (slot.outputChannel.has_value());
    EXPECT_FALSE (slot.outputChannelRight.has_value());
    EXPECT_FALSE (slot.inputStereo);
    EXPECT_FALSE (slot.outputStereo);
    EXPECT_FALSE (controller.channels[3].inputFromAbove);
    EXPECT_EQ (slot.inputTrimDb, 0.0f);
    EXPECT_EQ (slot.outputTrimDb, 0.0f);
    // Bypass, compensation and label are not routing and must survive the reset with the values
    // set above.
    EXPECT_TRUE (slot.bypass);
    EXPECT_FALSE (slot.compensated);
    EXPECT_EQ (slot.label, "Vox");

    auto& running = *controller.engine.graph->strips.front();
    // A trim of 0 dB is a linear gain of 1.0, so the running strip ends up matching the stored
    // trims.
    EXPECT_EQ (running.inputGain.load(), 1.0f);
    EXPECT_EQ (running.outputGain.load(), 1.0f);
    EXPECT_GT (controller.autosaveDue, 0.0);
}

TEST_F (HostControllerTest, CompensationReachesTheRunningStripsOfThatChannelOnly)
{
    auto graph = TestGraph::make (48000.0, 256);
    // Channels 1 and 2 become strips 0 and 1. The strip's index therefore differs from its
    // channel, and the setter has to find strips by the channel they carry: used as an index,
    // channel 2 would point past the end.
    TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 0, false, 0, false)).compensated = true;
    TestGraph::addStrip (*graph, TestGraph::deviceRoute (2, 1, false, 1, false)).compensated = true;
    TestGraph::prepare (*graph);
    controller.engine.installGraph (std::move (graph));

    controller.setChannelCompensated (2, false);

    EXPECT_FALSE (controller.channels[2].compensated);
    EXPECT_TRUE (controller.channels[1].compensated);
    EXPECT_TRUE (controller.engine.graph->strips[0]->compensated.load());
    EXPECT_FALSE (controller.engine.graph->strips[1]->compensated.load());
    EXPECT_GT (controller.autosaveDue, 0.0);
}

//==============================================================================
TEST_F (HostControllerTest, RoutingRequestsCarryARightChannelOnlyForAStereoSide)
{
    auto& slot = controller.channels[4];
    slot.inputChannel = 2;
    // Stored although the side is mono, which is possible because the test bypasses the setter.
    // The request must leave this leftover out, while the stereo output keeps its right channel 3.
    slot.inputChannelRight = 7;
    slot.inputStereo = false;
    slot.outputChannel = 0;
    slot.outputStereo = true;
    slot.outputChannelRight = 3;
    controller.channels[5].inputFromAbove = true;

    const auto requests = controller.routingRequests();
    ASSERT_EQ (requests.size(), 48u);

    // There is one request for each channel, routed or not, in channel order, so a request can be
    // found by its channel number.
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ (requests[(size_t) i].slot, i);

    EXPECT_EQ (requests[4].inputChannel, 2);
    EXPECT_FALSE (requests[4].inputChannelRight.has_value());
    EXPECT_FALSE (requests[4].inputStereo);
    EXPECT_EQ (requests[4].outputChannel, 0);
    EXPECT_TRUE (requests[4].outputStereo);
    EXPECT_EQ (requests[4].outputChannelRight, 3);
    EXPECT_TRUE (requests[5].inputFromAbove);
    EXPECT_FALSE (requests[3].inputChannel.has_value());
}

TEST_F (HostControllerTest, StructureSignatureOfOneRouteIsExact)
{
    addAudioUnit (3, 1, 2, 3).uid = 12;

    // Filled in by hand, so the expected text depends only on these fields and on the chain stored
    // on channel 3, not on how a plan is made.
    RoutingPlan plan;
    RoutingPlan::Route route;
    route.slot = 3;
    route.inputChannel = 4;
    route.outputChannel = 0;
    route.outputStereo = true;
    route.writesOutput = true;
    route.hasOutput = true;
    plan.routes.push_back (route);

    // Inside the brackets a plugin is written as uid, identifier, unique id, type, subtype,
    // manufacturer, sidechain width and sidechain source uid. An Audio Unit has no identifier
    // here, hence the empty part between the first two slashes.
    EXPECT_EQ (controller.structureSignature (plan), "s3:4M0S-1DM[12//0/1/2/3/0/0,]");
}

TEST_F (HostControllerTest, StructureSignatureWritesEveryPartOfAChain)
{
    // A stereo head handing down to the channel below; codes above 2^31 are written signed.
    auto& head = controller.channels[0];
    head.inputChannel = 0;
    head.inputStereo = true;
    head.inputChannelRight = 3;
    controller.channels[1].inputFromAbove = true;
    controller.channels[1].outputChannel = 2;

    // As signed 32-bit numbers 0x80000000 reads -2147483648 and 0xffffffff reads -1, which is how
    // they appear in the expected text.
    auto& first = addAudioUnit (0, 0x80000000u, 0xffffffffu, 7);
    first.uid = 5;
    first.sidechainInput = 4;
    first.sidechainStereo = true;

    PluginComponent vst3;
    vst3.format = PluginFormat::vst3;
    vst3.identifier = "/x/A.vst3";
    vst3.uniqueId = 99;
    auto& second = controller.channels[0].plugins.emplace_back (vst3);
    second.uid = 6;
    // This sidechain is fed by the plugin with uid 5 instead of a device input, so that uid ends
    // the entry. For a device sidechain the last part is 0.
    second.sidechainSourceUid = 5;

    auto& below = addAudioUnit (1, 9, 9, 9);
    below.uid = 7;
    below.sidechainInput = 1;
    controller.channels[1].plugins.emplace_back(); // an empty place is left out
    controller.channels[1].plugins.back().uid = 8;

    // The signature holds how wide a sidechain is, not which device channel feeds it: the stereo
    // sidechain on input 4 appears as 2 and the mono one on input 1 as 1.
    const auto plan = planFor (8, 8);
    EXPECT_EQ (controller.structureSignature (plan),
               "s0:0S30S-1BS[5//0/-2147483648/-1/7/2/0,6//x/A.vst3/99/0/0/0/2/5,]"
               "s1:0S-12MADM[7//0/9/9/9/1/0,]");
}

TEST_F (HostControllerTest, StructureSignatureChangesExactlyWithTheStructure)
{
    controller.channels[0].inputChannel = 0;
    controller.channels[0].outputChannel = 0;
    addAudioUnit (0, 1, 1, 1);
    addAudioUnit (0, 2, 2, 2);
    // The text before any edit. Each edit below is compared with it on a controller of its own.
    const auto reference = controller.structureSignature (planFor (8, 8));

    struct Edit
    {
        const char* what;
        std::function<void (HostController&)> apply;
        bool changes;
    };

    // Entries marked false alter values that leave the routes and the chains as they are; those
    // marked true alter a route, a chain's members or their order, or a sidechain. Channel 9 shows
    // the border: its stereo choice means nothing until it has an input and an output.
    const Edit edits[]{
        { "plugin bypass", [] (HostController& c)
          { c.channels[0].plugins[0].bypass = true; },
          false },
        { "trims", [] (HostController& c)
          { c.channels[0].inputTrimDb = -3.0f; c.channels[0].outputTrimDb = 2.0f; },
          false },
        { "plugin state", [] (HostController& c)
          { c.channels[0].plugins[0].state = juce::MemoryBlock ("x", 1); },
          false },
        { "channel bypass, label, compensation", [] (HostController& c)
          { c.channels[0].bypass = true; c.channels[0].label = "Kick"; c.channels[0].compensated = false; },
          false },
        { "unrouted channel's choices", [] (HostController& c)
          { c.channels[9].inputStereo = true; },
          false },
        { "plugin added", [] (HostController& c)
          { c.channels[0].plugins.emplace_back (*c.channels[0].plugins[0].component); },
          true },
        { "plugin removed", [] (HostController& c)
          { c.channels[0].plugins.pop_back(); },
          true },
        { "plugins moved", [] (HostController& c)
          { std::swap (c.channels[0].plugins[0], c.channels[0].plugins[1]); },
          true },
        { "input channel", [] (HostController& c)
          { c.channels[0].inputChannel = 1; },
          true },
        { "output stereo", [] (HostController& c)
          { c.channels[0].outputStereo = true; },
          true },
        { "sidechain", [] (HostController& c)
          { c.channels[0].plugins[1].sidechainInput = 0; },
          true },
        { "another channel routed", [] (HostController& c)
          { c.channels[9].inputChannel = 2; c.channels[9].outputChannel = 2; },
          true },
    };

    for (auto& edit : edits)
    {
        TempHome otherHome;
        HostController other;
        // A copy, so each edit starts from the same channels and neither the edits nor their
        // effects add up over the loop.
        other.channels = controller.channels;
        edit.apply (other);

        const auto signature = other.structureSignature (RoutingPlan::make (other.routingRequests(), 8, 8));
        EXPECT_EQ (signature != reference, edit.changes) << edit.what << ": " << signature;
    }
}

//==============================================================================
TEST_F (HostControllerTest, PendingStartAsksEachPluginForItsStripsWidths)
{
    // Channel 0: stereo input, mono output, two plugins, not feeding below.
    controller.channels[0].inputChannel = 0;
    controller.channels[0].inputStereo = true;
    controller.channels[0].outputChannel = 0;
    addAudioUnit (0, 1, 1, 1).state = juce::MemoryBlock ("abc", 3);
    // A sidechain of one input without the stereo flag, so this plugin is to be asked for one
    // sidechain channel.
    addAudioUnit (0, 2, 2, 2).sidechainInput = 2;

    // Channels 2 and 3: a mono head handing down to a stereo-output channel.
    controller.channels[2].inputChannel = 4;
    controller.channels[2].outputChannel = 4;
    addAudioUnit (2, 3, 3, 3);
    controller.channels[3].inputFromAbove = true;
    controller.channels[3].outputChannel = 2;
    controller.channels[3].outputStereo = true;
    addAudioUnit (3, 4, 4, 4);
    addAudioUnit (3, 5, 5, 5);

    const AudioDeviceInfo device{ "JACK:system", "system", 8, 8 };
    const auto plan = planFor (8, 8);
    // The last argument is the running graph. With none given there is nothing to take over, so
    // the start is not a live one and no item is marked for reuse.
    const auto pending = controller.makePending (plan, 44100.0, 128, device, nullptr);

    ASSERT_NE (pending, nullptr);
    ASSERT_NE (pending->graph, nullptr);
    EXPECT_EQ (pending->device, device);
    EXPECT_FALSE (pending->live);
    // The items wait to be worked through from the first. Until then the graph is a frame only:
    // its strips exist and know their neighbours, but hold no plugins, and the order is still
    // empty.
    EXPECT_EQ (pending->nextItem, 0u);
    EXPECT_EQ (pending->signature, controller.structureSignature (plan));
    EXPECT_EQ (pending->graph->sampleRate, 44100.0);
    EXPECT_EQ (pending->graph->blockSize, 128);
    EXPECT_TRUE (pending->graph->order.empty());

    // Strips only for routed channels, each channel's plugins in order.
    ASSERT_EQ (pending->graph->strips.size(), 3u);
    ASSERT_EQ (pending->items.size(), 5u);

    struct Expected
    {
        size_t strip;
        uint32_t type;
        int inputs, outputs, sidechain;
    };

    // A chain keeps its input width up to its last plugin, which turns it into the output width.
    // Channel 0 is stereo in and mono out, so its plugins get 2 to 2 and 2 to 1; channel 3 takes
    // one channel from above and ends in stereo, so 1 to 1 and 1 to 2.
    const Expected expected[]{ { 0, 1, 2, 2, 0 }, { 0, 2, 2, 1, 1 }, { 1, 3, 1, 1, 0 }, { 2, 4, 1, 1, 0 }, { 2, 5, 1, 2, 0 } };

    for (size_t i = 0; i < 5; ++i)
    {
        const auto& item = pending->items[i];
        EXPECT_EQ (item.stripIndex, expected[i].strip) << i;
        EXPECT_EQ (item.component.type, expected[i].type) << i;
        EXPECT_EQ (item.inputs, expected[i].inputs) << i;
        EXPECT_EQ (item.outputs, expected[i].outputs) << i;
        EXPECT_EQ (item.sidechainChannels, expected[i].sidechain) << i;
        EXPECT_FALSE (item.reuse);
        EXPECT_FALSE (item.running.has_value());
    }

    EXPECT_EQ (pending->items[0].state, juce::MemoryBlock ("abc", 3));
    // The uid goes along with the item, so the instance made from it can be matched with its entry
    // in the channel later on.
    EXPECT_EQ (pending->items[0].uid, controller.channels[0].plugins[0].uid);

    auto& strips = pending->graph->strips;
    // Channel 3 takes its input from channel 2, so their strips point at each other. Channel 0
    // feeds nobody and has no strip below.
    EXPECT_EQ (strips[1]->below, strips[2].get());
    EXPECT_EQ (strips[2]->above, strips[1].get());
    EXPECT_EQ (strips[0]->below, nullptr);
    EXPECT_TRUE (strips[0]->plugins.empty());
}

TEST_F (HostControllerTest, PendingStartCarriesBypassAndCompensationOfWritingStrips)
{
    controller.channels[0].inputChannel = 0;
    controller.channels[0].bypass = true;
    controller.channels[1].inputFromAbove = true;
    // Channel 1 does the writing for the pair formed with channel 0. Both channels have
    // compensation on by default, yet only the strip that writes to the device may carry it.
    controller.channels[1].outputChannel = 0;
    controller.channels[4].inputChannel = 1;
    controller.channels[4].outputChannel = 1;
    controller.channels[4].compensated = false;

    const auto pending = controller.makePending (planFor (8, 8), 48000.0, 256, {}, nullptr);
    auto& strips = pending->graph->strips;

    ASSERT_EQ (strips.size(), 3u);
    EXPECT_TRUE (strips[0]->bypass.load());
    EXPECT_FALSE (strips[0]->compensated.load()); // hands down, writes nothing
    EXPECT_TRUE (strips[1]->compensated.load());
    EXPECT_FALSE (strips[2]->compensated.load());
    EXPECT_EQ (strips[2]->handoverChannels, 1);
    // An untouched trim of 0 dB arrives in the new strip as a gain of 1.0.
    EXPECT_EQ (strips[2]->inputGain.load(), 1.0f);
}

TEST_F (HostControllerTest, ALiveRebuildReusesUnchangedInstancesAndCarriesStateOfTheOthers)
{
    // The running graph: channel 0 and channel 1, each a mono strip with one state plugin.
    auto current = TestGraph::make (48000.0, 256);
    auto& stripA = TestGraph::addStrip (*current, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto& stripB = TestGraph::addStrip (*current, TestGraph::deviceRoute (1, 1, false, 1, false));
    auto* runningA = TestGraph::addPlugin (*current, stripA, TestPlugins::Plugin::state);
    auto* runningB = TestGraph::addPlugin (*current, stripB, TestPlugins::Plugin::state);
    ASSERT_NE (runningA, nullptr);
    ASSERT_NE (runningB, nullptr);
    TestGraph::prepare (*current);

    // The real description supplies the identifier and unique id, so that the running plugins and
    // the channel entries below name the same component.
    const auto bundle = TestPlugins::install (TestPlugins::Plugin::state);
    const auto descriptions = TestPlugins::describe (bundle);
    ASSERT_FALSE (descriptions.isEmpty());

    PluginComponent component;
    component.format = PluginFormat::vst3;
    component.identifier = descriptions[0]->fileOrIdentifier;
    component.uniqueId = descriptions[0]->uniqueId;

    // Records what the instances were prepared for: mono in, mono out and no sidechain.
    // makePending weighs these widths against the new plan when it decides on reuse.
    for (auto* plugin : { runningA, runningB })
    {
        plugin->component = component;
        plugin->preparedInputs = 1;
        plugin->preparedOutputs = 1;
        plugin->preparedSidechain = 0;
    }

    auto* value = TestPlugins::findParameter (*runningB->instance, "Value");
    ASSERT_NE (value, nullptr);
    // Moves the running plugin away from its initial value, so its live state can be told from the
    // "saved" state stored in the channel.
    value->setValueNotifyingHost (0.75f);
    juce::MemoryBlock runningState;
    runningB->instance->getStateInformation (runningState);

    // The live channels: channel 1 went from mono to stereo input.
    for (int channel : { 0, 1 })
    {
        auto& slot = controller.channels[(size_t) channel];
        slot.inputChannel = channel;
        slot.outputChannel = channel;
        slot.plugins.front() = PluginEntry (component);
        // The state stored in the entry is deliberately not what the plugin is running with, which
        // shows from which of the two an item took its state.
        slot.plugins.front().state = juce::MemoryBlock ("saved", 5);
    }

    // The uid ties a channel's entry to its running instance. Without the match neither reuse nor
    // the carrying over of state could be tried.
    controller.channels[0].plugins.front().uid = runningA->uid;
    controller.channels[1].plugins.front().uid = runningB->uid;
    // The input now takes two channels where the instance was prepared for one. The plugin
    // therefore has to be made anew, though it is the same component with the same uid.
    controller.channels[1].inputStereo = true;
    controller.channels[1].inputChannel = 2;

    // The running graph is only lent: the test keeps ownership and passes it in again below.
    const auto pending = controller.makePending (planFor (8, 8), 48000.0, 256, {}, current.get());
    ASSERT_EQ (pending->items.size(), 2u);

    EXPECT_TRUE (pending->items[0].reuse);
    // A reused instance keeps running with what it holds, so its item simply carries the entry's
    // stored state.
    EXPECT_EQ (pending->items[0].state, juce::MemoryBlock ("saved", 5));

    EXPECT_FALSE (pending->items[1].reuse);
    EXPECT_EQ (pending->items[1].inputs, 2);
    // A new instance replaces a running one here, so it gets the state read from the running one.
    // With the stored state, edits made since it was saved would be lost.
    EXPECT_EQ (pending->items[1].state, runningState);

    // Another plugin under the same identity is neither reused nor asked for its state.
    runningA->component.uniqueId = component.uniqueId + 1;
    const auto again = controller.makePending (planFor (8, 8), 48000.0, 256, {}, current.get());
    EXPECT_FALSE (again->items[0].reuse);
    EXPECT_EQ (again->items[0].state, juce::MemoryBlock ("saved", 5));
}
