/*
 * Captures what processes using this /dev send to /dev/log. The constructor first has /dev
 * replaced by a private copy, then binds a datagram socket there and starts a thread that appends
 * what arrives to a list. The query methods read that list under the same mutex, so they can run
 * while the thread is receiving. A failed setup leaves the error text set, the descriptor at -1
 * and no thread running, and the destructor copes with both states.
 */
#include "tests/support/SystemLog.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    constexpr const char* logPath = "/dev/log";

    /** Gives /dev a private copy once per process: a tmpfs holding bind mounts of every entry of
        the real /dev, where the socket can be made. Empty on success. */
    juce::String privateDevFolder()
    {
        // The static runs the lambda on the first call and keeps its answer: a later SystemLog
        // reuses the mounts, and a failure is returned again without another try.
        static const juce::String result = []() -> juce::String
        {
            // Only in a mount namespace of our own: mounting on the machine's /dev is not a test's.
            char ownNamespace[256]{}, parentNamespace[256]{};
            // readlink writes no terminator, so the zeroed arrays and the byte held back keep both
            // strings terminated for strcmp. The link text identifies the namespace: equal texts
            // mean this process shares its parent's mounts.
            const auto own = ::readlink ("/proc/self/ns/mnt", ownNamespace, sizeof (ownNamespace) - 1);
            const auto parent = ::readlink (("/proc/" + std::to_string (::getppid()) + "/ns/mnt").c_str(), parentNamespace, sizeof (parentNamespace) - 1);

            if (own <= 0 || parent <= 0 || std::strcmp (ownNamespace, parentNamespace) == 0)
                return "the test process has no mount namespace of its own";

            const auto staging = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quenora-dev-" + juce::String (::getpid()));
            staging.createDirectory();

            // MS_REC brings along what is mounted below /dev, such as /dev/pts. The tmpfs mounted
            // next hides the real entries, and this bind keeps them reachable.
            if (::mount ("/dev", staging.getFullPathName().toRawUTF8(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                return "cannot bind /dev: " + juce::String (std::strerror (errno));

            if (::mount ("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") != 0)
                return "cannot mount a tmpfs on /dev: " + juce::String (std::strerror (errno));

            auto* folder = ::opendir (staging.getFullPathName().toRawUTF8());

            while (auto* entry = folder != nullptr ? ::readdir (folder) : nullptr)
            {
                const juce::String name (entry->d_name);

                if (name == "." || name == "..")
                    continue;

                const auto from = staging.getChildFile (name).getFullPathName();
                const auto to = "/dev/" + name;
                struct stat info
                {
                };

                if (::lstat (from.toRawUTF8(), &info) != 0)
                    continue;

                // Links are made anew with the same target text, because mount would follow a link
                // and bind what it points to.
                if (S_ISLNK (info.st_mode))
                {
                    char target[512]{};

                    if (::readlink (from.toRawUTF8(), target, sizeof (target) - 1) > 0)
                        [[maybe_unused]]
                        const auto made = ::symlink (target, to.toRawUTF8());

                    continue;
                }

                // A bind mount needs an existing target of the matching kind: a directory for a
                // directory, a file for a device node.
                if (S_ISDIR (info.st_mode))
                    ::mkdir (to.toRawUTF8(), info.st_mode & 07777);
                else if (const auto made = ::open (to.toRawUTF8(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600); made >= 0)
                    ::close (made);

                ::mount (from.toRawUTF8(), to.toRawUTF8(), nullptr, MS_BIND | MS_REC, nullptr);
            }

            if (folder != nullptr)
                ::closedir (folder);

            ::umount2 (staging.getFullPathName().toRawUTF8(), MNT_DETACH);
            // With the staging mount detached the folder is empty again and can be removed. The
            // binds made from it are mounts of their own and stay.
            staging.deleteFile();
            return {};
        }();

        return result;
    }
} // namespace

SystemLog::SystemLog()
{
    error = privateDevFolder();

    if (error.isNotEmpty())
        return;

    ::unlink (logPath);
    fd = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, logPath, sizeof (address.sun_path) - 1);

    if (fd < 0 || ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        error = "cannot bind /dev/log: " + juce::String (std::strerror (errno));

        if (fd >= 0)
            ::close (fd);

        fd = -1;
        return;
    }

    ::chmod (logPath, 0666);
    // Started last, once fd has its final value, because the thread reads fd without the lock.
    reader = std::thread ([this]
                          { read(); });
}

SystemLog::~SystemLog()
{
    stopping = true;

    // Joining before the close keeps the thread from polling a closed or reused descriptor. The 50
    // ms poll timeout in read() bounds how long an idle thread takes to notice the flag.
    if (reader.joinable())
        reader.join();

    if (fd >= 0)
    {
        ::close (fd);
        ::unlink (logPath);
    }
}

void SystemLog::read()
{
    char buffer[8192];

    while (! stopping)
    {
        pollfd waiting{ fd, POLLIN, 0 };

        if (::poll (&waiting, 1, 50) <= 0)
            continue;

        // One recv takes one datagram, which is one logged line, so no splitting is needed.
        // MSG_DONTWAIT keeps the thread from blocking here, where it could not see the stop flag.
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n > 0)
        {
            const std::lock_guard<std::mutex> held (lock);
            received.add (juce::String::fromUTF8 (buffer, (int) n).trimEnd());
        }
    }
}

// For process 1234 the tag is "[1234]: ", and the example line yields "text". The opening bracket
// keeps process 234 from matching it.
juce::StringArray SystemLog::messagesOf (pid_t process) const
{
    // "<13>Dec 16 21:00:00 QUENORA[1234]: text"
    const auto tag = "[" + juce::String (process) + "]: ";
    juce::StringArray result;
    const std::lock_guard<std::mutex> held (lock);

    for (const auto& line : received)
        if (line.contains (tag))
            result.add (line.fromFirstOccurrenceOf (tag, false, false));

    return result;
}

bool SystemLog::waitFor (pid_t process, const juce::String& text, int deadlineMs) const
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + deadlineMs;

    // The messages are searched before the clock is read, so a deadline of 0 still gets one look,
    // and lines logged before the call count too.
    for (;;)
    {
        for (const auto& message : messagesOf (process))
            if (message.contains (text))
                return true;

        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::Thread::sleep (10);
    }
}

juce::String SystemLog::everything() const
{
    const std::lock_guard<std::mutex> held (lock);
    return received.joinIntoString ("\n");
}
