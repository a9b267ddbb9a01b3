#pragma once

#include "core/MidiTrigger.h"
#include "platform/MidiDevices.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

/** Lets a MIDI controller drive the snapshots: a message that is a stored place's trigger
    recalls the place, and two step triggers move to the previous or next stored place. It also
    learns those triggers from the next message, refusing one that is already used elsewhere.

    It listens on one chosen input, or on every input when no device is chosen, and follows
    inputs that appear or disappear with a poll every pollMs while enabled. Messages arrive on
    the MIDI layer's thread, which only filters them and posts them to the message thread;
    everything else, members and callbacks alike, belongs to the message thread.
*/
class SnapshotMidi : public juce::ChangeBroadcaster,
                     public MidiDevices::InputCallback,
                     public juce::Timer
{
public:
    /** The two step triggers. */
    enum class Target
    {
        previous = 0,
        next = 1
    };

    static constexpr int pollMs = 2000;

    SnapshotMidi() = default;
    ~SnapshotMidi() override;

    /** Closes every input and opens the inputs that match deviceIdentifier, in the order the
        layer lists them; one that fails to open is left out until the poll tries it again. */
    void openInputs();

    /** Closes every input: the receiver is switched off. */
    void closeInputs();

    /** Sets one step trigger, tells the settings callback and sends a change message. */
    void setTrigger (Target target, const MidiTrigger& trigger);

    /** MIDI thread: keeps note-ons (velocity above 0), control changes and program changes and
        posts them to the message thread. */
    void handleIncomingMidiMessage (MidiDevices::Input& source, const juce::MidiMessage& message) override;

    /** The device poll. While the inputs listed for the setting are the ones listed at the
        last opening, only those that failed to open (or whose device left meanwhile) are tried again and the open inputs stay
        open; when the list changed, the inputs are opened afresh. A change message follows only
        when the set of open inputs changed. */
    void timerCallback() override;

    std::function<void (int direction)> onStep;
    std::function<void()> onSettingsChanged;
    std::function<bool (const MidiTrigger&)> onRecall;
    std::function<void (const MidiTrigger&, int place)> onLearnt; // place -1: a step trigger
    std::function<bool (const MidiTrigger&)> isTaken;
    std::function<void (const MidiTrigger&)> onTaken;

    bool enabled = false;
    juce::String deviceIdentifier; // empty: every input
    MidiTrigger previousTrigger;
    MidiTrigger nextTrigger;
    std::optional<Target> learnStep;
    std::optional<int> learnPlace;
    std::vector<std::unique_ptr<MidiDevices::Input>> inputs;
    juce::StringArray openIdentifiers;   // in opening order
    std::map<int, int> controllerValues; // channel * 128 + controller number -> last value
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    /** The inputs listed for the setting when they were last opened, for the poll. */
    juce::StringArray listedAtOpening;

private:
    /** The identifiers of the available inputs that match deviceIdentifier, in listed order. */
    juce::StringArray matchingInputs() const;

    /** Opens and starts one input; false when it did not open. */
    bool open (const juce::String& identifier);

    /** A posted message, on the message thread. */
    void handle (const juce::MidiMessage& message);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnapshotMidi)
};
