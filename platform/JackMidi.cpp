#include "platform/JackMidi.h"

#include "platform/MonotonicClock.h"
#include "platform/ThreadName.h"

#include <jack/midiport.h>

#include <cerrno>

namespace
{
    // How often the MIDI input thread looks at libjack's flags when no event wakes it.
    constexpr int watchIntervalMs = 100;

    // How long a close waits for the process callback to leave a port alone.
    constexpr int callbackWaitMs = 500;

    bool isRealTime (juce::uint8 status) noexcept { return status >= 0xf8; }

    /** Bytes of a channel or system common message, status included; 0 for SysEx and its end. */
    int messageLength (juce::uint8 status) noexcept
    {
        if (status < 0xf0)
            return (status & 0xe0) == 0xc0 ? 2 : 3;

        switch (status)
        {
            case 0xf1:
            case 0xf3:
                return 2;
            case 0xf2:
                return 3;
            case 0xf0:
            case 0xf7:
                return 0;
            default:
                return 1; // tune request, the undefined ones, real-time
        }
    }

    /** The messages of one JACK event, each whole and well formed. A JACK event holds one
        complete message, but what comes from outside is taken as it is: data bytes with no
        status before them, a message cut short (its data bytes missing or interrupted by a
        status byte) and a SysEx without its end are dropped whole; system real-time bytes are
        messages of their own, wherever they stand; what follows a dropped part is still read. */
    template <typename Handler>
    void forEachMessage (const juce::uint8* data, int size, double time, Handler&& handle)
    {
        int i = 0;

        while (i < size)
        {
            const auto status = data[i];

            if (status < 0x80 || status == 0xf7)
            {
                ++i; // no status to belong to
                continue;
            }

            if (isRealTime (status))
            {
                handle (juce::MidiMessage (data + i, 1, time));
                ++i;
                continue;
            }

            if (status == 0xf0)
            {
                auto end = i + 1;

                while (end < size && data[end] < 0x80)
                    ++end;

                if (end < size && data[end] == 0xf7)
                {
                    handle (juce::MidiMessage (data + i, end + 1 - i, time));
                    i = end + 1;
                }
                else
                {
                    i = end; // cut short: read on from the status byte that ended it
                }

                continue;
            }

            const auto length = messageLength (status);
            auto end = i + 1;

            while (end < size && end < i + length && data[end] < 0x80)
                ++end;

            if (end == i + length)
                handle (juce::MidiMessage (data + i, length, time));

            i = end;
        }
    }

    juce::MidiDeviceInfo deviceInfo (jack_port_t* port, const juce::String& fullName)
    {
        const auto nameSize = (std::size_t) jack_port_name_size();
        std::vector<char> first (nameSize, 0), second (nameSize, 0);
        char* aliases[2] = { first.data(), second.data() };

        const auto numAliases = jack_port_get_aliases (port, aliases);
        const auto name = numAliases > 0 && first[0] != 0 ? juce::String::fromUTF8 (first.data()) : fullName;
        return { name, JackMidi::identifierPrefix + fullName };
    }

    // Seconds of the monotonic clock minus JACK's: none when both read CLOCK_MONOTONIC, as
    // jackd2 does on Linux; otherwise measured once, and the two clocks kept apart by it.
    double measureClockOffset()
    {
        const auto before = MonotonicClock::ticks();
        const auto jack = jack_get_time();
        const auto after = MonotonicClock::ticks();
        const auto jackSeconds = (double) jack * 1.0e-6;
        const auto ours = MonotonicClock::ticksToSeconds (before + (after - before) / 2);

        if (MonotonicClock::ticksToSeconds (before) - 0.001 <= jackSeconds && jackSeconds <= MonotonicClock::ticksToSeconds (after) + 0.001)
            return 0.0;

        return ours - jackSeconds;
    }

    //==============================================================================
    class JackInput final : public MidiDevices::Input
    {
    public:
        JackInput (std::unique_ptr<JackMidiClient::Port> opened, MidiDevices::InputCallback& receiver)
            : port (std::move (opened))
        {
            port->callback = &receiver;
            port->owner = this;
        }

        ~JackInput() override
        {
            if (! JackMidiClient::instance().close (*port))
                port.release(); // the process callback may still read it
        }

