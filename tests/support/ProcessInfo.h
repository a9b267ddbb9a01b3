#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

/** What /proc shows of a process: its open descriptors and whether it still runs. */
namespace ProcessInfo
{
    /** The whole of a /proc file (they report a size of 0, which juce::File's readers take as
        empty); empty when it cannot be read, as when the process has just ended. */
    std::string readProcFile (const std::string& path);

    /** Each open descriptor with what it refers to, as its /proc link reads: a path, or
        "socket:[inode]", "pipe:[inode]", "anon_inode:[eventfd]"... Empty when the process is
        gone. */
    std::map<int, juce::String> descriptors (pid_t pid);

    /** The descriptors of this process. */
    std::map<int, juce::String> ownDescriptors();

    /** The arguments the process was started with. */
    juce::StringArray arguments (pid_t pid);

    /** The process's parent, or 0 when it cannot be read. */
    pid_t parentOf (pid_t pid);

    /** True once the process has ended (gone, or a zombie not yet reaped). */
    bool hasEnded (pid_t pid);

    /** The live processes, this one aside, whose environment has HOME set to the folder (what
        a test started under its TempHome, and everything those started) and that match. */
    std::vector<pid_t> processesUnder (const juce::File& home, const std::function<bool (pid_t)>& matching);

    /** Kills (SIGKILL) every crash guard and every process running the executable under that
        HOME, guards first so that none reopens what is killed, and looks again until a look
        finds none: a program killed just as it started its guard leaves a guard the first look
        missed, which would reopen the program a moment later on whatever display then has the
        same number (a later test's). False when some were still there after the deadline. */
    bool endProgramsUnder (const juce::File& home, const juce::String& executable, int deadlineMs = 20000);

    /** As endProgramsUnder, for every process under that HOME whatever it runs, but for this
        process's own children (which their owners end). */
    bool endEverythingUnder (const juce::File& home, int deadlineMs = 20000);

    /** Descriptors held the way the framework and libraries hold them, none closed on exec:
        a listening socket, a file (named "held" in the given folder) and a pipe. A child
        started while they are open must not get them. Closed with the object. */
    struct HeldDescriptors
    {
        explicit HeldDescriptors (const juce::File& folder);
        ~HeldDescriptors();

        /** What each refers to, as /proc shows it here. */
        juce::StringArray targets() const;

        bool ok = false;
        int listening = -1;
        int file = -1;
        int pipe[2]{ -1, -1 };

        JUCE_DECLARE_NON_COPYABLE (HeldDescriptors)
    };

    /** Polls the condition until it holds; false when it did not within the limit, which only
        bounds a test that is failing anyway. */
    template <typename Condition>
    bool waitFor (Condition done, int limitMs = 30000)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (limitMs);

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (10);
        }

        return true;
    }
} // namespace ProcessInfo
