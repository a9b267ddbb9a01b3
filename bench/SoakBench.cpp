// The engine playing on a JACK server with the dummy backend in asynchronous mode, where a
// callback that finishes late costs the server an xrun: 48 stereo strips of 4 filter plugins with
// the automatic number of workers and with the audio thread alone, and one strip as a baseline
// (the dummy backend on a virtual machine counts some xruns by itself). For each block size,
// prints JACK's xruns, the engine's late callbacks and overruns over the run, and how often the
// audio thread had to wake sleeping workers.
//
//   quenora_soak_bench [--seconds N] [--blocks 32,64]   (60 s and 32,64 by default)

#include "bench/support/Bench.h"
#include "core/RoutingEngine.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/TestGraph.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
    constexpr int pluginsPerStrip = 4;
    constexpr double sampleRate = 48000.0;

    struct Setup
    {
        const char* name;
        int strips;
        int workerLimit; // -1 automatic
    };

    std::unique_ptr<RunningGraph> makeGraph (int numStrips, int blockSize)
    {
        auto graph = TestGraph::make (sampleRate, blockSize);

        for (int s = 0; s < numStrips; ++s)
        {
            auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (s, 0, true, 0, true));

            for (int p = 0; p < pluginsPerStrip; ++p)
                if (TestGraph::addPlugin (*graph, strip, TestPlugins::Plugin::filter) == nullptr)
                    return nullptr;
        }

        TestGraph::prepare (*graph);
        return graph;
    }

    /** One run; false when the device or the plugins could not be had. */
    bool soak (const Setup& setup, int blockSize, double seconds)
    {
        LevelStore levels;
        TestGraph::Listener listener;
        RoutingEngine engine (levels, listener);
        auto graph = makeGraph (setup.strips, blockSize);

        if (graph == nullptr)
        {
            std::printf ("the filter plugin did not load\n");
            return false;
        }

        engine.installGraph (std::move (graph));
        engine.workerLimit = setup.workerLimit;
        engine.noiseInputs = true; // the dummy backend's inputs are silent

        juce::AudioDeviceManager manager;
        const auto openError = JackServer::openSystemDevice (manager, 2);

        if (openError.isNotEmpty())
        {
            std::printf ("the device did not open: %s\n", openError.toRawUTF8());
            return false;
        }

        auto* device = manager.getCurrentAudioDevice();
        manager.addAudioCallback (&engine);

        // Past the start's fade and the plugins' first blocks, then one second to settle.
        dispatchUntil ([&]
                       { return engine.fadeState.load() == RoutingEngine::FadeState::steady && engine.statsRunning.load(); });
        dispatchFor (1000);

        const auto xrunsBefore = device->getXRunCount();
        const auto wakesBefore = engine.workers.wakeWord.load();
        engine.resetLoadStatistics();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        dispatchFor ((int) (seconds * 1000.0));
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

        const auto xruns = device->getXRunCount() - xrunsBefore;
        const auto wakes = (int) (engine.workers.wakeWord.load() - wakesBefore); // the audio thread's wake calls
        const auto late = engine.lateCallbacks.load();
        const auto overruns = engine.overruns.load();
        const auto peak = engine.peakLoad.load();
        const auto workerCount = (int) engine.workers.workers.size();
        const auto policy = engine.workers.audioPolicy.load();
        const auto priority = engine.workers.audioPriority.load();

        engine.stopExpected = true;
        manager.removeAudioCallback (&engine);
        manager.closeAudioDevice();
        engine.takeGraph();

        std::printf ("block %3d | %-22s | %d workers (policy %d, priority %d) | %6.1f s | JACK xruns %5d | late callbacks %5d | overruns %5d | peak load %6.1f %% | workers woken %6d times\n",
                     blockSize,
                     setup.name,
                     workerCount,
                     policy,
                     priority,
                     elapsed,
                     xruns,
                     late,
                     overruns,
                     peak * 100.0,
                     wakes);
        std::fflush (stdout);
        return true;
    }
} // namespace

int main (int argc, char** argv)
{
    const auto seconds = Bench::doubleOption (argc, argv, "--seconds", 60.0, 1.0);
    const auto blocks = Bench::intListOption (argc, argv, "--blocks", { 32, 64 });
    Bench::Process process;

    std::printf ("load average before: %s\n", Bench::loadAverages().toRawUTF8());
    const Setup setups[]{ { "48x4 filter, workers", 48, -1 }, { "48x4 filter, alone", 48, 0 }, { "1x4 filter (baseline)", 1, -1 } };

    for (const auto blockSize : blocks)
    {
        JackServer server ({ .sampleRate = sampleRate, .blockSize = blockSize, .numInputs = 2, .numOutputs = 2, .synchronous = false });

        if (! Bench::isRunning (server))
            return 1;

        std::printf ("JACK dummy server, asynchronous, %s, %d samples at %.0f Hz\n",
                     server.isRealtime() ? "real-time" : "not real-time",
                     blockSize,
                     sampleRate);

        for (const auto& setup : setups)
            if (! soak (setup, blockSize, seconds))
                return 1;
    }

    std::printf ("load average after: %s\n", Bench::loadAverages().toRawUTF8());
    return 0;
}
