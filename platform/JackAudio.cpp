#include "platform/JackAudio.h"
#include "platform/JackAudioDevice.h"

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace
{
    juce::SpinLock nameLock;
    juce::String programClientName;

    juce::String scanClientName()
    {
        return JackAudio::clientName() + " scan";
    }

    std::vector<JackAudioLayer::ClientOwner*>& devices()
    {
        static std::vector<JackAudioLayer::ClientOwner*> list;
        return list;
    }

    // Every client opened and not yet closed or freed by libjack.
    std::set<jack_client_t*>& openClients()
    {
        static std::set<jack_client_t*> set;
        return set;
    }

    // Set by the message libjack gives, inside an open that holds the lock, just before it frees
    // every client of the process because their server has died.
    std::atomic<bool> librarySweptClients{ false };

    /** libjack's messages arrive on whichever thread hit the trouble, often one of its own that
        it is about to cancel: writing them anywhere (a stream, the system log) could be cut short
        holding a lock. They are dropped, but for the one that says libjack frees every client. */
    void jackMessage (const char* text)
    {
        if (text != nullptr && std::strstr (text, "Jack server was closed but clients are still allocated") != nullptr)
            librarySweptClients = true;
    }

    void quietenLibrary()
    {
        static std::once_flag once;
        std::call_once (once, []
                        {
                            jack_set_error_function (jackMessage);
                            jack_set_info_function (jackMessage); });
    }

    bool isOurs (const juce::String& client)
    {
        const auto ours = JackAudio::clientName();
        const auto scan = scanClientName();
        return client == ours || client == scan || client.startsWith (ours + "-") || client.startsWith (scan + "-");
    }

    //==============================================================================
    // How often a watched device type looks at the server.
    constexpr int serverWatchIntervalMs = 500;

    class JackAudioDeviceType final : public juce::AudioIODeviceType,
                                      private juce::Timer
    {
    public:
        JackAudioDeviceType()
            : juce::AudioIODeviceType ("JACK")
        {
        }

        ~JackAudioDeviceType() override { stopTimer(); }

        /** JACK tells a process nothing of a server that starts, or of a client that comes or
            goes unless the process has a client of its own on it: while watched, the type lists
            the server's devices every serverWatchIntervalMs on the message thread and tells its
            listeners when the list differs from the one before. The first look always tells, so
            that a listener hears of whatever changed before the watch began. */
        void watch (bool on)
        {
            if (! on)
            {
                stopTimer();
                return;
            }

            if (isTimerRunning())
                return;

            lastListing.reset();
            startTimer (serverWatchIntervalMs);
        }

        void scanForDevices() override
        {
            hasScanned = true;
            inputNames.clear();
            outputNames.clear();
            ports.clear();

            std::lock_guard<std::mutex> held (JackAudioLayer::lock());
            auto* scanner = JackAudioLayer::openLocked (scanClientName(), nullptr, {});

            if (scanner == nullptr)
                return;

            const auto rate = (double) jack_get_sample_rate (scanner);
            const auto size = (int) jack_get_buffer_size (scanner);

            // A client's output ports are what it records (capture), its input ports what it plays.
            for (auto& name : JackAudio::takePortNames (jack_get_ports (scanner, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)))
                add (name, true, rate, size);

            for (auto& name : JackAudio::takePortNames (jack_get_ports (scanner, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)))
                add (name, false, rate, size);

            JackAudioLayer::closeLocked (scanner);
        }

        juce::StringArray getDeviceNames (bool wantInputNames) const override
        {
            jassert (hasScanned);
            return wantInputNames ? inputNames : outputNames;
        }

        int getDefaultDeviceIndex (bool) const override { return 0; }

        int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
        {
            if (auto* d = dynamic_cast<JackAudioDevice*> (device))
                return asInput ? inputNames.indexOf (d->inputName) : outputNames.indexOf (d->outputName);

            return -1;
        }

        bool hasSeparateInputsAndOutputs() const override { return true; }

        juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
        {
            jassert (hasScanned);

            const auto records = inputNames.contains (inputDeviceName);
            const auto plays = outputNames.contains (outputDeviceName);

            if (! records && ! plays)
                return nullptr;

            JackAudioDevice::Ports listed;

            if (records)
            {
                listed.inputs = ports[inputDeviceName].inputs;
                listed.sampleRate = ports[inputDeviceName].sampleRate;
                listed.bufferSize = ports[inputDeviceName].bufferSize;
            }

            if (plays)
            {
                listed.outputs = ports[outputDeviceName].outputs;
                listed.sampleRate = ports[outputDeviceName].sampleRate;
                listed.bufferSize = ports[outputDeviceName].bufferSize;
            }

            return new JackAudioDevice (records ? inputDeviceName : juce::String(),
                                        plays ? outputDeviceName : juce::String(),
                                        listed);
        }

    private:
        void timerCallback() override
        {
            scanForDevices();
            const auto listing = inputNames.joinIntoString ("\n") + "\n\n" + outputNames.joinIntoString ("\n");

            if (lastListing == listing)
                return;

            lastListing = listing;
            callDeviceChangeListeners();
        }

        void add (const juce::String& port, bool capture, double rate, int size)
        {
            const auto client = port.upToFirstOccurrenceOf (":", false, false);

            if (isOurs (client))
                return;

            auto& entry = ports[client];
            entry.sampleRate = rate;
            entry.bufferSize = size;
            (capture ? entry.inputs : entry.outputs).add (port);
            (capture ? inputNames : outputNames).addIfNotAlreadyThere (client);
        }

        juce::StringArray inputNames, outputNames;
        std::map<juce::String, JackAudioDevice::Ports> ports;
        bool hasScanned = false;
        std::optional<juce::String> lastListing; // what the watch saw last; none before its first look

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioDeviceType)
    };
} // namespace

