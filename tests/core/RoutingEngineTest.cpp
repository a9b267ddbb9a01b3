/*
 * Runs a RoutingEngine without an audio device, block by block, on graphs of strips and test
 * plugins, and compares the samples that come out with values worked out from the input. A test
 * adds strips and plugins to the fixture's graph, prepares it and hands it to the engine with
 * install(); from then on it reaches the graph through running(). Delays, trims, bypass and fade
 * states are changed between driver calls, so each change falls on a known sample. Most
 * expectations are exact to the bit, which is why ramps are skipped or left to finish before the
 * samples are compared. The play head is shared by the whole process, so tests that start it also
 * stop and rewind it.
 */
#include "core/RoutingEngine.h"
#include "core/HostPlayHead.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using TestPlugins::Plugin;

namespace
{
    /** Samples that are never zero and differ from channel to channel. */
    juce::AudioBuffer<float> makeSignal (int numChannels, int numFrames)
    {
        // The buffer starts out uninitialised; the loops below set each sample.
        juce::AudioBuffer<float> signal (numChannels, numFrames);
        // The fixed seed gives the same samples on every run, so a failure can be repeated.
        // Magnitudes lie between 0.1 and 0.9: a draw of 0.5 gives 0.5, with either sign. Tests
        // rely on this when they take a zero as silence or a peak of 1.0 as something other than
        // signal.
        juce::Random random (4321);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
                signal.setSample (c, i, (random.nextFloat() * 0.8f + 0.1f) * (random.nextBool() ? 1.0f : -1.0f));

        return signal;
    }

    juce::AudioBuffer<float> constant (int numChannels, int numFrames, float value)
    {
        juce::AudioBuffer<float> signal (numChannels, numFrames);

        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::fill (signal.getWritePointer (c), value, numFrames);

        return signal;
    }

    class RoutingEngineTest : public ::testing::Test
    {
    protected:
        // Gives the graph away. A test that installs several graphs in a loop must make a new one
        // before it adds strips again.
        void install() { engine.installGraph (std::move (graph)); }

        // Dereferences the engine's graph, so it may be called only after install() and not after
        // takeGraph().
        RunningGraph& running() { return *engine.graph; }

        // Members are built in this order and destroyed in reverse. The engine keeps company with
        // levels and listener, which it is given on construction, so both must be declared before
        // it and thus outlive it.
        TempHome home;
        LevelStore levels;
        TestGraph::Listener listener;
        RoutingEngine engine{ levels, listener };
        // Sample counts in the tests rest on these two values: 256 frames to a sub-block, and 48
        // samples to a millisecond. Tests that need another block size replace the graph before
        // installing it.
        std::unique_ptr<RunningGraph> graph = TestGraph::make (48000.0, 256);
    };
} // namespace

TEST_F (RoutingEngineTest, DeviceBlocksAreCutIntoSubBlocksOfTheGraphsBlockSize)
{
    // The arguments of deviceRoute are, in order, the strip's number, its first input, whether the
    // input is stereo, its first output and whether the output is stereo.
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, true, 0, true));
    auto* recorder = TestGraph::addPlugin (*graph, strip, Plugin::recorder);
    ASSERT_NE (recorder, nullptr);
    TestGraph::prepare (*graph);
    install();

    TestGraph::Driver driver (2, 2);
    const auto input = makeSignal (2, 700);
    driver.run (engine, input, 0, 600);
    driver.run (engine, input, 600, 100);

    // The report comes from the plugin inside the engine's graph, so it shows the block sizes the
    // plugin was really called with.
    const auto report = TestPlugins::RecorderReport::read (*running().strips[0]->plugins[0].instance);
    ASSERT_TRUE (report.has_value());
    std::vector<int> blocks;

    for (const auto& block : report->recent)
        blocks.push_back (block.samples);

    // 600 is cut into 256 + 256 + 88. The short rest is processed at once and not filled up from
    // the next device block, so the 100 stands as a block of its own.
    EXPECT_EQ (blocks, (std::vector<int>{ 256, 256, 88, 100 }));
    EXPECT_EQ (report->blockSize, 256);
    EXPECT_EQ (report->overlaps, 0);
}

