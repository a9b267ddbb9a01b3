#pragma once

#include "platform/MidiEventRing.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct _jack_client;
struct _jack_port;

/** A JACK client that stands for the MIDI gear around the program under test: its output ports
    ("out_1", ...) send given bytes at given frames, and its input ports ("in_1", ...) record what
    arrives, each event with the absolute frame it came at.

    It is opened through the program's JACK door (JackAudio::openClient) on the server
    JACK_DEFAULT_SERVER names (see JackServer). Absolute frames count the server's frames from
    the peer's first cycle on, without wrapping; a schedule's start frame is on the same count,
    so a test knows the exact frame, and with the sample rate the exact time difference, of every
    event it sent. The process callback takes no lock and allocates nothing.

    The object keeps its ports' names, the rate and the block size from the start, so they can
    be read after the server has gone; everything else needs the server.
*/
class JackMidiPeer
{
public:
    /** An event: in a schedule, its frame is counted from the schedule's first frame; in a
        recording, it is the absolute frame it arrived at. */
    struct Event
    {
        juce::int64 frame = 0;
        std::vector<juce::uint8> bytes;
    };

    JackMidiPeer (int numOutputs, int numInputs, const juce::String& clientName = "midi-peer");
    ~JackMidiPeer();

    bool isOpen() const noexcept { return client != nullptr && ! serverGone.load(); }
    const juce::String& getError() const noexcept { return error; }

    /** The name the server gave the client (JACK renames a duplicate). */
    const juce::String& getClientName() const noexcept { return name; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    /** Full JACK names ("client:out_1"), and the identifiers the MIDI layer lists them by. An
        output port of the peer is an input of the program. */
    juce::String outputPortName (int port) const { return outputNames[port]; }
    juce::String inputPortName (int port) const { return inputNames[port]; }
    juce::String outputIdentifier (int port) const { return "jack:" + outputPortName (port); }
    juce::String inputIdentifier (int port) const { return "jack:" + inputPortName (port); }

    /** Plays `events` on output `port`: the schedule starts at the first frame of a cycle (the
        next one, or the one after the port's earlier schedules end), and each event goes out
        at that frame plus its own (events in frame order; several may share a frame). Returns
        the schedule's number, or -1 for a port that does not exist or a full queue. */
    int schedule (int port, std::vector<Event> events);

    /** Sends bytes at the first frame of the next cycle the port is free: a schedule of one. */
    int send (int port, std::vector<juce::uint8> bytes);

    /** The absolute frame a schedule started at, once it has started (waits up to timeoutMs);
        -1 if it did not start in time. */
    juce::int64 waitForStart (int schedule, int timeoutMs) const;

    /** When the process callback started the schedule, in seconds on MonotonicClock: the time
        its first cycle's events left the peer. -1 before it started. */
    double startedAt (int schedule) const;

    /** Waits until every event of the schedule went out (or was refused). */
    bool waitUntilPlayed (int schedule, int timeoutMs) const;

    /** Events of a schedule that JACK's port buffer refused (too large for it, or full). */
    int getRefused (int schedule) const;

    /** What arrived on input `port` so far, in order. */
    std::vector<Event> recorded (int port);

    /** Waits until input `port` has recorded at least `count` events. */
    bool waitForEvents (int port, std::size_t count, int timeoutMs);

    /** Events that arrived when the recording's queue was full (a test reading too slowly). */
    int getLostRecords() const noexcept { return lostRecords.load(); }

    /** Process cycles since activation, and the server's xruns as the client heard of them. */
    juce::int64 getCycles() const noexcept { return cycles.load(); }
    int getXRuns() const noexcept { return xruns.load(); }

    /** Waits until `count` more process cycles have run. */
    bool waitForCycles (int count, int timeoutMs) const;

    /** Connects two ports of any clients ("client:port"), as a patchbay does. */
    bool connect (const juce::String& source, const juce::String& destination);

    /** The full names of the ports now connected to one of the peer's ports. */
    juce::StringArray connectionsOf (const juce::String& portName) const;

    /** Waits until one of the peer's ports has a connection in the graph the server runs. A
        connection made a moment ago may reach the running graph only some cycles later on a
        busy server (it waits for a cycle that finished in time), and what the peer plays
        before then goes nowhere. */
    bool waitUntilConnected (const juce::String& portName, int timeoutMs) const;

private:
    struct Schedule
    {
        std::vector<Event> events;
        std::atomic<juce::int64> startFrame{ -1 };
        std::atomic<double> startSeconds{ -1.0 };
        std::atomic<bool> played{ false };
        std::atomic<int> refused{ 0 };
        std::size_t next = 0; // the process callback's
    };

    static constexpr int maxSchedules = 4096;
    static constexpr int queueLength = 256;

    struct Output
    {
        _jack_port* port = nullptr;
        std::array<Schedule*, queueLength> queue{};
        std::atomic<int> queueWrite{ 0 }, queueRead{ 0 }; // the control thread writes, the callback reads
        Schedule* current = nullptr;                      // the process callback's
    };

    struct Input
    {
        _jack_port* port = nullptr;
        std::unique_ptr<MidiEventRing> ring; // {frame, bytes} from the callback
        std::vector<Event> events;           // drained into, in `recordLock`
    };

    static int processCallback (unsigned int numFrames, void* self);
    static int xrunCallback (void* self);
    static void shutdownCallback (void* self);
    void process (unsigned int numFrames) noexcept;
    void drain (Input& input);
    const Schedule* scheduleAt (int number) const;

    _jack_client* client = nullptr;
    juce::String error, name;
    juce::StringArray outputNames, inputNames;
    double sampleRate = 0.0;
    int blockSize = 0;

    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<std::unique_ptr<Input>> inputs;

    // Every schedule lives until the peer goes, so the callback never frees one.
    mutable std::mutex scheduleLock;
    std::vector<std::unique_ptr<Schedule>> schedules;

    std::mutex recordLock;

    // The process callback's: its cycle's first frame, counted without wrapping.
    bool counting = false;
    unsigned int lastFrame = 0;
    juce::int64 frameCount = 0;

    std::atomic<juce::int64> cycles{ 0 };
    std::atomic<int> xruns{ 0 }, lostRecords{ 0 };
    std::atomic<bool> serverGone{ false };

    JUCE_DECLARE_NON_COPYABLE (JackMidiPeer)
};
