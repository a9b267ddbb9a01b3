#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

/** A queue of records of any length (MIDI events with what goes with them) from one writing
    thread to one reading thread, in a buffer made once. Neither side locks, allocates or makes
    a system call, so either may be a real-time thread.

    A record is a 32-bit length followed by its bytes, wrapped around the end of the buffer. The
    writer publishes a record by moving its position on after the bytes are in place; the reader
    frees the space by moving its own.
*/
class MidiEventRing
{
public:
    /** Room for `capacityBytes` bytes of records (rounded up to a power of two), each taking
        4 bytes more than its length. */
    explicit MidiEventRing (std::size_t capacityBytes)
    {
        std::size_t size = 64;

        while (size < capacityBytes)
            size *= 2;

        buffer.assign (size, 0);
        mask = size - 1;
    }

    std::size_t capacity() const noexcept { return buffer.size(); }

    /** Writer: appends one record made of two pieces (a header and data, either may be empty).
        False, and nothing written, when there is not room for all of it. */
    bool push (const void* first, std::size_t firstSize, const void* second = nullptr, std::size_t secondSize = 0) noexcept
    {
        const auto length = firstSize + secondSize;
        const auto write = writePosition.load (std::memory_order_relaxed);
        const auto read = readPosition.load (std::memory_order_acquire);

        if (length > 0xffffffffu || buffer.size() - (std::size_t) (write - read) < length + sizeof (std::uint32_t))
            return false;

        const auto length32 = (std::uint32_t) length;
        auto at = copyIn (write, &length32, sizeof (length32));
        at = copyIn (at, first, firstSize);
        copyIn (at, second, secondSize);

        writePosition.store (write + sizeof (length32) + length, std::memory_order_release);
        return true;
    }

    /** Reader: the length of the oldest record, or -1 when the ring is empty. */
    long frontLength() const noexcept
    {
        const auto read = readPosition.load (std::memory_order_relaxed);

        if (writePosition.load (std::memory_order_acquire) == read)
            return -1;

        std::uint32_t length = 0;
        copyOut (read, &length, sizeof (length));
        return (long) length;
    }

    /** Reader: copies the oldest record's bytes (frontLength of them) to `destination` and
        removes it. Only after frontLength said there is one. */
    void pop (void* destination) noexcept
    {
        const auto read = readPosition.load (std::memory_order_relaxed);
        std::uint32_t length = 0;
        copyOut (read, &length, sizeof (length));

        if (destination != nullptr)
            copyOut (read + sizeof (length), destination, length);

        readPosition.store (read + sizeof (length) + length, std::memory_order_release);
    }

    /** Reader: removes every record. */
    void clear() noexcept
    {
        readPosition.store (writePosition.load (std::memory_order_acquire), std::memory_order_release);
    }

private:
    std::uint64_t copyIn (std::uint64_t at, const void* source, std::size_t size) noexcept
    {
        if (size == 0)
            return at;

        const auto start = (std::size_t) (at & mask);
        const auto firstPart = std::min (size, buffer.size() - start);
        std::memcpy (buffer.data() + start, source, firstPart);
        std::memcpy (buffer.data(), static_cast<const std::uint8_t*> (source) + firstPart, size - firstPart);
        return at + size;
    }

    void copyOut (std::uint64_t at, void* destination, std::size_t size) const noexcept
    {
        if (size == 0)
            return;

        const auto start = (std::size_t) (at & mask);
        const auto firstPart = std::min (size, buffer.size() - start);
        std::memcpy (destination, buffer.data() + start, firstPart);
        std::memcpy (static_cast<std::uint8_t*> (destination) + firstPart, buffer.data(), size - firstPart);
    }

    std::vector<std::uint8_t> buffer;
    std::uint64_t mask = 0;
    std::atomic<std::uint64_t> writePosition{ 0 }, readPosition{ 0 };
};