TEST_F (RoutingEngineTest, OutputStageMixesStripsIntoTheDeviceOutputs)
{
    // Each case: strips (all through a real plugin), the device's output count, and what each
    // output must hold, as a function of the input channels.
    struct Case
    {
        const char* name;
        std::vector<RoutingPlan::Route> routes;
        Plugin plugin;
        int numOutputs;
        // Gives the exact value for one output sample. Outputs that no strip writes must give
        // 0.0f, so stray writes to neighbouring channels fail too.
        std::function<float (const juce::AudioBuffer<float>&, int channel, int sample)> expected;
    };

    // Works on a copy of the route and sends its right side to a chosen output instead of the one
    // after the left.
    auto rightOf = [] (RoutingPlan::Route route, int right)
    {
        route.outputChannelRight = right;
        return route;
    };

    // The third case starts at output 1 of a two-output device, so its right side would be output
    // 2, which does not exist: the right signal is dropped and the left goes out alone, not
    // averaged with it. In the fourth case left goes to output 2 and right back to output 0,
    // leaving output 1 silent.
    const Case cases[] = {
        { "stereo to mono averages", { TestGraph::deviceRoute (0, 0, true, 1, false) }, Plugin::gain, 3, [] (const auto& in, int c, int i)
          { return c == 1 ? (in.getSample (0, i) + in.getSample (1, i)) * 0.5f : 0.0f; } },
        { "two strips on one output add up",
          { TestGraph::deviceRoute (0, 0, false, 0, false), TestGraph::deviceRoute (1, 1, false, 0, false) },
          Plugin::gain,
          2,
          [] (const auto& in, int c, int i)
          { return c == 0 ? in.getSample (0, i) + in.getSample (1, i) : 0.0f; } },
        { "right channel past the outputs", { TestGraph::deviceRoute (0, 0, true, 1, true) }, Plugin::gain, 2, [] (const auto& in, int c, int i)
          { return c == 1 ? in.getSample (0, i) : 0.0f; } },
        { "chosen right channel", { rightOf (TestGraph::deviceRoute (0, 0, true, 2, true), 0) }, Plugin::gain, 3, [] (const auto& in, int c, int i)
          { return c == 2 ? in.getSample (0, i) : c == 0 ? in.getSample (1, i)
                                                         : 0.0f; } },
        { "mono chain in a stereo strip fills both sides", { TestGraph::deviceRoute (0, 0, true, 0, true) }, Plugin::monoOnly, 2, [] (const auto& in, int, int i)
          { return (in.getSample (0, i) + in.getSample (1, i)) * 0.5f; } },
    };

    const auto input = makeSignal (2, 1000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The graph of the previous case has gone to the engine, so each case starts from a new
        // one.
        graph = TestGraph::make (48000.0, 256);

        for (const auto& route : c.routes)
            ASSERT_NE (TestGraph::addPlugin (*graph, TestGraph::addStrip (*graph, route), c.plugin), nullptr);

        TestGraph::prepare (*graph);
        install();

        TestGraph::Driver driver (2, c.numOutputs);
        // Device blocks of 300 are cut into 256 and 44, and the 1000 samples end with a block of
        // 100, so the mix is checked across uneven sub-blocks.
        const auto output = driver.runAll (engine, input, 300);

        // ASSERT leaves the test at the first wrong sample, so one broken case does not print
        // thousands of failures.
        for (int channel = 0; channel < c.numOutputs; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (channel, i), c.expected (input, channel, i)) << "output " << channel << " sample " << i;
    }
}

TEST_F (RoutingEngineTest, TrimChangeRampsLinearlyOverOneSubBlock)
{
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    ASSERT_NE (TestGraph::addPlugin (*graph, strip, Plugin::gain), nullptr);
    TestGraph::prepare (*graph);
    install();

    TestGraph::Driver driver (1, 1);
    const auto ones = constant (1, 256, 1.0f);
    // Confirms that the strip has settled at full level, the starting point of the first ramp.
    EXPECT_EQ (driver.run (engine, ones, 0, 256).getSample (0, 255), 1.0f);

    // The trims before and after the plugin are tried in turn while the other stays at 1.0. As the
    // plugin passes its input on unchanged, both must give the same ramp.
    for (auto* trim : { &running().strips[0]->inputGain, &running().strips[0]->outputGain })
    {
        trim->store (0.5f);
        const auto ramp = driver.run (engine, ones, 0, 256);

        // The ramp starts at the old gain and stops one step short of the new one: sample 0 is
        // 1.0, sample 128 is 0.75 and sample 255 about 0.502. The following sub-block begins at
        // 0.5.
        for (int k = 0; k < 256; ++k)
            ASSERT_NEAR (ramp.getSample (0, k), 1.0f - 0.5f * (float) k / 256.0f, 1e-6f) << k;

        // The second sub-block must hold the target exactly at both ends, without a remainder from
        // the ramp.
        const auto held = driver.run (engine, ones, 0, 256);
        EXPECT_EQ (held.getSample (0, 0), 0.5f);
        EXPECT_EQ (held.getSample (0, 255), 0.5f);
        trim->store (1.0f);
        // Lets the ramp back to 1.0 run out, since it would otherwise overlap the ramp of the next
        // trim.
        driver.run (engine, ones, 0, 256);
    }
}

TEST_F (RoutingEngineTest, StartFadesInOverAQuarterSecondAndFadeOutTakes20Milliseconds)
{
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    ASSERT_NE (TestGraph::addPlugin (*graph, strip, Plugin::gain), nullptr);
    TestGraph::prepare (*graph);
    install();

    // Starting the device is what sets off the fade-in; until then the engine plays at full level,
    // as the other tests rely on.
    engine.audioDeviceAboutToStart (nullptr);
    EXPECT_EQ (engine.fadeState.load(), RoutingEngine::FadeState::fadingIn);

    TestGraph::Driver driver (1, 1);
    // A quarter second is 12000 samples, which is 46 sub-blocks of 256 plus 224. The fade
    // therefore ends inside a sub-block, whose last 32 samples must already be at full level.
    const auto fadeIn = driver.runAll (engine, constant (1, 12800, 1.0f), 256);

    for (int k = 0; k < 12800; ++k)
        ASSERT_NEAR (fadeIn.getSample (0, k), juce::jmin (1.0, k / 12000.0), 1e-5) << k;

    // The tolerance above would accept a level just short of 1. These two lines require the last
    // faded sample to be below full level and the next to be exactly 1.0.
    EXPECT_LT (fadeIn.getSample (0, 11999), 1.0f);
    EXPECT_EQ (fadeIn.getSample (0, 12000), 1.0f);
    EXPECT_EQ (engine.fadeState.load(), RoutingEngine::FadeState::steady);

    // The fade-out is requested by writing the state directly; the engine moves on to silent by
    // itself once the ramp is done.
    engine.fadeState = RoutingEngine::FadeState::fadingOut;
    const auto fadeOut = driver.runAll (engine, constant (1, 1280, 1.0f), 128);

    // 20 ms is 960 samples, so sample 480 is at 0.5. The end falls halfway through the eighth
    // device block of 128, since 7 * 128 = 896.
    for (int k = 0; k < 1280; ++k)
        ASSERT_NEAR (fadeOut.getSample (0, k), juce::jmax (0.0, 1.0 - k / 960.0), 1e-5) << k;

    EXPECT_GT (fadeOut.getSample (0, 959), 0.0f);
    // Sample 960 is held only to the tolerance above; from 961 on the output must be exactly zero.
    EXPECT_EQ (fadeOut.getMagnitude (0, 961, 1280 - 961), 0.0f);
    EXPECT_EQ (engine.fadeState.load(), RoutingEngine::FadeState::silent);

    // Nothing but a new state brings the sound back: a further block of full-level input must not
    // restart it.
    const auto afterwards = driver.run (engine, constant (1, 256, 1.0f), 0, 256);
    EXPECT_EQ (afterwards.getMagnitude (0, 256), 0.0f) << "silent stays silent";
}

