#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** A server program that a fixture runs as a real child process (jackd, Xvfb).

    The child is started with fork/exec so that its pid is known and so that it is told to end
    (SIGTERM) when the test process dies, crashed or killed by CTest's timeout: no fixture may
    leave a server behind. Its standard output and error go to a log file, which a failing test
    prints.

    The death signal follows the thread that started the child, so start and stop servers on
    the test's main thread.
*/
class SpawnedProcess
{
public:
    SpawnedProcess() = default;
    ~SpawnedProcess();

    /** Starts arguments[0] (looked up in PATH) with the other arguments. The descriptors in
        inheritedFds stay open in the child; every other descriptor of ours is closed on exec.
    */
    bool start (const juce::StringArray& arguments, const juce::File& logFile, const juce::Array<int>& inheritedFds = {});

    /** True while the child has not ended. Reaps it once it has. */
    bool isRunning();

    /** Ends the child with SIGTERM, with SIGKILL if it is still there after the grace time,
        and reaps it. Returns false if SIGKILL was needed.
    */
    bool stop (int graceMilliseconds = 5000);

    pid_t getProcessId() const noexcept { return pid; }

    /** How the child ended, for messages: "exit 1", "signal 9", or empty while it runs. */
    const juce::String& getEnding() const noexcept { return ending; }

    juce::String readLog() const { return log.loadFileAsString(); }

private:
    void noteEnding (int status);

    pid_t pid = -1;
    juce::File log;
    juce::String ending;

    JUCE_DECLARE_NON_COPYABLE (SpawnedProcess)
};
