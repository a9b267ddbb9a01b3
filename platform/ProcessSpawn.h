#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** Starts child processes that get only what they are given.

    A program that forks inherits every descriptor of its parent that is not marked
    close-on-exec: in this program that means the console relay's listening socket, the JACK
    client's socket, plugin files and the pipes of other children. A child that outlives a
    crash of the program would hold them, so the program could not take its port again and
    JACK would keep a dead client. The children started here have their standard streams as
    asked (/dev/null unless a descriptor is named), the descriptors the caller names as 3, 4,
    ... in order, and nothing else: every other descriptor from 3 up is closed in the child
    before the new program runs. Signal dispositions and the signal mask are the defaults.

    The child is made by posix_spawn, which allocates nothing between the fork and the new
    program, so it is safe from a process with many threads.
*/
namespace ProcessSpawn
{
    /** What to start and what it gets. */
    struct Request
    {
        /** The program (an absolute path; no search in PATH) and its arguments. */
        juce::StringArray arguments;

        /** A descriptor of ours for each standard stream, or -1 for /dev/null. */
        int standardInput = -1;
        int standardOutput = -1;
        int standardError = -1;

        /** Descriptors of ours that the child gets as 3, 4, ... in this order. */
        juce::Array<int> keep;
    };

    /** How the child is made. posixSpawn closes the descriptors with the C library's
        closefrom action; forkAndClose forks and closes them with close_range (or one by one)
        before exec, doing nothing in the child but system calls. The program uses the first
        where the C library has it; the second exists for C libraries without it. */
    enum class Method
    {
        posixSpawn,
        forkAndClose
    };

    /** The method start() uses by default. */
    Method preferredMethod() noexcept;

    /** Starts the child and returns its process id, or -1 when it could not be started (no
        such program, not executable, out of processes); errno tells why. Does not wait for the
        child: see reapWhenEnded. */
    pid_t start (const Request& request, Method method = preferredMethod());

    /** Reaps the child once it has ended, on a thread of its own that waits for nothing else,
        so that a child the program never waits for leaves no zombie. After this call the
        process id is no longer the caller's to wait for. */
    void reapWhenEnded (pid_t child);
} // namespace ProcessSpawn