TEST_F (RoutingEngineTest, ParkedEngineIsSilentAndAcknowledgesUntilReleased)
{
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto* recorder = TestGraph::addPlugin (*graph, strip, Plugin::recorder);
    ASSERT_NE (recorder, nullptr);
    TestGraph::prepare (*graph);
    install();

    TestGraph::Driver driver (1, 1);
    const auto ones = constant (1, 256, 1.0f);
    // The request stays set through all three callbacks; the engine answers it in parked.
    engine.parkRequest = true;

    for (int i = 0; i < 3; ++i)
    {
        // Cleared before each callback so that every one has to acknowledge anew. An answer left
        // over from the first would otherwise satisfy the later checks.
        engine.parked = false;
        EXPECT_EQ (driver.run (engine, ones, 0, 256).getMagnitude (0, 256), 0.0f);
        EXPECT_TRUE (engine.parked.load());
    }

    const auto report = TestPlugins::RecorderReport::read (*running().strips[0]->plugins[0].instance);
    EXPECT_EQ (report->blocks, 0) << "a parked engine touches no plugin";

    engine.parkRequest = false;
    engine.parked = false;
    // Release takes effect on the first sample of the next callback, with no fade-in.
    EXPECT_EQ (driver.run (engine, ones, 0, 256).getSample (0, 0), 1.0f);

    // Without a graph a fade-out ends at once.
    auto taken = engine.takeGraph();
    // With a graph the fade-out needs 960 samples, so this single block of 256 would not finish
    // it. The graph now belongs to the local variable, and running() must not be used any more.
    engine.fadeState = RoutingEngine::FadeState::fadingOut;
    EXPECT_EQ (driver.run (engine, ones, 0, 256).getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (engine.fadeState.load(), RoutingEngine::FadeState::silent);
}

TEST_F (RoutingEngineTest, SidechainFromALaterPluginOrAnotherStripLagsOneSubBlock)
{
    // An impulse on input 0. Strip 0 runs [sidechain <- gain, gain]: the consumer hears the
    // gain plugin after it, so the impulse comes back every sub-block. Strip 1 (silent input 1)
    // runs [sidechain <- that gain plugin] from another strip: its output one sub-block late.
    // Strip 2 runs [gain, sidechain <- that gain]: same sub-block, doubled.
    auto& first = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto& second = TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 1, false, 1, false));
    auto& third = TestGraph::addStrip (*graph, TestGraph::deviceRoute (2, 0, false, 2, false));

    auto* loopConsumer = TestGraph::addPlugin (*graph, first, Plugin::sidechain);
    auto* loopSource = TestGraph::addPlugin (*graph, first, Plugin::gain);
    auto* otherConsumer = TestGraph::addPlugin (*graph, second, Plugin::sidechain);
    auto* earlySource = TestGraph::addPlugin (*graph, third, Plugin::gain);
    auto* earlyConsumer = TestGraph::addPlugin (*graph, third, Plugin::sidechain);
    ASSERT_TRUE (loopConsumer && loopSource && otherConsumer && earlySource && earlyConsumer);

    for (auto* consumer : { loopConsumer, otherConsumer, earlyConsumer })
    {
        // Input bus 1 is the sidechain. It is enabled before prepare(), so the graph is prepared
        // with the plugin's final channel layout.
        ASSERT_TRUE (consumer->instance->getBus (true, 1)->enable());
        // A device input would be named here by its index from 0. A negative value names none, and
        // the source is given to prepare() below instead.
        consumer->sidechainInput = -2;
    }

    // Each pair holds the consumer first and its source second. The same source may serve several
    // consumers, as loopSource does here for strips 0 and 1.
    TestGraph::prepare (*graph, { { loopConsumer->uid, loopSource->uid }, { otherConsumer->uid, loopSource->uid }, { earlyConsumer->uid, earlySource->uid } });
    install();

    juce::AudioBuffer<float> impulse (2, 1024);
    impulse.clear();
    impulse.setSample (0, 10, 1.0f);

    TestGraph::Driver driver (2, 3);
    // All 1024 samples arrive in one device block, so the lag seen below is one sub-block of 256
    // and not one device block.
    const auto output = driver.runAll (engine, impulse, 1024);

    for (int i = 0; i < 1024; ++i)
    {
        // True at samples 10, 266, 522 and 778. In strip 0 the impulse passes at 10, the consumer
        // adds that output to its silent input one sub-block later, and so it goes round at level
        // 1.0.
        const auto atLag = i % 256 == 10;
        ASSERT_EQ (output.getSample (0, i), atLag ? 1.0f : 0.0f) << "later plugin, sample " << i;
        // The condition i > 256 leaves out sample 10. Strip 1 was added after strip 0 and still
        // hears the sub-block before, so its first impulse comes at 266.
        ASSERT_EQ (output.getSample (1, i), atLag && i > 256 ? 1.0f : 0.0f) << "other strip, sample " << i;
        ASSERT_EQ (output.getSample (2, i), i == 10 ? 2.0f : 0.0f) << "earlier plugin, sample " << i;
    }
}

