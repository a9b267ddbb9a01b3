#pragma once

#include <atomic>
#include <cstdint>

/** A 32-bit word that threads can sleep on until it changes, without a mutex: Linux's futex.

    A sleeper reads the word, checks its own condition, then calls wait with the value it read;
    the wait returns at once if the word has moved on since. A waker changes the word first and
    then wakes. Neither side allocates or locks; wait and wakeAll are one system call each.
*/
class FutexWord
{
public:
    FutexWord() = default;

    /** The word's value now. */
    std::uint32_t load() const noexcept { return word.load (std::memory_order_seq_cst); }

    /** Sleeps while the word still holds `expected`, for at most timeoutMs milliseconds (a
        spurious return is possible: callers check their condition again). */
    void wait (std::uint32_t expected, int timeoutMs) noexcept;

    /** The same with the timeout in nanoseconds. */
    void waitNanoseconds (std::uint32_t expected, std::int64_t timeoutNs) noexcept;

    /** Moves the word on and wakes every thread sleeping on it. */
    void bumpAndWakeAll() noexcept;

private:
    std::atomic<std::uint32_t> word{ 0 };

    static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t));
};
