/*
 * Checks that a set of small VST3 plugins behaves as its users in other tests expect. Each test
 * gets a fresh temporary home, creates or installs the plugins it needs, drives them as a host
 * would by setting parameters, preparing and processing blocks, and compares the audio, reports or
 * state with exact values. Changes that a plugin announces to its host need the message loop to
 * run before they can be seen. Crashes and hangs are provoked in a child process, which keeps them
 * out of the test runner.
 */
#include "tests/support/TestPlugins.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>

using TestPlugins::Plugin;
using Outcome = TestPlugins::ProbeResult::Outcome;

namespace
{
    class TestPluginsTest : public ::testing::Test
    {
    protected:
        // Built before and destroyed after each test body, so plugins installed by one test do not
        // carry over to the next.
        TempHome home;
    };

    juce::AudioBuffer<float> filled (int channels, int samples, float value)
    {
        // A new AudioBuffer is not cleared, so every channel has to be filled before use.
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, samples);

        return buffer;
    }

    void process (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer)
    {
        // Starts empty for each block; the instrument test calls processBlock itself because it
        // has to send notes.
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
    }

    void processSilence (juce::AudioPluginInstance& instance, int samples)
    {
        // JUCE processes in place, so one buffer has to hold the inputs and then the outputs. With
        // three inputs and two outputs it needs three channels, with none and two it needs two.
        juce::AudioBuffer<float> buffer (juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                         samples);
        buffer.clear();
        process (instance, buffer);
    }

    // Host-side notifications (latency changes) come through the message loop.
    template <typename Condition>
    bool pumpUntil (Condition&& condition, int timeoutMs = 10000)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        // The condition is tested before the clock, so one that already holds returns true without
        // dispatching, and one met during the last dispatch still counts even if the deadline has
        // passed. Must be called on the message thread, which is where JUCE allows the dispatch
        // loop to run.
        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    double threadCpuSeconds()
    {
        timespec now{};
        // Counts the calling thread only, so work in other threads or processes does not add to
        // it. A single reading means little; callers subtract two.
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
    }

    /** A play head whose position the test sets before each block. */
    struct TestPlayHead : public juce::AudioPlayHead
    {
        // Gives out a copy of whatever the test set last. There is no lock, so the position may be
        // changed only while no block is being processed.
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        PositionInfo position;
    };
} // namespace

//==============================================================================
TEST_F (TestPluginsTest, EachPluginIsInstalledAndDescribedWithItsOwnIdentity)
{
    struct Expected
    {
        Plugin plugin;
        bool instrument;
        int inputs, outputs;
    };

    // A plugin added here also raises the number expected from the folder search at the end,
    // because every row is installed.
    const Expected table[]{
        { Plugin::gain, false, 2, 2 },
        { Plugin::latency, false, 2, 2 },
        { Plugin::sidechain, false, 2, 2 },
        { Plugin::monoOnly, false, 1, 1 },
        { Plugin::stereoOnly, false, 2, 2 },
        { Plugin::instrument, true, 0, 2 },
        { Plugin::burner, false, 2, 2 },
        { Plugin::recorder, false, 2, 2 },
        { Plugin::state, false, 2, 2 },
        { Plugin::filter, false, 2, 2 },
        { Plugin::controls, false, 2, 2 },
        { Plugin::longName, false, 2, 2 },
        { Plugin::threeInputs, false, 3, 2 },
    };

    std::set<int> uniqueIds;

    for (const auto& expected : table)
    {
        const auto name = TestPlugins::pluginName (expected.plugin);
        SCOPED_TRACE (name);

        const auto bundle = TestPlugins::install (expected.plugin);
        const auto bundleName = TestPlugins::bundleName (expected.plugin);
        EXPECT_EQ (bundle, TestPlugins::userVst3Folder().getChildFile (bundleName + ".vst3"));
        EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/" + bundleName + ".so").existsAsFile());

        const auto types = TestPlugins::describe (bundle);
        // Has to be fatal, as getFirst gives a null pointer for an empty list and the next line
        // dereferences it.
        ASSERT_EQ (types.size(), 1);
        const auto& type = *types.getFirst();

        EXPECT_EQ (type.name, name);
        EXPECT_EQ (type.manufacturerName, TestPlugins::manufacturer);
        EXPECT_EQ (type.pluginFormatName, "VST3");
        EXPECT_EQ (type.isInstrument, expected.instrument);
        EXPECT_EQ (type.numInputChannels, expected.inputs);
        EXPECT_EQ (type.numOutputChannels, expected.outputs);
        // insert reports false for an id already in the set, so two plugins sharing an id fail
        // here.
        EXPECT_TRUE (uniqueIds.insert (type.uniqueId).second);
    }

    // Where a host looks for a user's plugins, it finds them all.
    juce::VST3PluginFormat format;
    // Searches subfolders too. The default locations include system folders, so the count matches
    // only if these thirteen bundles are the only VST3 plugins there.
    const auto found = format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false);
    EXPECT_EQ (found.size(), (int) std::size (table));
}

