#pragma once

#include <juce_core/juce_core.h>

/** A thread's scheduling policy and priority, so that helper threads can run at exactly the
    priority of the thread they help (the audio device's thread), neither above the device's own
    threads nor below it.
*/
struct ThreadScheduling
{
    int policy = -1; // SCHED_OTHER, SCHED_FIFO, SCHED_RR...; -1 when unknown
    int priority = 0;

    bool isKnown() const noexcept { return policy >= 0; }
    bool operator== (const ThreadScheduling& other) const noexcept { return policy == other.policy && priority == other.priority; }
    bool operator!= (const ThreadScheduling& other) const noexcept { return ! operator== (other); }

    /** The scheduling of a running thread of this process (a juce::Thread::getCurrentThreadId
        value); unknown when it cannot be read. A system call: not on the audio thread. */
    static ThreadScheduling ofThread (juce::Thread::ThreadID thread) noexcept;

    /** The real-time scheduling the framework gives a real-time thread of the highest priority
        (juce::Thread::RealtimeOptions with priority 10): SCHED_RR at its highest priority. The
        engine's strip workers start at it. */
    static ThreadScheduling realtime() noexcept;

    /** Gives the calling thread this policy and priority; false when the system refuses (a
        real-time policy without the permission) or the value is unknown. A system call. */
    bool applyToCurrentThread() const noexcept;
};
