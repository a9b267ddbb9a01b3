// Linux futexes on a process-private word: no lock, no allocation.

#include "platform/FutexWord.h"

#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    std::uint32_t* address (std::atomic<std::uint32_t>& word) noexcept
    {
        return reinterpret_cast<std::uint32_t*> (&word);
    }
} // namespace

void FutexWord::wait (std::uint32_t expected, int timeoutMs) noexcept
{
    waitNanoseconds (expected, (std::int64_t) timeoutMs * 1000000);
}

void FutexWord::waitNanoseconds (std::uint32_t expected, std::int64_t timeoutNs) noexcept
{
    timespec timeout{};
    timeout.tv_sec = (time_t) (timeoutNs / 1000000000);
    timeout.tv_nsec = (long) (timeoutNs % 1000000000);

    // A relative timeout; EAGAIN (the word moved on), EINTR and ETIMEDOUT all just return.
    syscall (SYS_futex, address (word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void FutexWord::bumpAndWakeAll() noexcept
{
    word.fetch_add (1, std::memory_order_seq_cst);
    syscall (SYS_futex, address (word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
