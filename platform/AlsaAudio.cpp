#include "platform/AlsaAudio.h"

#include "platform/JackAudio.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"
#include "platform/ThreadScheduling.h"

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace
{
    /** Held around every use of the framework's ALSA type and device objects. */
    std::recursive_mutex& alsaLock()
    {
        static std::recursive_mutex lock;
        return lock;
    }

    std::unique_ptr<juce::AudioIODeviceType> frameworkType()
    {
        std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());

        if (type != nullptr)
            type->scanForDevices();

        return type;
    }

    //==============================================================================
    /** A framework ALSA device, with a callback in between that raises the device's thread to
        real-time and counts the callbacks, and a watch on the message thread that reports a
        device that stopped calling back. */
    class AlsaAudioDevice final : public juce::AudioIODevice,
                                  private juce::AudioIODeviceCallback,
                                  private juce::Timer
    {
    public:
        AlsaAudioDevice (std::unique_ptr<juce::AudioIODevice> innerIn, const juce::String& inputNameIn, const juce::String& outputNameIn)
            : juce::AudioIODevice (innerIn->getName(), innerIn->getTypeName())
            , inputName (inputNameIn)
            , outputName (outputNameIn)
            , inner (std::move (innerIn))
        {
        }

        ~AlsaAudioDevice() override { close(); }

        juce::StringArray getOutputChannelNames() override { return inner->getOutputChannelNames(); }
        juce::StringArray getInputChannelNames() override { return inner->getInputChannelNames(); }
        juce::Array<double> getAvailableSampleRates() override { return inner->getAvailableSampleRates(); }
        juce::Array<int> getAvailableBufferSizes() override { return inner->getAvailableBufferSizes(); }
        int getDefaultBufferSize() override { return inner->getDefaultBufferSize(); }

        juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate, int bufferSize) override
        {
            close();
            juce::String error;
            JackAudio::aroundForeignClients ([&]
                                             {
                std::lock_guard<std::recursive_mutex> held (alsaLock());
                error = inner->open (inputs, outputs, rate, bufferSize); });
            return error;
        }

        void close() override
        {
            stop();
            JackAudio::aroundForeignClients ([this]
                                             { inner->close(); });
        }

        bool isOpen() override { return inner->isOpen(); }

        void start (juce::AudioIODeviceCallback* callback) override
        {
            stop();

            if (callback == nullptr || ! inner->isOpen())
                return;

            client = callback;
            stalled = false;
            raisedThread.store (nullptr); // a thread of a new open may have the id of the last one
            lastCount = callbacks.load();
            lastProgress = MonotonicClock::ticks();
            inner->start (this);
            startTimer (watchIntervalMs);
        }

        void stop() override
        {
            stopTimer();
            inner->stop(); // calls audioDeviceStopped below when it was started
            client = nullptr;
        }

        bool isPlaying() override { return client != nullptr && ! stalled && inner->isPlaying(); }
        juce::String getLastError() override { return stalled ? juce::String (AlsaAudio::stalledReason) : inner->getLastError(); }
        int getCurrentBufferSizeSamples() override { return inner->getCurrentBufferSizeSamples(); }
        double getCurrentSampleRate() override { return inner->getCurrentSampleRate(); }
        int getCurrentBitDepth() override { return inner->getCurrentBitDepth(); }
        juce::BigInteger getActiveOutputChannels() const override { return inner->getActiveOutputChannels(); }
        juce::BigInteger getActiveInputChannels() const override { return inner->getActiveInputChannels(); }
        int getOutputLatencyInSamples() override { return inner->getOutputLatencyInSamples(); }
        int getInputLatencyInSamples() override { return inner->getInputLatencyInSamples(); }
        int getXRunCount() const noexcept override { return inner->getXRunCount(); }

        const juce::String inputName, outputName; // as the type lists them

    private:
        static constexpr int watchIntervalMs = 100;

        enum class Raise
        {
            unknown,
            done,
            refused
        };

        void audioDeviceAboutToStart (juce::AudioIODevice*) override
        {
            if (client != nullptr)
                client->audioDeviceAboutToStart (this);
        }

        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext& context) override
        {
            // The framework's thread is an ordinary one: it takes on the real-time policy at its
            // first callback, before the engine runs (and wakes its workers) in it.
            const auto self = juce::Thread::getCurrentThreadId();

            if (raisedThread.load (std::memory_order_relaxed) != self)
            {
                raisedThread.store (self, std::memory_order_relaxed);
                raise.store (ThreadScheduling::realtime().applyToCurrentThread() ? Raise::done : Raise::refused);
            }

            inside.store (true, std::memory_order_relaxed);
            callbacks.fetch_add (1, std::memory_order_release);
            client->audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
            inside.store (false, std::memory_order_release);
        }

        void audioDeviceStopped() override
        {
            if (client != nullptr)
                client->audioDeviceStopped();
        }

        void audioDeviceError (const juce::String& message) override
        {
            if (client != nullptr)
                client->audioDeviceError (message);
        }

        void timerCallback() override
        {
            if (raise.load() == Raise::refused && ! refusalLogged)
            {
                refusalLogged = true;
                Log::notice ("The ALSA device's audio thread may not run real-time here - it runs as an ordinary thread");
            }

            if (stalled || client == nullptr)
                return;

            const auto count = callbacks.load (std::memory_order_acquire);
            const auto now = MonotonicClock::ticks();

            // A callback inside a plugin that hangs is the engine's to deal with, not a device
            // failure.
            if (count != lastCount || inside.load (std::memory_order_acquire))
            {
                lastCount = count;
                lastProgress = now;
                return;
            }

            const auto rate = inner->getCurrentSampleRate();
            const auto period = rate > 0.0 ? inner->getCurrentBufferSizeSamples() / rate : 0.0;
            const auto limit = juce::jmax (AlsaAudio::stallLimitMs / 1000.0, 4.0 * period);

            if (MonotonicClock::ticksToSeconds (now - lastProgress) < limit)
                return;

            stalled = true;
            Log::notice ("\"" + getName() + "\" made no callback for "
                         + juce::String (juce::roundToInt (MonotonicClock::ticksToSeconds (now - lastProgress) * 1000.0))
                         + " ms - the device failed");
            client->audioDeviceError (AlsaAudio::stalledReason);
        }

        std::unique_ptr<juce::AudioIODevice> inner;
        juce::AudioIODeviceCallback* client = nullptr; // set and cleared on the message thread while the device is stopped
        std::atomic<juce::Thread::ThreadID> raisedThread{ nullptr };
        std::atomic<Raise> raise{ Raise::unknown };
        std::atomic<bool> inside{ false };
        std::atomic<juce::uint32> callbacks{ 0 };
        juce::uint32 lastCount = 0;
        juce::int64 lastProgress = 0;
        bool stalled = false, refusalLogged = false;

        JUCE_DECLARE_NON_COPYABLE (AlsaAudioDevice)
    };

    //==============================================================================
    class AlsaDeviceType final : public juce::AudioIODeviceType,
                                 private juce::Thread
    {
    public:
        AlsaDeviceType()
            : juce::AudioIODeviceType ("ALSA")
            , juce::Thread ("ALSA device watch")
        {
        }

        ~AlsaDeviceType() override
        {
            alive->store (false);
            stopThread (10000);
        }

        void watch (bool on)
        {
            if (! on)
            {
                signalThreadShouldExit();
                notify();
                stopThread (10000);
                return;
            }

            if (! isThreadRunning())
                startThread (juce::Thread::Priority::low);
        }

        void scanForDevices() override
        {
            // The framework's scan opens "default" and "pulse" when the hints do not name them.
            JackAudio::aroundForeignClients ([this]
                                             {
                std::lock_guard<std::recursive_mutex> held (alsaLock());
                hasScanned = true;

                if (auto type = frameworkType())
                {
                    inputNames = type->getDeviceNames (true);
                    outputNames = type->getDeviceNames (false);
                }
                else
                {
                    inputNames.clear();
                    outputNames.clear();
                } });
        }

        juce::StringArray getDeviceNames (bool wantInputNames) const override
        {
            jassert (hasScanned);
            return wantInputNames ? inputNames : outputNames;
        }

        int getDefaultDeviceIndex (bool) const override { return 0; }

        int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
        {
            if (auto* d = dynamic_cast<AlsaAudioDevice*> (device))
                return asInput ? inputNames.indexOf (d->inputName) : outputNames.indexOf (d->outputName);

            return -1;
        }

        bool hasSeparateInputsAndOutputs() const override { return true; }

        juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
        {
            // The framework's device opens the PCM for a moment to count its channels.
            juce::AudioIODevice* result = nullptr;
            JackAudio::aroundForeignClients ([&]
                                             {
                std::lock_guard<std::recursive_mutex> held (alsaLock());
                auto type = frameworkType();

                if (type == nullptr)
                    return;

                std::unique_ptr<juce::AudioIODevice> made (type->createDevice (outputDeviceName, inputDeviceName));

                if (made == nullptr)
                    return;

                const auto records = type->getDeviceNames (true).contains (inputDeviceName);
                const auto plays = type->getDeviceNames (false).contains (outputDeviceName);
                result = new AlsaAudioDevice (std::move (made), records ? inputDeviceName : juce::String(), plays ? outputDeviceName : juce::String()); });
            return result;
        }

    private:
        /** What ALSA's name hints say of its PCM devices, without opening any: a card that is
            plugged in or out changes them. Opening each device to count its channels, every
            second, would disturb the cards and the servers behind the PCM plugins. */
        static juce::String pcmHints()
        {
            std::lock_guard<std::recursive_mutex> held (alsaLock());
            juce::String listing;
            void** hints = nullptr;

            if (snd_device_name_hint (-1, "pcm", &hints) != 0 || hints == nullptr)
                return listing;

            for (auto** hint = hints; *hint != nullptr; ++hint)
            {
                for (const auto* field : { "NAME", "DESC", "IOID" })
                {
                    if (auto* text = snd_device_name_get_hint (*hint, field))
                    {
                        listing << juce::String::fromUTF8 (text);
                        ::free (text);
                    }

                    listing << "\t";
                }

                listing << "\n";
            }

            snd_device_name_free_hint (hints);
            return listing;
        }

        /** What the hints are made of, cheap to read where the hints take milliseconds (alsa-lib
            walks its whole configuration): the kernel's list of sound cards, which a card
            plugged in or out changes, the device folder the system fills for it, and the state
            of the configuration files alsa-lib loads (a PCM defined or taken out there comes or
            goes). */
        static std::string hintSources()
        {
            std::ifstream cards ("/proc/asound/cards");
            std::string sources{ std::istreambuf_iterator<char> (cards), std::istreambuf_iterator<char>() };

            const auto* home = std::getenv ("HOME");
            const auto* configHome = std::getenv ("XDG_CONFIG_HOME");
            const std::string homeFolder = home != nullptr ? home : "";
            const std::string userConfig = configHome != nullptr && *configHome != 0 ? configHome : homeFolder + "/.config";
            const auto* configPath = std::getenv ("ALSA_CONFIG_PATH");

            // alsa-lib's top files: ALSA_CONFIG_PATH lists them apart by colons or spaces.
            std::vector<std::string> paths;

            for (const auto& top : juce::StringArray::fromTokens (configPath != nullptr && *configPath != 0 ? configPath : "/usr/share/alsa/alsa.conf", ": ", {}))
                if (top.isNotEmpty())
                    paths.push_back (top.toStdString());

            for (const auto* place : { "/dev/snd", "/var/lib/alsa/conf.d", "/usr/etc/alsa/conf.d", "/etc/alsa/conf.d", "/etc/asound.conf", "/usr/etc/asound.conf" })
                paths.emplace_back (place);

            paths.push_back (homeFolder + "/.asoundrc");
            paths.push_back (userConfig + "/alsa/asoundrc");

            for (const auto& path : paths)
            {
                struct stat info = {};
                sources += path;

                if (::stat (path.c_str(), &info) == 0)
                    sources += " " + std::to_string (info.st_ino) + " " + std::to_string (info.st_size) + " " + std::to_string (info.st_mtim.tv_sec) + "." + std::to_string (info.st_mtim.tv_nsec);

                sources += "\n";
            }

            return sources;
        }

        /** Tells the listeners when the hints are not what they were at the last look. The hints
            are read again only when what they are made of changed, and at the next few looks
            after that (a card the kernel lists is readable only once the system has made its
            device files and given their rights): read every second, they cost more than
            everything else the program does while nobody touches it. */
        void run() override
        {
            constexpr int looksAfterAChange = 5;
            std::optional<juce::String> last;
            std::optional<std::string> lastSources;
            int readsLeft = 0;

            while (! threadShouldExit())
            {
                if (auto sources = hintSources(); sources != lastSources)
                {
                    lastSources = std::move (sources);
                    readsLeft = 1 + looksAfterAChange;
                }

                if (readsLeft > 0)
                {
                    --readsLeft;
                    const auto listing = pcmHints();

                    if (last.has_value() && *last != listing)
                    {
                        juce::MessageManager::callAsync ([this, token = alive]
                                                         {
                            if (token->load())
                                callDeviceChangeListeners(); });
                    }

                    last = listing;
                }

                wait (AlsaAudio::watchIntervalMs);
            }
        }

        juce::StringArray inputNames, outputNames;
        bool hasScanned = false;
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    };
} // namespace

std::unique_ptr<juce::AudioIODeviceType> AlsaAudio::createDeviceType()
{
    return std::make_unique<AlsaDeviceType>();
}

void AlsaAudio::watchDevices (juce::AudioIODeviceType& type, bool on)
{
    if (auto* alsa = dynamic_cast<AlsaDeviceType*> (&type))
        alsa->watch (on);
}
