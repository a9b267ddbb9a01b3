#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** The scanner children a test can see, found through /proc: what the program's own code
    keeps to itself (process ids) but a test must tell apart. */
namespace ScannerChildren
{
    /** The live (not yet ended, not zombie) processes whose parent is parentPid and whose
        command line carries the scanner marker. */
    juce::Array<pid_t> of (pid_t parentPid);

    /** The live scanner children of this process. */
    juce::Array<pid_t> ofThisProcess();

    /** True while the process exists and has not ended (a zombie has ended). */
    bool isAlive (pid_t pid);

    /** True when the process has a thread of that system name (as ThreadName shortens it). */
    bool hasThread (pid_t pid, const juce::String& systemName);

    /** True when the process has a file of that name (a plugin's library, e.g.
        "QuenoraTestHang.so") mapped, as /proc shows it: it has loaded the file. */
    bool hasMapped (pid_t pid, const juce::String& fileName);

    /** Waits up to limitMs for the process to end; true when it did. */
    bool waitForEnd (pid_t pid, int limitMs);

    /** Points ZELVANT_SCANNER_EXECUTABLE at a program for the object's lifetime (the tests'
        own executable is not the program, so the tests name it). */
    class ScopedExecutable
    {
    public:
        explicit ScopedExecutable (const juce::String& path);
        ~ScopedExecutable();

    private:
        juce::String previous;
        bool hadPrevious = false;

        JUCE_DECLARE_NON_COPYABLE (ScopedExecutable)
    };
} // namespace ScannerChildren
