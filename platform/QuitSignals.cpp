#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // Written by the signal handler, which may run on any thread at any moment.
    volatile int wakeFd = -1;

    constexpr int quitSignals[] = { SIGTERM, SIGINT };

    void onSignal (int)
    {
        const auto savedErrno = errno;
        const char byte = 1;

        if (wakeFd >= 0)
            [[maybe_unused]]
            const auto written = ::write (wakeFd, &byte, 1);

        errno = savedErrno;
    }

    void setAction (void (*handler) (int))
    {
        struct sigaction action
        {
        };

        action.sa_handler = handler;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);

        for (auto number : quitSignals)
            ::sigaction (number, &action, nullptr);
    }
} // namespace

std::shared_ptr<void> QuitSignals::install (std::function<void()> onMessageThread)
{
    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return {};

    const auto readFd = fds[0];
    wakeFd = fds[1];
    setAction (onSignal);

    juce::LinuxEventLoop::registerFdCallback (readFd,
                                              [onMessageThread] (int fd)
                                              {
                                                  char bytes[16];

                                                  while (::read (fd, bytes, sizeof (bytes)) > 0)
                                                  {
                                                  }

                                                  onMessageThread();
                                              });

    return std::shared_ptr<void> (nullptr,
                                  [readFd, writeFd = fds[1]] (void*)
                                  {
                                      setAction (SIG_DFL);
                                      wakeFd = -1;
                                      juce::LinuxEventLoop::unregisterFdCallback (readFd);
                                      ::close (readFd);
                                      ::close (writeFd);
                                  });
}