TEST_F (TestPluginsTest, GainStrengthScalesTheAudio)
{
    auto gain = TestPlugins::create (Plugin::gain);
    ASSERT_NE (gain, nullptr);
    auto* strength = TestPlugins::findParameter (*gain, "Strength");
    ASSERT_NE (strength, nullptr);
    gain->prepareToPlay (48000.0, 256);

    // The factor is twice the normalised value: 0.25 gives 0.5, so samples of 0.25 come out as
    // 0.125, and the middle position leaves the audio unchanged.
    const struct
    {
        float normalised, factor;
    } table[]{ { 0.5f, 1.0f }, { 0.25f, 0.5f }, { 0.0f, 0.0f }, { 1.0f, 2.0f } };

    for (const auto& row : table)
    {
        strength->setValue (row.normalised);
        auto buffer = filled (2, 256, 0.25f);
        process (*gain, buffer);

        for (int ch = 0; ch < 2; ++ch)
        {
            // The first and last samples must both have the new factor, so the change applies to
            // the whole block with no ramp from the previous row.
            EXPECT_FLOAT_EQ (buffer.getSample (ch, 0), 0.25f * row.factor);
            EXPECT_FLOAT_EQ (buffer.getSample (ch, 255), 0.25f * row.factor);
        }
    }
}

TEST_F (TestPluginsTest, LatencyFollowsItsParameterWhileRunningAndDelaysTheAudioByIt)
{
    auto plugin = TestPlugins::create (Plugin::latency);
    ASSERT_NE (plugin, nullptr);
    auto* latency = TestPlugins::findParameter (*plugin, "Latency");
    ASSERT_NE (latency, nullptr);

    constexpr int blockSize = 256;
    plugin->prepareToPlay (48000.0, blockSize);
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    for (const int samples : { 480, 1000, 0 })
    {
        SCOPED_TRACE (samples);
        // The parameter's full range stands for 48000 samples, so 480 is set as 0.01 and 1000 as
        // about 0.0208.
        latency->setValue ((float) samples / 48000.0f);
        // Eight blocks are 2048 samples, more than the longest delay of 1000, so nothing from the
        // previous round is left to be mistaken for the impulse.
        for (int block = 0; block < 8; ++block) // also flushes the previous delay
            processSilence (*plugin, blockSize);

        // The new latency reaches the host side through the message loop; processing alone would
        // not update getLatencySamples.
        ASSERT_TRUE (pumpUntil ([&]
                                { return plugin->getLatencySamples() == samples; }))
            << "reported " << plugin->getLatencySamples();

        // An impulse comes out exactly the reported latency later.
        int impulseAt = -1;

        // Only block 0 carries the impulse; later blocks are silent and push it out. A delay of
        // 480 shows up in block 1 at sample 224, since 256 + 224 = 480, and one of 1000 in block 3
        // at sample 232. If it never comes, impulseAt stays -1 and the comparison fails.
        for (int block = 0; block < 8 && impulseAt < 0; ++block)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            buffer.clear();

            if (block == 0)
                buffer.setSample (0, 0, 1.0f);

            process (*plugin, buffer);

            for (int i = 0; i < blockSize; ++i)
                if (buffer.getSample (0, i) > 0.5f)
                    impulseAt = block * blockSize + i;
        }

        EXPECT_EQ (impulseAt, samples);
    }
}

TEST_F (TestPluginsTest, SidechainBusIsPresentButOffUntilTheHostEnablesIt)
{
    auto plugin = TestPlugins::create (Plugin::sidechain);
    ASSERT_NE (plugin, nullptr);

    ASSERT_EQ (plugin->getBusCount (true), 2);
    auto* sidechain = plugin->getBus (true, 1);
    ASSERT_NE (sidechain, nullptr);
    EXPECT_FALSE (sidechain->isEnabled());
    EXPECT_FALSE (sidechain->isEnabledByDefault());
    EXPECT_EQ (sidechain->getDefaultLayout(), juce::AudioChannelSet::stereo());
    // The sidechain's two channels are not counted while its bus is off.
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);

    {
        plugin->prepareToPlay (48000.0, 128);
        auto buffer = filled (2, 128, 0.25f);
        process (*plugin, buffer);
        EXPECT_FLOAT_EQ (buffer.getSample (1, 127), 0.25f);
        // The plugin is released before its bus layout changes and prepared again afterwards, so
        // that it is set up for four channels.
        plugin->releaseResources();
    }

    ASSERT_TRUE (sidechain->enable());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 4);
    plugin->prepareToPlay (48000.0, 128);

    // Channels 0 and 1 are the main input, 2 and 3 the sidechain. Their different levels show the
    // mix: 0.25 + 0.5 = 0.75, while a plugin that ignored the sidechain would leave 0.25.
    auto buffer = filled (4, 128, 0.25f);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (2), 0.5f, 128);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (3), 0.5f, 128);
    process (*plugin, buffer);

    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.75f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 127), 0.75f);
}

