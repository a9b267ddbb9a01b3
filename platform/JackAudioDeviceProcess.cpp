// The JACK device's audio thread: no lock, no allocation, no logging.

#include "platform/JackAudioDevice.h"

int JackAudioDevice::processCallback (jack_nframes_t numFrames, void* device)
{
    static_cast<JackAudioDevice*> (device)->process ((int) numFrames);
    return 0;
}

void JackAudioDevice::process (int numFrames)
{
    // Raised before anything is read: whoever pauses the device waits for it to fall, and
    // whoever sees it fall after pausing knows this thread will not look again.
    busy.store (true);

    if (paused.load())
    {
        for (auto* port : outputPorts)
            if (auto* out = static_cast<float*> (jack_port_get_buffer (port, (jack_nframes_t) numFrames)))
                std::fill (out, out + numFrames, 0.0f);

        busy.store (false);
        return;
    }

    int numInputs = 0, numOutputs = 0;

    for (auto index : activeInputIndices)
        if (auto* in = static_cast<const float*> (jack_port_get_buffer (inputPorts[(size_t) index], (jack_nframes_t) numFrames)))
            inputPointers[(size_t) numInputs++] = in;

    for (auto index : activeOutputIndices)
        if (auto* out = static_cast<float*> (jack_port_get_buffer (outputPorts[(size_t) index], (jack_nframes_t) numFrames)))
            outputPointers[(size_t) numOutputs++] = out;

    auto* target = callback.load();

    if (target != nullptr && numInputs + numOutputs > 0)
    {
        target->audioDeviceIOCallbackWithContext (inputPointers.data(), numInputs, outputPointers.data(), numOutputs, numFrames, {});
    }
    else
    {
        for (int i = 0; i < numOutputs; ++i)
            std::fill (outputPointers[(size_t) i], outputPointers[(size_t) i] + numFrames, 0.0f);
    }

    busy.store (false);
}

int JackAudioDevice::xrunCallback (void* device)
{
    static_cast<JackAudioDevice*> (device)->xruns.fetch_add (1, std::memory_order_relaxed);
    return 0;
}

int JackAudioDevice::bufferSizeCallback (jack_nframes_t size, void* device)
{
    static_cast<JackAudioDevice*> (device)->currentBufferSize.store ((int) size);
    return 0;
}

int JackAudioDevice::sampleRateCallback (jack_nframes_t rate, void* device)
{
    static_cast<JackAudioDevice*> (device)->currentSampleRate.store ((double) rate);
    return 0;
}

void JackAudioDevice::portConnectCallback (jack_port_id_t, jack_port_id_t, int, void* device)
{
    static_cast<JackAudioDevice*> (device)->connectionsChanged.store (true);
}

void JackAudioDevice::shutdownCallback (jack_status_t, const char*, void* device)
{
    static_cast<JackAudioDevice*> (device)->serverGone.store (true);
}
