/*
 * Offers the MIDI ports of a JACK server as input and output devices, with one shared client
 * serving every open device. Opening a device registers a port of ours, connects it to the peer
 * named by the identifier and publishes it in a numbered slot; closing withdraws it from the slot
 * before the port is unregistered or freed. Incoming events wait in a ring per port until the
 * input thread hands them to the device's callback, and outgoing messages are pushed into a ring
 * as well. stateMutex and deliverMutex are each taken before the layer's lock, and the input
 * thread is joined only with the layer's lock released.
 */
#include "platform/JackMidi.h"

#include "platform/MonotonicClock.h"
#include "platform/ThreadName.h"

#include <jack/midiport.h>

#include <cerrno>
#include <limits>
#include <utility>

namespace
{
    // How often the MIDI input thread looks at libjack's flags when no event wakes it.
    constexpr int watchIntervalMs = 100;

    // How long a close waits for the process callback to leave a port alone.
    constexpr int callbackWaitMs = 500;

    /** Bytes of a channel or system common message, status included; 0 for SysEx, which runs
        until its end byte. */
    int messageLength (juce::uint8 status) noexcept
    {
        // Masking with 0xe0 puts 0xc0 to 0xdf (program change and channel pressure) in one case of
        // two bytes. 0x95 gives 0x80 and so three bytes.
        if (status < 0xf0)
            return (status & 0xe0) == 0xc0 ? 2 : 3;

        switch (status)
        {
            case 0xf0:
                return 0;
            case 0xf1:
            case 0xf3:
                return 2;
            case 0xf2:
                return 3;
            default:
                return 1; // tune request and the undefined ones
        }
    }

    /** The messages of one JACK event, each whole and well formed. A JACK event should hold one
        complete message, but what comes from outside is taken as it comes, as a MIDI stream
        would be read: system real-time bytes are messages of their own wherever they stand,
        even inside another message; data bytes with no status before them, a message cut short
        (by the event's end or by another status byte) and a SysEx without its end are dropped
        whole, and what follows them is still read. `message` is room to assemble one in. */
    template <typename Handler>
    void forEachMessage (const juce::uint8* data, int size, double time, std::vector<juce::uint8>& message, Handler&& handle)
    {
        // The buffer is reused from event to event, so the rest of a message cut short in the last
        // one must not join this one.
        message.clear();
        int wanted = 0; // bytes of the message being assembled; 0 for SysEx

        for (int i = 0; i < size; ++i)
        {
            const auto byte = data[i];

            // Real-time bytes leave the message being assembled untouched: 90 3c f8 40 hands over
            // f8 first, then the whole 90 3c 40.
            if (byte >= 0xf8)
            {
                handle (juce::MidiMessage (data + i, 1, time));
            }
            else if (byte == 0xf7)
            {
                // An end byte counts only for a message that began with f0. After any other
                // unfinished message it is a status byte like the rest, and the message is
                // dropped.
                if (! message.empty() && message.front() == 0xf0)
                {
                    message.push_back (byte);
                    handle (juce::MidiMessage (message.data(), (int) message.size(), time));
                }

                message.clear();
            }
            else if (byte >= 0x80)
            {
                // Replaces whatever was unfinished, which drops it. A one-byte message such as f6
                // is already complete here and is handed over by the check at the end of this same
                // pass.
                message.assign (1, byte);
                wanted = messageLength (byte);
            }
            else if (! message.empty())
            {
                message.push_back (byte);
            }

            // SysEx has wanted at 0, which the size of a message that is not empty cannot equal,
            // so only f7 completes it. Clearing afterwards means a status does not carry over: 90
            // 3c 40 3e 40 gives one message, and the last two bytes are dropped.
            if (! message.empty() && (int) message.size() == wanted)
            {
                handle (juce::MidiMessage (message.data(), wanted, time));
                message.clear();
            }
        }
    }