TEST_F (RoutingEngineTest, DeviceInputSidechainAndCompensationDelay)
{
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto* consumer = TestGraph::addPlugin (*graph, strip, Plugin::sidechain);
    ASSERT_NE (consumer, nullptr);
    ASSERT_TRUE (consumer->instance->getBus (true, 1)->enable());
    // Here the sidechain is a device input. It is stereo and starts at input 1, so its right side
    // would be input 2 of a device that has only inputs 0 and 1.
    consumer->sidechainInput = 1;
    TestGraph::prepare (*graph);
    install();
    // Set before the strip's first block, so the delay applies from sample 0. On a strip that is
    // already sounding, the change would be crossfaded and the exact comparison below would fail.
    running().strips[0]->delay = 100;

    const auto input = makeSignal (2, 2000);
    TestGraph::Driver driver (2, 1);
    const auto output = driver.runAll (engine, input, 512);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (output.getSample (0, i), 0.0f) << i;

    for (int i = 100; i < 2000; ++i)
    {
        // The sidechain plugin adds its stereo sidechain (input 1, and input 2, which the device
        // lacks) to its stereo main input (input 0 twice); the mono output averages the sides.
        const auto left = input.getSample (0, i - 100) + input.getSample (1, i - 100);
        // The missing input counts as silence, so the right side is the main input alone. With 0.4
        // on input 0 and 0.2 on input 1, left is 0.6, right is 0.4 and the output 0.5.
        const auto right = input.getSample (0, i - 100);
        ASSERT_EQ (output.getSample (0, i), (left + right) * 0.5f) << i;
    }
}

TEST_F (RoutingEngineTest, MonoHeadHandsAMonoSignalToTheStripBelow)
{
    auto head = TestGraph::deviceRoute (0, 0, false, 0, false);
    // The head has an output in its route but must not write to it; its signal goes only to the
    // strip below.
    head.writesOutput = false;
    head.feedsNext = true;
    auto below = TestGraph::deviceRoute (1, 0, false, 1, true);
    // Takes the handover in place of the device input that the route also names.
    below.inputFromAbove = true;

    auto& headStrip = TestGraph::addStrip (*graph, head);
    auto& belowStrip = TestGraph::addStrip (*graph, below);
    // The link is made by hand in both directions, and before prepare(), which works on the
    // finished chain.
    headStrip.below = &belowStrip;
    belowStrip.above = &headStrip;
    ASSERT_NE (TestGraph::addPlugin (*graph, headStrip, Plugin::stereoOnly), nullptr);
    TestGraph::prepare (*graph);
    install();
    headStrip.outputGain = 0.5f;
    // outputGain is the target and outputGainNow the level the ramp has reached. Setting both
    // avoids a ramp over the first sub-block, which the exact comparison would not allow.
    headStrip.outputGainNow = 0.5f;

    // Only the head is listed. The strip below is processed through it, as the sound on outputs 1
    // and 2 shows.
    EXPECT_EQ (running().order, (std::vector<int>{ 0 }));

    const auto input = makeSignal (1, 600);
    TestGraph::Driver driver (1, 3);
    const auto output = driver.runAll (engine, input, 600);

    // One channel is handed over, although the head's plugin is stereo and the strip below has a
    // stereo output.
    EXPECT_EQ (belowStrip.handoverChannels, 1);
    EXPECT_EQ (headStrip.handoverChannels, 1);

    for (int i = 0; i < 600; ++i)
    {
        ASSERT_EQ (output.getSample (0, i), 0.0f) << "the head writes no output";
        // The head's output trim is applied before the handover, and the strip below spreads the
        // mono signal over both of its outputs.
        ASSERT_EQ (output.getSample (1, i), input.getSample (0, i) * 0.5f) << i;
        ASSERT_EQ (output.getSample (2, i), input.getSample (0, i) * 0.5f) << i;
    }
}

TEST_F (RoutingEngineTest, AMonoStripFeedsAWiderMainInputItsOwnSignalOrSilenceNeverOldSamples)
{
    // The plugin takes three channels and nothing narrower; it puts the sum of its second and
    // third inputs on the left and its first input on the right. A mono strip's signal may
    // reach those extra channels, or silence may, but never what the work buffer held from the
    // sub-block before.
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, true));
    auto* wide = TestGraph::addPlugin (*graph, strip, Plugin::threeInputs);
    ASSERT_NE (wide, nullptr);
    TestGraph::prepare (*graph);
    install();
    // Makes sure the plugin really runs with three inputs in a strip that has one; with fewer the
    // test would prove nothing.
    ASSERT_EQ (wide->mainInputs, 3);
    ASSERT_EQ (wide->processChannels, 3);

    const auto input = makeSignal (1, 4096);
    TestGraph::Driver driver (1, 2);
    const auto output = driver.runAll (engine, input, 512);

    // The 4096 samples make 16 sub-blocks, so from the second on the work buffer has held earlier
    // signal that could leak into the extra channels.
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto x = input.getSample (0, i);
        const auto extra = output.getSample (0, i);
        ASSERT_EQ (output.getSample (1, i), x) << i;
        // The left output is the sum of two extra channels: 0 if both are silent, x if one carries
        // the signal, 2x if both do. As the input is never zero and changes from sample to sample,
        // old samples would show up as some other value.
        ASSERT_TRUE (extra == 0.0f || extra == x || extra == 2.0f * x) << "sample " << i << ": " << extra << " where the signal is " << x;
    }
}

