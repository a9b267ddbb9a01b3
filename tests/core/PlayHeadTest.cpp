/*
 * Checks the transport position that HostPlayHead reports and how PluginPlayHead rescales it for
 * one plugin. The tests write straight into the one shared HostPlayHead, so each first creates a
 * ScopedTransport. A stopped transport reports zero, whatever its fields hold.
 */
#include "core/HostPlayHead.h"
#include "core/PluginPlayHead.h"
#include "tests/support/ScopedTransport.h"

#include <gtest/gtest.h>

TEST (PlayHeadTest, StoppedTransportReportsZeroWhateverItHolds)
{
    ScopedTransport transport;
    auto& host = HostPlayHead::shared();
    host.timeInSamples = 96000;
    host.ppqPosition = 7.5;

    const auto position = host.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_FALSE (position->getIsPlaying());
    // The fallback differs from the expected value, so a missing time fails here just as a wrong
    // one does.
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
    // 48000 samples are one second, or two quarter notes at 120 bpm. The position is summed over
    // 375 inexact steps, hence the tolerance.
    EXPECT_NEAR (host.ppqPosition.load(), 2.0, 1e-9);

    host.ppqPosition = 7.5;
    const auto position = host.getPosition();
    EXPECT_TRUE (position->getIsPlaying());
    EXPECT_EQ (position->getTimeInSamples().orFallback (0), 48000);
    EXPECT_DOUBLE_EQ (position->getTimeInSeconds().orFallback (0.0), 1.0);
    // A 4/4 bar is four quarter notes long, so position 7.5 lies in the bar that starts at 4.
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

    // Factor 2 turns 120 bpm into 240 and position 3.0 into 6.0, whose bar starts at 4.0. The time
    // in samples is not scaled.
    auto position = playHead.getPosition();
    EXPECT_EQ (position->getBpm().orFallback (0.0), 240.0);
    EXPECT_EQ (position->getPpqPosition().orFallback (0.0), 6.0);
    EXPECT_EQ (position->getPpqPositionOfLastBarStart().orFallback (0.0), 4.0);
    EXPECT_EQ (position->getTimeInSamples().orFallback (0), 72000);

    playHead.tempoFactor = 1.0;
    playHead.sourceTempo = 90.0;
    // A source tempo of 90 against 120 is a ratio of 0.75, so 3.0 becomes 2.25.
    position = playHead.getPosition();
    EXPECT_EQ (position->getBpm().orFallback (0.0), 90.0);
    EXPECT_EQ (position->getPpqPosition().orFallback (0.0), 2.25);

    host.playing = false;
    position = playHead.getPosition();
    EXPECT_FALSE (position->getIsPlaying());
    EXPECT_EQ (position->getPpqPosition().orFallback (-1.0), 0.0);
}
