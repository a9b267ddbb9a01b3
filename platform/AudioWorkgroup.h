#pragma once

#include <cstddef>

/** Membership of a thread in an audio workgroup, left when the token is reset or destroyed. */
class WorkgroupToken
{
public:
    WorkgroupToken() = default;
    ~WorkgroupToken() { reset(); }

    WorkgroupToken (WorkgroupToken&&) noexcept = default;
    WorkgroupToken& operator= (WorkgroupToken&&) noexcept = default;

    /** Leaves the workgroup, if the thread joined one. */
    void reset() noexcept {}

    bool isAttached() const noexcept { return false; }
    explicit operator bool() const noexcept { return isAttached(); }
};

/** The audio device's workgroup: the set of threads the system schedules together with the
    audio thread, so that helper threads get the same deadline treatment.

    Linux has no such facility. This stand-in is always empty: it allows no parallel threads,
    and joining it attaches nothing, so the engine's code reads the same on every system and a
    worker that cannot join simply runs as an ordinary real-time thread. Copying it is cheap
    and safe on any thread.
*/
class AudioWorkgroup
{
public:
    AudioWorkgroup() = default;

    /** Makes the calling thread a member until the token is reset. Leaves the token detached
        when the workgroup is empty. */
    void join (WorkgroupToken& token) const noexcept { token.reset(); }

    /** How many threads the system will run in parallel in this workgroup; 0 when empty. */
    size_t getMaxParallelThreadCount() const noexcept { return 0; }

    /** Drops whatever workgroup this refers to, leaving it empty. */
    void reset() noexcept {}

    bool isValid() const noexcept { return false; }
    explicit operator bool() const noexcept { return isValid(); }

    bool operator== (const AudioWorkgroup&) const noexcept { return true; }
    bool operator!= (const AudioWorkgroup& other) const noexcept { return ! operator== (other); }
};
