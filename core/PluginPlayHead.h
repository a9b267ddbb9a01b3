#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** The play head one running plugin sees: the shared transport, with the tempo of the plugin's
    own tempo source (or the application tempo) times the plugin's tempo ratio, and the musical
    position scaled to match.

    The controller writes the two fields on the message thread while the plugin reads the
    position on the audio thread (or a thread of its own); each is one atomic value.
*/
class PluginPlayHead final : public juce::AudioPlayHead
{
public:
    PluginPlayHead() = default;

    juce::Optional<PositionInfo> getPosition() const override;

    std::atomic<double> tempoFactor{ 1.0 }; // the plugin's tempo ratio
    std::atomic<double> sourceTempo{ 0.0 }; // BPM of the plugin's tempo source; 0 = the application tempo

private:
    JUCE_DECLARE_NON_COPYABLE (PluginPlayHead)
};