TEST_F (RoutingEngineTest, MetersGiveTheLargestValueSinceTheLastRead)
{
    // The strip's number is 5 although it is the only strip in the graph: meters are looked up by
    // the route's number, not by the position in strips.
    auto route = TestGraph::deviceRoute (5, 0, true, 0, false);
    auto& strip = TestGraph::addStrip (*graph, route);
    ASSERT_NE (TestGraph::addPlugin (*graph, strip, Plugin::gain), nullptr);
    TestGraph::prepare (*graph);
    install();
    running().strips[0]->inputGain = 0.5f;
    // The current gain is set along with the target, so the first block is metered at 0.5
    // throughout and not during a ramp.
    running().strips[0]->inputGainNow = 0.5f;

    TestGraph::Driver driver (2, 1);
    auto loud = constant (2, 256, 0.8f);
    // A single negative sample on the right, -0.5 after the trim, which the peak must count by its
    // magnitude.
    loud.setSample (1, 3, -1.0f);
    driver.run (engine, loud, 0, 256);
    // A quieter block follows before the meters are read. Its level of 0.1 must neither replace
    // the louder values nor pull them down.
    driver.run (engine, constant (2, 256, 0.2f), 0, 256);

    const auto inputLeft = levels.take (levels.inputLeft (5));
    const auto inputRight = levels.take (levels.inputRight (5));
    const auto outputLeft = levels.take (levels.outputLeft (5));
    EXPECT_FLOAT_EQ (inputLeft.peak, 0.4f) << "after the input trim";
    EXPECT_FLOAT_EQ (inputLeft.rms, 0.4f);
    EXPECT_FLOAT_EQ (inputRight.peak, 0.5f);
    EXPECT_NEAR (outputLeft.peak, 0.4f, 1e-6f);
    // The mono output averages the sides: 0.4 on 255 samples, and (0.4 - 0.5) / 2 = -0.05 at
    // sample 3, whose square is 0.0025. The value is that of the louder sub-block alone, not a
    // mean over both blocks.
    EXPECT_NEAR (outputLeft.rms, std::sqrt ((255 * 0.16 + 0.0025) / 256.0), 1e-6);
    EXPECT_EQ (levels.take (levels.outputRight (5)).peak, 0.0f) << "a mono output has no right side";
    EXPECT_EQ (levels.take (levels.inputLeft (5)).peak, 0.0f) << "a read clears";

    // After the reads above, a block of 0.2 must show 0.2 * 0.5 = 0.1, with nothing left of the
    // earlier 0.4.
    driver.run (engine, constant (2, 256, 0.2f), 0, 256);
    EXPECT_FLOAT_EQ (levels.take (levels.inputLeft (5)).peak, 0.1f);
}

TEST_F (RoutingEngineTest, PlayingTransportAdvancesWithTheProcessedSamples)
{
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    ASSERT_NE (TestGraph::addPlugin (*graph, strip, Plugin::gain), nullptr);
    TestGraph::prepare (*graph);
    install();

    auto& host = HostPlayHead::shared();
    host.bpm = 120.0;
    // Must match the graph's sample rate, as the quarter-note position is worked out from it.
    host.sampleRate = 48000.0;
    host.rewind();
    host.playing = true;

    TestGraph::Driver driver (1, 1);
    const auto silence = constant (1, 48000, 0.0f);
    // 80 device blocks of 600, each cut into 256, 256 and 88, so the position is the sum of 240
    // uneven steps.
    driver.runAll (engine, silence, 600);

    // 48000 samples are one second, which at 120 bpm is two quarter notes.
    EXPECT_EQ (host.timeInSamples.load(), 48000);
    EXPECT_NEAR (host.ppqPosition.load(), 2.0, 1e-9);

    // The play head outlives this test, and a later one would otherwise find it running from the
    // middle.
    host.playing = false;
    host.rewind();
}

TEST_F (RoutingEngineTest, ARequestedRewindTakesEffectExactlyAtTheNextSubBlock)
{
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
    auto* recorder = TestGraph::addPlugin (*graph, strip, Plugin::recorder);
    ASSERT_NE (recorder, nullptr);
    TestGraph::prepare (*graph);
    install();

    auto& host = HostPlayHead::shared();
    host.bpm = 120.0;
    host.sampleRate = 48000.0;
    host.rewind();
    host.playing = true;

    TestGraph::Driver driver (1, 1);
    const auto silence = constant (1, 4096, 0.0f);

    // Four sub-blocks play; the rewind asked for between device blocks leaves the position
    // alone until the engine's next sub-block begins, which starts at 0. A device block of two
    // sub-blocks then goes on from there.
    driver.run (engine, silence, 0, 1024);
    // Only leaves a request; the two checks that follow show the position still at 1024 and the
    // request still open.
    host.requestRewind();
    EXPECT_EQ (host.timeInSamples.load(), 1024) << "only the audio thread moves the position";
    EXPECT_TRUE (host.rewindPending());
    driver.run (engine, silence, 1024, 512);
    EXPECT_FALSE (host.rewindPending());

    const auto report = TestPlugins::RecorderReport::read (*recorder->instance);
    ASSERT_TRUE (report.has_value());

    std::vector<juce::int64> times;
    std::vector<double> ppqs;

    for (const auto& block : report->recent)
    {
        EXPECT_EQ (block.samples, 256);
        EXPECT_TRUE (block.playing);
        // A block without a position becomes -1, which is not among the expected values, so it
        // fails the comparison.
        times.push_back (block.timeInSamples.value_or (-1));
        ppqs.push_back (block.ppq.value_or (-1.0));
    }

    // The first four entries come from the 1024 samples before the request. Without the rewind the
    // last two would be 1024 and 1280.
    EXPECT_EQ (times, (std::vector<juce::int64>{ 0, 256, 512, 768, 0, 256 }));
    ASSERT_EQ (ppqs.size(), 6u);
    EXPECT_EQ (ppqs[4], 0.0) << "the quarter-note position restarts with the samples";
    // 256 samples at 48000 Hz and two quarter notes a second give about 0.0107.
    EXPECT_NEAR (ppqs[5], 256.0 / 48000.0 * 2.0, 1e-12);
    EXPECT_EQ (host.timeInSamples.load(), 512);
    EXPECT_NEAR (host.ppqPosition.load(), 512.0 / 48000.0 * 2.0, 1e-12);

    host.playing = false;
    host.rewind();
}

