// The strip workers' real-time loop and the audio thread's hand-out of jobs: no allocation,
// no logging, and no lock but each worker's wake mutex (held only to set its flag and notify).

#include "core/StripWorkers.h"

#include "platform/ThreadName.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sched.h>

StripWorkers::Worker::Worker (StripWorkers& ownerIn, const juce::String& name, const AudioWorkgroup& workgroupIn)
    : juce::Thread (name)
    , owner (ownerIn)
    , workgroup (workgroupIn)
{
}

StripWorkers::Worker::~Worker()
{
    signalThreadShouldExit();
    wake.signal();
    stopThread (2000);
}

void StripWorkers::Worker::run()
{
    // Before the loop: naming the thread allocates.
    ThreadName::setForCurrentThread (getThreadName());

    const juce::ScopedNoDenormals noDenormals;

    // A worker in the device's workgroup is scheduled with the audio thread; one that cannot
    // join still runs, as an ordinary real-time thread. The token leaves the group on exit.
    WorkgroupToken token;
    workgroup.join (token);

    while (! threadShouldExit())
    {
        wake.wait (100);

        if (threadShouldExit())
            break;

        owner.help();
    }
}

StripWorkers::~StripWorkers()
{
    stopAll();
    job = nullptr;
}

void StripWorkers::stopAll()
{
    while (! workers.empty())
        workers.pop_back();
}

void StripWorkers::help() noexcept
{
    activeHelpers.fetch_add (1);

    while (remaining.load() > 0)
    {
        const auto index = next.fetch_add (1);

        if (index >= total.load())
            break;

        job (index);
        remaining.fetch_sub (1);
    }

    activeHelpers.fetch_sub (1);
}

void StripWorkers::runJobs (int numJobs) noexcept
{
    if (numJobs <= 0)
        return;

    if (workers.empty() || numJobs == 1)
    {
        for (int i = 0; i < numJobs; ++i)
            job (i);

        return;
    }

    // `remaining` last: a worker that sees it positive finds `total` and `next` already set.
    total.store (numJobs);
    next.store (0);
    remaining.store (numJobs);

    for (auto& worker : workers)
        worker->signal();

    help();

    // Never a blocking wait on the audio thread. Then also wait for a worker that entered the
    // loop and has not left it, so that no one touches a strip once the output stage begins.
    while (remaining.load() > 0)
        sched_yield();

    while (activeHelpers.load() > 0)
        sched_yield();
}
