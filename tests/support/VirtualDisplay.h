#pragma once

#include "tests/support/SpawnedProcess.h"

#include <juce_core/juce_core.h>

/** An X server of our own (Xvfb) on a free display number, for the lifetime of the object.

    DISPLAY points at it while the object lives; the previous value comes back after. The
    constructor returns once the server accepts connections, or once it has given up (see
    isRunning and getError).

    Xlib ends a process whose X server goes away, and JUCE keeps its one connection for the
    life of the process. So tests that show JUCE windows use forWindows(), the display of the
    whole test process, which is stopped only after JUCE has closed its connection; a display
    of a test's own must not be used by JUCE.
*/
class VirtualDisplay
{
public:
    explicit VirtualDisplay (int width = 1280, int height = 800);
    ~VirtualDisplay();

    /** The test process's display for JUCE windows, started on first use. Call it before
        anything in the process touches JUCE's windowing.
    */
    static VirtualDisplay& forWindows();

    bool isRunning();
    const juce::String& getError() const noexcept { return error; }
    juce::String getLog() const { return process.readLog(); }

    /** ":N" */
    const juce::String& getName() const noexcept { return name; }
    pid_t getProcessId() const noexcept { return process.getProcessId(); }

    /** Writes what the whole screen shows to an image file; the format follows the extension
        (.png for tests that read pixels back).
    */
    bool screenshot (const juce::File& file) const;

    /** Starts a window manager (openbox, with the system's configuration) on the display and
        returns once it manages the screen; true when it does. Later calls only say whether
        it still runs. Windows then get frames, focus on click and EWMH states.
    */
    bool startWindowManager();
    juce::String getWindowManagerLog() const { return windowManager.readLog(); }

    /** Stops the window manager and the server by their pids, reaps them and restores
        DISPLAY. */
    void stop();

private:
    SpawnedProcess process, windowManager;
    juce::File windowManagerLogFile;
    juce::String name, error, previousDisplay;
    bool hadPreviousDisplay = false, environmentSet = false;
    juce::File logFile;

    JUCE_DECLARE_NON_COPYABLE (VirtualDisplay)
};
