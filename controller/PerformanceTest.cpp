// The performance test's steps on the message thread. The engine's load statistics are atomics
// written by the audio thread for every block; they are reset without a lock between settling
// and measuring, so a block ending during the reset may be counted or not.

#include "controller/PerformanceTest.h"

#include "base/Localisation.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Width of one histogram bin as a load: bin b ends at (b + 1) x 0.0025, so bin 79 ends at 0.2.
    constexpr double histogramStep = 0.0025;

    // 1 - 0.999 as a double is a little above 0.001, so that 1000 blocks allow 2 above the edge.
    constexpr double slowShare = 1.0 - 0.999;

    // Without a graph to read: 256 samples at 48000 Hz.
    constexpr double defaultBlockMs = 256.0 * 1000.0 / 48000.0;
} // namespace

//==============================================================================
int PerformanceChoice::choose (const std::vector<Reading>& readings)
{
    if (readings.empty())
        return -1;

    // Sorts a copy by worker count, so the caller may pass readings in any order and the first one
    // within the limit below has the fewest workers.
    auto sorted = readings;
    std::stable_sort (sorted.begin(), sorted.end(), [] (const Reading& a, const Reading& b)
                      { return a.workers < b.workers; });

    auto best = sorted.front().slowest;

    for (const auto& reading : sorted)
        best = std::min (best, reading.slowest);

    // The fixed margin rules below a best load of 0.2, the relative one above it: 0.10 allows
    // 0.11, and 0.40 allows 0.42.
    const auto limit = std::max (best + 0.01, best * 1.05);

    for (const auto& reading : sorted)
        if (reading.slowest <= limit)
            return reading.workers;

    return sorted.front().workers; // not reached: the best one is within the limit
}

// Counts blocks from the highest bin down until more than the allowed number have been seen. With
// 1500 blocks, ceil(1.5) allows 2, so the bin holding the third slowest block decides; if that is
// bin 79, the result is 0.2.
double PerformanceChoice::slowestLoad (const std::array<int, RoutingEngine::histogramBins>& bins, int blocks, double worst)
{
    const auto allowed = std::ceil ((double) blocks * slowShare);
    long long total = 0;

    for (int bin = RoutingEngine::histogramBins - 1; bin >= 0; --bin)
    {
        total += bins[(size_t) bin];

        if ((double) total > allowed)
            return bin == RoutingEngine::histogramBins - 1 ? worst : (bin + 1) * histogramStep;
    }

    return 0.0;
}

//==============================================================================
PerformanceTest::PerformanceTest (RoutingEngine& engineToTest, Host hostToUse, int maxCoresToUse, Progress progressToUse, Done doneToUse)
    : engine (engineToTest)
    , host (std::move (hostToUse))
    , progress (std::move (progressToUse))
    , done (std::move (doneToUse))
    , maxCores (juce::jmax (1, maxCoresToUse))
{
    stepStart = juce::Time::getMillisecondCounter();
    stepLength = 1500;
    state = Step::waitingForEngine;
    startTimer (50);

    // Runs inside the constructor, so the callback must not rely on the owner already holding this
    // object.
    if (progress)
        progress (0.0, juce::translate ("Starting the engine"));
}

PerformanceTest::~PerformanceTest()
{
    stopTimer();
}

// Eight chains on twelve cores give at most 7 workers and the plan 0, 1, 2, 3, 4, 6, 7. Steps must
// lie strictly below the maximum, which is then added once; with one chain or none the plan is
// just 0.
std::vector<int> PerformanceTest::planFor (int chains, int cores)
{
    const auto most = juce::jmin (chains, cores);
    const auto maxWorkers = juce::jmax (most, 1) - 1;

    std::vector<int> counts{ 0 };

    for (auto step : workerSteps)
        if (step < maxWorkers)
            counts.push_back (step);

    if (most > 1)
        counts.push_back (maxWorkers);

    return counts;
}

// A block of 5.33 ms gives 3200 ms; 1.33 ms is raised to 1500 and 10.67 ms cut to 4000.
int PerformanceTest::stepLengthFor (double blockMs)
{
    return (int) juce::jlimit (1500.0, 4000.0, blockMs * 600.0);
}

void PerformanceTest::timerCallback()
{
    // Elapsed times are unsigned differences, which stay right when the millisecond counter wraps
    // round.
    const auto now = juce::Time::getMillisecondCounter();

    // Checked before the state, so an engine that stops ends the test in whichever step it is.
    // isStopped must stay false during the start, or the first tick would end the test.
    if (host.isStopped && host.isStopped())
    {
        end (false);
        return;
    }

    switch (state)
    {
        case Step::waitingForEngine:
            if (host.isRunning && host.isRunning())
            {
                makePlan();
                pass = 0;
                index = 0;
                beginStep();
            }
            else if (now - stepStart > longestWaitMs)
            {
                end (false);
            }
            break;

        case Step::settling:
            if (now - stepStart >= settleMs)
            {
                // Discards what was counted while settling, including the fade after the resume,
                // so that the reading covers the measuring time only.
                for (auto& bin : engine.loadHistogram)
                    bin.exchange (0);

                engine.histogramCount.exchange (0);
                engine.loadSum.exchange (0.0);
                engine.loadMax.exchange (0.0);

                state = Step::measuring;
                stepStart = now;
            }
            break;

        case Step::measuring:
            if (now - stepStart >= (juce::uint32) stepLength)
                finishStep();
            break;

        default:
            break;
    }
}

