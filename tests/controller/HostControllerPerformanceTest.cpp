/*
 * Runs the controller's performance test against real JACK servers and checks what it reports,
 * what it logs and what it leaves behind. The fixture starts a test with startTest, whose two
 * callbacks store progress and result in an Outcome; the test bodies then dispatch messages until
 * done has been called and compare that Outcome with the controller's state and log. Burner
 * plugins give the chains a known minimum load, so measured figures have a lower bound, while an
 * outside JACK client feeds noise in and records the outputs to prove that they stay silent. Order
 * matters: the server runs before the controller selects it, channels are set up before the start,
 * and expectPutBack comes after done, because the test object is destroyed by a later message.
 */
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/ProcessorCores.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <thread>

#include <sched.h>

using TestPlugins::Plugin;
using namespace ControllerOnJack;

namespace
{
    const juce::String finishedLine = "Performance test finished";
    const juce::String startingText = "Starting the engine";
    const juce::String audioThreadText = "1 core (audio thread only)";

    // Holds for a result in which nothing was filled in, which is what a refused or broken-off
    // test must hand to done. A single leftover field, such as a chain count from a test that
    // failed half way, makes it false.
    bool isEmpty (const PerformanceTest::Result& result)
    {
        return result.readings.empty() && result.chosen == 0 && result.chains == 0 && result.plugins == 0
               && result.blockMs == 0.0 && result.maxWorkers == 0 && result.autoWorkers == 0;
    }

    // The log lines are compared as whole strings, so this has to round as the log does: to the
    // nearest whole percent, with a space before the sign. A load of 0.256 gives "26 %".
    juce::String percent (double load)
    {
        return juce::String ((juce::int64) std::llround (load * 100.0)) + " %";
    }

    /** The process's message thread (and the threads and servers it starts from now on) on at
        most `count` of its processors, until the object goes. */
    class FewerProcessors
    {
    public:
        // Saves the current mask, then keeps the lowest-numbered processors allowed in it. With 2,
        // 3, 5 and 7 allowed and a count of 3, the new mask is 2, 3 and 5; if fewer than `count`
        // are allowed, they are all kept. Process id 0 means the calling thread, and new threads
        // and child processes inherit its mask, so the object must exist before whatever it is
        // meant to confine.
        explicit FewerProcessors (int count)
        {
            CPU_ZERO (&before);
            sched_getaffinity (0, sizeof (before), &before);

            cpu_set_t fewer;
            CPU_ZERO (&fewer);

            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            {
                if (CPU_ISSET (cpu, &before))
                {
                    CPU_SET (cpu, &fewer);
                    ++taken;
                }
            }

            sched_setaffinity (0, sizeof (fewer), &fewer);
        }

        // Restores the mask of the calling thread alone, so the object has to go on the thread
        // that made it. Threads and processes started meanwhile keep the narrower mask they
        // inherited.
        ~FewerProcessors() { sched_setaffinity (0, sizeof (before), &before); }

    private:
        cpu_set_t before;
    };

    // The controller is declared last, so it is built after the home and the log and destroyed
    // before them; whatever it does while closing still finds both in place.
    class HostControllerPerformanceTest : public ::testing::Test
    {
    protected:
        /** What one start of a test reported. */
        struct Outcome
        {
            std::vector<std::pair<double, juce::String>> progress;
            std::vector<int> workersAtStep; // the engine's running workers as each step began
            int doneCalls = 0;
            bool ok = false;
            PerformanceTest::Result result;
            std::function<void()> inDone;    // runs inside done, after the outcome is recorded
            std::function<void()> firstStep; // runs as the first step begins
            // Must equal the start text in the language in force, because startTest uses it to
            // tell the opening report from a step.
            juce::String starting = startingText;
        };

        TempHome home;
        LogLines log;
        HostController controller;

        // Counts threads that are running at this moment, not entries in the list, so a worker
        // that exists but is stopped adds nothing. Sampled from the progress callback, it shows
        // whether the engine applied the step's worker limit before the step was reported.
        int runningWorkers()
        {
            int count = 0;

            for (auto& worker : controller.engine.workers.workers)
                count += worker->isThreadRunning() ? 1 : 0;

            return count;
        }

