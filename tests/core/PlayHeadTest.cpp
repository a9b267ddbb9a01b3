#include "core/HostPlayHead.h"
#include "core/MidiTrigger.h"
#include "core/PluginPlayHead.h"
#include "core/Snapshot.h"

#include <gtest/gtest.h>

namespace
{
    /** Puts the shared transport back as it was made, for the next test in this process. */
    struct ScopedTransport
    {
        ScopedTransport() { reset(); }
        ~ScopedTransport() { reset(); }

        static void reset()
        {
            auto& host = HostPlayHead::shared();
            host.bpm = 120.0;
            host.playing = false;
            host.sampleRate = 48000.0;
            host.rewind();
        }
    };
} // namespace

TEST (PlayHeadTest, StoppedTransportReportsZeroWhateverItHolds)
{
    ScopedTransport transport;
    auto& host = HostPlayHead::shared();
    host.timeInSamples = 96000;
    host.ppqPosition = 7.5;

    const auto position = host.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_FALSE (position->getIsPlaying());
    EXPECT_EQ (position->getTimeInSamples().orFallback (-1), 0);
    EXPECT_EQ (position->getTimeInSeconds().orFallback (-1.0), 0.0);
    EXPECT_EQ (position->getPpqPosition().orFallback (-1.0), 0.0);
    EXPECT_EQ (position->getPpqPositionOfLastBarStart().orFallback (-1.0), 0.0);
    EXPECT_EQ (position->getBpm().orFallback (0.0), 120.0);
    EXPECT_EQ (position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature{ 3, 8 }), (juce::AudioPlayHead::TimeSignature{ 4, 4 }));
    EXPECT_FALSE (position->getLoopPoints().hasValue());
    EXPECT_FALSE (position->getHostTimeNs().hasValue());
}

TEST (PlayHeadTest, PlayingTransportAdvancesTwoQuarterNotesPerSecondAt120Bpm)
{
    ScopedTransport transport;
    auto& host = HostPlayHead::shared();
    host.playing = true;

    for (int i = 0; i < 375; ++i) // 375 x 128 = 48000 samples
        host.advance (128);

    EXPECT_EQ (host.timeInSamples.load(), 48000);
    EXPECT_NEAR (host.ppqPosition.load(), 2.0, 1e-9);

    host.ppqPosition = 7.5;
    const auto position = host.getPosition();
    EXPECT_TRUE (position->getIsPlaying());
    EXPECT_EQ (position->getTimeInSamples().orFallback (0), 48000);
    EXPECT_DOUBLE_EQ (position->getTimeInSeconds().orFallback (0.0), 1.0);
    EXPECT_EQ (position->getPpqPositionOfLastBarStart().orFallback (0.0), 4.0);

    host.playing = false;
    host.advance (480);
    EXPECT_EQ (host.timeInSamples.load(), 48000) << "a stopped transport stands still";
}

TEST (PlayHeadTest, PluginPlayHeadScalesTempoAndPositionByItsRatioAndSource)
{
    ScopedTransport transport;
    auto& host = HostPlayHead::shared();
    host.playing = true;
    host.ppqPosition = 3.0;
    host.timeInSamples = 72000;

    PluginPlayHead playHead;
    playHead.tempoFactor = 2.0;

    auto position = playHead.getPosition();
    EXPECT_EQ (position->getBpm().orFallback (0.0), 240.0);
    EXPECT_EQ (position->getPpqPosition().orFallback (0.0), 6.0);
    EXPECT_EQ (position->getPpqPositionOfLastBarStart().orFallback (0.0), 4.0);
    EXPECT_EQ (position->getTimeInSamples().orFallback (0), 72000);

    playHead.tempoFactor = 1.0;
    playHead.sourceTempo = 90.0;
    position = playHead.getPosition();
    EXPECT_EQ (position->getBpm().orFallback (0.0), 90.0);
    EXPECT_EQ (position->getPpqPosition().orFallback (0.0), 2.25);

    host.playing = false;
    position = playHead.getPosition();
    EXPECT_FALSE (position->getIsPlaying());
    EXPECT_EQ (position->getPpqPosition().orFallback (-1.0), 0.0);
}

TEST (PlayHeadTest, SnapshotKeysNameThePluginType)
{
    PluginComponent vst3;
    vst3.format = PluginFormat::vst3;
    vst3.uniqueId = -12345;
    vst3.identifier = "/home/me/.vst3/Gain.vst3";
    vst3.name = "Not part of the key";
    EXPECT_EQ (Snapshot::keyOf (vst3), "vst3:-12345:/home/me/.vst3/Gain.vst3");

    PluginComponent audioUnit;
    audioUnit.type = 0x61756678;    // 'aufx'
    audioUnit.subType = 0xFFFFFFFF; // shows as unsigned
    audioUnit.manufacturer = 0x41424344;
    EXPECT_EQ (Snapshot::keyOf (audioUnit), "au:1635083896:4294967295:1094861636");
}

TEST (PlayHeadTest, MidiTriggerTextFormReadsBackAndFallsBackToNone)
{
    const struct
    {
        const char* text;
        MidiTrigger expected;
    } cases[] = {
        { "", {} },
        { "cc:1", {} },
        { "cc:1:2:3", {} },
        { "x:1:2", {} },
        { "none:5:9", {} },
        { "CC:1:7", {} },
        { "cc:0:200", { MidiTrigger::controller, 1, 127 } },
        { "note:17:-5", { MidiTrigger::note, 16, 0 } },
        { "program:abc:7", { MidiTrigger::programChange, 1, 7 } },
        { "pitch:3:0", { MidiTrigger::pitchBend, 3, 0 } },
        { "cc::7", { MidiTrigger::controller, 1, 7 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MidiTrigger::fromString (c.text), c.expected) << c.text;

    EXPECT_EQ ((MidiTrigger{ MidiTrigger::controller, 1, 7 }.toString()), "cc:1:7");
    EXPECT_EQ (MidiTrigger().toString(), "none:1:0");

    for (int type = MidiTrigger::note; type <= MidiTrigger::pitchBend; ++type)
        for (int channel : { 1, 9, 16 })
            for (int number : { 0, 64, 127 })
            {
                const MidiTrigger trigger{ type, channel, number };
                EXPECT_EQ (MidiTrigger::fromString (trigger.toString()), trigger) << trigger.toString();
            }
}
