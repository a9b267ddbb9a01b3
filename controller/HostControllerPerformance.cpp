// The performance test on the controller's side: when it may run, starting the engine in test
// mode for it, putting everything back when it ends, and keeping its recommendation.

#include "controller/HostController.h"

#include "platform/Log.h"
#include "platform/ProcessorCores.h"

#include <cmath>

namespace
{
    juce::String wholePercent (double load)
    {
        return juce::String ((juce::int64) std::llround (load * 100.0));
    }

    juce::String readingLine (const PerformanceChoice::Reading& reading)
    {
        return "Performance test: " + juce::String (reading.workers + 1) + " cores, slowest blocks "
               + wholePercent (reading.slowest) + " %, average " + wholePercent (reading.average)
               + " %, worst " + wholePercent (reading.worst) + " %";
    }
} // namespace

bool HostController::canRunPerformanceTest() const
{
    if (running || starting || performanceTest != nullptr || ! selectedDevice.has_value())
        return false;

    for (const auto& slot : channels)
        for (const auto& entry : slot.plugins)
            if (entry.component.has_value())
                return true;

    return false;
}

void HostController::startPerformanceTest (PerformanceTest::Progress progress, PerformanceTest::Done done)
{
    if (! canRunPerformanceTest())
    {
        if (done)
            done (false, {});

        return;
    }

    // The show's dropout count: what the test's own runs drop out is not the show's.
    const auto showDropouts = dropoutCount;

    engine.noiseInputs = true;
    start (false);

    if (! running && ! starting)
    {
        dropoutCount = showDropouts;
        engine.noiseInputs = false;

        if (done)
            done (false, {});

        return;
    }

    PerformanceTest::Host host;
    host.isRunning = [this]
    { return running && ! starting && engine.statsRunning.load(); };
    host.isStopped = [this]
    { return ! running && ! starting; };
    host.finish = [this, showDropouts]
    {
        if (running || starting)
            stop();

        dropoutCount = showDropouts;
        dropoutFlash = false;

        engine.noiseInputs = false;
        engine.workerLimit = threadCount > 0 ? threadCount - 1 : -1;
        Log::notice ("Performance test finished");
    };

    // The physical cores the engine's automatic worker count also sees: those of the process's
    // CPU set, so that a process limited to two processors never plans for eight.
    const auto cores = juce::jmax (1, ProcessorCores::physical());

    auto wrappedDone = [this, token = aliveToken, done = std::move (done)] (bool ok, const PerformanceTest::Result& result)
    {
        // The test is inside its own call now: it goes on a later turn of the message loop, and
        // until then no other test can start.
        juce::MessageManager::callAsync ([this, token]
                                         {
                                             if (! token->load())
                                                 return;

                                             performanceTest.reset();
                                             changed (Change::display); });

        if (ok)
            recommendedCores = result.chosen + 1;

        for (const auto& reading : result.readings)
            Log::notice (readingLine (reading));

        if (done)
            done (ok, result);
    };

    performanceTest = std::make_unique<PerformanceTest> (engine, std::move (host), cores, std::move (progress), std::move (wrappedDone));
    changed (Change::display);
}
