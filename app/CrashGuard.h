#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** The watcher that reopens the program when it ends without an orderly shut-down.

    At every launch the application starts a small /bin/sh script as a child process. The
    script checks once a second whether the program still runs (a zombie that its parent has not
    reaped yet counts as gone). When it has gone without
    leaving "clean-exit" in the data folder (naming its process id: a marker names the process
    it was left for, so that a program launched again at once does not confuse its
    predecessor's guard), the script waits 2 s and runs the program's
    executable again with "--after-crash=" and a mode: "running" when "engine-running" was
    present (the engine was playing), "stopped" when not, and "loop" when the program has been
    reopened three times in the last 120 s ("crash-restarts" keeps those times, one line each),
    so that a session that brings the program down at once does not do so for ever. The
    reopened program starts its own guard, so the chain goes on.

    The guard gets nothing of the program but its arguments: standard streams on /dev/null and
    no other descriptor (see ProcessSpawn), so that the listening sockets and the JACK client
    of a crashed program do not live on in it. The program never waits for its guard, and the
    guard is not ended when the program ends in order: "clean-exit" ends it.

    Used on the message thread only.
*/
class CrashGuard
{
public:
    /** The files in the data folder that the program and its guard share. */
    static constexpr const char* cleanExitName = "clean-exit";
    static constexpr const char* engineRunningName = "engine-running";
    static constexpr const char* restartsName = "crash-restarts";

    /** What the reopened program finds on its command line, followed by the mode. */
    static constexpr const char* restartOption = "--after-crash=";

    /** The name the guard's shell runs under, as process lists show it. */
    static constexpr const char* processName = "quenora-guard";

    /** The process watched and the executable run again when it has gone. */
    struct Target
    {
        pid_t process = 0;
        juce::File executable;
    };

    /** This process, and the executable it runs from (as the system knows it, whatever
        path or name it was started by). */
    static Target thisProgram();

    /** A guard for the target, not started yet. */
    explicit CrashGuard (Target target = thisProgram());

    /** Leaves the guard running: it sees the program end and reads "clean-exit". */
    ~CrashGuard();

    /** Ends the guard this object started before (SIGKILL), deletes "clean-exit" and
        "engine-running" unless they name another process, and starts a new guard. False when
        the shell could not be started: the program then runs unguarded. */
    bool start();

    /** The running guard's process id; 0 before start() or when it failed. */
    pid_t processId() const noexcept { return guard; }

    /** Leaves "engine-running" naming the program when the engine is running or starting and
        the file does not name it; deletes it when the engine is stopped and it does. */
    void setEngineRunning (bool running) const;

    /** Leaves "clean-exit" naming the program: it ends in order and is not to be reopened.
        Where the file cannot be written, ends the guard instead. */
    void markCleanExit();

    /** Writes the process id into the marker file, as the guard of that process reads it.
        False when the file could not be written. Safe on any thread. */
    static bool leaveMarker (const juce::File& marker, pid_t process);

    /** True when the marker file exists and names that process. */
    static bool namesProcess (const juce::File& marker, pid_t process);

    static juce::File cleanExitFile();
    static juce::File engineRunningFile();
    static juce::File restartsFile();

    /** The guard's script, run as /bin/sh -c with the name and five arguments: the watched
        process id, the three files above and the executable. */
    static juce::String script();

    /** The restart mode on a command line: the text after the first "--after-crash=" up to
        the next blank; empty when there is none. */
    static juce::String restartMode (const juce::String& commandLine);

private:
    Target target;
    pid_t guard = 0;

    JUCE_DECLARE_NON_COPYABLE (CrashGuard)
};
