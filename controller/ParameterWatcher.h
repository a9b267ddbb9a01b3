#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

/** Listens to every running plugin instance. A reported change of an automatable parameter
    (not a meter) or of the program marks the session changed and the snapshot touched; the
    beginning of a gesture is kept, with a count, for the timer to follow the user's hand; a
    change of latency is passed on at once, for delay compensation to follow it.
    Called on whatever thread a plugin reports on: it writes atomics only, and never clears
    the flags. */
class ParameterWatcher : public juce::AudioProcessorListener
{
public:
    ParameterWatcher (std::atomic<bool>& dirtyFlagToUse, std::atomic<bool>& touchedFlagToUse) noexcept
        : dirtyFlag (&dirtyFlagToUse)
        , touchedFlag (&touchedFlagToUse)
    {
    }

    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* processor, int index) override;

    /** Called, on whatever thread the plugin reports on, when a plugin's latency changed; set
        once before any instance is listened to. */
    std::function<void()> onLatencyChanged;

    std::atomic<juce::AudioProcessor*> lastProcessor{ nullptr }; // compared by address, never dereferenced
    std::atomic<int> lastIndex{ -1 };
    std::atomic<int> touches{ 0 };
    std::atomic<bool>* dirtyFlag;
    std::atomic<bool>* touchedFlag;
};
