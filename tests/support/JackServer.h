#pragma once

#include "tests/support/SpawnedProcess.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>

/** A private JACK server with the dummy backend, for the lifetime of the object.

    The server runs under a name of its own, and JACK_DEFAULT_SERVER points every JACK client
    of the test process at it (the program's JACK device, JackTestClient) until the object goes; the
    previous value comes back then. The constructor returns once a client can connect and the
    server runs at the asked rate and block size, or once it has given up (see isRunning and
    getError). The server is stopped by its pid and reaped in the destructor.

    Names come from a small pool, each held by a lock file that the server process inherits,
    so a name is never shared by two live servers on the machine, while a name whose server
    died without cleaning up is reused and its entry in JACK's machine-wide registry (which
    holds only 8 servers) reclaimed. When the registry is full the start is retried until a
    generous deadline, since parallel test processes come and go.
*/
class JackServer
{
public:
    struct Options
    {
        double sampleRate = 48000.0;
        int blockSize = 256;
        int numInputs = 8;  // the server's capture ports (system:capture_N)
        int numOutputs = 8; // the server's playback ports (system:playback_N)

        /** In synchronous mode each cycle waits for every client to finish, so on a loaded
            machine a late client delays the cycle instead of losing samples: what the tests
            compare sample by sample stays exact.
        */
        bool synchronous = true;
    };

    JackServer();
    explicit JackServer (const Options& options);
    ~JackServer();

    bool isRunning();
    const juce::String& getError() const noexcept { return error; }

    /** Everything jackd printed, for the message of a failing test. */
    juce::String getLog() const { return process.readLog(); }

    const juce::String& getName() const noexcept { return name; }
    pid_t getProcessId() const noexcept { return process.getProcessId(); }
    bool isRealtime() const noexcept { return realtime; }
    const Options& getOptions() const noexcept { return options; }

    /** Stops the server now (SIGTERM, SIGKILL after 5 s), reaps it and restores
        JACK_DEFAULT_SERVER. Clients still open on it are shut down by JACK.
    */
    void stop();

    /** Gives the test process (and the servers it starts) a /dev/shm of its own, where JACK
        keeps its server registry and the sockets of its clients. A client's socket there is named
        after the client alone, so two test processes that each open a client of the same name
        (the program's are always "Quenora" and "Quenora scan") on their own servers would take each
        other's socket. Needs CAP_SYS_ADMIN (root in CI); without it the processes share
        /dev/shm, server names come from the locked pool and a refused client open is retried.
        Call it first thing in main, while the process has one thread: only the calling thread
        and the threads and children it creates later enter the new mount namespace.
    */
    static bool isolateSharedMemory();

    /** Opens the program's JACK device "system" on the current server in a fresh manager, with
        its first numInputs inputs and numOutputs outputs (as many as inputs when not given).
        Returns the manager's error text, empty on success. */
    static juce::String openSystemDevice (juce::AudioDeviceManager& manager, int numInputs, int numOutputs = -1);

    /** Whether this process may run threads with SCHED_FIFO (root with CAP_SYS_NICE and a
        real-time budget, or an rtprio limit). Decided by trying it once.
    */
    static bool canUseRealtime();

private:
    enum class Attempt
    {
        started,
        retry,
        failed
    };

    Attempt startWithName (int slot);
    Attempt launch (const juce::String& serverName);
    bool waitUntilReady();
    void releaseName();
    void removeLeftovers();

    Options options;
    SpawnedProcess process;
    juce::String name, error, previousDefaultServer;
    bool hadPreviousDefaultServer = false, environmentSet = false, realtime = false;
    int nameLockFd = -1;
    juce::File logFile;

    JUCE_DECLARE_NON_COPYABLE (JackServer)
};
