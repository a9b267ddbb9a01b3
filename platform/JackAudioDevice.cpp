#include "platform/JackAudioDevice.h"

#include <cerrno>

namespace
{
    // How often the message thread looks at what JACK's threads flagged: a server gone, a new
    // buffer size or sample rate.
    constexpr int watchIntervalMs = 50;

    juce::StringArray shortNames (const juce::StringArray& ports)
    {
        juce::StringArray names;

        for (auto& port : ports)
            names.add (port.fromFirstOccurrenceOf (":", false, false));

        return names;
    }

    std::vector<int> indicesOf (const juce::BigInteger& bits, int count, bool set)
    {
        std::vector<int> indices;

        for (int i = 0; i < count; ++i)
            if (bits[i] == set)
                indices.push_back (i);

        return indices;
    }

    juce::BigInteger within (const juce::BigInteger& bits, int count)
    {
        juce::BigInteger result;

        for (int i = 0; i < count; ++i)
            if (bits[i])
                result.setBit (i);

        return result;
    }
} // namespace

JackAudioDevice::JackAudioDevice (const juce::String& inName, const juce::String& outName, const Ports& listedPorts)
    : juce::AudioIODevice (outName.isEmpty() ? inName : outName, "JACK")
    , inputName (inName)
    , outputName (outName)
    , listed (listedPorts)
{
    currentSampleRate.store (listed.sampleRate);
    currentBufferSize.store (listed.bufferSize);
}

JackAudioDevice::~JackAudioDevice()
{
    close();
}

juce::StringArray JackAudioDevice::getOutputChannelNames() { return shortNames (listed.outputs); }
juce::StringArray JackAudioDevice::getInputChannelNames() { return shortNames (listed.inputs); }

juce::Array<double> JackAudioDevice::getAvailableSampleRates()
{
    juce::Array<double> rates;

    if (getCurrentSampleRate() > 0.0)
        rates.add (getCurrentSampleRate());

    return rates;
}

juce::Array<int> JackAudioDevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes;

    if (getCurrentBufferSizeSamples() > 0)
        sizes.add (getCurrentBufferSizeSamples());

    return sizes;
}

int JackAudioDevice::getDefaultBufferSize() { return getCurrentBufferSizeSamples(); }