        void startTest (Outcome& outcome)
        {
            // Both callbacks hold the Outcome by reference, so it has to stay alive until done has
            // been called or the controller is gone.
            controller.startPerformanceTest (
                [this, &outcome] (double fraction, const juce::String& text)
                {
                    outcome.progress.push_back ({ fraction, text });

                    // Two reports are not steps: the opening one and the closing one at 1.0. The
                    // opening one cannot be told by its fraction, since the first step also
                    // reports 0.0, so its text decides.
                    if (fraction < 1.0 && text != outcome.starting)
                    {
                        outcome.workersAtStep.push_back (runningWorkers());

                        // The size is 1 just after the first step's entry was added, so the hook
                        // runs once, however many steps follow.
                        if (outcome.workersAtStep.size() == 1 && outcome.firstStep)
                            outcome.firstStep();
                    }
                },
                [&outcome] (bool ok, const PerformanceTest::Result& result)
                {
                    // Counted rather than flagged, so that a second call of done shows up as 2.
                    ++outcome.doneCalls;
                    outcome.ok = ok;
                    outcome.result = result;

                    // Comes last, so a hook that starts another test or reads the controller finds
                    // this outcome complete.
                    if (outcome.inDone)
                        outcome.inDone();
                });
        }

        /** Channels 0 .. n-1, each from its own input to its own output through a Burner. */
        std::vector<int> burnerChannels (int n)
        {
            // The uids are returned in channel order; setDuty needs them later to address the
            // plugins.
            std::vector<int> ids;

            for (int channel = 0; channel < n; ++channel)
            {
                route (controller, channel, channel, channel);
                ids.push_back (addPlugin (controller, channel, Plugin::burner).uid);
            }

            return ids;
        }

        /** The duty of every Burner, set as the first step begins (the plugins run by then). */
        std::function<void()> setDuty (const std::vector<int>& ids, float duty)
        {
            // The ids are copied into the function because it runs long after this call has
            // returned, from inside the first step's progress report.
            return [this, ids, duty]
            {
                for (auto id : ids)
                    EXPECT_TRUE (setParameter (controller, id, "Duty", duty));
            };
        }

        /** The lines the test itself logs, in order. */
        juce::StringArray testLines() { return log.startingWith ("Performance test"); }

        /** What a run of the plan reports: the steps of both passes, then the end. */
        static std::vector<std::pair<double, juce::String>> progressOf (const std::vector<int>& plan,
                                                                        const juce::String& starting = startingText,
                                                                        const juce::String& cores = " cores",
                                                                        const juce::String& audioThread = audioThreadText)
        {
            // The opening report and the first step both carry 0.0, so the expected list has two
            // entries at that fraction, told apart by their text.
            std::vector<std::pair<double, juce::String>> expected{ { 0.0, starting } };
            const auto size = (int) plan.size();

            for (int step = 0; step < 2 * size; ++step)
            {
                // The second pass walks the plan backwards. For the plan 0, 1, 2 the size is 3:
                // steps 0 to 2 take entries 0 to 2, step 3 takes 6 - 1 - 3 = 2, step 4 takes 1 and
                // step 5 takes 0, so the largest count runs twice in a row.
                const auto workers = plan[(size_t) (step < size ? step : 2 * size - 1 - step)];
                // The audio thread counts as a core, so 2 workers read "3 cores"; 0 workers have a
                // text of their own. Dividing by a double keeps the fraction: step 1 of a plan of
                // three gives 1/6, where integer division would give 0. The pairs are compared
                // exactly, without a tolerance.
                expected.push_back ({ step / (2.0 * size), workers > 0 ? juce::String (workers + 1) + cores : audioThread });
            }

            expected.push_back ({ 1.0, {} });
            return expected;
        }

        /** Records every output of the program from now on, while its inputs hear loud noise. */
        void listenToEveryOutput (JackTestClient& outside, int seconds)
        {
            // The ASSERT macros return from the enclosing function, which is why this helper and
            // those below that use them return void.
            ASSERT_TRUE (outside.isOpen()) << outside.getError();
            ASSERT_TRUE (outside.connectToProgram());

            // The length assumes a server at 48000 Hz: 20 seconds make 960000 frames. The buffer
            // gets one channel for each port found, and the fixed seed makes the noise the same in
            // every run, with samples from -0.5 up to just below 0.5.
            const auto frames = 48000 * seconds;
            juce::AudioBuffer<float> loud (outside.findPorts (JackTestClient::programClientName, true).size(), frames);
            juce::Random random (3);

            for (int c = 0; c < loud.getNumChannels(); ++c)
                for (int i = 0; i < frames; ++i)
                    loud.setSample (c, i, random.nextFloat() - 0.5f);

            ASSERT_TRUE (outside.start (loud, frames));
        }

