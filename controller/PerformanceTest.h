#pragma once

#include "core/RoutingEngine.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <vector>

/** What the performance test measured for each worker count, and the count it recommends.
    Loads are fractions of a block's time: 1.0 is a block that took all the time it had.
*/
struct PerformanceChoice
{
    /** One worker count as measured. */
    struct Reading
    {
        int workers = 0;      // strip workers besides the audio thread: workers + 1 cores
        double average = 0.0; // mean block load
        double slowest = 0.0; // the load the slowest 0.1 % of blocks reach
        double worst = 0.0;   // largest block load
    };

    /** The fewest workers whose slowest load is within max(best + 0.01, best x 1.05) of the
        best one; -1 without readings. A little more load on fewer cores is worth it: the cores
        left over go to the plugins' own threads and to the rest of the system. */
    static int choose (const std::vector<Reading>& readings);

    /** The slowest-blocks load from the engine's histogram of `blocks` blocks: the upper edge of
        the highest bin below which all but at most ceil(blocks x 0.001) blocks lie, or `worst`
        when that bin is the last one (blocks of a whole block's time or more have no edge);
        0 when the bins hold too few blocks. */
    static double slowestLoad (const std::array<int, RoutingEngine::histogramBins>& bins, int blocks, double worst);
};

/** Runs the running set silently on a planned series of strip-worker counts and measures each.

    The engine must already be starting in test mode (noise inputs, silent outputs). Once it
    runs with live statistics the plan is made from its graph, and every worker count is tried
    twice, the second pass from the most workers down, so that a machine warming up or another
    program starting does not favour one end of the plan. A step parks the engine, replaces
    its workers and lets it settle for 350 ms before the statistics are reset and measured for
    the step's length. The test never starts or restarts the engine; whatever ends it calls
    the host's finish exactly once.

    Message thread only: its timer and whoever owns it. Destroying a test only stops its timer:
    neither finish nor done is called then.
*/
class PerformanceTest final : public juce::Timer
{
public:
    /** What the test needs of its owner. */
    struct Host
    {
        std::function<bool()> isRunning; // running, no start under way, statistics live
        std::function<bool()> isStopped; // neither running nor starting
        std::function<void()> finish;    // stops the engine and leaves test mode
    };

    /** The outcome; a failed test hands an empty one (no readings, every number 0). */
    struct Result
    {
        std::vector<PerformanceChoice::Reading> readings; // passes combined, ascending by workers
        int chosen = 0;                                   // recommended workers; -1 without readings
        int chains = 0;                                   // strips not fed from the strip above
        int plugins = 0;                                  // over all strips
        double blockMs = 0.0;
        int maxWorkers = 0;
        int autoWorkers = 0; // maxWorkers, at most what the automatic thread setting starts
    };

    using Progress = std::function<void (double fraction, const juce::String& text)>;
    using Done = std::function<void (bool ok, const Result& result)>;

    /** The worker counts tried besides 0 and the most workers, where they lie below it. */
    static constexpr std::array<int, 14> workerSteps{ 1, 2, 3, 4, 6, 8, 9, 10, 12, 14, 16, 20, 24, 32 };

    /** Starts the 50 ms timer and reports that the engine is starting. maxCores: the cores the
        test may plan for (at least 1 is used). */
    PerformanceTest (RoutingEngine& engineToTest, Host hostToUse, int maxCoresToUse, Progress progressToUse, Done doneToUse);
    ~PerformanceTest() override;

    void timerCallback() override;

    /** Stops the test; only the first call acts. Calls the host's finish, reports the end, and
        hands the result (with the choice) to done when ok, an empty one otherwise. */
    void end (bool ok);

    /** The worker counts for a graph of that many chains on that many cores, ascending. */
    static std::vector<int> planFor (int chains, int cores);

    /** Measuring time of one step: about 600 blocks, from 1500 to 4000 ms. */
    static int stepLengthFor (double blockMs);

    RoutingEngine& engine;
    Host host;
    Progress progress;
    Done done;
    Result result;
    std::vector<int> plan;
    std::vector<std::vector<PerformanceChoice::Reading>> passReadings; // per plan entry, one per pass
    int pass = 0;
    int index = 0;
    int maxCores = 1;
    enum class Step
    {
        waitingForEngine,
        settling,
        measuring
    };

    Step state = Step::waitingForEngine;
    juce::uint32 stepStart = 0;
    int stepLength = 1500;
    bool ended = false;

    static constexpr juce::uint32 longestWaitMs = 180000; // a start that long has gone wrong
    static constexpr juce::uint32 settleMs = 350;
    static constexpr int fewestBlocks = 50;
    static constexpr double resumeFadeSeconds = 0.01;

private:
    void makePlan();
    void beginStep();
    void finishStep();

    /** The plan entry of the current step: the second pass runs from the most workers down. */
    size_t planPosition() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformanceTest)
};
