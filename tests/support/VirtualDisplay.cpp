#include "tests/support/VirtualDisplay.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// After JUCE: Xlib's macros must not reach its headers.
#include <X11/Xlib.h>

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
    /** Maps a window of our own until the window manager has taken it on (WM_STATE set),
        mapping it again after half a second, then after longer and longer waits (a slow
        window manager must get the time to finish); true once it has. */
    bool probeWindowManagement (const char* displayName, SpawnedProcess& windowManager, int timeoutMilliseconds)
    {
        auto* display = XOpenDisplay (displayName);

        if (display == nullptr)
            return false;

        const auto wmState = XInternAtom (display, "WM_STATE", False);
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 40, 30, 0, 0, 0);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
        auto nextMap = 0.0, interval = 500.0;
        auto managed = false;

        while (! managed && windowManager.isRunning() && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            if (juce::Time::getMillisecondCounterHiRes() >= nextMap)
            {
                XUnmapWindow (display, window);
                XMapWindow (display, window);
                nextMap = juce::Time::getMillisecondCounterHiRes() + interval;
                interval *= 2.0;
            }

            Atom type = 0;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty (display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &remaining, &data);
            managed = type == wmState && count > 0;

            if (data != nullptr)
                XFree (data);

            if (! managed)
                juce::Thread::sleep (10);
        }

        XDestroyWindow (display, window);
        XCloseDisplay (display);
        return managed;
    }
} // namespace

VirtualDisplay::VirtualDisplay (int width, int height)
    : VirtualDisplay (juce::StringArray{ juce::String (width) + "x" + juce::String (height) })
{
}

VirtualDisplay::VirtualDisplay (const juce::StringArray& screens)
{
    // The tests that open windows run one at a time, after the others (scripts/test.sh picks
    // them by their suite's name): one that opens a window among the tests that run side by
    // side fails here, rather than measure how late the X server answers under load.
    if (std::getenv ("QUENORA_TESTS_SIDE_BY_SIDE") != nullptr)
    {
        error = "this test opens windows among the tests that run side by side: give its suite a name that scripts/test.sh's window tests take";
        return;
    }

    int pipeFds[2];

    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
    {
        error = "cannot make a pipe";
        return;
    }

    logFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("quenora-xvfb-", ".log", false);

    // -noreset keeps the server as it is when its last client leaves: a test's windows come and go.
    juce::StringArray arguments{ "Xvfb", "-displayfd", juce::String (pipeFds[1]), "-nolisten", "tcp", "-noreset" };

    if (screens.size() > 1)
        arguments.add ("+xinerama");

    for (int i = 0; i < screens.size(); ++i)
        arguments.addArray (juce::StringArray{ "-screen", juce::String (i), screens[i] + "x24" });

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
    static VirtualDisplay display (juce::StringArray::fromTokens (juce::String (std::getenv (screensVariable)).trim().isNotEmpty() ? juce::String (std::getenv (screensVariable)) : juce::String ("1280x800"), ",", ""));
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

    // Ready once it manages a window mapped now. Its EWMH check window on the root comes
    // earlier, while it is still starting: a window mapped then can be left unmanaged (never
    // shown). So a probe window is mapped, and mapped again while it stays unmanaged.
    const auto ready = probeWindowManagement (name.toRawUTF8(), windowManager, readyTimeoutMilliseconds);

    if (ready)
        windowManagerLogFile.deleteFile(); // openbox keeps writing to the unlinked file

    return ready;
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
