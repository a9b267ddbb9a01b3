#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>

/** Counts what a real-time thread must never do: take heap memory, give it back, or take a lock.

    The test program replaces malloc, calloc, realloc, free, memalign, aligned_alloc,
    posix_memalign, every operator new and delete, pthread_mutex_lock and _trylock and the
    condition variable's wait, signal and broadcast; each forwards to the real function (the C
    library's, or the sanitizer's that owns it) and counts the call when it is made on a flagged
    thread by code outside a hosted plugin's own library. What a plugin does inside its processing
    is its own affair: JUCE's plugin-side VST3 wrapper, which every test plugin carries, allocates
    and takes its callback lock there.

    Flagged threads: the calling thread while it holds a Scope, and the threads named with
    flagThread while a Scope exists.
*/
namespace RealTimeCheck
{
    struct Counts
    {
        int allocations = 0; // malloc, calloc, realloc, aligned allocations, operator new
        int frees = 0;       // free and operator delete of a non-null pointer
        int locks = 0;       // mutex lock and trylock, condition wait, signal and broadcast

        bool operator== (const Counts&) const = default;
    };

    /** What was counted since the last reset. */
    Counts counted() noexcept;

    void reset() noexcept;

    /** Flags another thread (a strip worker) for the time a Scope exists. Call before the Scope. */
    void flagThread (pthread_t thread) noexcept;

    /** Forgets the threads flagged with flagThread. */
    void clearFlaggedThreads() noexcept;

    /** Runs `work` on the calling thread and from then on lets by every lock of the mutexes it
        locked there (until clearAcceptedLocks). For locks that are known and harmless: JUCE's
        VST3 host locks each instance's own MIDI event lists inside every process call; no other
        thread uses them while the instance plays, so those locks never wait. A test finds them
        by calling each instance once, and still counts every other lock. */
    void acceptLocksTakenBy (const std::function<void()>& work);

    void clearAcceptedLocks() noexcept;

    /** Flags the calling thread, and turns on counting for the threads named with flagThread. */
    struct Scope
    {
        Scope() noexcept;
        ~Scope();

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;
    };
} // namespace RealTimeCheck