TEST_F (TestPluginsTest, FixedLayoutPluginsAcceptOnlyTheirOwnLayout)
{
    using Set = juce::AudioChannelSet;

    const struct
    {
        Plugin plugin;
        Set own, other;
    } table[]{ { Plugin::monoOnly, Set::mono(), Set::stereo() }, { Plugin::stereoOnly, Set::stereo(), Set::mono() } };

    for (const auto& row : table)
    {
        SCOPED_TRACE (TestPlugins::pluginName (row.plugin));
        auto plugin = TestPlugins::create (row.plugin);
        ASSERT_NE (plugin, nullptr);

        // Uses the same channel set for the one input and the one output bus, so the mono-only
        // plugin is offered stereo in and stereo out.
        const auto layout = [] (const Set& set)
        {
            juce::AudioProcessor::BusesLayout result;
            result.inputBuses.add (set);
            result.outputBuses.add (set);
            return result;
        };

        EXPECT_EQ (plugin->getMainBusNumInputChannels(), row.own.size());
        EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (row.other)));
        // The foreign layout is tried first, so accepting the plugin's own layout afterwards also
        // shows that the refusal did no lasting harm.
        EXPECT_FALSE (plugin->setBusesLayout (layout (row.other)));
        EXPECT_TRUE (plugin->setBusesLayout (layout (row.own)));
        EXPECT_EQ (plugin->getMainBusNumOutputChannels(), row.own.size());
    }
}

TEST_F (TestPluginsTest, InstrumentTakesMidiAndPlaysWhileANoteIsHeld)
{
    auto plugin = TestPlugins::create (Plugin::instrument);
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    plugin->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The note starts at sample 0 of the block, so sound is expected within these same 512
    // samples.
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    plugin->processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.2f);

    // Without this the buffer could still hold the note-on, which would start the note again.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
    plugin->processBlock (buffer, midi);
    // The buffer still held the note's audio when the second block began. An exact zero shows that
    // the plugin overwrites it and that the note ends at the note-off without a tail.
    EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f);
}

TEST_F (TestPluginsTest, BurnerTakesItsDutyOfEachBlocksRealTime)
{
    auto plugin = TestPlugins::create (Plugin::burner);
    ASSERT_NE (plugin, nullptr);
    auto* duty = TestPlugins::findParameter (*plugin, "Duty");
    ASSERT_NE (duty, nullptr);

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480, blocks = 50; // half a second of audio
    // 50 blocks of 480 samples at 48000 Hz make 0.5 seconds. Each block lasts 10 ms, so a duty of
    // 0.5 means 5 ms of spinning per block.
    constexpr double audioSeconds = blocks * blockSize / sampleRate;
    plugin->prepareToPlay (sampleRate, blockSize);

    // Processes on the calling thread, which is the one whose CPU time is read. The result holds
    // wall seconds first, then CPU seconds.
    const auto run = [&] (float value)
    {
        duty->setValue (value);
        juce::AudioBuffer<float> buffer (2, blockSize);
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        const auto cpuStart = threadCpuSeconds();

        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            process (*plugin, buffer);
        }

        return std::pair{ (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0, threadCpuSeconds() - cpuStart };
    };

    // The spin runs on the wall clock, so the wall time is a hard lower bound. The CPU time only
    // shows that the plugin spins rather than sleeps: on a loaded two-core machine, with other
    // tests beside it, the thread may get well under half of the processor while it spins.
    const auto [wall, cpu] = run (0.5f);
    // In numbers, at least 0.2475 seconds of wall time and 0.0625 seconds of CPU time.
    EXPECT_GE (wall, 0.5 * audioSeconds * 0.99);
    EXPECT_GE (cpu, 0.5 * audioSeconds * 0.25);

    const auto [idleWall, idleCpu] = run (0.0f);
    // At zero duty the thread may use less than 0.05 seconds. The wall time gets no limit, since
    // other processes can stretch it without the plugin doing any work.
    EXPECT_LT (idleCpu, 0.1 * audioSeconds);
    juce::ignoreUnused (idleWall);
}

