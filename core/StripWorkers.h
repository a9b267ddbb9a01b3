#pragma once

#include "platform/AudioWorkgroup.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The real-time threads that run the strip jobs of a sub-block beside the audio thread.

    The audio thread publishes a sub-block's jobs with three counters, wakes every worker and
    takes jobs itself; whoever fetches an index below `total` from `next` runs that job, so
    each job runs exactly once. The audio thread then spins (yielding) until every job is done
    and no thread is still inside the job loop, so nothing touches a strip once the output
    stage reads it. The loop lives in StripWorkers.cpp: no allocation, no lock but the wake
    event's, no logging.
*/
class StripWorkers
{
public:
    /** One worker thread: sleeps on `wake` and helps with the jobs when woken. */
    class Worker final : public juce::Thread
    {
    public:
        Worker (StripWorkers& ownerIn, const juce::String& name, const AudioWorkgroup& workgroupIn);

        /** Tells the thread to exit, wakes it and waits up to 2000 ms for it to stop. */
        ~Worker() override;

        void run() override;

        /** Lets the worker pass its wait at once (lock, set, notify all, unlock). */
        void signal() noexcept { wake.signal(); }

        StripWorkers& owner;
        AudioWorkgroup workgroup;
        juce::WaitableEvent wake; // auto-reset

        JUCE_DECLARE_NON_COPYABLE (Worker)
    };

    StripWorkers() = default;

    /** Stops the workers, last first. */
    ~StripWorkers();

    /** Destroys every worker, last first, waiting for each to stop. Not while jobs run. */
    void stopAll();

    /** Runs jobs 0..numJobs-1 once each, spread over the workers and the calling thread (the
        audio thread), and returns when all of them are finished and no worker still touches
        the strips. */
    void runJobs (int numJobs) noexcept;

    /** Takes jobs until none are left; what the audio thread and every woken worker do. */
    void help() noexcept;

    std::function<void (int)> job;
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<int> total{ 0 };
    std::atomic<int> next{ 0 };
    std::atomic<int> remaining{ 0 };
    std::atomic<int> activeHelpers{ 0 };

    JUCE_DECLARE_NON_COPYABLE (StripWorkers)
};