        /** Every recorded sample is exactly 0, over at least `frames` frames (a loaded machine
            delays a synchronous server's cycles, so no more than the blocks measured are sure). */
        void expectSilence (JackTestClient& outside, int frames)
        {
            // Recording has to end before it is read. The length check matters as much as the
            // samples: an empty recording has no loud sample either and would otherwise pass as
            // silence.
            ASSERT_TRUE (outside.stop());
            const auto recording = outside.getRecording();
            EXPECT_GE (recording.getNumSamples(), frames);

            for (int c = 0; c < recording.getNumChannels(); ++c)
            {
                // Counting first gives one failure per output instead of one per sample. The
                // comparison with 0 is exact, so even a faint leak counts.
                int loudSamples = 0;

                for (int i = 0; i < recording.getNumSamples(); ++i)
                    loudSamples += recording.getSample (c, i) != 0.0f ? 1 : 0;

                EXPECT_EQ (loudSamples, 0) << "output " << c + 1;
            }
        }

        /** Everything is back as it was before the test, and the test object goes. */
        void expectPutBack (int workerLimit)
        {
            // Valid once done has been called. `workerLimit` is what the engine held before the
            // test: -1 where no thread count was set, 0 after a thread count of 1.
            EXPECT_FALSE (controller.running);
            EXPECT_FALSE (controller.starting);
            EXPECT_EQ (controller.device, nullptr);
            EXPECT_EQ (controller.engine.graph, nullptr);
            EXPECT_FALSE (controller.engine.noiseInputs.load());
            EXPECT_EQ (controller.engine.workerLimit.load(), workerLimit);
            EXPECT_EQ (log.count (finishedLine), 1) << log.text();
            // The object outlives done and goes with a later message, so messages have to be
            // dispatched here. A new test is allowed only once it is gone, hence the order of
            // these two checks.
            ASSERT_TRUE (dispatchUntil ([this]
                                        { return controller.performanceTest == nullptr; }));
            EXPECT_TRUE (controller.canRunPerformanceTest());
        }
    };
} // namespace

