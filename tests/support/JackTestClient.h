#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

struct _jack_client;
struct _jack_port;

/** Opens a client of the server JACK_DEFAULT_SERVER names. A server that runs now and then
    refuses one connection while the machine is busy (JackServerFailed) and takes the next, so
    that is tried again for up to ten seconds; null with the last status when it fails. */
_jack_client* openTestJackClient (const juce::String& clientName, int* status);

/** A JACK client that stands for the outside world of the program under test: it plays known
    signals into the program's input ports and records, sample by sample, what the program puts
    out on its output ports.

    It has `numPlayPorts` output ports ("play_1", ...) and `numRecordPorts` input ports
    ("record_1", ...). A program's JACK device is a client of its own (named "Quenora") with
    ports in_N and out_N, connected to the system's capture and playback ports; connectToProgram
    feeds the program's in_N from play_N, in place of the system's capture port, and records its
    out_N on record_N.

    The client connects to the server JACK_DEFAULT_SERVER names (see JackServer). Its process
    callback takes no lock and allocates nothing: a run's buffers are made beforehand, and the
    recorded frames are published with an atomic count, so the recording can be read during a
    run (the frames counted so far) as well as after it.
*/
class JackTestClient
{
public:
    /** What the program's JACK device calls its client. */
    static constexpr const char* programClientName = "Quenora";

    JackTestClient (int numPlayPorts, int numRecordPorts, const juce::String& clientName = "quenora-test");
    ~JackTestClient();

    bool isOpen() const noexcept { return client != nullptr && ! serverGone.load(); }
    const juce::String& getError() const noexcept { return error; }

    /** The name the server gave the client (JACK renames a duplicate). */
    juce::String getClientName() const;
    double getSampleRate() const;
    int getBlockSize() const;

    juce::String getPlayPortName (int index) const;
    juce::String getRecordPortName (int index) const;

    /** The full names of a client's ports ("client:port"), inputs or outputs, in JACK's order. */
    juce::StringArray findPorts (const juce::String& ofClient, bool inputs) const;

    /** Connects play port `index` to `destinationPort`, and disconnects every other source from
        that port so that it hears the test alone.
    */
    bool feed (int index, const juce::String& destinationPort);

    /** Connects `sourcePort` to record port `index`. */
    bool listen (const juce::String& sourcePort, int index);

    /** Connects or disconnects two ports of any clients ("client:port"), as a patchbay does.
        A pair that is already so is no failure.
    */
    bool connect (const juce::String& sourcePort, const juce::String& destinationPort);
    bool disconnect (const juce::String& sourcePort, const juce::String& destinationPort);

    /** play_N feeds programClient:in_N and programClient:out_N goes to record_N, for every port
        of ours.
    */
    bool connectToProgram (const juce::String& programClient = programClientName);

    /** Starts a run from the next process cycle on: channel N of `signal` is played on play_N
        once, followed by silence (a missing channel is silence), and `framesToRecord` frames are
        recorded on every record port from the same cycle on. Only one run at a time: call it
        when the previous run has finished or was stopped.
    */
    bool start (const juce::AudioBuffer<float>& signal, int framesToRecord);

    /** Waits until the run has played its signal and recorded every frame. False on timeout
        or if the server went away.
    */
    bool waitUntilFinished (int timeoutMilliseconds);

    bool hasFinished() const noexcept { return state.load (std::memory_order_acquire) == finished; }

    /** Ends a run early, at a cycle boundary. False if the process callback did not come by to
        agree (the server is stuck or gone); the run's buffers are then left alone.
    */
    bool stop (int timeoutMilliseconds = 10000);

    /** Frames recorded so far in this run, the same count on every record port. */
    int getRecordedFrames() const noexcept { return recordedFrames.load (std::memory_order_acquire); }

    /** The frames recorded so far, one channel per record port. */
    juce::AudioBuffer<float> getRecording() const;

    /** One recorded sample, of a frame below getRecordedFrames(); 0 for any other. Cheap
        enough to watch a long run while it records.
    */
    float getRecordedSample (int channel, int frame) const;

    /** Total frames the process callback has seen since the client was activated. */
    juce::int64 getProcessedFrames() const noexcept { return processedFrames.load(); }

    /** Index of the first sample of `channel` that is not zero, or -1: where a played signal
        whose first sample is not zero begins in a recording.
    */
    static int findOnset (const juce::AudioBuffer<float>& recording, int channel);

private:
    enum State
    {
        idle,
        armed,
        running,
        finished,
        stopRequested
    };

    static int processCallback (unsigned int numFrames, void* self);
    static void shutdownCallback (void* self);
    void process (int numFrames) noexcept;

    _jack_client* client = nullptr;
    juce::Array<_jack_port*> playPorts, recordPorts;
    juce::String error;

    // Owned by the control thread while the state is idle, finished or after a stop; read (the
    // signal) and written (the recording) only by the process callback otherwise.
    juce::AudioBuffer<float> signalToPlay, recording;
    const float* const* signalChannels = nullptr;
    float* const* recordChannels = nullptr;
    int numSignalChannels = 0, signalLength = 0, framesWanted = 0;

    // Touched by the process callback only.
    int playPosition = 0, recordPosition = 0;

    std::atomic<int> state{ idle };
    std::atomic<int> recordedFrames{ 0 };
    std::atomic<juce::int64> processedFrames{ 0 };
    std::atomic<bool> serverGone{ false };

    JUCE_DECLARE_NON_COPYABLE (JackTestClient)
};
