// The MIDI client's process callback: no lock, no allocation, no logging. Besides libjack's
// calls that read the cycle's buffers and times, it makes one futex call to wake the MIDI input
// thread in a cycle that received events. libjack's other threads only set flags.

#include "platform/JackMidi.h"

#include <jack/midiport.h>

#include <cmath>

namespace
{
    // Event times follow the frames from an anchor taken on JACK's clock, so that differences
    // are exact to the sample; the anchor is taken again, a step in the times, only when JACK's
    // own estimate of the time has wandered further than this: a sample clock that drifts
    // against the system's (some hours at 50 parts per million), or a server that fell this
    // far behind (a loaded machine easily puts a dummy backend tens of milliseconds behind).
    constexpr double reanchorSeconds = 1.0;
} // namespace

int JackMidiClient::processCallback (jack_nframes_t numFrames, void* self)
{
    static_cast<JackMidiClient*> (self)->process (numFrames);
    return 0;
}

double JackMidiClient::frameTime (juce::int64 frame) const noexcept
{
    return anchorSeconds + (double) (frame - anchorFrame) / anchorRate;
}

void JackMidiClient::process (jack_nframes_t numFrames) noexcept
{
    // Raised before any table is read: whoever takes a port out of a table and then sees this
    // low knows the callback will not look at that port again.
    busy.store (true);

    auto* jackClient = client.load();
    jack_nframes_t frames = 0;
    jack_time_t usecs = 0, nextUsecs = 0;
    float periodUsecs = 0.0f;

    if (jack_get_cycle_times (jackClient, &frames, &usecs, &nextUsecs, &periodUsecs) != 0)
    {
        frames = jack_last_frame_time (jackClient);
        usecs = jack_frames_to_time (jackClient, frames);
    }

    if (resetFrames.exchange (false))
    {
        cycleFrame = frames;
        anchorRate = 0.0;
    }
    else
    {
        cycleFrame += (juce::int64) (jack_nframes_t) (frames - lastCycleFrame);
    }

    lastCycleFrame = frames;

    const auto rate = sampleRate.load (std::memory_order_relaxed);
    const auto cycleSeconds = (double) usecs * 1.0e-6 + clockOffsetSeconds.load (std::memory_order_relaxed);

    if (rate > 0.0 && (anchorRate != rate || std::abs (frameTime (cycleFrame) - cycleSeconds) > reanchorSeconds))
    {
        anchorFrame = cycleFrame;
        anchorSeconds = cycleSeconds;
        anchorRate = rate;
    }

    bool received = false;

    for (auto& slot : inputSlots)
    {
        auto* port = slot.load();

        if (port == nullptr)
            continue;

        auto* buffer = jack_port_get_buffer (port->handle, numFrames);

        if (buffer == nullptr)
            continue;

        const auto count = jack_midi_get_event_count (buffer);

        for (std::uint32_t e = 0; e < count; ++e)
        {
            jack_midi_event_t event{};

            if (jack_midi_event_get (&event, buffer, e) != 0)
                continue;

            const auto time = anchorRate > 0.0 ? frameTime (cycleFrame + (juce::int64) event.time) : cycleSeconds;

            if (event.size <= maxIncomingEventBytes && port->incoming->push (&time, sizeof (time), event.buffer, event.size))
            {
                received = true;
            }
            else
            {
                port->dropped.fetch_add (1, std::memory_order_relaxed);
                droppedTotal.fetch_add (1, std::memory_order_relaxed);
            }
        }
    }

    for (auto& slot : outputSlots)
    {
        auto* port = slot.load();

        if (port == nullptr)
            continue;

        auto* buffer = jack_port_get_buffer (port->handle, numFrames);

        if (buffer == nullptr)
            continue;

        jack_midi_clear_buffer (buffer);

        if (port->draining.load())
        {
            port->drained.store (true);
            continue;
        }

        // Whatever does not fit in this cycle's buffer waits for the next.
        for (auto length = port->outgoing->frontLength(); length >= 0; length = port->outgoing->frontLength())
        {
            if (length == 0)
            {
                port->outgoing->pop (nullptr);
                continue;
            }

            auto* destination = jack_midi_event_reserve (buffer, 0, (std::size_t) length);

            if (destination == nullptr)
                break;

            port->outgoing->pop (destination);
        }
    }

    busy.store (false);

    if (received)
        wake.bumpAndWakeAll();
}

int JackMidiClient::sampleRateCallback (jack_nframes_t rate, void* self)
{
    static_cast<JackMidiClient*> (self)->sampleRate.store ((double) rate);
    return 0;
}

void JackMidiClient::registrationCallback (jack_port_id_t, int registered, void* self)
{
    if (registered == 0)
        static_cast<JackMidiClient*> (self)->portsChanged.store (true);
}

void JackMidiClient::connectCallback (jack_port_id_t a, jack_port_id_t b, int connected, void* self)
{
    // On libjack's notification thread: handles are compared, never followed.
    auto& owner = *static_cast<JackMidiClient*> (self);
    auto* jackClient = owner.client.load();

    if (connected != 0 || jackClient == nullptr)
        return;

    const auto* portA = jack_port_by_id (jackClient, a);
    const auto* portB = jack_port_by_id (jackClient, b);

    for (auto [handles, broken] : { std::pair (&owner.inputHandles, &owner.inputBroken), std::pair (&owner.outputHandles, &owner.outputBroken) })
        for (std::size_t slot = 0; slot < handles->size(); ++slot)
            if (const auto* handle = (*handles)[slot].load(); handle != nullptr && (handle == portA || handle == portB))
            {
                (*broken)[slot].store (true);
                owner.portsChanged.store (true);
            }
}

void JackMidiClient::shutdownCallback (jack_status_t, const char*, void* self)
{
    static_cast<JackMidiClient*> (self)->serverGone.store (true);
}

void JackMidiClient::listerShutdownCallback (jack_status_t, const char*, void* self)
{
    static_cast<JackMidiClient*> (self)->listerServerGone.store (true);
}