TEST_F (RoutingEngineTest, DeviceStopsReachTheListenerOnlyWhileTheEngineLives)
{
    engine.stopExpected = true;
    engine.audioDeviceStopped();
    engine.audioDeviceStopped();
    engine.audioDeviceError ("The device went away");
    // The engine's calls reach the listener through the message queue, so the test has to dispatch
    // messages until both events are there.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return listener.events.size() >= 2; }));
    // Goes on dispatching after the expected events, so that a second "stopped" would arrive and
    // fail the comparison. The device stopped twice, but the listener may hear of it once.
    dispatchFor (50);
    EXPECT_EQ (listener.events, (juce::StringArray{ "stopped", "error The device went away" }));

    {
        // Declared before the engine, so that the listener is still there when the engine has
        // gone.
        TestGraph::Listener late;
        auto gone = std::make_unique<RoutingEngine> (levels, late);
        gone->audioDeviceStopped();
        // The engine is destroyed while its notice has not yet been dispatched; the dispatching
        // that follows must not deliver it.
        gone.reset();
        dispatchFor (50);
        EXPECT_TRUE (late.events.isEmpty());
    }
}

TEST_F (RoutingEngineTest, ADelayChangeCrossfadesFromTheOldReadPositionToTheNewWithoutAGapOrAJump)
{
    // A stereo strip hears a count on the left (sample t holds t + 1) and 1.0 on the right, so
    // every output sample tells which input it came from (left) and whether the strip went
    // quiet (right). The delay changes at a callback boundary once the strip has settled, and
    // maybe once more while the first change is under way.
    constexpr int fade = 240; // 5 ms at 48000 Hz
    // Must be a multiple of 128, because the loop compares it with block starts only. It also
    // exceeds the longest starting delay by more than 2000 samples, so the strip has settled by
    // then.
    constexpr int changeAt = 4096;
    constexpr int total = 16384;

    struct Case
    {
        const char* name;
        int from, to;
        int againAfter, then; // a second change, that many samples after the first (-1: none)
    };

    // A second change after 128 samples comes while the first crossfade of 240 still has 112 to
    // go; one after 384 comes 144 samples after it has ended.
    const Case cases[] = {
        { "grows by more than the crossfade", 100, 2000, -1, 0 },
        { "grows by less than the crossfade", 100, 150, -1, 0 },
        { "comes in", 0, 500, -1, 0 },
        { "shrinks", 2000, 100, -1, 0 },
        { "goes", 500, 0, -1, 0 },
        { "grows and comes back while crossfading", 100, 2000, 128, 100 },
        { "grows, and grows again just after", 100, 1000, 384, 3000 },
        { "shrinks, and grows back while crossfading", 2000, 100, 128, 2000 },
    };

    // Whole numbers up to 16384 are exact in a float, so the count can be compared without a
    // tolerance.
    juce::AudioBuffer<float> input (2, total);

    for (int t = 0; t < total; ++t)
    {
        input.setSample (0, t, (float) (t + 1));
        input.setSample (1, t, 1.0f);
    }

    // The left sample a settled delay gives: at t = 4096 a delay of 100 gives 3997. Before the
    // delayed signal begins it is silence.
    const auto heard = [] (int t, int delay)
    { return t - delay >= 0 ? (float) (t - delay + 1) : 0.0f; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // With sub-blocks of 64 the crossfade lasts three of them and 48 samples of a fourth, so
        // it has to carry on across sub-blocks and device blocks.
        graph = TestGraph::make (48000.0, 64);
        ASSERT_NE (TestGraph::addPlugin (*graph, TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, true, 0, true)), Plugin::gain), nullptr);
        TestGraph::prepare (*graph);
        install();
        auto& strip = *running().strips[0];
        // Set before the first block, so the starting delay applies without a crossfade.
        strip.delay = c.from;

        TestGraph::Driver driver (2, 2);
        juce::AudioBuffer<float> output (2, total);

        for (int position = 0; position < total; position += 128)
        {
            // Stored before the driver call, so the block that starts at changeAt is the first to
            // see it.
            if (position == changeAt)
                strip.delay = c.to;

            if (c.againAfter >= 0 && position == changeAt + c.againAfter)
                strip.delay = c.then;

            const auto block = driver.run (engine, input, position, 128);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, position, block, channel, 0, 128);
        }

        const auto finalDelay = c.againAfter >= 0 ? c.then : c.to;
        // Going from 100 to 2000 moves the read position by 1900 over 240 samples, about 7.9 a
        // sample. With two changes the larger one sets the limit.
        const auto largestStep = (float) juce::jmax (std::abs (c.to - c.from), c.againAfter >= 0 ? std::abs (c.then - c.to) : 0) / (float) fade;

        // Starting at sample 3096 leaves out the silence at the beginning, which lasts for up to
        // 2000 samples.
        for (int t = changeAt - 1000; t < total; ++t)
        {
            // Never quiet, never faded: the right side stays at full level throughout.
            ASSERT_EQ (output.getSample (1, t), 1.0f) << "sample " << t;

            // No jump: the read position moves by at most the change over the crossfade's
            // length per sample, on top of the signal's own step of 1 (rounding aside).
            const auto step = output.getSample (0, t) - output.getSample (0, t - 1);
            ASSERT_LE (std::abs (step - 1.0f), largestStep + 0.01f) << "sample " << t;
        }

        // By now each crossfade is long over, and the output must match the last delay exactly,
        // whatever happened in between.
        for (int t = total - 2048; t < total; ++t)
            ASSERT_EQ (output.getSample (0, t), heard (t, finalDelay)) << "sample " << t;

        for (int t = changeAt - 1000; t < changeAt; ++t)
            ASSERT_EQ (output.getSample (0, t), heard (t, c.from)) << "sample " << t;

        // With two changes only the limits above and the settled ends are checked, not the exact
        // shape in between.
        if (c.againAfter >= 0)
            continue;

        // One change: a straight line over `fade` samples from the signal at the old delay to
        // the signal at the new one, then the new delay alone.
        for (int j = 0; j < fade + 1000; ++j)
        {
            // The first sample already moves 1/240 of the way and the one at j = 239 arrives.
            // Coming in from 0 to 500, the signal goes from 4097 towards 3597, so the first sample
            // is about 4094.9.
            const auto t = changeAt + j;
            const auto before = heard (t, c.from), after = heard (t, c.to);
            // Compared without a tolerance, so regrouping this arithmetic could change the
            // rounding and fail the test.
            const auto expected = j < fade ? before + (float) (j + 1) / (float) fade * (after - before) : after;
            ASSERT_EQ (output.getSample (0, t), expected) << "sample " << t;
        }
    }
}

