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
} // namespace QuitSignals
