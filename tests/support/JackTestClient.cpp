/*
 * Plays a signal into JACK ports and records what comes back, sample by sample, across two threads
 * that meet at one atomic state. The control thread fills the run's buffers in start() and arms
 * the run; process(), called by JACK once per cycle, moves it to running and then to finished.
 * stop() only asks for the end, and the next cycle agrees by going back to idle. Ports have to be
 * wired with feed, listen or connectToProgram for a run to carry sound, and methods that fail to
 * wire them leave the reason in the error text.
 */
#include "tests/support/JackTestClient.h"

#include "platform/JackAudio.h"

#include <jack/jack.h>

#include <cerrno>

namespace
{
    // JACK reports an existing connection as EEXIST, which leaves the ports as the caller wanted
    // them.
    bool isConnectedOrAlreadyWas (int result) { return result == 0 || result == EEXIST; }
} // namespace

jack_client_t* openTestJackClient (const juce::String& clientName, int* status)
{
    constexpr double openTimeoutMilliseconds = 10000.0;
    jack_status_t lastStatus{};
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + openTimeoutMilliseconds;
    jack_client_t* client = nullptr;

    for (;;)
    {
        client = JackAudio::openClient (clientName, &lastStatus);

        // Only JackServerFailed is worth another try; with other failures the loop ends at once.
        // The deadline is checked after an attempt, so at least one is made.
        if (client != nullptr || (lastStatus & JackServerFailed) == 0
            || juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;

        juce::Thread::sleep (100);
    }

    *status = (int) lastStatus;
    return client;
}

// Ports are registered and the callback is set before jack_activate, because process() may run
// from then on and walks both port arrays without a lock. Any failure closes the client and nulls
// it, so isOpen() turns false while the error text stays.
JackTestClient::JackTestClient (int numPlayPorts, int numRecordPorts, const juce::String& clientName)
{
    int status = 0;
    client = openTestJackClient (clientName, &status);

    if (client == nullptr)
    {
        error = "cannot connect to the JACK server (status " + juce::String::toHexString ((int) status) + ")";
        return;
    }

    for (int i = 0; i < numPlayPorts; ++i)
        playPorts.add (jack_port_register (client, ("play_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

    for (int i = 0; i < numRecordPorts; ++i)
        recordPorts.add (jack_port_register (client, ("record_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

    if (playPorts.contains (nullptr) || recordPorts.contains (nullptr))
        error = "cannot register the test client's ports";
    else if (jack_set_process_callback (client, processCallback, this) != 0)
        error = "cannot set the process callback";

    if (error.isEmpty())
    {
        jack_on_shutdown (client, shutdownCallback, this);

        if (jack_activate (client) != 0)
            error = "cannot activate the test client";
    }

    if (error.isNotEmpty())
    {
        JackAudio::closeClient (client);
        client = nullptr;
    }
}

JackTestClient::~JackTestClient()
{
    // After this the process callback never runs again, so the buffers can go.
    if (client != nullptr)
        JackAudio::closeClient (client);
}

juce::String JackTestClient::getClientName() const
{
    return client != nullptr ? juce::String::fromUTF8 (jack_get_client_name (client)) : juce::String();
}

double JackTestClient::getSampleRate() const
{
    return client != nullptr ? (double) jack_get_sample_rate (client) : 0.0;
}

int JackTestClient::getBlockSize() const
{
    return client != nullptr ? (int) jack_get_buffer_size (client) : 0;
}

// An index out of range gives a null port from juce::Array and so an empty name, which feed()
// takes as a failure.
juce::String JackTestClient::getPlayPortName (int index) const
{
    auto* port = playPorts[index];
    return port != nullptr ? juce::String::fromUTF8 (jack_port_name (port)) : juce::String();
}

juce::String JackTestClient::getRecordPortName (int index) const
{
    auto* port = recordPorts[index];
    return port != nullptr ? juce::String::fromUTF8 (jack_port_name (port)) : juce::String();
}

juce::StringArray JackTestClient::findPorts (const juce::String& ofClient, bool inputs) const
{
    juce::StringArray result;

    if (client == nullptr)
        return result;

    // The colon ends the client's name, so "Quenora" does not match "Quenora scan:in_1".
    for (auto& port : JackAudio::takePortNames (jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, inputs ? JackPortIsInput : JackPortIsOutput)))
        if (port.startsWith (ofClient + ":"))
            result.add (port);

    return result;
}

bool JackTestClient::feed (int index, const juce::String& destinationPort)
{
    const auto source = getPlayPortName (index);
    auto* destination = client != nullptr ? jack_port_by_name (client, destinationPort.toRawUTF8()) : nullptr;

    if (source.isEmpty() || destination == nullptr)
    {
        error = "cannot feed " + destinationPort + " from play port " + juce::String (index);
        return false;
    }

    // An existing connection must not fail here, since the removal of other sources below still
    // has to happen.
    if (! isConnectedOrAlreadyWas (jack_connect (client, source.toRawUTF8(), destinationPort.toRawUTF8())))
    {
        error = "cannot connect " + source + " to " + destinationPort;
        return false;
    }

    // Connected first, then the others removed, so that the port never goes a cycle without
    // a source.
    for (auto& other : JackAudio::takePortNames (jack_port_get_all_connections (client, destination)))
        if (other != source)
            jack_disconnect (client, other.toRawUTF8(), destinationPort.toRawUTF8());

    return true;
}

// Sources already connected to the record port stay, and JACK mixes them all into the recording.
bool JackTestClient::listen (const juce::String& sourcePort, int index)
{
    const auto destination = getRecordPortName (index);

    if (destination.isEmpty()
        || ! isConnectedOrAlreadyWas (jack_connect (client, sourcePort.toRawUTF8(), destination.toRawUTF8())))
    {
        error = "cannot connect " + sourcePort + " to record port " + juce::String (index);
        return false;
    }

    return true;
}

bool JackTestClient::connect (const juce::String& sourcePort, const juce::String& destinationPort)
{
    if (client == nullptr || ! isConnectedOrAlreadyWas (jack_connect (client, sourcePort.toRawUTF8(), destinationPort.toRawUTF8())))
    {
        error = "cannot connect " + sourcePort + " to " + destinationPort;
        return false;
    }

    return true;
}

bool JackTestClient::disconnect (const juce::String& sourcePort, const juce::String& destinationPort)
{
    auto* source = client != nullptr ? jack_port_by_name (client, sourcePort.toRawUTF8()) : nullptr;

    // A refused disconnect counts as a failure only if the two ports are still connected
    // afterwards.
    if (source == nullptr
        || (jack_disconnect (client, sourcePort.toRawUTF8(), destinationPort.toRawUTF8()) != 0
            && jack_port_connected_to (source, destinationPort.toRawUTF8()) != 0))
    {
        error = "cannot disconnect " + sourcePort + " from " + destinationPort;
        return false;
    }

    return true;
}

// Port names count from 1 and indexes from 0: play port 0 feeds in_1. The first failure ends the
// wiring, and connections made before it stay.
bool JackTestClient::connectToProgram (const juce::String& programClient)
{
    for (int i = 0; i < playPorts.size(); ++i)
        if (! feed (i, programClient + ":in_" + juce::String (i + 1)))
            return false;

    for (int i = 0; i < recordPorts.size(); ++i)
        if (! listen (programClient + ":out_" + juce::String (i + 1), i))
            return false;

    return true;
}

bool JackTestClient::start (const juce::AudioBuffer<float>& signal, int framesToRecord)
{
    const auto current = state.load (std::memory_order_acquire);

    // A stop() that timed out leaves stopRequested behind, so a new run is refused until a cycle
    // has turned that into idle.
    if (! isOpen() || (current != idle && current != finished))
    {
        jassertfalse;
        return false;
    }

    signalToPlay.makeCopyOf (signal);
    signalLength = signal.getNumSamples();
    numSignalChannels = signal.getNumChannels();
    framesWanted = juce::jmax (0, framesToRecord);
    // The buffer keeps at least one sample, while framesWanted may be 0; the run then ends with
    // its signal.
    recording.setSize (recordPorts.size(), juce::jmax (1, framesWanted));
    recording.clear();
    // The pointers are taken after the buffers have their final size, since resizing may move the
    // samples.
    signalChannels = signalToPlay.getArrayOfReadPointers();
    recordChannels = recording.getArrayOfWritePointers();
    recordedFrames.store (0, std::memory_order_relaxed);

    // The release store publishes the plain fields above to process(), which loads the state with
    // acquire. It must stay the last write.
    state.store (armed, std::memory_order_release);
    return true;
}

bool JackTestClient::waitUntilFinished (int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    // Finishing is checked before the server, so a completed run still counts when the server has
    // gone since.
    while (! hasFinished())
    {
        if (serverGone.load() || juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

bool JackTestClient::stop (int timeoutMilliseconds)
{
    auto current = state.load (std::memory_order_acquire);

    // The callback may change the state at the same moment. A failed exchange reloads it, so a run
    // that finishes first leaves the loop as finished and needs no waiting.
    while (current == armed || current == running)
        if (state.compare_exchange_weak (current, stopRequested, std::memory_order_acq_rel))
            current = stopRequested;

    if (current != stopRequested)
        return true;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (state.load (std::memory_order_acquire) == stopRequested)
    {
        if (serverGone.load() || juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

juce::AudioBuffer<float> JackTestClient::getRecording() const
{
    // The count is read once, before copying: frames below it are complete, while later ones may
    // still be being written. Before the first run there are no channels, so the null
    // recordChannels is not touched.
    const auto frames = recordedFrames.load (std::memory_order_acquire);
    juce::AudioBuffer<float> result (recording.getNumChannels(), frames);

    for (int channel = 0; channel < result.getNumChannels(); ++channel)
        result.copyFrom (channel, 0, recordChannels[channel], frames);

    return result;
}

float JackTestClient::getRecordedSample (int channel, int frame) const
{
    // This also covers the time before the first run, when recording has no channels and
    // recordChannels is null.
    if (channel < 0 || channel >= recording.getNumChannels() || frame < 0 || frame >= getRecordedFrames())
        return 0.0f;

    return recordChannels[channel][frame];
}

int JackTestClient::findOnset (const juce::AudioBuffer<float>& buffer, int channel)
{
    const auto* samples = buffer.getReadPointer (channel);

    // The comparison is exact, so even the faintest noise counts as the onset.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (samples[i] != 0.0f)
            return i;

    return -1;
}

int JackTestClient::processCallback (unsigned int numFrames, void* self)
{
    static_cast<JackTestClient*> (self)->process ((int) numFrames);
    return 0;
}

void JackTestClient::shutdownCallback (void* self)
{
    // Only the flag is set, which ends the waiting loops; closing the client is left to the
    // destructor.
    static_cast<JackTestClient*> (self)->serverGone.store (true);
}

// Runs on JACK's process thread: atomics and the run's preallocated buffers only.
void JackTestClient::process (int numFrames) noexcept
{
    processedFrames.fetch_add (numFrames, std::memory_order_relaxed);

    auto current = state.load (std::memory_order_acquire);

    // If stop() gets in first, the exchange fails and puts stopRequested into current, so the
    // branch below handles it in this same cycle.
    if (current == armed && state.compare_exchange_strong (current, running, std::memory_order_acq_rel))
    {
        current = running;
        playPosition = 0;
        recordPosition = 0;
    }

    if (current == stopRequested)
    {
        state.store (idle, std::memory_order_release);
        current = idle;
    }

    // With a signal of 100 frames, 600 wanted and cycles of 256, the cycles play 100, 0 and 0
    // frames and record 256, 256 and 88; the run finishes in the third.
    const auto isRunning = current == running;
    const auto framesToPlay = isRunning ? juce::jmin (numFrames, signalLength - playPosition) : 0;
    const auto framesToRecord = isRunning ? juce::jmin (numFrames, framesWanted - recordPosition) : 0;

    // Output buffers are written in every cycle, run or not, because JACK does not clear them and
    // old samples would be heard.
    for (int i = 0; i < playPorts.size(); ++i)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (playPorts.getUnchecked (i), (jack_nframes_t) numFrames));
        // The run's fields belong to start() until it arms the run: read them only while running.
        const auto framesFromSignal = framesToPlay > 0 && i < numSignalChannels ? framesToPlay : 0;

        if (framesFromSignal > 0)
            juce::FloatVectorOperations::copy (out, signalChannels[i] + playPosition, framesFromSignal);

        juce::FloatVectorOperations::clear (out + framesFromSignal, numFrames - framesFromSignal);
    }

    if (framesToRecord > 0)
    {
        for (int i = 0; i < recordPorts.size(); ++i)
        {
            auto* in = static_cast<const float*> (jack_port_get_buffer (recordPorts.getUnchecked (i), (jack_nframes_t) numFrames));
            juce::FloatVectorOperations::copy (recordChannels[i] + recordPosition, in, framesToRecord);
        }
    }

    if (! isRunning)
        return;

    playPosition += framesToPlay;
    recordPosition += framesToRecord;
    // Stored after the samples are copied, so a reader that sees the new count also sees its
    // frames.
    recordedFrames.store (recordPosition, std::memory_order_release);

    // The exchange fails if stop() has asked meanwhile; stopRequested then stands and the next
    // cycle turns it into idle.
    if (playPosition >= signalLength && recordPosition >= framesWanted)
        state.compare_exchange_strong (current, finished, std::memory_order_acq_rel);
}
