/*
 * Answers questions about processes from Linux's /proc, read afresh on each call, so an answer
 * holds only for the moment it was taken. The search for children walks the numeric directories,
 * filters them by parent and state from stat, then by a marker in the command line. The liveness
 * check uses the same stat reader, and the wait polls that check. ScopedExecutable stands apart:
 * it swaps an environment variable of this process and restores it on destruction, so nested
 * objects must end in reverse order.
 */
#include "tests/support/ScannerChildren.h"

#include "tests/support/ProcessInfo.h"

#include "plugins/PluginScanner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
    std::string readProcFile (pid_t pid, const char* name)
    {
        return ProcessInfo::readProcFile ("/proc/" + std::to_string (pid) + "/" + name);
    }

    // The state letter and parent of /proc/<pid>/stat; the name field may hold blanks, so
    // the fields are read after its closing parenthesis.
    bool readStat (pid_t pid, char& state, pid_t& parent)
    {
        const juce::String stat (readProcFile (pid, "stat"));
        // The last ")" is the one to cut at, since the name may hold brackets too: "42 (my) app) S
        // 7 7" leaves "S 7 7", so state 'S' and parent 7.
        const auto rest = stat.fromLastOccurrenceOf (")", false, false).trim();

        if (rest.isEmpty())
            return false;

        const auto fields = juce::StringArray::fromTokens (rest, " ", {});

        if (fields.size() < 2)
            return false;

        state = (char) fields[0][0];
        parent = (pid_t) fields[1].getIntValue();
        return true;
    }
} // namespace

namespace ScannerChildren
{
    juce::Array<pid_t> of (pid_t parentPid)
    {
        juce::Array<pid_t> found;
        const auto marker = "--" + PluginScanner::processUID + ":";

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto name = entry.getFile().getFileName();

            if (! name.containsOnly ("0123456789"))
                continue;

            const auto pid = (pid_t) name.getIntValue();
            char state = 0;
            pid_t parent = 0;

            // A process may end between the listing and this read; a stat that cannot be read
            // skips the entry and the search goes on.
            if (! readStat (pid, state, parent) || parent != parentPid || state == 'Z' || state == 'X')
                continue;

            // The arguments are separated by zero bytes.
            auto cmdline = readProcFile (pid, "cmdline");
            // A juce::String ends at its first zero byte, so without this the search would see the
            // program's name and none of its arguments.
            std::replace (cmdline.begin(), cmdline.end(), '\0', ' ');

            if (juce::String (cmdline).contains (marker))
                found.add (pid);
        }

        return found;
    }

    juce::Array<pid_t> ofThisProcess()
    {
        return of (getpid());
    }

    bool isAlive (pid_t pid)
    {
        char state = 0;
        pid_t parent = 0;

        // Signal 0 sends nothing and just tests the id. Other errors, such as a lack of
        // permission, mean that the process exists. A zombie also passes here, so the state letter
        // decides below.
        if (::kill (pid, 0) != 0 && errno == ESRCH)
            return false;

        return readStat (pid, state, parent) && state != 'Z' && state != 'X';
    }

    bool hasThread (pid_t pid, const juce::String& systemName)
    {
        const juce::File tasks ("/proc/" + juce::String (pid) + "/task");

        for (const auto& entry : juce::RangedDirectoryIterator (tasks, false, "*", juce::File::findDirectories))
        {
            // The kernel ends comm with a newline, hence the trimEnd before comparing.
            const auto name = ProcessInfo::readProcFile ((entry.getFile().getFullPathName() + "/comm").toStdString());

            if (juce::String (name).trimEnd() == systemName)
                return true;
        }

        return false;
    }

    bool hasMapped (pid_t pid, const juce::String& fileName)
    {
        const auto maps = juce::File ("/proc/" + juce::String (pid) + "/maps").loadFileAsString();

        // The slash makes the whole file name match: "Hang.so" does not find "/lib/TestHang.so".
        for (const auto& line : juce::StringArray::fromLines (maps))
            if (line.endsWith ("/" + fileName))
                return true;

        return false;
    }

    bool waitForEnd (pid_t pid, int limitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

        // Life is tested before the limit, so a process that has already ended gives true even
        // with a limit of 0.
        while (isAlive (pid))
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (20);
        }

        return true;
    }

    ScopedExecutable::ScopedExecutable (const juce::String& path)
    {
        if (const auto* old = std::getenv ("ZELVANT_SCANNER_EXECUTABLE"))
        {
            // Copied before setenv, which may invalidate the pointer from getenv. The flag tells a
            // variable set to nothing from one not set at all.
            previous = old;
            hadPrevious = true;
        }

        setenv ("ZELVANT_SCANNER_EXECUTABLE", path.toRawUTF8(), 1);
    }

    ScopedExecutable::~ScopedExecutable()
    {
        if (hadPrevious)
            setenv ("ZELVANT_SCANNER_EXECUTABLE", previous.toRawUTF8(), 1);
        else
            unsetenv ("ZELVANT_SCANNER_EXECUTABLE");
    }
} // namespace ScannerChildren
