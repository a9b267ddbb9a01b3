#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace
{
    // Written by the signal handler, which may run on any thread at any moment.
    volatile int wakeFd = -1;
    volatile int watchFd = -1; // the watchdog's pipe, when there is one

    // Set once the message thread has taken a request: an orderly end is under way.
    std::atomic<bool> answered{ false };

    // How long an orderly end that has begun may take before the watchdog ends it anyway (a
    // plugin that hangs in its destructor, say).
    constexpr int orderlyEndMs = 30000;

    constexpr int quitSignals[] = { SIGTERM, SIGINT };

    void onSignal (int)
    {
        const auto savedErrno = errno;
        const char byte = 1;

        if (wakeFd >= 0)
            [[maybe_unused]]
            const auto written = ::write (wakeFd, &byte, 1);

        if (watchFd >= 0)
            [[maybe_unused]]
            const auto watched = ::write (watchFd, &byte, 1);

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

                                                  answered = true;
                                                  onMessageThread();
                                              });

    // The token points somewhere: one holding null would read as a failed install to whoever
    // compares it with null (the watchdog below among them).
    static int installed = 0;

    return std::shared_ptr<void> (&installed,
                                  [readFd, writeFd = fds[1]] (void*)
                                  {
                                      setAction (SIG_DFL);
                                      wakeFd = -1;
                                      juce::LinuxEventLoop::unregisterFdCallback (readFd);
                                      ::close (readFd);
                                      ::close (writeFd);
                                  });
}

std::shared_ptr<void> QuitSignals::install (std::function<void()> onMessageThread, std::function<void()> lastWords, double graceSeconds)
{
    auto token = install (std::move (onMessageThread));

    if (token == nullptr)
        return token;

    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return token;

    // The watchdog lives as long as the process: it is never joined, and it touches nothing of
    // the program but what it was handed. It blocks in read() until the first request, then
    // gives the message thread its time: a process still there afterwards whose message thread
    // never took the request, or whose orderly end has gone on far too long, is ended here.
    watchFd = fds[1];
    std::thread ([readFd = fds[0], lastWords = std::move (lastWords), graceMs = (int) (graceSeconds * 1000.0)]
                 {
        char byte = 0;

        while (::read (readFd, &byte, 1) < 0 && errno == EINTR)
        {
        }

        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (;;)
        {
            const auto waited = juce::Time::getMillisecondCounterHiRes() - start;

            if (waited >= (answered.load() ? orderlyEndMs : graceMs))
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        if (lastWords)
            lastWords();

        ::_exit (0); })
        .detach();

    return token;
}