void PerformanceTest::makePlan()
{
    if (const auto* graph = engine.graph.get())
    {
        result.blockMs = graph->sampleRate > 0.0 ? graph->blockSize * 1000.0 / graph->sampleRate : 0.0;
        result.chains = 0;
        result.plugins = 0;

        for (const auto& strip : graph->strips)
        {
            // A strip fed from the one above continues that strip's chain, so only the top strip
            // of each chain is counted.
            if (! strip->route.inputFromAbove)
                ++result.chains;

            result.plugins += (int) strip->plugins.size();
        }
    }
    else
    {
        result.blockMs = defaultBlockMs;
        result.chains = 0;
        result.plugins = 0;
    }

    // The audio thread takes one core itself: ten chains on eight cores leave 7 workers. This
    // equals the last entry of the plan, as planFor does the same sum.
    result.maxWorkers = juce::jmax (juce::jmin (result.chains, maxCores), 1) - 1;
    result.autoWorkers = juce::jmin (result.maxWorkers, RoutingEngine::defaultMostWorkers);
    plan = planFor (result.chains, maxCores);
    // One empty list for each plan entry, so that both passes of a worker count end up side by
    // side.
    passReadings.assign (plan.size(), {});
    stepLength = stepLengthFor (result.blockMs);
}

// With five plan entries the second pass visits positions 4, 3, 2, 1, 0.
size_t PerformanceTest::planPosition() const
{
    return (size_t) (pass == 0 ? index : (int) plan.size() - 1 - index);
}

void PerformanceTest::beginStep()
{
    const auto position = planPosition();

    // Checked again for every step, as the graph or device may have gone since the last one. The
    // negated comparison also rejects a rate that is not a number.
    if (engine.graph == nullptr || ! (engine.deviceRate > 0.0) || engine.deviceBlock <= 0)
    {
        end (false);
        return;
    }

    // The order matters: park, set the limit, start the workers, then resume. The worker threads
    // are replaced only while the engine is parked, and a failed park ends the test before
    // anything is changed.
    if (! engine.park())
    {
        end (false);
        return;
    }

    const auto workers = plan[position];
    engine.workerLimit = workers;
    engine.startWorkers (engine.workgroup, engine.deviceRate, engine.deviceBlock);
    engine.resume (resumeFadeSeconds);

    state = Step::settling;
    stepStart = juce::Time::getMillisecondCounter();

    if (progress)
    {
        // Both passes share one scale: with five entries, the third step of the second pass
        // reports 7 / 10.
        const auto stepsDone = (int) plan.size() * pass + index;
        progress ((double) stepsDone / (2.0 * (double) plan.size()),
                  workers > 0 ? trf ("%1 cores", workers + 1) : juce::translate ("1 core (audio thread only)"));
    }
}

void PerformanceTest::finishStep()
{
    const auto position = planPosition();
    const auto blocks = engine.histogramCount.load();

    // Too few blocks would make the reading meaningless; this also keeps the division for the
    // average away from zero.
    if (blocks < fewestBlocks)
    {
        end (false);
        return;
    }

    std::array<int, RoutingEngine::histogramBins> bins{};

    for (size_t b = 0; b < bins.size(); ++b)
        bins[b] = engine.loadHistogram[b].load();

    PerformanceChoice::Reading reading;
    reading.workers = plan[position];
    reading.average = engine.loadSum.load() / blocks;
    reading.worst = engine.loadMax.load();
    reading.slowest = PerformanceChoice::slowestLoad (bins, blocks, reading.worst);
    passReadings[position].push_back (reading);

    // Moves to the next position, then to the second pass. The largest count is therefore measured
    // twice in a row, with its workers started afresh in between.
    if (++index >= (int) plan.size())
    {
        index = 0;

        if (pass == 1)
        {
            end (true);
            return;
        }

        pass = 1;
    }

    beginStep();
}

void PerformanceTest::end (bool ok)
{
    if (ended)
        return;

    // Set before the callbacks run, so a call to end from within one of them returns at once.
    ended = true;
    stopTimer();

    // Comes before the final progress and done, so the owner has been asked to stop the engine by
    // the time it gets the outcome.
    if (host.finish)
        host.finish();

    if (ok)
    {
        for (size_t p = 0; p < plan.size(); ++p)
        {
            const auto& measured = passReadings[p];
            PerformanceChoice::Reading combined;
            combined.workers = measured.empty() ? 0 : measured.front().workers;

            // Averages are averaged, but slowest and worst keep the larger of the passes, so a
            // count that did badly in either pass is judged by that pass. Plan order keeps the
            // readings ascending by workers.
            for (const auto& reading : measured)
            {
                combined.average += reading.average;
                combined.slowest = juce::jmax (combined.slowest, reading.slowest);
                combined.worst = juce::jmax (combined.worst, reading.worst);
            }

            if (! measured.empty())
                combined.average /= (double) measured.size();

            result.readings.push_back (combined);
        }

        result.chosen = PerformanceChoice::choose (result.readings);
    }

    if (progress)
        progress (1.0, {});

    if (done)
    {
        if (ok)
        {
            // Moved into a local, so what done receives does not refer to this object's member. No
            // member is used after the call.
            const auto handed = std::move (result);
            done (true, handed);
        }
        else
        {
            done (false, Result{});
        }
    }
}