    juce::MidiDeviceInfo deviceInfo (jack_port_t* port, const juce::String& fullName)
    {
        // JACK writes up to two aliases into buffers the caller supplies, each of which must hold
        // jack_port_name_size() bytes.
        const auto nameSize = (std::size_t) jack_port_name_size();
        std::vector<char> first (nameSize, 0), second (nameSize, 0);
        char* aliases[2] = { first.data(), second.data() };

        const auto numAliases = jack_port_get_aliases (port, aliases);
        const auto name = numAliases > 0 && first[0] != 0 ? juce::String::fromUTF8 (first.data()) : fullName;
        // The alias is only what is shown. The identifier is built from the full port name,
        // because open looks the peer up by that.
        return { name, JackMidi::identifierPrefix + fullName };
    }

    // Seconds of the monotonic clock minus JACK's. jackd2 counts on CLOCK_MONOTONIC_RAW, which
    // the system's clock corrections set apart from CLOCK_MONOTONIC by a few parts per million:
    // the difference is read again and again. The closest of a few readings counts.
    double measureClockOffset()
    {
        auto best = std::numeric_limits<juce::int64>::max();
        double offset = 0.0;

        for (int i = 0; i < 5; ++i)
        {
            // JACK's time is read between two readings of our clock and taken to belong to their
            // midpoint. With 10.000000 s before, 10.000004 s after and JACK at 4.000000 s, the
            // offset is 6.000002 s. The narrower the gap, the smaller the possible error, so the
            // narrowest of the five wins.
            const auto before = MonotonicClock::ticks();
            const auto jack = (double) jack_get_time() * 1.0e-6;
            const auto after = MonotonicClock::ticks();

            if (after - before < best)
            {
                best = after - before;
                offset = MonotonicClock::ticksToSeconds (before) + MonotonicClock::ticksToSeconds (after - before) * 0.5 - jack;
            }
        }

        return offset;
    }

    //==============================================================================
    class JackInput final : public MidiDevices::Input
    {
    public:
        JackInput (std::unique_ptr<JackMidiClient::Port> opened, MidiDevices::InputCallback& receiver)
            : port (std::move (opened))
        {
            // The port is already in its slot by now, but deliverOne uses these two fields only
            // once started is set, so they must be in place before start is called.
            port->callback = &receiver;
            port->owner = this;
        }

        ~JackInput() override
        {
            // A false return means the process callback did not leave in time. The port is then
            // leaked on purpose, and it keeps its slot number and its place in openDevices, so the
            // client stays open under it.
            if (! JackMidiClient::instance().close (*port))
                port.release(); // the process callback may still read it
        }

        void start() override { port->started.store (true); }

        void stop() override
        {
            // Holding the delivery lock means that no callback is running on the input thread when
            // stop returns. The lock is re-entrant, so a callback may stop its own input.
            const juce::ScopedLock held (JackMidiClient::instance().deliverLock());
            port->started.store (false);
        }

        juce::MidiDeviceInfo getDeviceInfo() const override { return port->info; }
        bool isGone() const override { return JackMidiClient::instance().isGone (*port); }
        juce::uint64 getNumDropped() const override { return port->dropped.load(); }

    private:
        std::unique_ptr<JackMidiClient::Port> port;
    };

    class JackOutput final : public MidiDevices::Output
    {
    public:
        explicit JackOutput (std::unique_ptr<JackMidiClient::Port> opened)
            : port (std::move (opened))
        {
        }

        ~JackOutput() override
        {
            if (! JackMidiClient::instance().close (*port))
                port.release();
        }

        bool sendMessageNow (const juce::MidiMessage& message) override
        {
            const auto size = message.getRawDataSize();

            if (size <= 0 || size > MidiDevices::maxMessageBytes || isGone())
                return false;

            // Several threads may send through one device; they take turns here, so the ring has
            // one writer at a time.
            const std::lock_guard<std::mutex> held (port->senderLock);
            return port->outgoing->push (message.getRawData(), (std::size_t) size);
        }

        juce::MidiDeviceInfo getDeviceInfo() const override { return port->info; }
        bool isGone() const override { return JackMidiClient::instance().isGone (*port); }

