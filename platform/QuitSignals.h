#pragma once

#include <functional>
#include <memory>

/** The system's requests to end the program: SIGTERM (a shut-down, a service manager, kill)
    and SIGINT (Ctrl+C in the terminal that started it). Instead of ending the process where it
    stands, each one runs a function on the message thread, so that the program can end in
    order. The signal handler only writes a byte into a pipe that the message loop watches.
*/
namespace QuitSignals
{
    /** Installs the handlers; call on the message thread once its loop exists. The requests are
        heard while the returned token is held; after it goes both signals have their default
        action again. Null when the pipe could not be made (the signals keep their action). */
    std::shared_ptr<void> install (std::function<void()> onMessageThread);

    /** The same, and a promise that the program ends at any time: when the message thread has
        not taken the first request within `graceSeconds` (it is held, say by a plugin that never
        finishes loading), or an orderly end it began still goes on 30 s later, `lastWords` runs
        on a thread of its own and the process ends at once with exit status 0, without
        destructors. `lastWords` must touch nothing but files and the log: the rest of the
        program may be in any state. */
    std::shared_ptr<void> install (std::function<void()> onMessageThread, std::function<void()> lastWords, double graceSeconds);
} // namespace QuitSignals
