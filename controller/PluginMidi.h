#pragma once

#include "controller/MidiClockTempo.h"
#include "platform/MidiDevices.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

/** The MIDI receiver for plugin parameter control and learn, the tempo's tap trigger and the
    MIDI clocks.

    While the controller has a reason to listen, every available MIDI input is open, and a poll
    every 2 s follows the devices that come and go. On the MIDI thread, timing clock pulses are
    measured in place (the app clock that may drive the application tempo, and one tracker for
    each input that a plugin follows as its tempo source), and note, controller and pitch-bend
    messages are copied to the message thread tagged with their input's identifier. Inputs are
    named by identifier everywhere, never by their display name.

    Everything but handleIncomingMidiMessage runs on the message thread. The clock members are
    guarded by `lock`; lastAppPulseMs is in addition atomic, read without the lock by the
    message thread's tempo hold. Posted calls hold the alive token and do nothing once the
    receiver is being destroyed.
*/
class PluginMidi : public MidiDevices::InputCallback,
                   public juce::Timer
{
public:
    /** How long after its last pulse the app clock still holds the tempo, in milliseconds. */
    static constexpr double clockHoldMs = 1000.0;

    /** The devices are looked at again this often while listening. */
    static constexpr int pollMs = 2000;

    PluginMidi() = default;
    ~PluginMidi() override;

    /** On the MIDI thread: clock pulses to handleClock; note, controller and pitch-bend messages
        posted to onChannelMessage; everything else (and anything malformed) ignored. */
    void handleIncomingMidiMessage (MidiDevices::Input& input, const juce::MidiMessage& message) override;

    /** The device poll: follows the available inputs (see followDevices). */
    void timerCallback() override;

    /** Closes every input and opens every available one, in the order listed; one that fails
        to open is skipped (the poll tries it again). */
    void openInputs();

    /** Closes every opened input, the last opened first. */
    void closeInputs();

    /** Brings the open inputs in line with the available devices: inputs whose device has gone
        are closed, devices not open (new ones, and those that failed to open before) are
        opened. Inputs that stay listed stay open, so they lose nothing. */
    void followDevices();

    /** One timing clock pulse of an input at t seconds (the message's time stamp); on the MIDI
        thread. Feeds the input's own tracker when a plugin follows it, and the app clock when
        it follows this input. */
    void handleClock (const juce::String& inputId, double t);

    /** Keeps one clock tracker for each of these inputs: new ones start empty, gone ones are
        dropped, the others keep their state. */
    void setClockInputs (const std::set<juce::String>& inputIdsFollowed);

    /** What the app clock follows: no MIDI clock, any input's (an empty input), or one input's.
        Starts the app clock afresh; the last pulse time stays. */
    void setAppClock (bool fromMidi, const juce::String& input);

    /** Whether the app clock pulsed within the last second: it holds the tempo then. */
    bool appClockRuns() const noexcept;

    /** The millisecond counter of lastAppPulseMs: the monotonic clock, in milliseconds. */
    static double nowMs() noexcept;

    /** A measured tempo as it is posted: to a tenth of a BPM, halves away from zero. */
    static double roundedTempo (double bpm) noexcept;

    struct InputClock
    {
        MidiClockTempo tracker;
        int count = 0; // tempos the tracker produced, never reset while the entry exists
    };

    std::function<void (const juce::String& inputId, const juce::MidiMessage&)> onChannelMessage;
    std::function<void (double)> onAppTempo;
    std::function<void (const juce::String&, double)> onSourceTempo;
    bool listening = false;
    std::vector<std::unique_ptr<MidiDevices::Input>> inputs;
    juce::StringArray inputIds; // of the opened inputs, in opening order
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    mutable std::mutex lock;
    bool appClockFromMidi = false;
    juce::String appClockInput;   // the only input the app clock listens to; empty = any
    juce::String appClockCurrent; // the input the app clock follows now; empty = none yet
    MidiClockTempo appClock;
    int appClockCount = 0; // tempos the app clock produced since it last started afresh
    std::atomic<double> lastAppPulseMs{ -1.0e9 };
    std::map<juce::String, InputClock> inputClocks;

private:
    /** Opens one input and appends it; false when it cannot be opened. */
    bool open (const juce::String& identifier);

    static juce::StringArray availableIds();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginMidi)
};