    private:
        std::unique_ptr<JackMidiClient::Port> port;
    };
} // namespace

//==============================================================================
class JackMidiClient::InputThread final : public juce::Thread
{
public:
    explicit InputThread (JackMidiClient& clientToServe)
        : juce::Thread ("MIDI input")
        , owner (clientToServe)
    {
    }

    void run() override { owner.runInputThread (*this); }

    JackMidiClient& owner;
};

JackMidiClient::JackMidiClient() = default;

JackMidiClient& JackMidiClient::instance()
{
    // Never destroyed: a device left open at exit must not find it gone.
    static auto* const layer = new JackMidiClient();
    return *layer;
}

juce::Array<juce::MidiDeviceInfo> JackMidiClient::list (bool inputs)
{
    juce::Array<juce::MidiDeviceInfo> result;
    // Same order as in open and close: stateMutex first, then the layer's lock.
    const std::lock_guard<std::mutex> state (stateMutex);
    const std::lock_guard<std::mutex> held (JackAudioLayer::lock());

    // A client whose server has died must not be asked for ports, so it is closed before one is
    // chosen.
    closeClientIfServerGone();
    // The working client does the listing if it is open. Otherwise a lister is opened, and it
    // stays open for later listings until a device needs the client.
    auto* asker = client.load();

    if (asker == nullptr)
        asker = openListerLocked();

    if (asker == nullptr)
        return result;

    // Our own ports are left out by client name. JACK is asked for it, since the server may have
    // changed the name we requested.
    const auto ours = juce::String::fromUTF8 (jack_get_client_name (asker)) + ":";

    // A port that sends MIDI is an input of ours.
    for (auto& name : JackAudio::takePortNames (jack_get_ports (asker, nullptr, JACK_DEFAULT_MIDI_TYPE, inputs ? JackPortIsOutput : JackPortIsInput)))
        if (! name.startsWith (ours))
            if (auto* port = jack_port_by_name (asker, name.toRawUTF8()))
                result.add (deviceInfo (port, name));

    return result;
}