TEST_F (TestPluginsTest, RecorderReportsBlocksThreadsPositionsAndInstances)
{
    auto recorder = TestPlugins::create (Plugin::recorder);
    ASSERT_NE (recorder, nullptr);
    TestPlayHead playHead;
    recorder->setPlayHead (&playHead);
    recorder->prepareToPlay (48000.0, 256);

    // No block is larger than the 256 samples announced in prepareToPlay, and the sizes differ so
    // that the smallest, largest and total can be told apart.
    const int sizes[]{ 64, 256, 32, 100 };
    juce::int64 time = 0;

    for (const auto size : sizes)
    {
        playHead.position.setTimeInSamples (time);
        // 120 beats per minute are two quarter notes per second, so the position is time / 24000;
        // the block that starts at sample 320 is at about 0.0133.
        playHead.position.setPpqPosition ((double) time / 48000.0 * 2.0);
        playHead.position.setBpm (120.0);
        playHead.position.setIsPlaying (true);
        processSilence (*recorder, size);
        // The blocks start at 0, 64, 320 and 352, which leaves 452 for the one sent from the other
        // thread.
        time += size;
    }

    // A stopped transport without musical position, from another thread.
    playHead.position = {};
    playHead.position.setTimeInSamples (time);
    juce::uint64 otherThread = 0;
    // Joined at once, so the captured references stay valid, otherThread can be read afterwards,
    // and this block cannot overlap another.
    std::thread ([&]
                 {
        otherThread = TestPlugins::RecorderReport::currentThread();
        processSilence (*recorder, 16); })
        .join();

    const auto report = TestPlugins::RecorderReport::read (*recorder);
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->liveInstances, 1);
    EXPECT_EQ (report->blocks, 5);
    // 468 samples in all; the last block also sets the new minimum of 16.
    EXPECT_EQ (report->samples, 64 + 256 + 32 + 100 + 16);
    EXPECT_EQ (report->minBlock, 16);
    EXPECT_EQ (report->maxBlock, 256);
    EXPECT_EQ (report->overlaps, 0);
    EXPECT_EQ (report->prepares, 1);
    EXPECT_EQ (report->sampleRate, 48000.0);
    EXPECT_EQ (report->blockSize, 256);
    // Fatal because the loop below indexes the first four entries and back() needs at least one.
    ASSERT_EQ (report->recent.size(), 5u);

    // Counts through the same start times again; after the loop it is back at 452, which the last
    // block is compared with.
    time = 0;

    for (size_t i = 0; i < 4; ++i)
    {
        const auto& block = report->recent[i];
        SCOPED_TRACE (i);
        EXPECT_EQ (block.index, i);
        EXPECT_EQ (block.samples, sizes[i]);
        EXPECT_EQ (block.channels, 2);
        EXPECT_EQ (block.thread, TestPlugins::RecorderReport::currentThread());
        EXPECT_TRUE (block.playing);
        EXPECT_EQ (block.timeInSamples, time);
        ASSERT_TRUE (block.ppq.has_value());
        EXPECT_DOUBLE_EQ (*block.ppq, (double) time / 24000.0);
        EXPECT_EQ (block.bpm, 120.0);
        time += sizes[i];
    }

    const auto& last = report->recent.back();
    EXPECT_EQ (last.samples, 16);
    EXPECT_EQ (last.thread, otherThread);
    EXPECT_NE (last.thread, TestPlugins::RecorderReport::currentThread());
    EXPECT_FALSE (last.playing);
    EXPECT_EQ (last.timeInSamples, time);
    // Clearing the position removed tempo and musical position, and the recorder has to report
    // them as absent, not as zero.
    EXPECT_FALSE (last.ppq.has_value());
    EXPECT_FALSE (last.bpm.has_value());

    // Instances are counted across the process, and a state load is counted, not applied.
    {
        auto second = TestPlugins::create (Plugin::recorder);
        ASSERT_NE (second, nullptr);
        // The new instance already sees the older one, so the count is shared and not kept per
        // instance.
        EXPECT_EQ (TestPlugins::RecorderReport::read (*second)->liveInstances, 2);

        juce::MemoryBlock state;
        recorder->getStateInformation (state);
        second->setStateInformation (state.getData(), (int) state.getSize());
        const auto secondReport = TestPlugins::RecorderReport::read (*second);
        EXPECT_EQ (secondReport->stateLoads, 1);
        // The state came from an instance that had processed five blocks, so a count of zero shows
        // that loading did not copy its record.
        EXPECT_EQ (secondReport->blocks, 0);
    }

    // The second instance was destroyed at the end of its block, and the count has to fall with
    // it.
    EXPECT_EQ (TestPlugins::RecorderReport::read (*recorder)->liveInstances, 1);
}