        void start() override { port->started.store (true); }

        void stop() override
        {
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
    const std::lock_guard<std::mutex> state (stateMutex);
    const std::lock_guard<std::mutex> held (JackAudioLayer::lock());

    closeClientIfServerGone();
    auto* lister = client.load();
    const auto shortLived = lister == nullptr;

    if (shortLived)
        lister = JackAudioLayer::openLocked (JackMidi::clientName(), nullptr, {});

    if (lister == nullptr)
        return result;

    const auto ours = juce::String::fromUTF8 (jack_get_client_name (lister)) + ":";

    // A port that sends MIDI is an input of ours.
    for (auto& name : JackAudio::takePortNames (jack_get_ports (lister, nullptr, JACK_DEFAULT_MIDI_TYPE, inputs ? JackPortIsOutput : JackPortIsInput)))
        if (! name.startsWith (ours))
            if (auto* port = jack_port_by_name (lister, name.toRawUTF8()))
                result.add (deviceInfo (port, name));

    if (shortLived)
        JackAudioLayer::closeLocked (lister);

    return result;
}

std::unique_ptr<JackMidiClient::Port> JackMidiClient::open (const juce::String& identifier, bool isInput)
{
    if (! JackMidi::isJackIdentifier (identifier))
        return {};

    const std::lock_guard<std::mutex> state (stateMutex);

    if (! startThread())
        return {};

    std::unique_ptr<Port> port;

    {
        const std::lock_guard<std::mutex> held (JackAudioLayer::lock());

        if (openClientLocked())
        {
            auto* jackClient = client.load();
            auto& slots = isInput ? inputSlots : outputSlots;
            const auto peerName = identifier.fromFirstOccurrenceOf (JackMidi::identifierPrefix, false, false);
            const auto ours = juce::String::fromUTF8 (jack_get_client_name (jackClient)) + ":";
            auto* peer = jack_port_by_name (jackClient, peerName.toRawUTF8());
            const auto wanted = isInput ? JackPortIsOutput : JackPortIsInput;
            int slot = 0;

            while (slot < maxPorts && slots[(std::size_t) slot].load() != nullptr)
                ++slot;

            if (peer != nullptr && slot < maxPorts && ! peerName.startsWith (ours)
                && (jack_port_flags (peer) & wanted) != 0
                && juce::String::fromUTF8 (jack_port_type (peer)) == JACK_DEFAULT_MIDI_TYPE)
            {
                port = std::make_unique<Port>();
                port->isInput = isInput;
                port->info = deviceInfo (peer, peerName);
                port->peerName = peerName;
                port->slot = slot;
                port->generation = nextGeneration++;
                port->clientEpoch = clientEpoch.load();

                if (! isInput)
                    port->outgoing = std::make_unique<MidiEventRing> (outgoingRingBytes);

                const auto portName = juce::String (isInput ? "in_" : "out_") + juce::String (slot + 1);
                port->handle = jack_port_register (jackClient, portName.toRawUTF8(), JACK_DEFAULT_MIDI_TYPE, isInput ? JackPortIsInput : JackPortIsOutput, 0);

                const auto connected = port->handle != nullptr
                                       && (isInput ? jack_connect (jackClient, peerName.toRawUTF8(), jack_port_name (port->handle))
                                                   : jack_connect (jackClient, jack_port_name (port->handle), peerName.toRawUTF8()))
                                              == 0;

                if (connected)
                {
                    slots[(std::size_t) slot].store (port.get());
                    ++openDevices;
                }
                else
                {
                    if (port->handle != nullptr)
                        jack_port_unregister (jackClient, port->handle);

                    port.reset();
                }
            }

            if (openDevices == 0)
                closeClientLocked();
        }
    }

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

        while (! port.drained.load() && ! isGone (port) && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (1);
    }

    {
        const juce::ScopedLock delivering (deliverMutex);
        auto& slots = port.isInput ? inputSlots : outputSlots;
        auto* expected = &port;
        slots[(std::size_t) port.slot].compare_exchange_strong (expected, nullptr);
        port.started.store (false);
    }

    if (! waitUntilOut())
        return false;

    const std::lock_guard<std::mutex> state (stateMutex);

    {
        const std::lock_guard<std::mutex> held (JackAudioLayer::lock());
        auto* jackClient = client.load();

        if (jackClient != nullptr && port.clientEpoch == clientEpoch.load() && port.handle != nullptr)
            jack_port_unregister (jackClient, port.handle);

        port.handle = nullptr;

        if (--openDevices == 0)
            closeClientLocked();
    }

    stopThreadIfIdle();
    return true;
}

bool JackMidiClient::isGone (const Port& port) const noexcept
{
    return port.peerGone.load() || port.clientEpoch != clientEpoch.load() || serverGone.load();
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

    jack_status_t status{};
    auto* opened = JackAudioLayer::openLocked (JackMidi::clientName(), &status, {});

    if (opened == nullptr)
        return false;

    clockOffsetSeconds = measureClockOffset();
    sampleRate.store ((double) jack_get_sample_rate (opened));
    resetFrames.store (true);
    serverGone.store (false);
    portsChanged.store (false);

    jack_set_process_callback (opened, processCallback, this);
    jack_set_sample_rate_callback (opened, sampleRateCallback, this);
    jack_set_port_registration_callback (opened, registrationCallback, this);
    jack_on_info_shutdown (opened, shutdownCallback, this);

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
    unpublishAll();

    if (auto* jackClient = client.exchange (nullptr))
    {
        JackAudioLayer::removeDevice (this);
        JackAudioLayer::closeLocked (jackClient);
        clientEpoch.fetch_add (1);
    }
}

void JackMidiClient::unpublishAll() noexcept
{
    // The ports stay their devices'; they are gone with the client.
    for (auto& slot : inputSlots)
        slot.store (nullptr);

    for (auto& slot : outputSlots)
        slot.store (nullptr);
}

void JackMidiClient::closeClientIfServerGone()
{
    if (serverGone.load() && client.load() != nullptr)
        closeClientLocked();
}

void JackMidiClient::forgetClient()
{
    unpublishAll();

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

    std::vector<juce::uint8> record (sizeof (IncomingHeader) + maxIncomingEventBytes);

    while (! self.threadShouldExit())
    {
        const auto seen = wake.load();

        for (auto length = incoming.frontLength(); length >= 0; length = incoming.frontLength())
        {
            incoming.pop (record.data());

            if ((std::size_t) length >= sizeof (IncomingHeader))
            {
                IncomingHeader header;
                std::memcpy (&header, record.data(), sizeof (header));
                deliver (header, record.data() + sizeof (header), (int) ((std::size_t) length - sizeof (header)));
            }

            if (self.threadShouldExit())
                return;
        }

        if (serverGone.load())
        {
            const std::lock_guard<std::mutex> held (JackAudioLayer::lock());
            closeClientIfServerGone();
        }

        if (portsChanged.exchange (false))
            checkPeers();

        wake.wait (seen, watchIntervalMs);
    }
}

void JackMidiClient::deliver (const IncomingHeader& header, const juce::uint8* data, int size)
{
    const juce::ScopedLock delivering (deliverMutex);

    if (header.slot >= (std::uint32_t) maxPorts)
        return;

    auto* port = inputSlots[header.slot].load();

    if (port == nullptr || port->generation != header.generation || ! port->started.load())
        return;

    forEachMessage (data, size, header.time, [&] (const juce::MidiMessage& message)
                    {
                        // The callback may stop or destroy this input (or another).
                        if (inputSlots[header.slot].load() == port && port->started.load())
                            port->callback->handleIncomingMidiMessage (*port->owner, message); });
}

void JackMidiClient::checkPeers()
{
    const juce::ScopedLock delivering (deliverMutex);
    const std::lock_guard<std::mutex> held (JackAudioLayer::lock());
    auto* jackClient = client.load();

    if (jackClient == nullptr)
        return;

    for (auto* slots : { &inputSlots, &outputSlots })
        for (auto& slot : *slots)
            if (auto* port = slot.load())
                if (jack_port_by_name (jackClient, port->peerName.toRawUTF8()) == nullptr)
                    port->peerGone.store (true);
}

//==============================================================================
bool JackMidi::isJackIdentifier (const juce::String& identifier)
{
    return identifier.startsWith (identifierPrefix) && identifier.length() > juce::String (identifierPrefix).length();
}

juce::String JackMidi::clientName()
{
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
