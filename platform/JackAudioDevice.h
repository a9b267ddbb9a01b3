#pragma once

#include "platform/JackAudio.h"

#include <atomic>
#include <mutex>
#include <vector>

/** What the devices share with the rest of the layer (JackAudio.cpp). */
namespace JackAudioLayer
{
    /** Anything of the layer's that keeps a client open (an audio device, the MIDI client): it
        hears, in the lock, about every client open of the process, so that a client whose server
        has gone is closed before libjack frees it by itself, and forgotten when libjack did. */
    struct ClientOwner
    {
        virtual ~ClientOwner() = default;

        /** Before another client is opened: a client whose server has gone is closed now. */
        virtual void closeClientIfServerGone() = 0;

        /** libjack has freed every client of the process: the owner's is gone and must not be
            closed again. */
        virtual void forgetClient() = 0;
    };

    /** Held around every client open and close of the process, and around whatever a device
        does with its client off the audio thread. */
    std::mutex& lock();

    /** Open and close with the lock held. */
    jack_client_t* openLocked (const juce::String& name, jack_status_t* status, const juce::String& serverName);
    void closeLocked (jack_client_t* client);

    /** The owners with a client, for the open that follows a server's death. Lock held. */
    void addDevice (ClientOwner* owner);
    void removeDevice (ClientOwner* owner);
} // namespace JackAudioLayer

/** One JACK device: the program's client with a port for each channel of the device (in_N
    for the device's capture ports, out_N for its playback ports), connected to the device's
    ports for the channels opened.

    The active channels are the channels opened, and a channel keeps its number whatever
    JACK's connections are: whoever patches the program's ports (a patchbay, a user's
    jack_disconnect) changes what a channel hears or where it goes, never which channel it is.
    An unconnected input reads silence; an unconnected output is written and goes nowhere. So
    a connection change neither stops the callback nor changes the channel counts, and the
    device does not follow connections at all.

    The client, its ports and the lists of opened ports change on the message thread (open,
    close, the watch timer) and in the open/close lock of the layer, never while the process
    callback is inside the device: the audio thread reads them only between `busy` raised
    and lowered, and whoever changes them first pauses the callback and waits for `busy` to
    fall. The audio thread takes no lock and allocates nothing.
*/
class JackAudioDevice final : public juce::AudioIODevice,
                              public JackAudioLayer::ClientOwner,
                              private juce::Timer
{
public:
    struct Ports
    {
        juce::StringArray inputs;  // the device's capture ports, "client:port", in JACK's order
        juce::StringArray outputs; // the device's playback ports
        double sampleRate = 0.0;   // the server's, when listed
        int bufferSize = 0;
    };

    JackAudioDevice (const juce::String& inputName, const juce::String& outputName, const Ports& listed);
    ~JackAudioDevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;

    juce::String getLastError() override;
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override;

    const juce::String inputName, outputName;

    /** The audio thread did not come back out of the callback within stuckWaitMs when it was
        stopped or closed: the client is left open (closing it would wait for that thread for
        ever) and the device must not be destroyed while this holds. A later close, once the
        thread has come out, closes it as usual. */
    bool isStuck() const noexcept { return stuck.load(); }

    static constexpr int stuckWaitMs = 500;

    /** Called by the layer, in its lock, before it opens another client: a client whose server
        has gone is closed now, so that libjack has none of ours left to free by itself. */
    void closeClientIfServerGone() override;

    /** Called by the layer, in its lock, when libjack has freed every client of the process:
        ours is gone, and must not be closed again. */
    void forgetClient() override;

private:
    // Audio thread (JackAudioDeviceProcess.cpp).
    static int processCallback (jack_nframes_t numFrames, void* device);
    void process (int numFrames);

    // JACK's own threads: each only sets a flag.
    static int xrunCallback (void* device);
    static int bufferSizeCallback (jack_nframes_t size, void* device);
    static int sampleRateCallback (jack_nframes_t rate, void* device);
    static void shutdownCallback (jack_status_t, const char*, void* device);

    // Message thread.
    void timerCallback() override;
    void restartCallback();
    void pauseProcessing();
    bool waitUntilOut();
    void forgetChannels();
    void closeClientLocked();
    int portLatency (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode);

    const Ports listed;

    jack_client_t* client = nullptr; // in the layer's lock
    std::vector<jack_port_t*> inputPorts, outputPorts;
    juce::BigInteger activeInputs, activeOutputs; // the channels opened

    // What the audio thread reads: the port of each opened channel in channel order, the
    // output ports of the channels not opened, and a place for each opened channel's buffer.
    std::vector<int> openedInputIndices, openedOutputIndices, closedOutputIndices;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    bool deviceIsOpen = false;
    juce::String lastError;

    std::atomic<juce::AudioIODeviceCallback*> callback{ nullptr };
    std::atomic<bool> paused{ true };
    std::atomic<bool> busy{ false };
    std::atomic<bool> serverGone{ false };
    std::atomic<bool> stuck{ false };
    std::atomic<bool> formatChanged{ false }; // a new buffer size or rate, not yet told to the callback
    std::atomic<int> xruns{ 0 };
    std::atomic<int> currentBufferSize{ 0 };
    std::atomic<double> currentSampleRate{ 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioDevice)
};
