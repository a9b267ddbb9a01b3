#include "tests/support/JackServer.h"

#include "platform/JackAudio.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace
{
    // JACK's shared registry holds 8 servers per machine: more names than that cannot run anyway,
    // and with no more names than slots a stale entry is always reclaimable by reusing its name.
    constexpr int numServerNames = 8;

    // A full registry empties as parallel test processes finish; give them time.
    constexpr double startDeadlineMilliseconds = 120000.0;

    // Time for one jackd to accept clients. It usually takes well under a second.
    constexpr double readyTimeoutMilliseconds = 30000.0;

    constexpr int clientTimeoutMilliseconds = 5000;

    const juce::File nameLockFolder{ "/tmp/quenora-jack-names" };

    // Set once at the start of main, before any other thread exists.
    bool hasPrivateSharedMemory = false;
    std::atomic<int> serversStarted{ 0 };

    bool isRetryableStartFailure (const juce::String& log)
    {
        return log.contains ("Too many servers") || log.contains ("server already active");
    }
} // namespace

bool JackServer::isolateSharedMemory()
{
    const auto isolated = ::unshare (CLONE_NEWNS) == 0
                          && ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                          && ::mount ("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;

    hasPrivateSharedMemory = isolated;
    return isolated;
}

bool JackServer::canUseRealtime()
{
    static const bool permitted = []
    {
        auto result = false;

        std::thread probe ([&result]
                           {
            sched_param parameters {};
            parameters.sched_priority = 10; // what jackd asks for its own thread
            result = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0; });

        probe.join();
        return result;
    }();

    return permitted;
}

JackServer::JackServer()
    : JackServer (Options{})
{
}

JackServer::JackServer (const Options& optionsToUse)
    : options (optionsToUse)
{
    realtime = canUseRealtime();
    nameLockFolder.createDirectory();

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + startDeadlineMilliseconds;
    auto firstSlot = (int) (::getpid() % numServerNames);

    for (;;)
    {
        for (int i = 0; i < numServerNames; ++i)
        {
            const auto attempt = startWithName ((firstSlot + i) % numServerNames);

            if (attempt == Attempt::started)
                return;

            if (attempt == Attempt::failed)
                return;

            name.clear();
        }

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            if (error.isEmpty())
                error = "JACK's server registry or our server names stayed taken for "
                        + juce::String (startDeadlineMilliseconds / 1000.0) + " s";

            return;
        }

        juce::Thread::sleep (200 + juce::Random::getSystemRandom().nextInt (300));
        firstSlot = (firstSlot + 1) % numServerNames;
    }
}

JackServer::~JackServer()
{
    stop();
}

JackServer::Attempt JackServer::startWithName (int slot)
{
    // With a /dev/shm of our own, JACK's registry and names are this process's alone.
    if (hasPrivateSharedMemory)
        return launch ("quenora-test-" + juce::String (::getpid()) + "-" + juce::String (serversStarted++));

    const auto lockFile = nameLockFolder.getChildFile ("slot-" + juce::String (slot) + ".lock");
    nameLockFd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);

    if (nameLockFd < 0)
    {
        error = "cannot open " + lockFile.getFullPathName();
        return Attempt::failed;
    }

    if (::flock (nameLockFd, LOCK_EX | LOCK_NB) != 0)
    {
        releaseName();
        return Attempt::retry;
    }

    return launch ("quenora-test-" + juce::String (slot));
}