// A single chain gives the plan { 0 }, which the two passes turn into two steps without workers.
// Besides the figures, this covers a start from inside done, which must be refused because the
// finished test object still exists.
TEST_F (HostControllerPerformanceTest, OneChainRunsTwoStepsOnTheAudioThreadAloneAndRecommendsOneCore)
{
    constexpr float duty = 0.25f;

    // The values are sample rate, block size, inputs and outputs. A block of 64 frames at 48000 Hz
    // lasts about 1.33 ms.
    JackServer server ({ 48000.0, 64, 2, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    const auto ids = burnerChannels (1);
    ASSERT_TRUE (controller.canRunPerformanceTest());

    // The show's dropouts before the test: the test's own runs leave them as they were.
    controller.dropoutCount = 3;

    // A second start from inside done, while the test's destruction is still posted.
    Outcome outcome, again;
    // Both start at the opposite of what is expected below, so the checks fail if the hook did not
    // run.
    bool presentInDone = false, allowedInDone = true;
    outcome.firstStep = setDuty (ids, duty);
    outcome.inDone = [&]
    {
        presentInDone = controller.performanceTest != nullptr;
        allowedInDone = controller.canRunPerformanceTest();
        startTest (again);
        // Checked with no messages dispatched in between, which proves that the refusal calls done
        // before the start returns.
        EXPECT_EQ (again.doneCalls, 1) << "refused at once";
    };

    startTest (outcome);
    ASSERT_NE (controller.performanceTest, nullptr);
    EXPECT_TRUE (controller.starting || controller.running);
    EXPECT_TRUE (controller.engine.noiseInputs.load());
    EXPECT_FALSE (controller.canRunPerformanceTest());

    JackTestClient outside (2, 2);
    listenToEveryOutput (outside, 20);

    ASSERT_TRUE (dispatchUntil ([&]
                                { return outcome.doneCalls > 0; },
                                60000))
        << log.text();
    ASSERT_TRUE (outcome.ok) << log.text();

    const auto& result = outcome.result;
    // Two steps but one reading: the passes are merged into one entry per worker count.
    ASSERT_EQ (result.readings.size(), 1u);
    const auto& reading = result.readings[0];
    EXPECT_EQ (reading.workers, 0);
    // A Burner with a duty of 0.25 takes at least a quarter of each block, so neither figure can
    // be lower. There is no upper bound, because a loaded machine may add any amount.
    EXPECT_GE (reading.average, duty);
    EXPECT_GE (reading.slowest, duty);
    EXPECT_GE (reading.worst, reading.average);
    // The slowest figure may lie above the worst by up to 0.0025: with a worst of 0.300, a slowest
    // of 0.302 passes and 0.303 fails.
    EXPECT_GE (reading.worst + 0.0025, reading.slowest);
    EXPECT_EQ (result.chosen, 0);
    EXPECT_EQ (result.chains, 1);
    EXPECT_EQ (result.plugins, 1);
    // 64 frames * 1000 / 48000 Hz, about 1.333 ms.
    EXPECT_DOUBLE_EQ (result.blockMs, 64000.0 / 48000.0);
    EXPECT_EQ (result.maxWorkers, 0);
    EXPECT_EQ (result.autoWorkers, 0);
    EXPECT_EQ (controller.recommendedCores, 1);
    EXPECT_EQ (controller.dropoutCount, 3);
    EXPECT_FALSE (controller.dropoutFlash);

    EXPECT_EQ (outcome.progress, progressOf ({ 0 }));
    EXPECT_EQ (outcome.workersAtStep, (std::vector<int>{ 0, 0 }));

    EXPECT_TRUE (presentInDone);
    EXPECT_FALSE (allowedInDone);
    EXPECT_FALSE (again.ok);
    EXPECT_TRUE (isEmpty (again.result));
    EXPECT_EQ (outcome.doneCalls, 1);

    // The log is built from the very figures in the result, the finishing line first. Its wording
    // is fixed, so it says "1 cores" where the progress text has a special form for one core.
    const juce::StringArray expectedLines{ finishedLine,
                                           "Performance test: 1 cores, slowest blocks " + percent (reading.slowest)
                                               + ", average " + percent (reading.average) + ", worst " + percent (reading.worst) };
    EXPECT_EQ (testLines(), expectedLines);
    // indexOf gives -1 for a missing line, which would satisfy the order check that follows; this
    // check rules that out.
    EXPECT_GE (log.all().indexOf ("Engine stopped"), 0) << log.text();
    EXPECT_LT (log.all().indexOf ("Engine stopped"), log.all().indexOf (finishedLine)) << log.text();

    expectPutBack (-1);
    // Two steps of at least fewestBlocks blocks, 64 frames each.
    expectSilence (outside, 2 * PerformanceTest::fewestBlocks * 64);
}

// Covers a plan with several worker counts, the merging of both passes and the choice of a
// recommendation, while a thread setting and a translation are in force that the test must
// respect.
TEST_F (HostControllerPerformanceTest, ThreeChainsOnThreeCoresRunEachWorkerCountInBothPassesAndRestoreTheThreadSetting)
{
    constexpr float duty = 0.15f;

    // Three cores where the machine has them; fewer cores give a shorter plan.
    FewerProcessors three (3);
    const auto cores = ProcessorCores::physical();
    // Three processors may share fewer physical cores, so the plan follows the number found rather
    // than assuming three. Three cores mean at most two workers beside the audio thread.
    const std::vector<int> plan = cores >= 3 ? std::vector<int>{ 0, 1, 2 } : cores == 2 ? std::vector<int>{ 0, 1 }
                                                                                        : std::vector<int>{ 0 };

    JackServer server ({ 48000.0, 64, 3, 3 });
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    const auto ids = burnerChannels (3);

    // The audio thread alone: the setting the test must give back after its own limits.
    controller.setThreadCount (1);
    ASSERT_EQ (controller.engine.workerLimit.load(), 0);

    // The progress is shown to the user, in the user's language; the log is not.
    struct ScopedTranslation
    {
        // Installed before the start so that the first report is already translated. The
        // destructor removes it even when an ASSERT leaves the test early, so later tests see the
        // usual texts.
        ScopedTranslation()
        {
            Loc::installTranslation ("language: Test\n"
                                     "\"Starting the engine\" = \"Arranque\"\n"
                                     "\"%1 cores\" = \"%1 nucleos\"\n"
                                     "\"1 core (audio thread only)\" = \"Solo el hilo de audio\"\n");
        }
        ~ScopedTranslation() { Loc::clearTranslation(); }
    } translation;

    Outcome outcome;
    outcome.firstStep = setDuty (ids, duty);
    outcome.starting = "Arranque";
    startTest (outcome);

    JackTestClient outside (3, 3);
    listenToEveryOutput (outside, 40);

    ASSERT_TRUE (dispatchUntil ([&]
                                { return outcome.doneCalls > 0; },
                                90000))
        << log.text();
    ASSERT_TRUE (outcome.ok) << log.text();

    // The workers the engine really ran in each step: up, then down again.
    std::vector<int> expectedWorkers (plan);
    // The plan followed by its reverse: 0, 1, 2 becomes 0, 1, 2, 2, 1, 0.
    expectedWorkers.insert (expectedWorkers.end(), plan.rbegin(), plan.rend());
    EXPECT_EQ (outcome.workersAtStep, expectedWorkers);
    EXPECT_EQ (outcome.progress, progressOf (plan, "Arranque", " nucleos", "Solo el hilo de audio"));

    const auto& result = outcome.result;
    EXPECT_EQ (result.chains, 3);
    EXPECT_EQ (result.plugins, 3);
    // The thread setting in force is 1, yet both figures follow the cores and chains: the user's
    // limit does not shorten the plan.
    EXPECT_EQ (result.maxWorkers, plan.back());
    EXPECT_EQ (result.autoWorkers, plan.back());
    ASSERT_EQ (result.readings.size(), plan.size());

    juce::StringArray expectedLines{ finishedLine };
    auto best = result.readings[0].slowest;

    for (size_t i = 0; i < plan.size(); ++i)
    {
        const auto& reading = result.readings[i];
        EXPECT_EQ (reading.workers, plan[i]);

        // Three Burners shared by workers + 1 threads: no thread can take less than its share.
        const auto busiest = (3 + reading.workers) / (reading.workers + 1);
        EXPECT_GE (reading.average, busiest * duty) << reading.workers << " workers";
        EXPECT_GE (reading.slowest, busiest * duty) << reading.workers << " workers";
        EXPECT_GE (reading.worst, reading.average);
        best = juce::jmin (best, reading.slowest);

        expectedLines.add ("Performance test: " + juce::String (reading.workers + 1) + " cores, slowest blocks "
                           + percent (reading.slowest) + ", average " + percent (reading.average) + ", worst " + percent (reading.worst));
    }

    // The fewest workers within the tolerance of the best were chosen.
    const auto limit = juce::jmax (best + 0.01, best * 1.05);
    ASSERT_GE (result.chosen, 0);
    const auto chosen = std::find_if (result.readings.begin(), result.readings.end(), [&] (const auto& r)
                                      { return r.workers == result.chosen; });
    ASSERT_NE (chosen, result.readings.end());
    EXPECT_LE (chosen->slowest, limit);

    // Readings stand in rising worker order, so the entries before the chosen one are the smaller
    // counts. Each must miss the limit, or the test should have picked it instead.
    for (auto r = result.readings.begin(); r != chosen; ++r)
        EXPECT_GT (r->slowest, limit) << r->workers << " workers";

    EXPECT_EQ (controller.recommendedCores, result.chosen + 1);
    EXPECT_EQ (testLines(), expectedLines);

    // The user's setting and the engine's limit are separate values: the first must not have
    // changed at all, the second must be back at 0.
    EXPECT_EQ (controller.threadCount, 1);
    expectPutBack (0);
    expectSilence (outside, 2 * (int) plan.size() * PerformanceTest::fewestBlocks * 64);
}

// Each round starts from one channel with one plugin, which could be tested, and `arrange` then
// breaks one condition. The refused start must leave the controller as it found it, and `tidy`
// restores the condition for the next round.
TEST_F (HostControllerPerformanceTest, RefusedStartsAnswerAtOnceAndMakeNoTest)
{
    JackServer server ({ 48000.0, 256, 2, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    route (controller, 0, 0, 0);
    // Kept so that the case without a device can put the selection back.
    const auto device = controller.selectedDevice;

    struct Case
    {
        const char* what;
        std::function<void()> arrange, tidy;
    };

    // Declared outside the loop because the last case's callbacks refer to it from `arrange` until
    // `tidy` has ended that test.
    Outcome first;

    const Case cases[]{
        { "while the engine runs",
          [&]
          { ASSERT_TRUE (startAndSettle (controller)) << log.text(); },
          [&]
          {
              EXPECT_TRUE (controller.running) << "the running engine is left alone";
              controller.stop();
          } },
        { "without a device", [&]
          { controller.selectedDevice.reset(); },
          [&]
          { controller.selectedDevice = device; } },
        { "without any plugin", [&]
          { controller.channels[0].replacePlugins ({}); },
          [&]
          { addPlugin (controller, 0, Plugin::gain); } },
        { "while a test is under way", [&]
          {
              startTest (first);
              ASSERT_NE (controller.performanceTest, nullptr); },
          [&]
          {
              EXPECT_TRUE (controller.engine.noiseInputs.load()) << "the first test goes on";
              EXPECT_EQ (first.doneCalls, 0);
              controller.stop();
              // Stopping only makes the test end at a later tick, so both its done call and the
              // removal of its object are awaited.
              ASSERT_TRUE (dispatchUntil ([&]
                                          { return first.doneCalls == 1 && controller.performanceTest == nullptr; }));
              EXPECT_FALSE (first.ok);
              log.clear();
          } },
    };

    for (const auto& c : cases)
    {
        controller.channels[0].replacePlugins ({});
        addPlugin (controller, 0, Plugin::gain);
        c.arrange();
        // Cleared after `arrange`, which may log lines of its own, so the count below concerns the
        // refused start alone.
        log.clear();

        // Comparing before and after suits both situations: no test exists in the first three
        // cases, while in the last the running one must remain the same object with its noise
        // still on.
        const auto* testBefore = controller.performanceTest.get();
        const auto noiseBefore = controller.engine.noiseInputs.load();
        EXPECT_FALSE (controller.canRunPerformanceTest()) << c.what;

        Outcome refused;
        startTest (refused);

        EXPECT_EQ (refused.doneCalls, 1) << c.what;
        EXPECT_FALSE (refused.ok) << c.what;
        EXPECT_TRUE (isEmpty (refused.result)) << c.what;
        EXPECT_TRUE (refused.progress.empty()) << c.what;
        EXPECT_EQ (controller.performanceTest.get(), testBefore) << c.what;
        EXPECT_EQ (controller.engine.noiseInputs.load(), noiseBefore) << c.what;
        EXPECT_EQ (log.count ("Performance test"), 0) << c.what << "\n"
                                                      << log.text();
        c.tidy();
    }
}

// The precondition check passes here, because it does not look at the input count; the failure
// comes from starting the engine. The start must therefore undo the test mode it has already
// entered.
TEST_F (HostControllerPerformanceTest, ADeviceWithoutInputsCannotStartAndLeavesTestModeAtOnce)
{
    JackServer server ({ 48000.0, 256, 0, 2 });
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    ASSERT_EQ (controller.selectedDevice->inputs, 0);
    // Set directly, since a device without inputs leaves nothing for route to connect.
    controller.channels[0].outputChannel = 0;
    addPlugin (controller, 0, Plugin::gain);
    ASSERT_TRUE (controller.canRunPerformanceTest());

    Outcome refused;
    startTest (refused);

    EXPECT_EQ (refused.doneCalls, 1);
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (isEmpty (refused.result));
    // Checked without dispatching, unlike the end of a test that got going: here no object may be
    // left once the start returns.
    EXPECT_EQ (controller.performanceTest, nullptr);
    EXPECT_FALSE (controller.engine.noiseInputs.load());
    EXPECT_FALSE (controller.running || controller.starting);
    EXPECT_EQ (controller.statusMessage, "The selected device reports no input or no output channels. Try a different device or sample rate.");
    EXPECT_EQ (log.count ("Performance test"), 0);
}

// The test is not told of the stop; it finds the engine stopped at its own tick. Hence done is
// still uncalled right after stop and follows while messages are dispatched.
TEST_F (HostControllerPerformanceTest, StoppingTheEngineEndsTheTestAtItsNextTick)
{
    JackServer server ({ 48000.0, 64, 1, 1 });
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    burnerChannels (1);

    Outcome outcome;
    startTest (outcome);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.performanceTest != nullptr && controller.performanceTest->state == PerformanceTest::Step::measuring; }));

    controller.stop();
    EXPECT_EQ (outcome.doneCalls, 0) << "not within the stop";
    ASSERT_TRUE (dispatchUntil ([&]
                                { return outcome.doneCalls > 0; }));

    EXPECT_EQ (outcome.doneCalls, 1);
    EXPECT_FALSE (outcome.ok);
    EXPECT_TRUE (isEmpty (outcome.result));
    EXPECT_EQ (outcome.progress.back(), (std::pair<double, juce::String>{ 1.0, {} }));
    // -1 stands for no recommendation, which a broken-off test must leave in place.
    EXPECT_EQ (controller.recommendedCores, -1);
    // Ending the test must not stop an engine that is already stopped, which would log the line
    // twice.
    EXPECT_EQ (log.count ("Engine stopped"), 1) << log.text();
    EXPECT_EQ (testLines(), juce::StringArray{ finishedLine });
    expectPutBack (-1);
}

// With one chain the plan is { 0 }, so the first pass is a single step and the next step already
// belongs to pass 1. Freezing the server between the two leaves one reading stored and one park
// request unanswered.
TEST_F (HostControllerPerformanceTest, AParkTheDeviceDoesNotAnswerEndsTheTest)
{
    JackServer server ({ 48000.0, 64, 1, 1 });
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    burnerChannels (1);

    int passAtEnd = -1, indexAtEnd = -1;
    std::optional<PerformanceTest::Step> stateAtEnd;
    size_t measuredAtEnd = 0;
    Outcome outcome;
    outcome.inDone = [&]
    {
        // The fields are copied inside done because the test object is destroyed soon afterwards.
        const auto& test = *controller.performanceTest;
        passAtEnd = test.pass;
        indexAtEnd = test.index;
        stateAtEnd = test.state;
        measuredAtEnd = test.passReadings[0].size();
    };
    startTest (outcome);

    // Late in the first step's measuring, the server stops scheduling its clients: the step is
    // measured from the blocks before, and the next step's park gets no answer.
    const auto measuredFor = [this]
    {
        const auto& test = *controller.performanceTest;
        // -1 while no step is being measured keeps the wait below from taking time spent settling
        // for measuring time.
        return test.state == PerformanceTest::Step::measuring ? (int) (juce::Time::getMillisecondCounter() - test.stepStart) : -1;
    };
    // One second holds about 750 blocks of 1.33 ms, plenty for the step to count although no more
    // blocks arrive after the freeze.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.performanceTest != nullptr && measuredFor() >= 1000; }));
    ASSERT_EQ (controller.performanceTest->pass, 0);
    ASSERT_LT (measuredFor(), controller.performanceTest->stepLength - 100) << "too late to stop the server within the step";

    // The server goes on once the park was given up, so that the stop that follows can close
    // the device.
    std::atomic<bool> parkAsked{ false };
    ASSERT_EQ (::kill (server.getProcessId(), SIGSTOP), 0);
    // The message thread is busy waiting for the park, so another thread has to wake the server.
    // It looks for the request to appear and then vanish, polling every 200 microseconds to catch
    // a short one. The deadline wakes the server in any case, so that the join ends.
    std::thread resumer ([&]
                         {
                             const auto deadline = juce::Time::getMillisecondCounter() + 60000;

                             while (juce::Time::getMillisecondCounter() < deadline)
                             {
                                 const auto asked = controller.engine.parkRequest.load();

                                 if (asked)
                                     parkAsked = true;
                                 else if (parkAsked)
                                     break;

                                 std::this_thread::sleep_for (std::chrono::microseconds (200));
                             }

                             ::kill (server.getProcessId(), SIGCONT); });

    const auto ended = dispatchUntil ([&]
                                      { return outcome.doneCalls > 0; });
    // Joined before the ASSERT, since leaving the test with a joinable std::thread would terminate
    // the process.
    resumer.join();
    ASSERT_TRUE (ended) << log.text();

    EXPECT_TRUE (parkAsked.load());
    EXPECT_FALSE (outcome.ok);
    EXPECT_TRUE (isEmpty (outcome.result));
    EXPECT_EQ (passAtEnd, 1) << "the first step was measured; the second did not begin";
    EXPECT_EQ (indexAtEnd, 0);
    // Still measuring: pass and index have moved on, but the new step had not begun when the park
    // failed. That is also why just one step was reported.
    EXPECT_EQ (stateAtEnd, std::optional (PerformanceTest::Step::measuring));
    EXPECT_EQ (measuredAtEnd, 1u);
    EXPECT_EQ (outcome.workersAtStep.size(), 1u);
    EXPECT_EQ (testLines(), juce::StringArray{ finishedLine });
    expectPutBack (-1);
}

// A block lasts 4096 / 48000 s, about 85.3 ms, so 4000 ms hold 46.9 of them. The step runs its
// full length, then fails for having too few blocks, before any reading is stored.
TEST_F (HostControllerPerformanceTest, AStepOfFewerThanFiftyBlocksEndsTheTest)
{
    // 4096 samples at 48000 Hz: the longest step, 4000 ms, holds 46 or 47 blocks.
    JackServer server ({ 48000.0, 4096, 1, 1 });
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (useServer (controller));
    burnerChannels (1);

    int passAtEnd = -1, indexAtEnd = -1, stepLengthAtEnd = 0;
    // Starts at 1 so that the expected 0 proves the hook ran.
    size_t measuredAtEnd = 1;
    Outcome outcome;
    outcome.inDone = [&]
    {
        const auto& test = *controller.performanceTest;
        passAtEnd = test.pass;
        indexAtEnd = test.index;
        stepLengthAtEnd = test.stepLength;
        measuredAtEnd = test.passReadings[0].size();
    };
    startTest (outcome);

    ASSERT_TRUE (dispatchUntil ([&]
                                { return outcome.doneCalls > 0; },
                                60000))
        << log.text();
    EXPECT_FALSE (outcome.ok);
    EXPECT_TRUE (isEmpty (outcome.result));
    EXPECT_EQ (stepLengthAtEnd, 4000);
    EXPECT_EQ (passAtEnd, 0);
    EXPECT_EQ (indexAtEnd, 0);
    EXPECT_EQ (measuredAtEnd, 0u);
    EXPECT_EQ (outcome.progress.back(), (std::pair<double, juce::String>{ 1.0, {} }));
    EXPECT_EQ (testLines(), juce::StringArray{ finishedLine });
    expectPutBack (-1);
}

// Stands outside the fixture because the controller has to be destroyed half way through, which a
// fixture member does not allow.
TEST (HostControllerPerformanceLifetimeTest, AControllerDestroyedDuringATestCallsNothingMore)
{
    TempHome home;
    LogLines log;
    JackServer server ({ 48000.0, 64, 1, 1 });
    ASSERT_TRUE (server.isRunning()) << server.getError();

    // Declared after the home, the log and the server, so an early return also destroys the
    // controller before them.
    auto controller = std::make_unique<HostController>();
    ASSERT_TRUE (useServer (*controller));
    route (*controller, 0, 0, 0);
    addPlugin (*controller, 0, Plugin::gain);

    int progressCalls = 0, doneCalls = 0;
    controller->startPerformanceTest ([&] (double, const juce::String&)
                                      { ++progressCalls; },
                                      [&] (bool, const PerformanceTest::Result&)
                                      { ++doneCalls; });
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller->performanceTest != nullptr && controller->performanceTest->state == PerformanceTest::Step::measuring; }));

    // Taken just before the destruction: reports up to here are legitimate, and one more
    // afterwards would come from something left behind.
    const auto progressBefore = progressCalls;
    controller.reset();

    // A timer of our own ticks six times at the test's rate: a timer the test left behind would
    // have ticked meanwhile.
    struct Ticks : juce::Timer
    {
        void timerCallback() override { ++count; }
        int count = 0;
    } ticks;
    // Six ticks of 50 ms give a leftover timer about 300 ms to show itself.
    ticks.startTimer (50);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ticks.count >= 6; }));
    // Also delivers messages that were already queued, so a done call posted before the
    // destruction would be noticed.
    ASSERT_TRUE (deliverPosted());

    EXPECT_EQ (progressCalls, progressBefore);
    EXPECT_EQ (doneCalls, 0);
    EXPECT_EQ (log.count (finishedLine), 0);
}
