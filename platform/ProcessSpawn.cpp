#include "platform/ProcessSpawn.h"

#include "platform/ThreadName.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    // glibc has had the closefrom action since 2.34.
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
#define QUENORA_HAVE_CLOSEFROM_ACTION 1
    constexpr bool haveCloseFromAction = true;
#else
    constexpr bool haveCloseFromAction = false;
#endif

    /** Everything the child needs, made in the parent before the child exists.

        Each descriptor the child gets (its standard streams, then the kept ones) is first
        duplicated here to a number at or above the first number the child must not have. The
        child then only has to move each copy down to its place, and no move can overwrite a
        copy still to be moved; closing everything from that first number up also closes the
        copies. The copies are close-on-exec, so a child another thread starts meanwhile does
        not get them.
    */
    class Preparation
    {
    public:
        explicit Preparation (const ProcessSpawn::Request& request)
            : firstClosed (3 + request.keep.size())
        {
            for (const auto& argument : request.arguments)
                argumentStorage.push_back (argument.toStdString());

            for (auto& argument : argumentStorage)
                argv.push_back (argument.data());

            argv.push_back (nullptr);

            for (const auto fd : { request.standardInput, request.standardOutput, request.standardError })
                if (! addMove (fd >= 0 ? fd : openNull()))
                    return;

            for (const auto fd : request.keep)
                if (! addMove (fd))
                    return;

            ready = ! argumentStorage.empty();

            if (! ready)
                error = EINVAL;
        }

        ~Preparation()
        {
            for (const auto fd : copies)
                ::close (fd);

            if (nullFd >= 0)
                ::close (nullFd);
        }

        bool ready = false;
        int error = 0;
        const int firstClosed;
        std::vector<std::string> argumentStorage;
        std::vector<char*> argv;
        std::vector<int> copies; // copies[i] becomes descriptor i in the child

    private:
        int openNull()
        {
            if (nullFd < 0)
                nullFd = ::open ("/dev/null", O_RDWR | O_CLOEXEC);

            return nullFd;
        }

        bool addMove (int fd)
        {
            const auto copy = fd >= 0 ? ::fcntl (fd, F_DUPFD_CLOEXEC, firstClosed) : -1;

            if (copy < 0)
            {
                error = fd >= 0 ? errno : ENOENT;
                return false;
            }

            copies.push_back (copy);
            return true;
        }

        int nullFd = -1;
    };

    pid_t startWithPosixSpawn (const Preparation& prepared)
    {
#if QUENORA_HAVE_CLOSEFROM_ACTION
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);

        auto result = 0;

        for (int target = 0; target < (int) prepared.copies.size() && result == 0; ++target)
            result = posix_spawn_file_actions_adddup2 (&actions, prepared.copies[(size_t) target], target);

        if (result == 0)
            result = posix_spawn_file_actions_addclosefrom_np (&actions, prepared.firstClosed);

        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);

        if (result == 0)
            result = posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (result == 0)
            result = posix_spawnattr_setsigmask (&attributes, &none);
        if (result == 0)
            result = posix_spawnattr_setsigdefault (&attributes, &all);

        pid_t child = -1;

        if (result == 0)
            result = posix_spawn (&child, prepared.argv[0], &actions, &attributes, prepared.argv.data(), environ);

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);

        if (result != 0)
        {
            errno = result;
            return -1;
        }

        return child;
#else
        juce::ignoreUnused (prepared);
        errno = ENOSYS;
        return -1;
#endif
    }

    // In the child: only system calls from here to exec.
    void closeFromExcept (int first, int kept, int limit) noexcept
    {
        auto closeRange = [limit] (unsigned int from, unsigned int to) noexcept
        {
            if (::syscall (SYS_close_range, from, to, 0) == 0)
                return;

            for (auto fd = (int) from; fd < limit && (unsigned int) fd <= to; ++fd)
                ::close (fd);
        };

        if (kept > first)
            closeRange ((unsigned int) first, (unsigned int) kept - 1);

        closeRange ((unsigned int) kept + 1, ~0U);
    }

    pid_t startWithForkAndClose (const Preparation& prepared)
    {
        int reportPipe[2];

        if (::pipe2 (reportPipe, O_CLOEXEC) != 0)
            return -1;

        // The child tells an exec failure through this pipe; it sits above the child's own
        // descriptors so that nothing moved into place overwrites it.
        const auto reportWrite = ::fcntl (reportPipe[1], F_DUPFD_CLOEXEC, prepared.firstClosed);
        ::close (reportPipe[1]);

        if (reportWrite < 0)
        {
            ::close (reportPipe[0]);
            return -1;
        }

        rlimit limit{};
        const auto descriptorLimit = ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                         ? (int) std::min<rlim_t> (limit.rlim_cur, 1 << 20)
                                         : 1 << 16;

        // Every signal stays blocked in the child until its handlers are the defaults: a
        // handler of ours must not run in it.
        sigset_t all, previous;
        sigfillset (&all);
        ::pthread_sigmask (SIG_SETMASK, &all, &previous);

        const auto child = ::fork();

        if (child == 0)
        {
            struct sigaction standard = {};
            standard.sa_handler = SIG_DFL;

            for (int signal = 1; signal < NSIG; ++signal)
                ::sigaction (signal, &standard, nullptr);

            auto failure = 0;

            for (int target = 0; target < (int) prepared.copies.size() && failure == 0; ++target)
                if (::dup2 (prepared.copies[(size_t) target], target) < 0)
                    failure = errno;

            if (failure == 0)
            {
                closeFromExcept (prepared.firstClosed, reportWrite, descriptorLimit);

                sigset_t none;
                sigemptyset (&none);
                ::sigprocmask (SIG_SETMASK, &none, nullptr);

                ::execve (prepared.argv[0], prepared.argv.data(), environ);
                failure = errno;
            }

            [[maybe_unused]] const auto written = ::write (reportWrite, &failure, sizeof (failure));
            ::_exit (127);
        }

        const auto forkError = errno;
        ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        ::close (reportWrite);

        if (child < 0)
        {
            ::close (reportPipe[0]);
            errno = forkError;
            return -1;
        }

        // The pipe closes without a word when exec succeeds.
        int failure = 0;
        ssize_t got = 0;

        do
            got = ::read (reportPipe[0], &failure, sizeof (failure));
        while (got < 0 && errno == EINTR);

        ::close (reportPipe[0]);

        if (got == (ssize_t) sizeof (failure))
        {
            int status = 0;

            while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
            {
            }

            errno = failure;
            return -1;
        }

        return child;
    }
} // namespace

namespace ProcessSpawn
{
    Method preferredMethod() noexcept
    {
        return haveCloseFromAction ? Method::posixSpawn : Method::forkAndClose;
    }

    pid_t start (const Request& request, Method method)
    {
        const Preparation prepared (request);

        if (! prepared.ready)
        {
            errno = prepared.error;
            return -1;
        }

        if (method == Method::posixSpawn && haveCloseFromAction)
            return startWithPosixSpawn (prepared);

        return startWithForkAndClose (prepared);
    }

    void reapWhenEnded (pid_t child)
    {
        if (child <= 0)
            return;

        try
        {
            std::thread ([child]
                         {
                ThreadName::setForCurrentThread ("child reaper");
                int status = 0;

                while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
                {
                } })
                .detach();
        }
        catch (const std::system_error&)
        {
            // No thread to spare: the child stays a zombie until the program ends.
        }
    }
} // namespace ProcessSpawn