JackServer::Attempt JackServer::launch (const juce::String& serverName)
{
    name = serverName;
    logFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("quenora-jackd-" + name + "-", ".log", false);

    juce::StringArray arguments{ "jackd", "--name", name };
    arguments.add (realtime ? "--realtime" : "--no-realtime");

    if (options.synchronous)
        arguments.add ("--sync");

    arguments.addArray ({ "--timeout", juce::String (clientTimeoutMilliseconds), "-d", "dummy", "-r", juce::String (juce::roundToInt (options.sampleRate)), "-p", juce::String (options.blockSize), "-C", juce::String (options.numInputs), "-P", juce::String (options.numOutputs) });

    // The server holds the name's lock too, so the name stays taken until the server has
    // really gone, even if this process dies first.
    juce::Array<int> inherited;

    if (nameLockFd >= 0)
        inherited.add (nameLockFd);

    if (! process.start (arguments, logFile, inherited))
    {
        error = "cannot start jackd";
        releaseName();
        return Attempt::failed;
    }

    if (waitUntilReady())
    {
        previousDefaultServer = juce::String (std::getenv ("JACK_DEFAULT_SERVER"));
        hadPreviousDefaultServer = std::getenv ("JACK_DEFAULT_SERVER") != nullptr;
        ::setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        environmentSet = true;
        return Attempt::started;
    }

    const auto log = process.readLog();
    process.stop();
    logFile.deleteFile();
    releaseName();

    if (error.isEmpty() && isRetryableStartFailure (log))
        return Attempt::retry;

    if (error.isEmpty())
        error = "jackd ended (" + process.getEnding() + "): " + log;

    return Attempt::failed;
}

bool JackServer::waitUntilReady()
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + readyTimeoutMilliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        if (! process.isRunning())
            return false;

        jack_status_t status{};
        auto* client = JackAudio::openClient ("quenora-probe-" + juce::String (::getpid()), &status, name);

        if (client != nullptr)
        {
            const auto rate = (double) jack_get_sample_rate (client);
            const auto block = (int) jack_get_buffer_size (client);
            JackAudio::closeClient (client);

            if (rate != options.sampleRate || block != options.blockSize)
            {
                error = "jackd runs at " + juce::String (rate) + " Hz, " + juce::String (block)
                        + " samples instead of " + juce::String (options.sampleRate) + " Hz, "
                        + juce::String (options.blockSize) + " samples";
                return false;
            }

            return true;
        }

        juce::Thread::sleep (20);
    }

    error = "jackd did not accept clients within " + juce::String (readyTimeoutMilliseconds / 1000.0) + " s";
    return false;
}

bool JackServer::isRunning()
{
    return environmentSet && process.isRunning();
}

void JackServer::stop()
{
    process.stop();

    if (environmentSet)
    {
        if (hadPreviousDefaultServer)
            ::setenv ("JACK_DEFAULT_SERVER", previousDefaultServer.toRawUTF8(), 1);
        else
            ::unsetenv ("JACK_DEFAULT_SERVER");

        environmentSet = false;
    }

    removeLeftovers();
    releaseName();

    if (logFile != juce::File())
        logFile.deleteFile();
}

void JackServer::removeLeftovers()
{
    // A client still open when its server went (a test of exactly that, or a crashed one)
    // leaves its semaphore behind. Nothing else can be using our name's files: we hold its lock
    // and the server has gone.
    if (name.isEmpty() || process.getProcessId() >= 0)
        return;

    const auto prefix = "jack_sem." + juce::String ((int) ::getuid()) + "_" + name + "_";

    for (auto& file : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, prefix + "*"))
        file.deleteFile();
}

void JackServer::releaseName()
{
    if (nameLockFd >= 0)
    {
        ::close (nameLockFd);
        nameLockFd = -1;
    }
}

juce::String JackServer::openSystemDevice (juce::AudioDeviceManager& manager, int numInputs, int numOutputs)
{
    if (numOutputs < 0)
        numOutputs = numInputs;

    // The program's own JACK type; a manager makes its built-in types only while it has none.
    auto type = JackAudio::createDeviceType();
    type->scanForDevices();
    manager.addAudioDeviceType (std::move (type));
    manager.setCurrentAudioDeviceType ("JACK", true);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "system";
    setup.outputDeviceName = "system";
    setup.inputChannels.setRange (0, numInputs, true);
    setup.outputChannels.setRange (0, numOutputs, true);
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    return manager.setAudioDeviceSetup (setup, true);
}