TEST_F (RoutingEngineTest, BypassingALatentPluginMovesTheOtherStripsDelayWithoutAGap)
{
    // The slowest strip holds the latency test plugin (480 samples); the other strip has no
    // plugin and waits for it. Bypassing the plugin and bringing it back moves the other strip's
    // delay from 480 to 0 and back: the strip keeps sounding throughout, and settles exactly.
    constexpr int latency = 480;
    constexpr int fade = 240;
    constexpr int total = 24576;
    // Both are multiples of 256, so the changes fall on the start of a device block.
    constexpr int bypassAt = 8192, backAt = 16384;

    auto& slow = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, true, 0, true));
    auto& other = TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 2, true, 2, true));
    auto* latent = TestGraph::addPlugin (*graph, slow, Plugin::latency);
    ASSERT_NE (latent, nullptr);
    TestGraph::prepare (*graph);
    TestGraph::setLatency (*latent, latency, 256);
    install();
    // Both strips have to take part and compensation has to be on before the update; the delays
    // are then the slowest strip's latency less each strip's own: 480 - 0 and 480 - 480.
    slow.compensated = true;
    other.compensated = true;
    engine.compensationOn = true;
    engine.updateDelayCompensation();
    ASSERT_EQ (other.delay.load(), latency);
    ASSERT_EQ (slow.delay.load(), 0);

    juce::AudioBuffer<float> input (4, total);
    // Inputs 0 and 1 stay silent. The slow strip is there for its latency only, and the checks
    // look at the other strip's outputs 2 and 3.
    input.clear();

    for (int t = 0; t < total; ++t)
    {
        input.setSample (2, t, (float) (t + 1));
        input.setSample (3, t, 1.0f);
    }

    TestGraph::Driver driver (4, 4);
    juce::AudioBuffer<float> output (4, total);

    for (int position = 0; position < total; position += 256)
    {
        if (position == bypassAt || position == backAt)
        {
            // True at the first of the two positions and false at the second, so this one line
            // both bypasses the plugin and brings it back.
            latent->bypass = position == bypassAt;
            engine.updateDelayCompensation();
            ASSERT_EQ (other.delay.load(), position == bypassAt ? 0 : latency);
        }

        const auto block = driver.run (engine, input, position, 256);

        for (int channel = 0; channel < 4; ++channel)
            output.copyFrom (channel, position, block, channel, 0, 256);
    }

    // The first 480 samples are silent while the delay fills, so the checks start after them.
    for (int t = latency; t < total; ++t)
    {
        ASSERT_EQ (output.getSample (3, t), 1.0f) << "sample " << t << ": the other strip went quiet";

        // Gives 0 while the plugin is bypassed, 480 before that and after its return, and -1
        // during the two crossfades, where no single delay describes the output.
        const auto delay = (t >= bypassAt + fade && t < backAt) ? 0 : (t < bypassAt || t >= backAt + fade) ? latency
                                                                                                           : -1;

        // During a crossfade the count gains or loses 480 / 240 = 2 a sample on top of its own
        // step of 1, so it climbs by 3 on the way to 0 and falls by 1 on the way back.
        if (delay >= 0)
            ASSERT_EQ (output.getSample (2, t), (float) (t - delay + 1)) << "sample " << t;
        else
            ASSERT_LE (std::abs (output.getSample (2, t) - output.getSample (2, t - 1) - 1.0f), (float) latency / fade + 0.01f) << "sample " << t;
    }
}

