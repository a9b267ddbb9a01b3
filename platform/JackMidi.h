#pragma once

#include "platform/FutexWord.h"
#include "platform/JackAudioDevice.h"
#include "platform/MidiDevices.h"
#include "platform/MidiEventRing.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

/** The JACK side of the MIDI devices (MidiDevices.cpp lists and opens through it). */
namespace JackMidi
{
    /** What a JACK port's identifier starts with; the rest is the port's full name. */
    constexpr const char* identifierPrefix = "jack:";

    bool isJackIdentifier (const juce::String& identifier);

    /** Other clients' MIDI ports of the running server: inputs are the ports that send MIDI. */
    juce::Array<juce::MidiDeviceInfo> listInputs();
    juce::Array<juce::MidiDeviceInfo> listOutputs();

    std::unique_ptr<MidiDevices::Input> openInput (const juce::String& identifier, MidiDevices::InputCallback& callback);
    std::unique_ptr<MidiDevices::Output> openOutput (const juce::String& identifier);

    /** The name the program's MIDI client asks for ("<program client> MIDI"). */
    juce::String clientName();
} // namespace JackMidi

/** The program's one JACK client for MIDI, with a port of its own for each opened device,
    connected to the device's port.

    The client is opened with the first device and closed with the last, through the JACK
    layer's door and in its lock, like the audio device's: it hears about every other client
    open of the process, so that a client whose server has gone is closed first (or forgotten,
    when libjack has freed it), and libjack's threads only set flags here. A listing with no
    device open uses a lister: a client of the same name that is never activated (it takes no
    part in the server's cycles and has no ports), kept from one listing to the next, since
    opening a client costs the whole process a great deal (libjack maps and locks the server's
    shared memory anew when it holds no other client). The lister is closed before the client
    is opened, and like the client when its server has gone.

    Real-time side (JackMidiProcess.cpp): the process callback finds the opened ports in fixed
    tables of atomic pointers. It copies each received event, with the time of its frame, into
    its input's ring, which the MIDI input thread reads, and writes each output's waiting messages from
    that output's ring into its port buffer. It takes no lock and allocates nothing; it wakes
    the MIDI input thread (one futex call) in the cycles that received something.

    The MIDI input thread hands the messages to the inputs' callbacks, in the deliver lock, keeps
    the difference between JACK's clock and the monotonic clock up to date, and turns the flags
    of libjack's threads into action: the server gone (the client is closed and
    every opened device is gone), a port unregistered (a device whose port left, or that is no
    longer connected to its port since a port left, is gone).

    Locks, always taken in this order: the deliver lock (recursive: a callback may stop or
    destroy inputs), the state lock (the client's life and the port tables' owners), the JACK
    layer's lock (every libjack call off the process thread, and the client pointer).
*/
class JackMidiClient final : public JackAudioLayer::ClientOwner
{
public:
    /** Opened devices at once, per direction. */
    static constexpr int maxPorts = 128;

    /** Received events of one input waiting for the MIDI input thread, with 12 bytes of time
        and length each: about 4,300 three-byte messages. A full ring drops and counts what does
        not fit; the process callback never waits, and a flood on one input takes no room from
        another. */
    static constexpr std::size_t incomingRingBytes = 64 * 1024;

    /** The largest event taken from JACK; a longer one is dropped and counted. */
    static constexpr std::size_t maxIncomingEventBytes = 32 * 1024;

    /** Messages waiting to go out on one output. */
    static constexpr std::size_t outgoingRingBytes = 16 * 1024;

    /** One port of ours, owned by its device; the tables and the callbacks only point at it. */
    struct Port
    {
        bool isInput = true;
        juce::MidiDeviceInfo info;
        juce::String peerName; // the device's port, "client:port"
        jack_port_t* handle = nullptr;
        int slot = -1;
        std::uint32_t generation = 0;  // tells this port's events from an earlier one's in the same slot
        std::uint32_t clientEpoch = 0; // the client it was registered on

        std::atomic<bool> peerGone{ false };
        std::atomic<bool> started{ false };
        std::atomic<juce::uint64> dropped{ 0 };

        // Inputs: the events received, each its time (double seconds on MonotonicClock) and
        // bytes, from the process callback to the MIDI input thread, which calls the callback
        // while started.
        std::unique_ptr<MidiEventRing> incoming;
        MidiDevices::InputCallback* callback = nullptr;
        MidiDevices::Input* owner = nullptr;

