/*
 * Runs one child at a time through fork and exec, and holds its pid until the child is reaped. A
 * pid of -1 means there is no child: start sets it, and isRunning and stop clear it once
 * noteEnding has turned the wait status into text. The destructor goes through stop, so it can
 * block for the grace time.
 */
#include "tests/support/SpawnedProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    // Polls every 5 ms because waitpid has no timeout of its own. With ECHILD there is nothing
    // left to reap, so status keeps the caller's value.
    bool waitForEnd (pid_t pid, int& status, int timeoutMilliseconds)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

        for (;;)
        {
            const auto result = ::waitpid (pid, &status, WNOHANG);

            if (result == pid || (result < 0 && errno == ECHILD))
                return true;

            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                return false;

            juce::Thread::sleep (5);
        }
    }
} // namespace

SpawnedProcess::~SpawnedProcess()
{
    stop();
}

// True means only that the fork worked: a failed exec shows later, as "exit 127".
bool SpawnedProcess::start (const juce::StringArray& arguments, const juce::File& logFile, const juce::Array<int>& inheritedFds)
{
    jassert (pid < 0);
    jassert (! arguments.isEmpty());

    log = logFile;
    ending.clear();

    // Everything the child needs is prepared before fork: between fork and exec a child of a
    // threaded process may only make async-signal-safe calls.
    std::vector<std::string> argumentStorage;
    for (auto& argument : arguments)
        argumentStorage.emplace_back (argument.toStdString());

    std::vector<char*> argv;
    // These pointers lead into argumentStorage, which must not grow from here on: reallocation
    // would move the strings.
    for (auto& argument : argumentStorage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    const auto logFd = ::open (log.getFullPathName().toRawUTF8(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                               0644);
    const auto nullFd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);

    if (logFd < 0 || nullFd < 0)
    {
        if (logFd >= 0)
            ::close (logFd);
        if (nullFd >= 0)
            ::close (nullFd);
        return false;
    }

    std::vector<int> keep (inheritedFds.begin(), inheritedFds.end());
    const auto parent = ::getpid();
    const auto child = ::fork();

    if (child == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);

        // Had the parent died before prctl, no death signal would ever come; the changed parent
        // pid reveals that.
        if (::getppid() != parent)
            ::_exit (127);

        // The signal mask survives exec, so a SIGTERM blocked in the starting thread would stay
        // blocked in the program.
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        ::dup2 (nullFd, STDIN_FILENO);
        ::dup2 (logFd, STDOUT_FILENO);
        ::dup2 (logFd, STDERR_FILENO);

        for (auto fd : keep)
            ::fcntl (fd, F_SETFD, 0);

        ::execvp (argv[0], argv.data());
        ::_exit (127);
    }

    ::close (logFd);
    ::close (nullFd);

    if (child < 0)
        return false;

    pid = child;
    return true;
}

bool SpawnedProcess::isRunning()
{
    if (pid < 0)
        return false;

    int status = 0;
    const auto result = ::waitpid (pid, &status, WNOHANG);

    if (result == 0)
        return true;

    noteEnding (result == pid ? status : 0);
    // Once reaped, the pid may be reused, and a later stop must not signal a stranger.
    pid = -1;
    return false;
}

bool SpawnedProcess::stop (int graceMilliseconds)
{
    if (pid < 0)
        return true;

    int status = 0;
    ::kill (pid, SIGTERM);
    auto ended = waitForEnd (pid, status, graceMilliseconds);

    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }

    noteEnding (status);
    pid = -1;
    return ended;
}

void SpawnedProcess::noteEnding (int status)
{
    // For example, a raw status of 9 gives "signal 9" and 256 gives "exit 1".
    if (WIFSIGNALED (status))
        ending = "signal " + juce::String (WTERMSIG (status));
    else
        ending = "exit " + juce::String (WEXITSTATUS (status));
}
