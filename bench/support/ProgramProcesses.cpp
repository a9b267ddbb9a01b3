/*
 * Collects the ended children of this process and finds live processes by walking /proc. A process
 * counts by its arguments as a guard, or by its environment and executable as the program.
 */
#include "bench/support/ProgramProcesses.h"

#include "tests/support/ProcessInfo.h"

#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace Bench
{
    void reapOrphans()
    {
        // Each call reaps one child. 0 (children left, none ended) and -1 (no children) both end
        // the loop, so it never blocks.
        while (::waitpid (-1, nullptr, WNOHANG) > 0)
        {
        }
    }

    std::vector<pid_t> guardsAndPrograms (const juce::File& home, const char* executable)
    {
        std::vector<pid_t> found;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            // Names that are not numbers, such as "self", give 0 and are skipped below.
            const auto pid = (pid_t) entry.getFile().getFileName().getIntValue();

            if (pid <= 0 || pid == ::getpid() || ProcessInfo::hasEnded (pid))
                continue;

            const auto arguments = ProcessInfo::arguments (pid);

            if (arguments.contains ("quenora-guard") && arguments.joinIntoString (" ").contains (home.getFullPathName()))
            {
                found.push_back (pid);
                continue;
            }

            if (executable == nullptr)
                continue;

            const auto proc = "/proc/" + std::to_string (pid);
            const auto environment = ProcessInfo::readProcFile (proc + "/environ");
            std::error_code error;

            // The closing NUL keeps /tmp/a from matching a HOME of /tmp/ab. With the error
            // argument, an executable link that cannot be read counts as no match instead of
            // throwing.
            if (environment.find (("HOME=" + home.getFullPathName()).toStdString() + '\0') != std::string::npos
                && std::filesystem::equivalent (proc + "/exe", executable, error))
                found.push_back (pid);
        }

        return found;
    }
} // namespace Bench