std::unique_ptr<JackMidiClient::Port> JackMidiClient::open (const juce::String& identifier, bool isInput)
{
    if (! JackMidi::isJackIdentifier (identifier))
        return {};

    const std::lock_guard<std::mutex> state (stateMutex);

    // Comes before any JACK call, so a thread that will not start leaves nothing to undo.
    if (! startThread())
        return {};

    std::unique_ptr<Port> port;

    {
        const std::lock_guard<std::mutex> held (JackAudioLayer::lock());

        if (openClientLocked())
        {
            auto* jackClient = client.load();
            auto& slots = isInput ? inputSlots : outputSlots;
            auto& taken = isInput ? inputSlotsTaken : outputSlotsTaken;
            const auto peerName = identifier.fromFirstOccurrenceOf (JackMidi::identifierPrefix, false, false);
            const auto ours = juce::String::fromUTF8 (jack_get_client_name (jackClient)) + ":";
            auto* peer = jack_port_by_name (jackClient, peerName.toRawUTF8());
            const auto wanted = isInput ? JackPortIsOutput : JackPortIsInput;
            int slot = 0;

            // Finds the lowest free slot; slot equals maxPorts when all are taken, and the open
            // then fails below.
            while (slot < maxPorts && taken[(std::size_t) slot])
                ++slot;

            // The identifier may come from an old listing or from settings, so the peer is checked
            // afresh: it must exist, belong to another client, face the right way and carry MIDI.
            if (peer != nullptr && slot < maxPorts && ! peerName.startsWith (ours)
                && (jack_port_flags (peer) & wanted) != 0
                && juce::String::fromUTF8 (jack_port_type (peer)) == JACK_DEFAULT_MIDI_TYPE)
            {
                port = std::make_unique<Port>();
                port->isInput = isInput;
                port->info = deviceInfo (peer, peerName);
                port->peerName = peerName;
                port->slot = slot;
                // Tells this port from a later one that happens to get the same slot and even the
                // same address; deliverOne relies on it.
                port->generation = nextGeneration++;
                // Ties the handle to the client it is registered with. Once that client is closed
                // or forgotten the epoch moves on, and the handle must not be used again.
                port->clientEpoch = clientEpoch.load();

                if (isInput)
                    port->incoming = std::make_unique<MidiEventRing> (incomingRingBytes);
                else
                    port->outgoing = std::make_unique<MidiEventRing> (outgoingRingBytes);

                // Slots count from 0 and port names from 1: an output in slot 2 is "out_3".
                const auto portName = juce::String (isInput ? "in_" : "out_") + juce::String (slot + 1);
                port->handle = jack_port_register (jackClient, portName.toRawUTF8(), JACK_DEFAULT_MIDI_TYPE, isInput ? JackPortIsInput : JackPortIsOutput, 0);
                // The slot's broken flag is cleared before the new handle goes in, so a
                // disconnection of the slot's earlier port does not make this one look gone.
                auto& handles = isInput ? inputHandles : outputHandles;
                (isInput ? inputBroken : outputBroken)[(std::size_t) slot].store (false);
                handles[(std::size_t) slot].store (port->handle);

                // A failed registration counts as not connected. jack_connect takes the sending
                // port first, hence the two orders.
                const auto connected = port->handle != nullptr
                                       && (isInput ? jack_connect (jackClient, peerName.toRawUTF8(), jack_port_name (port->handle))
                                                   : jack_connect (jackClient, jack_port_name (port->handle), peerName.toRawUTF8()))
                                              == 0;

                if (connected)
                {
                    taken[(std::size_t) slot] = true;
                    // Published last, when the ring, the handle and the epoch are set, so other
                    // threads see a finished port. The slot only borrows it; the device returned
                    // to the caller will own it.
                    slots[(std::size_t) slot].store (port.get());
                    ++openDevices;
                }
                else
                {
                    // The port was not put in a slot, so withdrawing the handle and unregistering
                    // is enough before it is freed.
                    handles[(std::size_t) slot].store (nullptr);

                    if (port->handle != nullptr)
                        jack_port_unregister (jackClient, port->handle);

                    port.reset();
                }
            }

            // A failed open must not leave a client running that no device uses.
            if (openDevices == 0)
                closeClientLocked();
        }
    }

    // Outside the layer's lock on purpose: the input thread takes that lock in its loop, and
    // waiting for the thread to end while holding it would be a deadlock.
    if (port == nullptr)
        stopThreadIfIdle();

    return port;
}

