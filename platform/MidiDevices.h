#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** The program's MIDI devices, and the one door through which MIDI is listed, received and sent.

    Two kinds of device are listed, in this order: the MIDI ports of the running JACK server
    (every client's but the program's own, physical ones included), then the ALSA sequencer's
    devices where the system has a sequencer. A JACK port's identifier is "jack:" followed by its
    full port name, which stays the same from one run to the next and never equals an ALSA
    identifier; its name is its first JACK alias when it has one, else its full name.

    Received messages reach their callback on a thread of this layer (never inside JACK's process
    callback), in arrival order per input, each stamped in seconds on the monotonic clock
    (MonotonicClock::seconds). A JACK message keeps the time of its frame, exact to the sample
    within a run of the server: JACK times a cycle's frames from the cycle's start, so a message
    can be stamped up to one period later than the moment it was handed over. An ALSA message is
    stamped when it arrives. Only differences of time stamps within one input carry meaning.
*/
namespace MidiDevices
{
    class Input;

    /** The longest message an output takes (the layer's slot): a longer one is refused. */
    constexpr int maxMessageBytes = 1024;

    /** Receives an opened input's messages on the layer's MIDI thread. Implementations may lock
        and allocate; they should return quickly, as every input shares the thread. */
    struct InputCallback
    {
        virtual ~InputCallback() = default;
        virtual void handleIncomingMidiMessage (Input& source, const juce::MidiMessage& message) = 0;
    };

    /** An opened input. Destroying it stops its callbacks before the destructor returns; call
        start and stop and destroy it on one thread (the message thread in the program). */
    class Input
    {
    public:
        virtual ~Input() = default;

        /** Messages reach the callback from now on. */
        virtual void start() = 0;

        /** No message reaches the callback after this returns. */
        virtual void stop() = 0;

        virtual juce::MidiDeviceInfo getDeviceInfo() const = 0;

        /** True once the device has left (its JACK port went, or the JACK server stopped): it
            receives nothing more, even should a port of the same name come back; open it again.
            The ALSA sequencer's inputs never say so. */
        virtual bool isGone() const { return false; }

        /** Messages dropped because the queue to the MIDI thread was full (the receivers fell
            behind): the process callback never waits for room. */
        virtual juce::uint64 getNumDropped() const { return 0; }

        juce::String getIdentifier() const { return getDeviceInfo().identifier; }
        juce::String getName() const { return getDeviceInfo().name; }
    };

    /** An opened output. Messages go out at once (JACK ports: in the next process cycle). */
    class Output
    {
    public:
        virtual ~Output() = default;

        /** False when the message was not sent: empty, larger than the layer's slot
            (maxMessageBytes), a full queue, or the device gone. Any thread. */
        virtual bool sendMessageNow (const juce::MidiMessage& message) = 0;

        virtual juce::MidiDeviceInfo getDeviceInfo() const = 0;

        /** As for an input: the device has left, and every send answers false. */
        virtual bool isGone() const { return false; }

        juce::String getIdentifier() const { return getDeviceInfo().identifier; }
        juce::String getName() const { return getDeviceInfo().name; }
    };

    /** The inputs and outputs there are now: JACK's first, then the ALSA sequencer's. */
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs();
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs();

    /** Opens an input by identifier; null when there is no such device or it cannot be opened.
        The input is stopped: call start. */
    std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback* callback);

    /** Opens an output by identifier; null when there is no such device or it cannot be opened. */
    std::unique_ptr<Output> openOutput (const juce::String& identifier);
} // namespace MidiDevices
