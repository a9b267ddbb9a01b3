// A small program that stands for the application in the crash guard's tests: it can start
// its own guard as the application does, notes how it was started, and acts on signals.
//
//   QUENORA_GUARDED_RECORD   file to which each start appends "<pid> <guard pid> <arguments>"
//   QUENORA_GUARDED_GUARD    "1": starts its own guard at start-up, as the application does
//   QUENORA_GUARDED_LIFETIME seconds after which it ends in order by itself (default 120), so
//                            that no test leaves it behind
//
// Signals: SIGUSR1 the engine runs ("engine-running" made), SIGUSR2 it stopped, SIGHUP the
// guard is started again (a line "restart <guard pid>" is appended), SIGTERM an orderly end
// ("clean-exit" left, exit status 0). SIGKILL is the crash.

#include "app/CrashGuard.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
    std::string record;

    void append (const std::string& line)
    {
        const auto fd = ::open (record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

        if (fd < 0)
            std::_Exit (3);

        const auto text = line + "\n";
        const auto written = ::write (fd, text.data(), text.size());
        ::close (fd);

        if (written != (ssize_t) text.size())
            std::_Exit (3);
    }
} // namespace

int main (int argc, char** argv)
{
    sigset_t handled;
    sigemptyset (&handled);

    for (const auto signal : { SIGUSR1, SIGUSR2, SIGHUP, SIGTERM })
        sigaddset (&handled, signal);

    ::sigprocmask (SIG_BLOCK, &handled, nullptr);

    const auto* recordPath = std::getenv ("QUENORA_GUARDED_RECORD");

    if (recordPath == nullptr)
        return 2;

    record = recordPath;
    const auto* lifetimeText = std::getenv ("QUENORA_GUARDED_LIFETIME");
    const auto lifetime = lifetimeText != nullptr ? std::atoi (lifetimeText) : 120;
    const auto* guardText = std::getenv ("QUENORA_GUARDED_GUARD");
    const auto guarded = guardText != nullptr && std::string (guardText) == "1";

    CrashGuard guard;

    if (guarded)
        guard.start();

    auto line = std::to_string (::getpid()) + " " + std::to_string (guard.processId());

    for (int i = 1; i < argc; ++i)
        line += std::string (" ") + argv[i];

    append (line);

    timespec limit{ lifetime, 0 };

    for (;;)
    {
        const auto signal = ::sigtimedwait (&handled, nullptr, &limit);

        if (signal == SIGUSR1 || signal == SIGUSR2)
            guard.setEngineRunning (signal == SIGUSR1);
        else if (signal == SIGHUP)
        {
            guard.start();
            append ("restart " + std::to_string (guard.processId()));
        }
        else if (signal == SIGTERM || (signal < 0 && errno == EAGAIN))
        {
            guard.markCleanExit();
            return 0;
        }
    }
}