bool JackMidiClient::close (Port& port)
{
    if (! port.isInput)
    {
        // Its buffer emptied first, or the port would send its last messages again until it
        // is unregistered.
        port.draining.store (true);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + callbackWaitMs;

        // Bounded by callbackWaitMs, and cut short when the port is gone.
        while (! port.drained.load() && ! isGone (port) && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (1);
    }

    {
        // With the delivery lock held, no other thread is inside this input's callback, and once
        // the slot is empty none will enter it. The exchange leaves the slot alone if the client's
        // closing has already emptied it.
        const juce::ScopedLock delivering (deliverMutex);
        auto& slots = port.isInput ? inputSlots : outputSlots;
        auto* expected = &port;
        slots[(std::size_t) port.slot].compare_exchange_strong (expected, nullptr);
        port.started.store (false);
    }

    // Must follow the emptying of the slot: a callback that had picked the port up before then is
    // waited for here. On false nothing more is undone, and the caller must keep the port alive.
    if (! waitUntilOut())
        return false;

    const std::lock_guard<std::mutex> state (stateMutex);

    {
        const std::lock_guard<std::mutex> held (JackAudioLayer::lock());
        auto* jackClient = client.load();

        (port.isInput ? inputHandles : outputHandles)[(std::size_t) port.slot].store (nullptr);

        // Unregisters only with the client that made the handle. After a server's death the client
        // may be null or a newer one, and the handle is then stale.
        if (jackClient != nullptr && port.clientEpoch == clientEpoch.load() && port.handle != nullptr)
            jack_port_unregister (jackClient, port.handle);

        port.handle = nullptr;
        (port.isInput ? inputSlotsTaken : outputSlotsTaken)[(std::size_t) port.slot] = false;

        // The last device to close takes the client with it.
        if (--openDevices == 0)
            closeClientLocked();
    }

    stopThreadIfIdle();
    return true;
}

bool JackMidiClient::isGone (const Port& port) const noexcept
{
    // serverGone is cleared when a new client opens, but a port of the earlier client still counts
    // as gone through its epoch. Reads only atomics, so it needs no lock.
    return port.peerGone.load() || port.clientEpoch != clientEpoch.load() || serverGone.load();
}

jack_native_thread_t JackMidiClient::processThread()
{
    const std::lock_guard<std::mutex> held (JackAudioLayer::lock());
    auto* jackClient = client.load();
    return jackClient != nullptr ? jack_client_thread_id (jackClient) : jack_native_thread_t{};
}

bool JackMidiClient::waitUntilOut()
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + callbackWaitMs;

    while (busy.load())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

//==============================================================================
bool JackMidiClient::startThread()
{
    if (thread != nullptr && thread->isThreadRunning())
        return true;

    thread = std::make_unique<InputThread> (*this);
    return thread->startThread();
}

void JackMidiClient::stopThreadIfIdle()
{
    // With no device left no callback runs, so the thread ends at once; one whose own
    // callback closed the last device keeps running until a later close from elsewhere.
    if (openDevices > 0 || thread == nullptr || juce::Thread::getCurrentThreadId() == thread->getThreadId())
        return;

    // The exit flag is set before the wake, so the thread sees it as soon as it wakes. The wait
    // has no time limit because the thread uses this object until it ends.
    thread->signalThreadShouldExit();
    wake.bumpAndWakeAll();
    thread->waitForThreadToExit (-1);
    thread.reset();
}

bool JackMidiClient::openClientLocked()
{
    closeClientIfServerGone();

    if (client.load() != nullptr)
        return true;

    // The client takes the name the lister holds.
    closeListerLocked();

    jack_status_t status{};
    auto* opened = JackAudioLayer::openLocked (JackMidi::clientName(), &status, {});

    if (opened == nullptr)
        return false;

    // The clock offset, sample rate and flags are set before the client is activated, so its first
    // cycle finds them ready. serverGone is cleared before the shutdown callback is installed, or
    // a death reported early could be erased.
    clockOffsetSeconds.store (measureClockOffset());
    sampleRate.store ((double) jack_get_sample_rate (opened));
    resetFrames.store (true);
    serverGone.store (false);
    portsChanged.store (false);

    // JACK accepts these callbacks only while the client is inactive, so they all come before
    // jack_activate.
    jack_set_process_callback (opened, processCallback, this);
    jack_set_sample_rate_callback (opened, sampleRateCallback, this);
    jack_set_port_registration_callback (opened, registrationCallback, this);
    jack_set_port_connect_callback (opened, connectCallback, this);
    jack_on_info_shutdown (opened, shutdownCallback, this);

    // Stored and announced to the layer before activation, so that a failed activation can be
    // undone by closeClientLocked like any other close.
    client.store (opened);
    JackAudioLayer::addDevice (this);

    if (jack_activate (opened) != 0)
    {
        closeClientLocked();
        return false;
    }

    return true;
}

void JackMidiClient::closeClientLocked()
{
    // Slots and handles are emptied before the client goes, since its ports die with it.
    unpublishAll();

    // The exchange makes a second call harmless: the client is closed, and the epoch advanced,
    // once for each client opened.
    if (auto* jackClient = client.exchange (nullptr))
    {
        JackAudioLayer::removeDevice (this);
        JackAudioLayer::closeLocked (jackClient);
        clientEpoch.fetch_add (1);
    }
}

jack_client_t* JackMidiClient::openListerLocked()
{
    if (lister != nullptr)
        return lister;

    lister = JackAudioLayer::openLocked (JackMidi::clientName(), nullptr, {});

    if (lister != nullptr)
    {
        // Cleared before the callback is installed, so that the death of an earlier lister's
        // server is not held against this one. The lister is not activated; it only answers
        // questions.
        listerServerGone.store (false);
        jack_on_info_shutdown (lister, listerShutdownCallback, this);
        JackAudioLayer::addDevice (this);
    }

    return lister;
}

void JackMidiClient::closeListerLocked()
{
    if (lister == nullptr)
        return;

    JackAudioLayer::closeLocked (std::exchange (lister, nullptr));

    // Client and lister share one registration with the layer, which is dropped only when neither
    // is left.
    if (client.load() == nullptr)
        JackAudioLayer::removeDevice (this);
}

void JackMidiClient::unpublishAll() noexcept
{
    // The ports stay their devices'; they are gone with the client.
    for (auto& slot : inputSlots)
        slot.store (nullptr);

    for (auto& slot : outputSlots)
        slot.store (nullptr);

    for (auto* handles : { &inputHandles, &outputHandles })
        for (auto& handle : *handles)
            handle.store (nullptr);
}

void JackMidiClient::closeClientIfServerGone()
{
    // serverGone stays set after the close, so the null check keeps later calls from closing
    // again.
    if (serverGone.load() && client.load() != nullptr)
        closeClientLocked();

    if (listerServerGone.load())
        closeListerLocked();
}

void JackMidiClient::forgetClient()
{
    // Like closeClientLocked but without closing anything, since libjack has already freed the
    // client. Advancing the epoch keeps the devices from unregistering their stale handles later.
    unpublishAll();

    // Freed by libjack with every other client of the process.
    if (std::exchange (lister, nullptr) != nullptr && client.load() == nullptr)
        JackAudioLayer::removeDevice (this);

    if (client.exchange (nullptr) != nullptr)
    {
        JackAudioLayer::removeDevice (this);
        clientEpoch.fetch_add (1);
    }
}

//==============================================================================
void JackMidiClient::runInputThread (InputThread& self)
{
    ThreadName::setForCurrentThread (self.getThreadName());

    // A record is the event's time as a double followed by its MIDI bytes. The buffers are sized
    // once here for the longest event and reused.
    std::vector<juce::uint8> record (sizeof (double) + maxIncomingEventBytes), message;
    message.reserve (maxIncomingEventBytes);
    auto lastClockReading = juce::Time::getMillisecondCounterHiRes();

    while (! self.threadShouldExit())
    {
        // Read before the rings are looked at: a bump that comes during the round makes the
        // counter differ from the value waited on below, so the event is not slept through.
        const auto seen = wake.load();

        // A few of each input's in turn, until all are empty.
        for (bool more = true; more && ! self.threadShouldExit();)
        {
            more = false;

            // At most 64 records per input and pass, so a busy input cannot starve the others.
            // With 100 waiting in slot 0 and 10 in slot 1, the order is 64, 10, then 36, and a
            // further pass finds nothing and ends the loop.
            for (std::size_t slot = 0; slot < inputSlots.size(); ++slot)
                for (int i = 0; i < 64 && deliverOne (slot, record, message); ++i)
                    more = true;
        }

        if (juce::Time::getMillisecondCounterHiRes() >= lastClockReading + watchIntervalMs)
        {
            // The lock keeps the client from being closed while JACK's clock is read.
            const std::lock_guard<std::mutex> held (JackAudioLayer::lock());

            if (client.load() != nullptr && ! serverGone.load())
                clockOffsetSeconds.store (measureClockOffset());

            lastClockReading = juce::Time::getMillisecondCounterHiRes();
        }

        if (serverGone.load())
        {
            const std::lock_guard<std::mutex> held (JackAudioLayer::lock());
            closeClientIfServerGone();
        }

        // The flag is taken down before the check, so a change that arrives during it causes
        // another check in the next round.
        if (portsChanged.exchange (false))
            checkPeers();

        wake.wait (seen, watchIntervalMs);
    }
}

// Returns true when a record was taken from the ring, even if it was then discarded, and false
// when there is no port or nothing waits.
bool JackMidiClient::deliverOne (std::size_t slot, std::vector<juce::uint8>& record, std::vector<juce::uint8>& assembly)
{
    const juce::ScopedLock delivering (deliverMutex);
    auto* port = inputSlots[slot].load();

    if (port == nullptr)
        return false;

    const auto length = port->incoming->frontLength();

    if (length < 0)
        return false;

    // Popped before the started check, so what arrives while the input is stopped is discarded and
    // not delivered late after a start.
    port->incoming->pop (record.data());

    if ((std::size_t) length < sizeof (double) || ! port->started.load())
        return true;

    double time = 0.0;
    std::memcpy (&time, record.data(), sizeof (time));
    // Copied now because the port may be destroyed by the callback while later messages of this
    // event are still to come. The message bytes are in the thread's own buffers and outlive it.
    const auto generation = port->generation;

    // What follows the time is the event: a record of 11 bytes holds 8 of time and a 3-byte
    // message.
    forEachMessage (record.data() + sizeof (time), (int) ((std::size_t) length - sizeof (time)), time, assembly, [&] (const juce::MidiMessage& message)
                    {
                        // A callback may stop or destroy this input, or open another in its place.
                        auto* now = inputSlots[slot].load();

                        // The pointers are compared first, so the old port is not touched if it
                        // has left the slot; the generation then catches a new port at the same
                        // address.
                        if (now == port && now->generation == generation && port->started.load())
                            port->callback->handleIncomingMidiMessage (*port->owner, message); });

    return true;
}

void JackMidiClient::checkPeers()
{
    // A device must take this lock to empty its slot before it frees the port, so the ports found
    // here stay valid throughout the check.
    const juce::ScopedLock delivering (deliverMutex);
    const std::lock_guard<std::mutex> held (JackAudioLayer::lock());
    auto* jackClient = client.load();

    if (jackClient == nullptr)
        return;

    for (auto* slots : { &inputSlots, &outputSlots })
        for (auto& slot : *slots)
            if (auto* port = slot.load())
            {
                // A port of the same name registered since is another port: ours was
                // disconnected from the one that left, which the connection callback saw.
                if (jack_port_by_name (jackClient, port->peerName.toRawUTF8()) == nullptr
                    || (port->isInput ? inputBroken : outputBroken)[(std::size_t) port->slot].load())
                    port->peerGone.store (true);
            }
}

//==============================================================================
bool JackMidi::isJackIdentifier (const juce::String& identifier)
{
    // The prefix alone names no port and is refused.
    return identifier.startsWith (identifierPrefix) && identifier.length() > juce::String (identifierPrefix).length();
}

juce::String JackMidi::clientName()
{
    // Differs from the audio device's client name, because the two are separate clients on the
    // server.
    return JackAudio::clientName() + " MIDI";
}

juce::Array<juce::MidiDeviceInfo> JackMidi::listInputs()
{
    return JackMidiClient::instance().list (true);
}

juce::Array<juce::MidiDeviceInfo> JackMidi::listOutputs()
{
    return JackMidiClient::instance().list (false);
}

std::unique_ptr<MidiDevices::Input> JackMidi::openInput (const juce::String& identifier, MidiDevices::InputCallback& callback)
{
    if (auto port = JackMidiClient::instance().open (identifier, true))
        return std::make_unique<JackInput> (std::move (port), callback);

    return {};
}

std::unique_ptr<MidiDevices::Output> JackMidi::openOutput (const juce::String& identifier)
{
    if (auto port = JackMidiClient::instance().open (identifier, false))
        return std::make_unique<JackOutput> (std::move (port));

    return {};
}
