/*
 * Checks what a running graph sets up around its plugins: bus counts and buffers, delay lines,
 * latencies, sidechain taps and the transfer of a plugin instance. The tests build strips and
 * plugins through TestGraph, prepare the graph, then read its fields directly. A bus is enabled
 * before the prepare so that it is counted, while latencies are set after it.
 */
#include "core/RunningGraph.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

using TestPlugins::Plugin;

namespace
{
    class RunningGraphTest : public ::testing::Test
    {
    protected:
        // Members are built in order and destroyed in reverse, so the temporary home is there
        // before the graph is made and outlives it.
        TempHome home;
        std::unique_ptr<RunningGraph> graph = TestGraph::make (48000.0, 256);
    };

} // namespace

TEST_F (RunningGraphTest, PreparedPluginsReportTheirBusesAndBuffers)
{
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, true, 0, true));
    auto* gain = TestGraph::addPlugin (*graph, strip, Plugin::gain);
    auto* mono = TestGraph::addPlugin (*graph, strip, Plugin::monoOnly);
    auto* instrument = TestGraph::addPlugin (*graph, strip, Plugin::instrument);
    auto* sideOff = TestGraph::addPlugin (*graph, strip, Plugin::sidechain);
    auto* sideOn = TestGraph::addPlugin (*graph, strip, Plugin::sidechain);
    ASSERT_TRUE (gain && mono && instrument && sideOff && sideOn);
    // Only this one has its second input bus enabled, and before the prepare that measures the
    // buses; its twin shows the count without it.
    ASSERT_TRUE (sideOn->instance->getBus (true, 1)->enable());

    TestGraph::prepare (*graph);

    // One buffer serves input and output, so it needs room for the larger side: the instrument has
    // no inputs but still 2 channels, and the enabled sidechain makes 2 main + 2 sidechain = 4.
    const struct
    {
        const char* name;
        RunningPlugin* plugin;
        int mainInputs, mainOutputs, processChannels, sidechainChannels;
    } cases[] = {
        { "gain", gain, 2, 2, 2, 0 },
        { "mono", mono, 1, 1, 1, 0 },
        { "instrument", instrument, 0, 2, 2, 0 },
        { "sidechain off", sideOff, 2, 2, 2, 0 },
        { "sidechain on", sideOn, 2, 2, 4, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.plugin->mainInputs, c.mainInputs);
        EXPECT_EQ (c.plugin->mainOutputs, c.mainOutputs);
        EXPECT_EQ (c.plugin->processChannels, c.processChannels);
        EXPECT_EQ (c.plugin->sidechainChannels, c.sidechainChannels);
        EXPECT_EQ (c.plugin->buffer.getNumChannels(), c.processChannels);
        EXPECT_EQ (c.plugin->buffer.getNumSamples(), 256);
        EXPECT_EQ (c.plugin->instance->getPlayHead(), c.plugin->playHead.get());
        EXPECT_EQ (c.plugin->instance->getBlockSize(), 256);
    }

    EXPECT_EQ (strip.work.getNumChannels(), 2);
    EXPECT_EQ (strip.work.getNumSamples(), 256);
    EXPECT_EQ (strip.handover.getNumSamples(), 256);
}

TEST_F (RunningGraphTest, DelayLinesHoldAQuarterSecondOrTwiceTheSlowestChain)
{
    auto& first = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto& second = TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 1, false, 1, false));
    ASSERT_NE (TestGraph::addPlugin (*graph, first, Plugin::gain), nullptr);

    TestGraph::prepare (*graph);
    // A quarter second at 48000 Hz is 12000 samples, plus one. The second strip has no plugins but
    // gets a line of the same length.
    EXPECT_EQ (first.delayLine.getNumSamples(), 12001);
    EXPECT_EQ (second.delayLine.getNumSamples(), 12001);
    EXPECT_EQ (first.delayLine.getNumChannels(), 2);

    // A latent chain in a bypassed strip still sizes the lines, though it adds no latency.
    auto* latent = TestGraph::addPlugin (*graph, second, Plugin::latency);
    ASSERT_NE (latent, nullptr);
    second.bypass = true;
    TestGraph::prepare (*graph);
    TestGraph::setLatency (*latent, 10000, graph->blockSize);

    // The latency changed after the prepare, so the lines are sized again here: 2 * 10000 + 1 =
    // 20001 exceeds 12001, and both strips get the longer line.
    graph->prepareDelayLines();
    EXPECT_EQ (first.delayLine.getNumSamples(), 20001);
    EXPECT_EQ (second.delayLine.getNumSamples(), 20001);
    EXPECT_EQ (second.delayWritePos, 0);
    EXPECT_EQ (RunningGraph::latencyOf (second), 0);

    // latencyOf goes by the bypass flags at the time of the call, with no new prepare: either the
    // strip's flag or the plugin's takes the 10000 samples out.
    second.bypass = false;
    EXPECT_EQ (RunningGraph::latencyOf (second), 10000);
    latent->bypass = true;
    EXPECT_EQ (RunningGraph::latencyOf (second), 0);
}

