/*
 * Plays scheduled MIDI events and records incoming ones from a JACK process callback, while test
 * threads talk to it through queues and atomics. A schedule passes from the caller through its
 * output's pointer queue to the callback, which spreads its events over as many cycles as they
 * need and marks its progress in atomic fields. Incoming events go the other way, through one ring
 * for each input, and are moved into vectors when a test thread asks for them. The waits poll
 * those results every millisecond until a deadline. Ports and rings must exist before the client
 * is activated, because the callback walks them without a lock.
 */
#include "tests/support/JackMidiPeer.h"

#include "platform/JackAudio.h"
#include "platform/MonotonicClock.h"
#include "tests/support/JackTestClient.h"

#include <jack/midiport.h>

#include <cerrno>
#include <cstring>

namespace
{
    constexpr std::size_t recordRingBytes = 4 * 1024 * 1024;

    double now() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

JackMidiPeer::JackMidiPeer (int numOutputs, int numInputs, const juce::String& clientName)
{
    int status = 0;
    client = openTestJackClient (clientName, &status);

    if (client == nullptr)
    {
        error = "cannot connect to the JACK server (status " + juce::String::toHexString ((int) status) + ")";
        return;
    }

    name = juce::String::fromUTF8 (jack_get_client_name (client));
    sampleRate = (double) jack_get_sample_rate (client);
    blockSize = (int) jack_get_buffer_size (client);

    for (int i = 0; i < numOutputs; ++i)
    {
        auto output = std::make_unique<Output>();
        output->port = jack_port_register (client, ("out_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        // An empty name marks a port that could not be registered; the check after both loops
        // looks for it. Names count from 1 while the port arguments count from 0, so port 0 is
        // "out_1".
        outputNames.add (output->port != nullptr ? juce::String::fromUTF8 (jack_port_name (output->port)) : juce::String());
        outputs.push_back (std::move (output));
    }

    for (int i = 0; i < numInputs; ++i)
    {
        auto input = std::make_unique<Input>();
        input->port = jack_port_register (client, ("in_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        input->ring = std::make_unique<MidiEventRing> (recordRingBytes);
        inputNames.add (input->port != nullptr ? juce::String::fromUTF8 (jack_port_name (input->port)) : juce::String());
        inputs.push_back (std::move (input));
    }

    if (outputNames.contains ({}) || inputNames.contains ({}))
        error = "cannot register the peer's ports";
    else if (jack_set_process_callback (client, processCallback, this) != 0)
        error = "cannot set the process callback";

    if (error.isEmpty())
    {
        // Callbacks are installed before activation, since JACK does not accept them on an active
        // client and the first cycle may run at once.
        jack_set_xrun_callback (client, xrunCallback, this);
        jack_on_shutdown (client, shutdownCallback, this);

        if (jack_activate (client) != 0)
            error = "cannot activate the peer";
    }

    if (error.isNotEmpty())
    {
        JackAudio::closeClient (client);
        // With the pointer cleared, isOpen() is false and the destructor does not close the client
        // a second time.
        client = nullptr;
    }
}

JackMidiPeer::~JackMidiPeer()
{
    // After this the process callback never runs again. A client that libjack already freed
    // (its server died and another client was opened since) is left alone by the door.
    if (client != nullptr)
        JackAudio::closeClient (client);
}

//==============================================================================
int JackMidiPeer::schedule (int port, std::vector<Event> events)
{
    if (! isOpen() || port < 0 || port >= (int) outputs.size())
        return -1;

    const std::lock_guard<std::mutex> held (scheduleLock);
    auto& output = *outputs[(size_t) port];
    const auto write = output.queueWrite.load();

    // The two counters only grow, and just the slot index wraps: with write at 300 and read at 44
    // the difference is 256, so the queue is full, and slot 300 % 256 = 44 is still occupied. The
    // limit on schedules is shared by all outputs and keeps the counters far from overflowing.
    if ((int) schedules.size() >= maxSchedules || write - output.queueRead.load() >= queueLength)
        return -1;

    auto entry = std::make_unique<Schedule>();
    entry->events = std::move (events);
    output.queue[(size_t) (write % queueLength)] = entry.get();
    schedules.push_back (std::move (entry));
    // Published last: once the callback sees the new count, the slot and the schedule behind it
    // are complete. From here on the events must not be changed.
    output.queueWrite.store (write + 1);
    return (int) schedules.size() - 1;
}

int JackMidiPeer::send (int port, std::vector<juce::uint8> bytes)
{
    return schedule (port, { Event{ 0, std::move (bytes) } });
}

const JackMidiPeer::Schedule* JackMidiPeer::scheduleAt (int number) const
{
    // The lock covers the vector, which may reallocate while another thread schedules. The
    // returned pointer stays good after it is released, because each schedule has its own
    // allocation and none is removed.
    const std::lock_guard<std::mutex> held (scheduleLock);
    return number >= 0 && number < (int) schedules.size() ? schedules[(size_t) number].get() : nullptr;
}

juce::int64 JackMidiPeer::waitForStart (int number, int timeoutMs) const
{
    const auto* entry = scheduleAt (number);
    const auto deadline = now() + timeoutMs;

    while (entry != nullptr)
    {
        // Checked before the deadline, so a timeout of 0 still reports a schedule that has already
        // started. An unknown number skips the loop and gives -1 at once.
        if (const auto start = entry->startFrame.load(); start >= 0)
            return start;

        if (now() >= deadline || serverGone.load())
            break;

        juce::Thread::sleep (1);
    }

    return -1;
}

bool JackMidiPeer::waitUntilPlayed (int number, int timeoutMs) const
{
    const auto* entry = scheduleAt (number);
    const auto deadline = now() + timeoutMs;

    while (entry != nullptr && ! entry->played.load())
    {
        if (now() >= deadline || serverGone.load())
            return false;

        juce::Thread::sleep (1);
    }

    return entry != nullptr;
}

double JackMidiPeer::startedAt (int number) const
{
    const auto* entry = scheduleAt (number);
    return entry != nullptr ? entry->startSeconds.load() : -1.0;
}

int JackMidiPeer::getRefused (int number) const
{
    const auto* entry = scheduleAt (number);
    return entry != nullptr ? entry->refused.load() : 0;
}

//==============================================================================
void JackMidiPeer::drain (Input& input)
{
    // Called in recordLock: the only reader of the ring.
    std::vector<juce::uint8> record;

    // A negative length means the ring is empty. A record is the 8-byte frame followed by the MIDI
    // bytes, so a three-byte note-on makes 11 bytes.
    for (auto length = input.ring->frontLength(); length >= 0; length = input.ring->frontLength())
    {
        record.resize ((size_t) length);
        input.ring->pop (record.data());

        Event event;
        std::memcpy (&event.frame, record.data(), sizeof (event.frame));
        event.bytes.assign (record.begin() + sizeof (event.frame), record.end());
        input.events.push_back (std::move (event));
    }
}

std::vector<JackMidiPeer::Event> JackMidiPeer::recorded (int port)
{
    if (port < 0 || port >= (int) inputs.size())
        return {};

    const std::lock_guard<std::mutex> held (recordLock);
    drain (*inputs[(size_t) port]);
    // A copy of everything since the start: reading does not clear the recording, so later calls
    // return the earlier events again.
    return inputs[(size_t) port]->events;
}

bool JackMidiPeer::waitForEvents (int port, std::size_t count, int timeoutMs)
{
    if (port < 0 || port >= (int) inputs.size())
        return false;

    const auto deadline = now() + timeoutMs;

    for (;;)
    {
        {
            // Held only for this block, so other readers can get in during the sleep. The count
            // compared is the total recorded so far, not the arrivals since the call.
            const std::lock_guard<std::mutex> held (recordLock);
            drain (*inputs[(size_t) port]);

            if (inputs[(size_t) port]->events.size() >= count)
                return true;
        }

        if (now() >= deadline)
            return false;

        juce::Thread::sleep (1);
    }
}

bool JackMidiPeer::waitForCycles (int count, int timeoutMs) const
{
    const auto until = cycles.load() + count;
    const auto deadline = now() + timeoutMs;

    while (cycles.load() < until)
    {
        if (now() >= deadline || serverGone.load())
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

//==============================================================================
bool JackMidiPeer::connect (const juce::String& source, const juce::String& destination)
{
    if (! isOpen())
        return false;

    const auto result = jack_connect (client, source.toRawUTF8(), destination.toRawUTF8());
    // EEXIST means the ports were already connected, which is the state the caller wanted.
    return result == 0 || result == EEXIST;
}

juce::StringArray JackMidiPeer::connectionsOf (const juce::String& portName) const
{
    if (! isOpen())
        return {};

    auto* port = jack_port_by_name (client, portName.toRawUTF8());
    return port != nullptr ? JackAudio::takePortNames (jack_port_get_all_connections (client, port)) : juce::StringArray();
}

bool JackMidiPeer::waitUntilConnected (const juce::String& portName, int timeoutMs) const
{
    const auto deadline = now() + timeoutMs;

    while (connectionsOf (portName).isEmpty())
    {
        if (now() >= deadline || serverGone.load())
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

//==============================================================================
int JackMidiPeer::processCallback (unsigned int numFrames, void* self)
{
    static_cast<JackMidiPeer*> (self)->process (numFrames);
    return 0;
}

int JackMidiPeer::xrunCallback (void* self)
{
    static_cast<JackMidiPeer*> (self)->xruns.fetch_add (1);
    return 0;
}

void JackMidiPeer::shutdownCallback (void* self)
{
    // The client pointer stays set, so the destructor still closes it, but isOpen() turns false
    // and the waits that check this flag end early.
    static_cast<JackMidiPeer*> (self)->serverGone.store (true);
}

void JackMidiPeer::process (unsigned int numFrames) noexcept
{
    const auto frame = jack_last_frame_time (client);
    // The difference is taken in JACK's unsigned 32-bit frames, so it survives their wrap: from
    // 4294967040 to 256 is 512 frames. Cycles that were missed are counted too, as the difference
    // spans them.
    frameCount = counting ? frameCount + (juce::int64) (jack_nframes_t) (frame - lastFrame) : (juce::int64) frame;
    counting = true;
    lastFrame = frame;

    const auto cycleStart = frameCount;
    const auto cycleEnd = cycleStart + (juce::int64) numFrames;

    for (auto& output : outputs)
    {
        auto* buffer = jack_port_get_buffer (output->port, numFrames);
        // Needed in every cycle before any write, also when nothing is to be played, or the buffer
        // could still hold old events.
        jack_midi_clear_buffer (buffer);

        if (output->current == nullptr)
        {
            const auto read = output->queueRead.load();

            if (read == output->queueWrite.load())
                continue;

            output->current = output->queue[(size_t) (read % queueLength)];
            output->queueRead.store (read + 1);
            // Stored before the start frame, so a caller for whom waitForStart() has succeeded
            // finds the time in startedAt() as well.
            output->current->startSeconds.store (MonotonicClock::seconds());
            output->current->startFrame.store (cycleStart);
        }

        auto& current = *output->current;
        const auto start = current.startFrame.load();

        while (current.next < current.events.size())
        {
            const auto& event = current.events[current.next];
            // With blocks of 256, a start at 1024 and an event at frame 300, this is 1324: beyond
            // the first cycle's end at 1280, so it waits, and in the next cycle it goes out at
            // offset 44.
            const auto at = start + event.frame;

            if (at >= cycleEnd)
                break;

            // Events come in frame order; one out of order is refused by JACK.
            const auto offset = (jack_nframes_t) juce::jmax ((juce::int64) 0, at - cycleStart);

            if (jack_midi_event_write (buffer, offset, event.bytes.data(), event.bytes.size()) != 0)
                current.refused.fetch_add (1);

            // A refused event is passed over and not tried again, so it cannot hold up the rest of
            // the schedule.
            ++current.next;
        }

        if (current.next >= current.events.size())
        {
            // Set after the last refusal is counted, so getRefused() is final once
            // waitUntilPlayed() returns true. The next schedule is taken in the following cycle at
            // the earliest, and one without events starts and ends in the same cycle.
            current.played.store (true);
            output->current = nullptr;
        }
    }

    for (auto& input : inputs)
    {
        auto* buffer = jack_port_get_buffer (input->port, numFrames);
        const auto count = jack_midi_get_event_count (buffer);

        for (std::uint32_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event{};

            if (jack_midi_event_get (&event, buffer, i) != 0)
                continue;

            const auto at = cycleStart + (juce::int64) event.time;

            // Frame and bytes go in as one record. When the ring has no room the event is dropped
            // and counted, as the callback must not wait for the reader.
            if (! input->ring->push (&at, sizeof (at), event.buffer, event.size))
                lostRecords.fetch_add (1);
        }
    }

    // Counted at the end, so whoever sees the new number also finds this cycle's records and
    // schedule progress in place.
    cycles.fetch_add (1);
}