TEST_F (RoutingEngineTest, NonFiniteSamplesMuteTheirStripForTheSubBlockAndReachNoOutput)
{
    // Strip 0 (stereo, outputs 0 and 1) runs [gain that can spoil its right side, latency 100];
    // strip 1 (input 2 to output 2) is clean; strip 2 (input 3 to output 3) gets one bad sample
    // from the device itself.
    for (const auto spoil : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        const auto isNaN = std::isnan (spoil);
        SCOPED_TRACE (isNaN ? "NaN" : "infinity");
        graph = TestGraph::make (48000.0, 128);
        auto& spoiled = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, true, 0, true));
        auto* spoiler = TestGraph::addPlugin (*graph, spoiled, Plugin::gain);
        auto* latency = TestGraph::addPlugin (*graph, spoiled, Plugin::latency);
        auto* clean = TestGraph::addPlugin (*graph, TestGraph::addStrip (*graph, TestGraph::deviceRoute (1, 2, false, 2, false)), Plugin::gain);
        auto* fromDevice = TestGraph::addPlugin (*graph, TestGraph::addStrip (*graph, TestGraph::deviceRoute (2, 3, false, 3, false)), Plugin::gain);
        ASSERT_TRUE (spoiler && latency && clean && fromDevice);
        // The parameter takes a value from 0 to 1, and this fraction gives the 100 samples that
        // the expectations below count on. It is set before prepare().
        TestPlugins::findParameter (*latency->instance, "Latency")->setValueNotifyingHost (100.0f / 48000.0f);
        TestGraph::prepare (*graph);
        install();
        auto* invalid = TestPlugins::findParameter (*spoiler->instance, "Invalid");
        ASSERT_NE (invalid, nullptr);
        // The meters belong to the fixture, so values from the first pass would otherwise reach
        // the second.
        levels.clear();

        auto input = makeSignal (4, 2048);
        // Sample 1000 lies in the sub-block from 896 to 1023, and that whole stretch of strip 2 is
        // expected to be silent.
        input.setSample (3, 1000, spoil);
        TestGraph::Driver driver (4, 4);
        juce::AudioBuffer<float> output (4, 2048);

        // Sub-blocks 4, 5 and 6 (samples 512 to 895) are spoiled by the plugin.
        for (int position = 0; position < 2048; position += 128)
        {
            // 0.5 makes the plugin produce NaN, 1.0 infinity, and 0.0 makes it well again.
            if (position == 512 || position == 896)
                invalid->setValueNotifyingHost (position == 512 ? (isNaN ? 0.5f : 1.0f) : 0.0f);

            const auto block = driver.run (engine, input, position, 128);

            for (int channel = 0; channel < 4; ++channel)
                output.copyFrom (channel, position, block, channel, 0, 128);

            if (position == 512)
            {
                // A muted sub-block shows as full level on both sides, though only the right was
                // spoiled and the output is silent. The signal itself stays below 0.9, so a
                // reading of 1.0 can only come from the mute.
                const auto left = levels.take (levels.outputLeft (0));
                const auto right = levels.take (levels.outputRight (0));
                EXPECT_EQ (left.peak, 1.0f);
                EXPECT_EQ (left.rms, 1.0f);
                EXPECT_EQ (right.peak, 1.0f);
                EXPECT_LT (levels.take (levels.outputLeft (1)).peak, 1.0f) << "the clean strip's meter";
            }

            if (position == 512 || position == 768)
            {
                // The exchange reads the report and clears it. At 768, the last spoiled sub-block,
                // it must be there again, and from then on it has to stay clear until the check at
                // the end.
                EXPECT_EQ (running().strips[0]->invalidSamples.exchange (RunningStrip::noInvalidSamples), 1) << "the first plugin";
            }

            if (position == 1024)
            {
                // Read after a good sub-block has followed the bad one from 896, so the report
                // must last until somebody takes it.
                EXPECT_EQ (running().strips[2]->invalidSamples.exchange (RunningStrip::noInvalidSamples), RunningStrip::invalidAtInput);
            }
        }

        for (int channel = 0; channel < 4; ++channel)
            for (int t = 0; t < 2048; ++t)
                ASSERT_TRUE (std::isfinite (output.getSample (channel, t))) << "output " << channel << " sample " << t;

        for (int t = 0; t < 2048; ++t)
        {
            // The latency plugin after the spoiler heard silence, not the bad samples: once the
            // spoiler is well again, the strip plays on, with the muted stretch in its line.
            const auto muted = t >= 512 && t < 896 + 100;
            // The strip is muted for 512 to 895, and the latency plugin then still gives out the
            // 100 silent samples it took in last. Output 996 is the first to sound again and holds
            // input 896.
            const auto expectedLeft = muted || t < 100 ? 0.0f : input.getSample (0, t - 100);
            const auto expectedRight = muted || t < 100 ? 0.0f : input.getSample (1, t - 100);
            ASSERT_EQ (output.getSample (0, t), expectedLeft) << "sample " << t;
            ASSERT_EQ (output.getSample (1, t), expectedRight) << "sample " << t;
            ASSERT_EQ (output.getSample (2, t), input.getSample (2, t)) << "the clean strip, sample " << t;
            ASSERT_EQ (output.getSample (3, t), t >= 896 && t < 1024 ? 0.0f : input.getSample (3, t)) << "bad input, sample " << t;
        }

        EXPECT_EQ (running().strips[0]->invalidSamples.load(), RunningStrip::noInvalidSamples) << "nothing once the plugin is well";
        EXPECT_EQ (running().strips[1]->invalidSamples.load(), RunningStrip::noInvalidSamples);
    }
}

TEST_F (RoutingEngineTest, CompensationDelaysFromOneSampleToTheWholeLineDelayEverySampleExactly)
{
    // Settled delays short and long against the line's length: the sub-block's samples go into
    // the line before the delayed ones come out, also where the two wrap round or overlap.
    const auto lineLength = [this]
    {
        // Builds a graph only to ask for the length of its delay line. It is never installed, and
        // the loop below replaces it.
        TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
        TestGraph::prepare (*graph);
        return graph->strips[0]->delayLine.getNumSamples();
    }();
    // Keeps the delays counted from the line's end positive and apart from the short ones.
    ASSERT_GT (lineLength, 1000);

    // 255 to 257 lie around the sub-block size. At the line's length less 256, the samples to read
    // start right behind the 256 being written; at less 200 they share 56 places with them, which
    // must be read before they are lost.
    for (const auto delay : { 1, 255, 256, 257, lineLength - 300, lineLength - 256, lineLength - 200, lineLength - 1 })
    {
        SCOPED_TRACE (delay);
        graph = TestGraph::make (48000.0, 256);
        TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, false, 0, false));
        TestGraph::prepare (*graph);
        ASSERT_EQ (graph->strips[0]->delayLine.getNumSamples(), lineLength);
        install();
        running().strips[0]->delay = delay;

        // Longer than the line, so writing passes its end at least once and even the longest delay
        // gives out thousands of samples.
        const auto numFrames = lineLength + 3000;
        const auto input = makeSignal (1, numFrames);
        TestGraph::Driver driver (1, 1);
        const auto output = driver.runAll (engine, input, 512);

        for (int i = 0; i < numFrames; ++i)
            ASSERT_EQ (output.getSample (0, i), i < delay ? 0.0f : input.getSample (0, i - delay)) << "sample " << i;
    }
}