TEST_F (TestPluginsTest, StateBlobIsDistinctiveAndRoundTripsIntoAFreshInstance)
{
    auto original = TestPlugins::create (Plugin::state);
    ASSERT_NE (original, nullptr);
    auto* value = TestPlugins::findParameter (*original, "Value");
    ASSERT_NE (value, nullptr);
    EXPECT_FLOAT_EQ (value->getValue(), 0.5f);

    // 0.375 can be stored exactly as a float and differs from the default of 0.5, so a restore
    // that did nothing would be noticed.
    value->setValue (0.375f);
    original->prepareToPlay (48000.0, 64);
    // Gives the processor a block in which to take the new parameter value before its state is
    // read.
    processSilence (*original, 64);

    const auto blob = TestPlugins::pluginState (*original);
    const juce::String magic ("QUENORA-TEST-STATE-1");
    // The marker has 20 characters, so the blob needs at least 280 bytes. Fatal because the next
    // line reads the marker straight from its memory.
    ASSERT_GE (blob.getSize(), magic.length() + 4 + 256u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (blob.getData()), magic.length()), magic);

    juce::MemoryBlock hostState;
    // Restoring goes through the state that a host would save, while the comparisons use the blob
    // that pluginState returns.
    original->getStateInformation (hostState);

    auto fresh = TestPlugins::create (Plugin::state);
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (hostState.getData(), (int) hostState.getSize());

    EXPECT_FLOAT_EQ (TestPlugins::findParameter (*fresh, "Value")->getValue(), 0.375f);
    EXPECT_EQ (TestPlugins::pluginState (*fresh), blob);

    // A blob that is not its own leaves the plugin as it was.
    auto other = TestPlugins::create (Plugin::gain);
    ASSERT_NE (other, nullptr);
    juce::MemoryBlock otherState;
    other->getStateInformation (otherState);
    fresh->setStateInformation (otherState.getData(), (int) otherState.getSize());
    // Comparing the whole blob shows that the refused state changed nothing, including the 0.375
    // restored before.
    EXPECT_EQ (TestPlugins::pluginState (*fresh), blob);
}

//==============================================================================
TEST_F (TestPluginsTest, ChildProbeReportsLoadsFailuresCrashesAndHangs)
{
    // Generous for a sanitized build starting up; the hang is cut at its own deadline.
    constexpr int enough = 60000, hangDeadline = 5000;

    // The crasher and the hanger each appear twice: once failing before the scan lists the type,
    // and once at a named later step, by which time the type has been listed.
    const struct
    {
        Plugin plugin;
        const char* failAt;
        int timeoutMs;
        Outcome outcome;
        bool listsType; // the scan got through before the failure
    } table[]{
        { Plugin::gain, "", enough, Outcome::loaded, true },
        { Plugin::refuser, "", enough, Outcome::failed, false },
        { Plugin::crasher, "", enough, Outcome::crashed, false },
        { Plugin::crasher, "prepare", enough, Outcome::crashed, true },
        { Plugin::hanger, "", hangDeadline, Outcome::timedOut, false },
        { Plugin::hanger, "process", hangDeadline, Outcome::timedOut, true },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE ((TestPlugins::pluginName (row.plugin) + " " + row.failAt).toStdString());
        const auto bundle = TestPlugins::install (row.plugin);

        // Started after the installation, so that copying the bundle does not count towards the
        // elapsed time.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto result = TestPlugins::probeInChild (bundle, row.timeoutMs, row.failAt);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

        // Compared as text so that a mismatch prints the outcome names, together with what the
        // child wrote.
        EXPECT_EQ (TestPlugins::toString (result.outcome), TestPlugins::toString (row.outcome)) << result.output;
        EXPECT_EQ (result.types.contains (TestPlugins::pluginName (row.plugin)), row.listsType) << result.output;

        if (row.outcome == Outcome::failed)
        {
            EXPECT_EQ (result.reason, "no plugin types");
        }

        if (row.outcome == Outcome::timedOut)
        {
            // The probe may not give up before 5000 ms and has to be back before 20000 ms, which
            // leaves 15 seconds for ending the child on a busy machine.
            EXPECT_GE (elapsed, hangDeadline);
            EXPECT_LT (elapsed, hangDeadline + 15000.0);
        }
    }
}