//==============================================================================
juce::String JackAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int)
{
    // The server decides the rate and the period; a device opens at whatever it runs at.
    close();
    lastError.clear();
    xruns.store (0);
    serverGone.store (false);
    formatChanged.store (false);

    {
        std::lock_guard<std::mutex> held (JackAudioLayer::lock());
        client = JackAudioLayer::openLocked (JackAudio::clientName(), nullptr, {});

        if (client == nullptr)
        {
            lastError = "No JACK server is running";
            return lastError;
        }

        JackAudioLayer::addDevice (this);

        for (int i = 0; i < listed.inputs.size(); ++i)
            inputPorts.push_back (jack_port_register (client, ("in_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

        for (int i = 0; i < listed.outputs.size(); ++i)
            outputPorts.push_back (jack_port_register (client, ("out_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

        if (std::find (inputPorts.begin(), inputPorts.end(), nullptr) != inputPorts.end()
            || std::find (outputPorts.begin(), outputPorts.end(), nullptr) != outputPorts.end())
        {
            lastError = "Cannot register the program's JACK ports";
            closeClientLocked();
            return lastError;
        }

        // The channels asked for are the device's channels from now until it closes.
        const auto numInputPorts = (int) inputPorts.size(), numOutputPorts = (int) outputPorts.size();
        activeInputs = within (inputChannels, numInputPorts);
        activeOutputs = within (outputChannels, numOutputPorts);
        openedInputIndices = indicesOf (activeInputs, numInputPorts, true);
        openedOutputIndices = indicesOf (activeOutputs, numOutputPorts, true);
        closedOutputIndices = indicesOf (activeOutputs, numOutputPorts, false);
        inputPointers.assign (openedInputIndices.size(), nullptr);
        outputPointers.assign (openedOutputIndices.size(), nullptr);
        currentSampleRate.store ((double) jack_get_sample_rate (client));
        currentBufferSize.store ((int) jack_get_buffer_size (client));
        paused.store (true);

        jack_set_process_callback (client, processCallback, this);
        jack_set_xrun_callback (client, xrunCallback, this);
        jack_set_buffer_size_callback (client, bufferSizeCallback, this);
        jack_set_sample_rate_callback (client, sampleRateCallback, this);
        jack_on_info_shutdown (client, shutdownCallback, this);

        if (jack_activate (client) != 0)
        {
            lastError = "Cannot activate the program's JACK client";
            closeClientLocked();
            forgetChannels();
            return lastError;
        }

        // A connection that fails, or that someone undoes later, leaves the channel in place.
        for (auto i : openedInputIndices)
            jack_connect (client, listed.inputs[i].toRawUTF8(), jack_port_name (inputPorts[(size_t) i]));

        for (auto i : openedOutputIndices)
            jack_connect (client, jack_port_name (outputPorts[(size_t) i]), listed.outputs[i].toRawUTF8());
    }

    deviceIsOpen = true;
    paused.store (false);
    startTimer (watchIntervalMs);
    return lastError;
}

void JackAudioDevice::close()
{
    stopTimer();
    stop();

    if (! stuck.load())
        pauseProcessing();

    if (stuck.load())
    {
        // The audio thread is still inside: libjack would wait for it for ever. The client and
        // its ports stay as they are, out of the layer's reach, until a later close.
        {
            std::lock_guard<std::mutex> held (JackAudioLayer::lock());
            JackAudioLayer::removeDevice (this);
        }

        lastError = "The audio thread did not come back from the callback";
        return;
    }

    {
        std::lock_guard<std::mutex> held (JackAudioLayer::lock());
        closeClientLocked();
    }

    deviceIsOpen = false;
    forgetChannels();
}

void JackAudioDevice::forgetChannels()
{
    activeInputs.clear();
    activeOutputs.clear();
    openedInputIndices.clear();
    openedOutputIndices.clear();
    closedOutputIndices.clear();
    inputPointers.clear();
    outputPointers.clear();
}

bool JackAudioDevice::isOpen() { return deviceIsOpen; }

void JackAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! deviceIsOpen || newCallback == callback.load())
        return;

    if (newCallback != nullptr)
        newCallback->audioDeviceAboutToStart (this);

    auto* old = callback.exchange (newCallback);

    // The old callback is not called again once the audio thread is out of the device; one
    // still in use by a stuck thread is not told that it stopped.
    if (waitUntilOut() && old != nullptr)
        old->audioDeviceStopped();
}

void JackAudioDevice::stop()
{
    auto* old = callback.exchange (nullptr);

    if (waitUntilOut() && old != nullptr)
        old->audioDeviceStopped();
}

bool JackAudioDevice::waitUntilOut()
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + stuckWaitMs;

    while (busy.load())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            stuck.store (true);
            return false;
        }

        juce::Thread::sleep (1);
    }

    stuck.store (false);
    return true;
}

bool JackAudioDevice::isPlaying() { return callback.load() != nullptr; }

juce::String JackAudioDevice::getLastError() { return lastError; }
int JackAudioDevice::getCurrentBufferSizeSamples() { return currentBufferSize.load(); }
double JackAudioDevice::getCurrentSampleRate() { return currentSampleRate.load(); }
int JackAudioDevice::getCurrentBitDepth() { return 32; }
juce::BigInteger JackAudioDevice::getActiveOutputChannels() const { return activeOutputs; }
juce::BigInteger JackAudioDevice::getActiveInputChannels() const { return activeInputs; }
int JackAudioDevice::getXRunCount() const noexcept { return xruns.load (std::memory_order_relaxed); }

int JackAudioDevice::getOutputLatencyInSamples() { return portLatency (outputPorts, JackPlaybackLatency); }
int JackAudioDevice::getInputLatencyInSamples() { return portLatency (inputPorts, JackCaptureLatency); }

int JackAudioDevice::portLatency (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode)
{
    std::lock_guard<std::mutex> held (JackAudioLayer::lock());
    int latency = 0;

    if (client == nullptr)
        return 0;

    for (auto* port : ports)
    {
        jack_latency_range_t range{};
        jack_port_get_latency_range (port, mode, &range);
        latency = juce::jmax (latency, (int) range.max);
    }

    return latency;
}

//==============================================================================
void JackAudioDevice::timerCallback()
{
    if (stuck.load())
        return;

    if (serverGone.load())
    {
        // As when it is closed: the callback hears that it stopped, and the device is closed.
        close();
        lastError = "The JACK server has stopped";
        return;
    }

    if (formatChanged.exchange (false))
        restartCallback();
}

void JackAudioDevice::restartCallback()
{
    // The server runs at a new buffer size or rate: the callback starts again at it, as on a
    // device that restarts itself, on this (the message) thread and with the audio thread kept
    // out meanwhile. Until then it has been called with blocks of the new size, which it cuts
    // into the sub-blocks it was prepared for.
    auto* target = callback.load();

    if (target == nullptr || ! deviceIsOpen)
        return;

    pauseProcessing();

    if (stuck.load())
        return;

    target->audioDeviceAboutToStart (this);
    paused.store (false);
}

void JackAudioDevice::pauseProcessing()
{
    paused.store (true);
    waitUntilOut();
}

//==============================================================================
void JackAudioDevice::closeClientLocked()
{
    if (client != nullptr)
    {
        JackAudioLayer::removeDevice (this);
        JackAudioLayer::closeLocked (client);
        client = nullptr;
    }

    // The audio thread has ended with the client: the ports can go.
    inputPorts.clear();
    outputPorts.clear();
}

void JackAudioDevice::closeClientIfServerGone()
{
    if (serverGone.load())
        closeClientLocked();
}

void JackAudioDevice::forgetClient()
{
    serverGone.store (true);
    JackAudioLayer::removeDevice (this);
    client = nullptr;
    inputPorts.clear();
    outputPorts.clear();
}
