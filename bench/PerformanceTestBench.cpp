// The performance test itself on the engine benchmark's set: 48 stereo channels of 4 Filter
// plugins, on a JACK dummy server in asynchronous mode at 64, 128 and 256 samples (48000 Hz),
// as the controller runs it for the user. Prints each worker count's readings, the choice and
// how long the test took; the machine's load average before and after, since the readings
// are only as quiet as the machine.
//
//     quenora_perftest_bench [--blocks 64,128,256]

#include "bench/support/Bench.h"
#include "controller/HostController.h"
#include "platform/ProcessorCores.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"

#include <juce_events/juce_events.h>

#include <cstdio>

using namespace ControllerOnJack;

namespace
{
    // Together they load 192 plugins. The heading that main prints and the setup in runAt both use
    // these constants, so a change here reaches both.
    constexpr int numChannels = 48, pluginsPerChannel = 4;

    // Keeps the text before the first space, so "0.42 0.35 0.30 1/512 9876" becomes "0.42 (1
    // min)".
    juce::String loadAverage()
    {
        return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false)
               + " (1 min)";
    }

    // Takes one block size from a fresh server to the printed table. A missing server or device, a
    // test that does not end and a test that reports failure all return false, which main turns
    // into the exit code.
    bool runAt (int blockSize)
    {
        JackServer server ({ .blockSize = blockSize, .numInputs = 2, .numOutputs = 2, .synchronous = false });

        if (! Bench::isRunning (server))
            return false;

        // Declared after the server, so it is destroyed first, while the server still exists.
        HostController controller;

        if (! useServer (controller))
        {
            std::printf ("the server's device was not found\n");
            return false;
        }

        // The channels all read the same stereo input pair and play to the same output pair, so
        // two ports each way are enough for 48 channels.
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& slot = controller.channels[(size_t) channel];
            slot.inputChannel = 0;
            slot.inputStereo = true;
            slot.outputChannel = 0;
            slot.outputStereo = true;

            for (int p = 0; p < pluginsPerChannel; ++p)
                addPlugin (controller, channel, TestPlugins::Plugin::filter);
        }

        std::printf ("\n%d samples (%s, %s): load average %s\n",
                     blockSize,
                     server.isRealtime() ? "real-time server" : "server not real-time",
                     "asynchronous",
                     loadAverage().toRawUTF8());

        const auto began = juce::Time::getMillisecondCounterHiRes();
        bool finished = false, ok = false;
        PerformanceTest::Result result;

        // A fraction of 0.25 prints as 25.0 %, and a step without text prints nothing. The flush
        // shows progress at once even when the output goes to a pipe or a file.
        controller.startPerformanceTest ([&] (double fraction, const juce::String& text)
                                         {
                                             if (text.isNotEmpty())
                                                 std::printf ("  %5.1f %%  %s\n", fraction * 100.0, text.toRawUTF8());
                                             std::fflush (stdout); },
                                         [&] (bool success, const PerformanceTest::Result& outcome)
                                         {
                                             finished = true;
                                             ok = success;
                                             result = outcome; });

        // The wait dispatches messages, because a plain sleep on this thread would hold up the
        // message loop. The callback's finished flag ends it.
        if (! dispatchUntil ([&]
                             { return finished; },
                             600000))
        {
            std::printf ("the test did not end\n");
            return false;
        }

        // Taken before success is looked at, so that a failed test reports its duration too.
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - began) / 1000.0;

        if (! ok)
        {
            std::printf ("the test failed after %.1f s: %s\n", seconds, controller.statusMessage.toRawUTF8());
            return false;
        }

        std::printf ("  %d chains, %d plugins, block %.3f ms, most workers %d (automatic %d), %.1f s in all\n",
                     result.chains,
                     result.plugins,
                     result.blockMs,
                     result.maxWorkers,
                     result.autoWorkers,
                     seconds);
        std::printf ("  cores | average | slowest 0.1 %% | worst\n");

        // Workers are counted without the audio thread, which also processes, so 3 workers are
        // shown as 4 cores and 0 workers as 1. The loads are fractions: 0.5 prints as 50.0%.
        for (const auto& reading : result.readings)
            std::printf ("  %5d | %6.1f%% | %12.1f%% | %5.1f%%%s\n",
                         reading.workers + 1,
                         reading.average * 100.0,
                         reading.slowest * 100.0,
                         reading.worst * 100.0,
                         reading.workers == result.chosen ? "  <- recommended" : "");

        // This figure comes from the controller and is already in cores, while the mark in the
        // table compares worker counts.
        std::printf ("  recommended: %d cores; load average now %s\n", controller.recommendedCores, loadAverage().toRawUTF8());
        std::fflush (stdout);
        return true;
    }
} // namespace

int main (int argc, char** argv)
{
    const auto blocks = Bench::intListOption (argc, argv, "--blocks", { 64, 128, 256 });
    // Must stand before the first server and controller, since its set-up has to come before any
    // thread.
    Bench::Process process;

    std::printf ("%d channels x %d Filter plugins, 48000 Hz, %d physical cores in the CPU set\n",
                 numChannels,
                 pluginsPerChannel,
                 ProcessorCores::physical());

    auto allOk = true;

    // runAt stands on the left of && so that it runs even after a failure: if 64 fails, 128 and
    // 256 are still measured and the exit code is 1.
    for (auto size : blocks)
        allOk = runAt (size) && allOk;

    return allOk ? 0 : 1;
}
