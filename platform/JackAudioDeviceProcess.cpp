// The JACK device's audio thread: no lock, no allocation, no logging. Besides the callback it
// calls only jack_port_get_buffer, which hands out the cycle's port buffers.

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

    const auto frames = (jack_nframes_t) numFrames;

    if (paused.load())
    {
        for (auto* port : outputPorts)
            if (auto* out = static_cast<float*> (jack_port_get_buffer (port, frames)))
                std::fill (out, out + numFrames, 0.0f);

        busy.store (false);
        return;
    }

    // Every opened channel keeps its place whatever JACK's connections are: JACK gives an
    // unconnected input port a silent buffer, and an unconnected output port's buffer is
    // written and heard by nobody.
    for (size_t i = 0; i < openedInputIndices.size(); ++i)
        inputPointers[i] = static_cast<const float*> (jack_port_get_buffer (inputPorts[(size_t) openedInputIndices[i]], frames));

    for (size_t i = 0; i < openedOutputIndices.size(); ++i)
        outputPointers[i] = static_cast<float*> (jack_port_get_buffer (outputPorts[(size_t) openedOutputIndices[i]], frames));

    const auto numInputs = (int) inputPointers.size();
    const auto numOutputs = (int) outputPointers.size();
    auto* target = callback.load();

    if (target != nullptr && numInputs + numOutputs > 0)
    {
        target->audioDeviceIOCallbackWithContext (inputPointers.data(), numInputs, outputPointers.data(), numOutputs, numFrames, {});
    }
    else
    {
        for (auto* out : outputPointers)
            if (out != nullptr)
                std::fill (out, out + numFrames, 0.0f);
    }

    // The ports of channels that were not opened play silence, should anyone connect to them.
    for (auto index : closedOutputIndices)
        if (auto* out = static_cast<float*> (jack_port_get_buffer (outputPorts[(size_t) index], frames)))
            std::fill (out, out + numFrames, 0.0f);

    busy.store (false);
}

int JackAudioDevice::xrunCallback (void* device)
{
    static_cast<JackAudioDevice*> (device)->xruns.fetch_add (1, std::memory_order_relaxed);
    return 0;
}

int JackAudioDevice::bufferSizeCallback (jack_nframes_t size, void* device)
{
    auto& d = *static_cast<JackAudioDevice*> (device);

    if (d.currentBufferSize.exchange ((int) size) != (int) size)
        d.formatChanged.store (true);

    return 0;
}

int JackAudioDevice::sampleRateCallback (jack_nframes_t rate, void* device)
{
    auto& d = *static_cast<JackAudioDevice*> (device);

    if (d.currentSampleRate.exchange ((double) rate) != (double) rate)
        d.formatChanged.store (true);

    return 0;
}

void JackAudioDevice::shutdownCallback (jack_status_t, const char*, void* device)
{
    static_cast<JackAudioDevice*> (device)->serverGone.store (true);
}
