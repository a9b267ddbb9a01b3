#include "core/PluginPlayHead.h"

#include "core/HostPlayHead.h"

#include <cmath>

juce::Optional<juce::AudioPlayHead::PositionInfo> PluginPlayHead::getPosition() const
{
    const auto& host = HostPlayHead::shared();
    const auto appTempo = host.bpm.load (std::memory_order_relaxed);
    const auto isPlaying = host.playing.load (std::memory_order_relaxed);
    const auto samples = isPlaying ? host.timeInSamples.load (std::memory_order_relaxed) : juce::int64{ 0 };
    const auto ppq = isPlaying ? host.ppqPosition.load (std::memory_order_relaxed) : 0.0;
    const auto rate = host.sampleRate.load (std::memory_order_relaxed);

    const auto source = sourceTempo.load (std::memory_order_relaxed);
    const auto bpm = (source > 0.0 ? source : appTempo) * tempoFactor.load (std::memory_order_relaxed);

    // The plugin's beats run at its own tempo: a plugin at twice the tempo has counted twice
    // as many quarter notes since the transport started.
    const auto scaledPpq = appTempo > 0.0 ? ppq * bpm / appTempo : ppq;

    PositionInfo info;
    info.setTimeSignature (TimeSignature{ 4, 4 });
    info.setBpm (bpm);
    info.setTimeInSamples (samples);
    info.setTimeInSeconds (rate > 0.0 ? (double) samples / rate : 0.0);
    info.setPpqPosition (scaledPpq);
    info.setPpqPositionOfLastBarStart (std::floor (scaledPpq * 0.25) * 4.0);
    info.setIsPlaying (isPlaying);
    return info;
}