TEST_F (RunningGraphTest, StripFedFromAboveCountsItsHeadsLatency)
{
    auto headRoute = TestGraph::deviceRoute (0, 0, false, 0, false);
    // The head sends nothing to the device itself; its signal goes on to the strip below, which
    // takes it in place of a device input.
    headRoute.writesOutput = false;
    headRoute.feedsNext = true;
    auto belowRoute = TestGraph::deviceRoute (1, 0, false, 1, false);
    belowRoute.inputFromAbove = true;

    auto& head = TestGraph::addStrip (*graph, headRoute);
    auto& below = TestGraph::addStrip (*graph, belowRoute);
    head.below = &below;
    below.above = &head;
    auto* latent = TestGraph::addPlugin (*graph, head, Plugin::latency);
    ASSERT_NE (latent, nullptr);
    TestGraph::prepare (*graph);
    TestGraph::setLatency (*latent, 300, graph->blockSize);

    EXPECT_EQ (RunningGraph::latencyOf (head), 300);
    // The lower strip has no plugins, so all 300 samples come from the head's chain.
    EXPECT_EQ (RunningGraph::latencyOf (below), 300);
    below.bypass = true;
    EXPECT_EQ (RunningGraph::latencyOf (below), 300) << "a bypassed strip keeps its head's latency";
}

TEST_F (RunningGraphTest, SidechainsShareOneTapAndKnowWhetherTheSourceRanFirst)
{
    auto& first = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, true, 0, true));
    auto& second = TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 2, true, 2, true));
    auto* early = TestGraph::addPlugin (*graph, first, Plugin::sidechain);
    auto* source = TestGraph::addPlugin (*graph, first, Plugin::monoOnly);
    auto* late = TestGraph::addPlugin (*graph, first, Plugin::sidechain);
    auto* elsewhere = TestGraph::addPlugin (*graph, second, Plugin::sidechain);
    ASSERT_TRUE (early && source && late && elsewhere);

    // Each pair is the consumer's uid, then the source's. The source sits between early and late
    // in the first strip, and elsewhere is in another strip.
    TestGraph::prepare (*graph, { { early->uid, source->uid }, { late->uid, source->uid }, { elsewhere->uid, source->uid } });

    ASSERT_NE (source->tap, nullptr);
    EXPECT_EQ (source->tap->channels, 1) << "a mono source makes a mono tap";
    EXPECT_EQ (source->tap->buffers[0].getNumSamples(), 256);
    // The buffers have two channels even for a mono source; the channels field tells how many are
    // in use.
    EXPECT_EQ (source->tap->buffers[1].getNumChannels(), 2);

    for (auto* consumer : { early, late, elsewhere })
        EXPECT_EQ (consumer->sidechainSource, source->tap.get());

    // True only for a consumer later in the source's own strip; one that runs earlier or in
    // another strip cannot count on this block's signal.
    EXPECT_FALSE (early->sourceSameBlock) << "the source runs after it";
    EXPECT_TRUE (late->sourceSameBlock);
    EXPECT_FALSE (elsewhere->sourceSameBlock);
    EXPECT_EQ (early->tap, nullptr);

    // Unknown ids and a plugin as its own source leave everything as it was.
    graph->connectSidechain (early->uid, 999999);
    graph->connectSidechain (999999, source->uid);
    graph->connectSidechain (late->uid, late->uid);
    EXPECT_EQ (early->sidechainSource, source->tap.get());
    // Had the plugin been accepted as its own source, it would now own a tap.
    EXPECT_EQ (late->tap, nullptr);
}

TEST_F (RunningGraphTest, MovedPluginTakesItsInstanceAndReleaseReachesEveryInstance)
{
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, true, 0, true));
    auto* recorder = TestGraph::addPlugin (*graph, strip, Plugin::recorder);
    ASSERT_NE (recorder, nullptr);
    TestGraph::prepare (*graph);

    // Taken before the move, because the moved-from entry's pointers are null afterwards.
    auto* instance = recorder->instance.get();
    auto* playHead = recorder->playHead.get();
    // Both are atomics, which C++ cannot move, so the move constructor has to carry their values
    // over itself.
    recorder->bypass = true;
    recorder->sidechainInput = 3;

    RunningPlugin moved (std::move (*recorder));
    EXPECT_EQ (moved.instance.get(), instance);
    EXPECT_EQ (moved.playHead.get(), playHead);
    EXPECT_TRUE (moved.bypass.load());
    EXPECT_EQ (moved.sidechainInput.load(), 3);
    EXPECT_EQ (moved.buffer.getNumSamples(), 256);
    EXPECT_EQ (recorder->instance, nullptr);
    EXPECT_EQ (recorder->playHead, nullptr);
    EXPECT_TRUE (recorder->component.name.isEmpty());

    // Ownership moves again but the plugin object stays where it is, so the raw instance pointer
    // remains valid.
    strip.plugins.push_back (std::move (moved));
    const auto before = TestPlugins::RecorderReport::read (*instance);
    ASSERT_TRUE (before.has_value());
    graph->release(); // the moved-from entry has no instance and is skipped
    const auto after = TestPlugins::RecorderReport::read (*instance);
    // Counted against the earlier report, exactly one more release shows that the instance was
    // reached once, although the strip also holds the emptied entry.
    EXPECT_EQ (after->releases, before->releases + 1);
}
