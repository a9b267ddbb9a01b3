#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

/** Short jobs run on threads of their own (device listings and probes), counted so that their
    owner can wait for them before it goes: a job still inside a device driver while the process
    shuts down could otherwise hold the exit up or touch what is being torn down.

    A job that cannot get a thread runs on the caller's. The count outlives this object, so a job
    that overran the owner's wait still finishes safely.
*/
class BackgroundJobs
{
public:
    BackgroundJobs() = default;
    ~BackgroundJobs() { waitForAll (10000); }

    void launch (std::function<void()> job)
    {
        {
            std::lock_guard lock (state->mutex);
            ++state->running;
        }

        auto wrapped = [s = state, job = std::move (job)]
        {
            job();

            std::lock_guard lock (s->mutex);
            --s->running;
            s->idle.notify_all();
        };

        if (! juce::Thread::launch (wrapped))
            wrapped();
    }

    /** Waits until no job runs; false when some still ran after timeoutMs. */
    bool waitForAll (int timeoutMs)
    {
        std::unique_lock lock (state->mutex);
        return state->idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this]
                                     { return state->running == 0; });
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    JUCE_DECLARE_NON_COPYABLE (BackgroundJobs)
};