        // Outputs: senders take senderLock to share the ring's writing side; the process
        // callback reads it. While draining, the callback leaves the port's buffer empty and
        // raises drained (an output port's buffer is sent again until it is cleared).
        std::unique_ptr<MidiEventRing> outgoing;
        std::mutex senderLock;
        std::atomic<bool> draining{ false };
        std::atomic<bool> drained{ false };
    };

    static JackMidiClient& instance();

    juce::Array<juce::MidiDeviceInfo> list (bool inputs);

    /** Registers and connects a port for the device, opening the client if needed; null when
        the device is not there or cannot be connected. */
    std::unique_ptr<Port> open (const juce::String& identifier, bool isInput);

    /** Unregisters a port; when this was the last device, closes the client. False when the
        process callback could not be seen to leave the port alone: the port must then be kept
        (leaked) rather than freed. */
    bool close (Port& port);

    /** True once the device's port left or the client's server has gone. */
    bool isGone (const Port& port) const noexcept;

    /** Called on the MIDI input thread while it delivers: stops and destroys of inputs hold it
        so that no callback runs after they return. */
    juce::CriticalSection& deliverLock() noexcept { return deliverMutex; }

    /** The thread the process callback runs on; 0 while there is no client. */
    jack_native_thread_t processThread();

    /** Events dropped for want of room, of every input. */
    juce::uint64 droppedEvents() const noexcept { return droppedTotal.load(); }

    // JackAudioLayer::ClientOwner, called in the JACK layer's lock.
    void closeClientIfServerGone() override;
    void forgetClient() override;

private:
    JackMidiClient();

    class InputThread;

    // Real-time side (JackMidiProcess.cpp).
    static int processCallback (jack_nframes_t numFrames, void* self);
    void process (jack_nframes_t numFrames) noexcept;
    double frameTime (juce::int64 frame) const noexcept;
    static int sampleRateCallback (jack_nframes_t rate, void* self);
    static void registrationCallback (jack_port_id_t, int registered, void* self);
    static void connectCallback (jack_port_id_t a, jack_port_id_t b, int connected, void* self);
    static void shutdownCallback (jack_status_t, const char*, void* self);
    static void listerShutdownCallback (jack_status_t, const char*, void* self);

    // State lock held.
    bool startThread();
    void stopThreadIfIdle();

    // JACK layer's lock held.
    bool openClientLocked();
    void closeClientLocked();
    jack_client_t* openListerLocked();
    void closeListerLocked();
    void unpublishAll() noexcept;
    bool waitUntilOut();

    // MIDI input thread.
    void runInputThread (InputThread& thread);
    bool deliverOne (std::size_t slot, std::vector<juce::uint8>& record, std::vector<juce::uint8>& assembly);
    void checkPeers();

    std::mutex stateMutex;
    juce::CriticalSection deliverMutex;
    std::unique_ptr<InputThread> thread;
    int openDevices = 0; // in the state lock
    // In the state lock: a slot is taken, and its port name ("in_N", "out_N") in use, from
    // the open until the port is unregistered.
    std::array<bool, maxPorts> inputSlotsTaken{}, outputSlotsTaken{};
    std::uint32_t nextGeneration = 1;

    std::atomic<jack_client_t*> client{ nullptr };
    jack_client_t* lister = nullptr; // in the JACK layer's lock
    std::atomic<bool> listerServerGone{ false };
    std::atomic<std::uint32_t> clientEpoch{ 1 };
    std::array<std::atomic<Port*>, maxPorts> inputSlots{}, outputSlots{};

    // The slots' port handles, for the connection callback, which must not touch the ports
    // themselves, and whether a port's connection to its device was broken since it was made.
    // JACK shows connections from its next cycle on: the state it reports when a device's port
    // leaves can be a cycle old, and a port of the same name may be back by the next look.
    std::array<std::atomic<jack_port_t*>, maxPorts> inputHandles{}, outputHandles{};
    std::array<std::atomic<bool>, maxPorts> inputBroken{}, outputBroken{};

    FutexWord wake;

    std::atomic<bool> busy{ false }, serverGone{ false }, portsChanged{ false };
    std::atomic<double> sampleRate{ 0.0 };
    std::atomic<juce::uint64> droppedTotal{ 0 };
    std::atomic<double> clockOffsetSeconds{ 0.0 }; // MonotonicClock seconds minus JACK's

    // The process callback's own: the cycle's frame counted without wrapping, and the frame
    // and time that event times are counted from.
    std::atomic<bool> resetFrames{ true };
    jack_nframes_t lastCycleFrame = 0;
    juce::int64 cycleFrame = 0, anchorFrame = 0;
    double anchorSeconds = 0.0, anchorRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE (JackMidiClient)
};
