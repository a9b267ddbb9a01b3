/*
 * Reads and sets a thread's policy and priority through pthread calls, with a default-constructed
 * value standing for unknown when a reading fails.
 */
#include "platform/ThreadScheduling.h"

#include <pthread.h>
#include <sched.h>

ThreadScheduling ThreadScheduling::ofThread (juce::Thread::ThreadID thread) noexcept
{
    if (thread == nullptr)
        return {};

    int policy = -1;
    sched_param parameters{};

    if (pthread_getschedparam ((pthread_t) thread, &policy, &parameters) != 0)
        return {};

    return { policy, parameters.sched_priority };
}

bool ThreadScheduling::applyToCurrentThread() const noexcept
{
    if (! isKnown())
        return false;

    sched_param parameters{};
    parameters.sched_priority = priority;
    return pthread_setschedparam (pthread_self(), policy, &parameters) == 0;
}

ThreadScheduling ThreadScheduling::realtime() noexcept
{
    // sched_get_priority_max() returns -1 on error; jmax keeps the priority at 1 or more.
    return { SCHED_RR, juce::jmax (1, sched_get_priority_max (SCHED_RR)) };
}