//==============================================================================
std::mutex& JackAudioLayer::lock()
{
    static std::mutex mutex;
    return mutex;
}

jack_client_t* JackAudioLayer::openLocked (const juce::String& name, jack_status_t* status, const juce::String& serverName)
{
    quietenLibrary();

    // A device's close takes it off the list.
    for (auto* device : std::vector<JackAudioLayer::ClientOwner*> (devices()))
        device->closeClientIfServerGone();

    librarySweptClients = false;
    jack_status_t ignored{};
    auto* opened = serverName.isNotEmpty()
                       ? jack_client_open (name.toRawUTF8(), (jack_options_t) (JackNoStartServer | JackServerName), status != nullptr ? status : &ignored, serverName.toRawUTF8())
                       : jack_client_open (name.toRawUTF8(), JackNoStartServer, status != nullptr ? status : &ignored);

    // A server died before its clients heard of it: libjack has just freed them all, ours and
    // any other (a test's), which must not be closed again.
    if (librarySweptClients)
    {
        for (auto* device : std::vector<JackAudioLayer::ClientOwner*> (devices()))
            device->forgetClient();

        openClients().clear();
    }

    librarySweptClients = false;

    if (opened != nullptr)
        openClients().insert (opened);

    return opened;
}

void JackAudioLayer::closeLocked (jack_client_t* client)
{
    if (openClients().erase (client) > 0)
        jack_client_close (client);
}

void JackAudioLayer::addDevice (ClientOwner* device)
{
    if (std::find (devices().begin(), devices().end(), device) == devices().end())
        devices().push_back (device);
}

void JackAudioLayer::removeDevice (ClientOwner* device)
{
    std::erase (devices(), device);
}

//==============================================================================
void JackAudio::setClientName (const juce::String& name)
{
    jassert (name.isNotEmpty());
    const juce::SpinLock::ScopedLockType held (nameLock);
    programClientName = name;
}

juce::String JackAudio::clientName()
{
    const juce::SpinLock::ScopedLockType held (nameLock);
    jassert (programClientName.isNotEmpty()); // given by the program before any device is listed
    return programClientName;
}

std::unique_ptr<juce::AudioIODeviceType> JackAudio::createDeviceType()
{
    return std::make_unique<JackAudioDeviceType>();
}

void JackAudio::watchServer (juce::AudioIODeviceType& type, bool on)
{
    if (auto* jack = dynamic_cast<JackAudioDeviceType*> (&type))
        jack->watch (on);
}

jack_client_t* JackAudio::openClient (const juce::String& name, jack_status_t* status, const juce::String& serverName)
{
    std::lock_guard<std::mutex> held (JackAudioLayer::lock());
    return JackAudioLayer::openLocked (name, status, serverName);
}

void JackAudio::aroundForeignClients (const std::function<void()>& work)
{
    std::lock_guard<std::mutex> held (JackAudioLayer::lock());
    quietenLibrary();

    for (auto* device : std::vector<JackAudioLayer::ClientOwner*> (devices()))
        device->closeClientIfServerGone();

    librarySweptClients = false;
    work();

    if (librarySweptClients)
    {
        for (auto* device : std::vector<JackAudioLayer::ClientOwner*> (devices()))
            device->forgetClient();

        openClients().clear();
    }

    librarySweptClients = false;
}

void JackAudio::closeClient (jack_client_t* client)
{
    std::lock_guard<std::mutex> held (JackAudioLayer::lock());
    JackAudioLayer::closeLocked (client);
}

juce::StringArray JackAudio::takePortNames (const char** names)
{
    juce::StringArray result;

    for (auto** name = names; name != nullptr && *name != nullptr; ++name)
        result.add (juce::String::fromUTF8 (*name));

    if (names != nullptr)
        jack_free (names);

    return result;
}
