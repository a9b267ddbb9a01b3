#include "tests/support/ProcessInfo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    // In /proc/self/fd the listing's own descriptor shows too: it is left out.
    std::map<int, juce::String> descriptorsIn (const std::string& folder, bool self)
    {
        std::map<int, juce::String> found;
        auto* dir = ::opendir (folder.c_str());

        if (dir == nullptr)
            return found;

        const auto own = ::dirfd (dir);

        while (auto* entry = ::readdir (dir))
        {
            const juce::String name (entry->d_name);

            if (! name.containsOnly ("0123456789") || name.isEmpty() || (self && name.getIntValue() == own))
                continue;

            char target[PATH_MAX];
            const auto length = ::readlink ((folder + "/" + entry->d_name).c_str(), target, sizeof (target) - 1);

            if (length >= 0)
                found[name.getIntValue()] = juce::String::fromUTF8 (target, (int) length);
        }

        ::closedir (dir);
        return found;
    }
} // namespace

namespace ProcessInfo
{
    std::map<int, juce::String> descriptors (pid_t pid)
    {
        return descriptorsIn ("/proc/" + std::to_string (pid) + "/fd", pid == ::getpid());
    }

    std::map<int, juce::String> ownDescriptors()
    {
        return descriptorsIn ("/proc/self/fd", true);
    }

    juce::StringArray arguments (pid_t pid)
    {
        const auto cmdline = readProcFile ("/proc/" + std::to_string (pid) + "/cmdline");
        juce::StringArray result;
        size_t start = 0;

        while (start < cmdline.size())
        {
            const auto end = cmdline.find ('\0', start);
            result.add (juce::String::fromUTF8 (cmdline.data() + start, (int) ((end == std::string::npos ? cmdline.size() : end) - start)));
            start = end == std::string::npos ? cmdline.size() : end + 1;
        }

        return result;
    }

    pid_t parentOf (pid_t pid)
    {
        // The fields after the state letter, which follows the name's closing parenthesis.
        const auto stat = readProcFile ("/proc/" + std::to_string (pid) + "/stat");
        const auto close = stat.rfind (')');

        if (close == std::string::npos || close + 4 >= stat.size())
            return 0;

        return (pid_t) std::atoi (stat.c_str() + close + 4);
    }

    bool hasEnded (pid_t pid)
    {
        // The state letter follows the name, which may hold blanks and parentheses.
        const auto stat = readProcFile ("/proc/" + std::to_string (pid) + "/stat");
        const auto close = stat.rfind (')');

        if (close == std::string::npos || close + 2 >= stat.size())
            return true;

        const auto state = stat[close + 2];
        return state == 'Z' || state == 'X';
    }

    std::vector<pid_t> processesUnder (const juce::File& home, const std::function<bool (pid_t)>& matching)
    {
        const auto wanted = ("HOME=" + home.getFullPathName()).toStdString();
        std::vector<pid_t> found;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = (pid_t) entry.getFile().getFileName().getIntValue();

            if (pid <= 0 || pid == ::getpid() || hasEnded (pid))
                continue;

            // The environment: entries each ended by a zero byte.
            const auto environment = readProcFile ("/proc/" + std::to_string (pid) + "/environ");
            auto underHome = false;

            for (size_t from = 0; from < environment.size() && ! underHome;)
            {
                const auto end = std::min (environment.find ('\0', from), environment.size());
                underHome = environment.compare (from, end - from, wanted) == 0;
                from = end + 1;
            }

            if (underHome && matching (pid))
                found.push_back (pid);
        }

        return found;
    }

    namespace
    {
        bool isCrashGuard (pid_t pid) { return arguments (pid).contains ("quenora-guard"); }

        /** Kills the guards, then the others that match, and looks again until two looks in a
            row find none: a process in the middle of exec can show an empty environment for a
            moment, and a guard started by a program killed in the same moment shows only at the
            next look. */
        bool killUntilNoneLeft (const juce::File& home, const std::function<bool (pid_t)>& matching, int deadlineMs)
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineMs;

            for (int emptyLooks = 0; emptyLooks < 2;)
            {
                const auto guards = processesUnder (home, isCrashGuard);

                for (auto pid : guards)
                    ::kill (pid, SIGKILL);

                const auto others = processesUnder (home, matching);

                for (auto pid : others)
                    ::kill (pid, SIGKILL);

                emptyLooks = guards.empty() && others.empty() ? emptyLooks + 1 : 0;

                if (juce::Time::getMillisecondCounterHiRes() > deadline)
                    return false;

                // What was killed is gone (or a zombie, which counts as ended) within moments.
                juce::Thread::sleep (5);
            }

            return true;
        }
    } // namespace

    bool endProgramsUnder (const juce::File& home, const juce::String& executable, int deadlineMs)
    {
        return killUntilNoneLeft (
            home,
            [wanted = executable.toStdString()] (pid_t pid)
            {
                std::error_code error;
                return std::filesystem::equivalent ("/proc/" + std::to_string (pid) + "/exe", wanted, error);
            },
            deadlineMs);
    }

    bool endEverythingUnder (const juce::File& home, int deadlineMs)
    {
        // This process's own children (a display, a server, a spawned program) have owners
        // here that end them; what they started and left behind has none.
        return killUntilNoneLeft (
            home,
            [] (pid_t pid)
            { return parentOf (pid) != ::getpid(); },
            deadlineMs);
    }

    HeldDescriptors::HeldDescriptors (const juce::File& folder)
    {
        listening = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ok = listening >= 0 && ::bind (listening, (sockaddr*) &address, sizeof (address)) == 0 && ::listen (listening, 1) == 0;
        file = ::open (folder.getChildFile ("held").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0644);
        ok = ok && file >= 0 && ::pipe (pipe) == 0;
    }

    HeldDescriptors::~HeldDescriptors()
    {
        for (auto fd : { listening, file, pipe[0], pipe[1] })
            if (fd >= 0)
                ::close (fd);
    }

    juce::StringArray HeldDescriptors::targets() const
    {
        const auto own = ownDescriptors();
        juce::StringArray result;

        for (auto fd : { listening, file, pipe[0], pipe[1] })
            if (const auto found = own.find (fd); found != own.end())
                result.add (found->second);

        return result;
    }
} // namespace ProcessInfo

std::string ProcessInfo::readProcFile (const std::string& path)
{
    std::string content;
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return content;

    char buffer[4096];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n <= 0)
            break;

        content.append (buffer, (size_t) n);
    }

    ::close (fd);
    return content;
}
