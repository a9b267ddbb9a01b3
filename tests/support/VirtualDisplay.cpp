#include "tests/support/VirtualDisplay.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
    // Xvfb reports its display number once it listens; on a loaded machine that can take a while.
    constexpr int readyTimeoutMilliseconds = 30000;
    constexpr int screenshotTimeoutMilliseconds = 30000;

    /** Reads the display number Xvfb writes to -displayfd, or returns -1. */
    int readDisplayNumber (int fd, SpawnedProcess& process)
    {
        juce::String text;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + readyTimeoutMilliseconds;

        while (juce::Time::getMillisecondCounterHiRes() < deadline && process.isRunning())
        {
            pollfd request{ fd, POLLIN, 0 };

            if (::poll (&request, 1, 50) <= 0)
                continue;

            char bytes[32];
            const auto count = ::read (fd, bytes, sizeof (bytes));

            if (count <= 0)
                break;

            text += juce::String (bytes, (size_t) count);

            if (text.containsChar ('\n'))
                return text.trim().containsOnly ("0123456789") ? text.trim().getIntValue() : -1;
        }

        return -1;
    }
} // namespace

VirtualDisplay::VirtualDisplay (int width, int height)
{
    int pipeFds[2];

    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
    {
        error = "cannot make a pipe";
        return;
    }

    logFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("quenora-xvfb-", ".log", false);

    // -noreset keeps the server as it is when its last client leaves: a test's windows come and go.
    const juce::StringArray arguments{ "Xvfb", "-displayfd", juce::String (pipeFds[1]), "-screen", "0", juce::String (width) + "x" + juce::String (height) + "x24", "-nolisten", "tcp", "-noreset" };

    const auto started = process.start (arguments, logFile, { pipeFds[1] });
    ::close (pipeFds[1]);

    const auto number = started ? readDisplayNumber (pipeFds[0], process) : -1;
    ::close (pipeFds[0]);

    if (number < 0)
    {
        error = started ? "Xvfb did not report a display: " + process.readLog() : "cannot start Xvfb";
        process.stop();
        return;
    }

    name = ":" + juce::String (number);
    hadPreviousDisplay = std::getenv ("DISPLAY") != nullptr;
    previousDisplay = juce::String (std::getenv ("DISPLAY"));
    ::setenv ("DISPLAY", name.toRawUTF8(), 1);
    environmentSet = true;
}

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

VirtualDisplay& VirtualDisplay::forWindows()
{
    // Destroyed with the other statics, after main's JUCE initialiser has closed JUCE's
    // connection to it.
    static VirtualDisplay display;
    return display;
}

bool VirtualDisplay::isRunning()
{
    return environmentSet && process.isRunning();
}

bool VirtualDisplay::screenshot (const juce::File& file) const
{
    if (name.isEmpty())
        return false;

    juce::ChildProcess importer;

    if (! importer.start (juce::StringArray{ "import", "-display", name, "-window", "root", file.getFullPathName() },
                          juce::ChildProcess::wantStdErr))
        return false;

    if (! importer.waitForProcessToFinish (screenshotTimeoutMilliseconds))
    {
        importer.kill();
        return false;
    }

    return importer.getExitCode() == 0 && file.existsAsFile() && file.getSize() > 0;
}

bool VirtualDisplay::startWindowManager()
{
    if (windowManagerLogFile != juce::File())
        return windowManager.isRunning();

    if (name.isEmpty())
        return false;

    // Named after the process: a name merely unused now may be taken by a test beside this one.
    windowManagerLogFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("quenora-openbox-" + juce::String (::getpid()) + ".log");

    if (! windowManager.start ({ "openbox", "--sm-disable" }, windowManagerLogFile))
        return false;

    // Ready once it has put its EWMH check window on the root window, which it does after
    // selecting the root's substructure events: from then on windows are managed.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + readyTimeoutMilliseconds;

    while (windowManager.isRunning() && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        juce::ChildProcess query;

        if (query.start (juce::StringArray{ "xprop", "-display", name, "-root", "_NET_SUPPORTING_WM_CHECK" })
            && query.readAllProcessOutput().contains ("window id #"))
            return true;

        juce::Thread::sleep (20);
    }

    return false;
}

void VirtualDisplay::stop()
{
    windowManager.stop();

    if (windowManagerLogFile != juce::File())
        windowManagerLogFile.deleteFile();

    process.stop();

    if (environmentSet)
    {
        if (hadPreviousDisplay)
            ::setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
        else
            ::unsetenv ("DISPLAY");

        environmentSet = false;
    }

    if (logFile != juce::File())
        logFile.deleteFile();
}
