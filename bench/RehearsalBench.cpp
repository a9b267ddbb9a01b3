// A rehearsal edit on a full setup, on a real JACK device: 48 strips of 4 plugins, one plugin
// replaced while the engine plays. Measures, over several edits, the time from the edit to the
// new graph playing (the controller's 0.3 s wait for more edits included, and without it) and
// the silence an untouched strip's steady signal shows at the output between the fade-out and
// the fade-in.

#include "bench/support/Bench.h"
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"

#include <juce_events/juce_events.h>

#include <cstdio>

using namespace ControllerOnJack;

namespace
{
    constexpr int numStrips = 48, pluginsPerStrip = 4, edits = 20;
    constexpr double rate = 48000.0;
    constexpr float level = 0.5f;
    const juce::String swappedLine = "Rehearsal: the graph was put together again";

    struct Edit
    {
        double toSwapSeconds = 0.0; // the edit until the swap has been made on the message thread
        int gapSamples = -1;        // silent samples at the output between fade-out and fade-in
    };

    /** The silent run inside the recording's one dip of a steady level, or -1. */
    int silentGap (const juce::AudioBuffer<float>& recording, int channel)
    {
        const auto* x = recording.getReadPointer (channel);
        const auto n = recording.getNumSamples();
        auto i = JackTestClient::findOnset (recording, channel);

        if (i < 0)
            return -1;

        while (i < n && x[i] == level)
            ++i;

        while (i < n && x[i] != 0.0f)
            ++i;

        const auto start = i;

        while (i < n && x[i] == 0.0f)
            ++i;

        return i < n ? i - start : -1;
    }
} // namespace

int main()
{
    Bench::Process process;
    JackServer server ({ .numInputs = numStrips, .numOutputs = numStrips });

    if (! Bench::isRunning (server))
        return 1;

    HostController controller;

    if (! Bench::playStrips (controller, numStrips, pluginsPerStrip, TestPlugins::Plugin::gain))
        return 1;

    JackTestClient outside (2, 2);

    // Strip 2 is never edited: its steady signal shows only what every strip hears.
    if (! outside.isOpen() || ! outside.feed (0, "Quenora:in_2") || ! outside.listen ("Quenora:out_2", 0))
    {
        std::printf ("the capture client could not connect: %s\n", outside.getError().toRawUTF8());
        return 1;
    }

    dispatchUntil ([&]
                   { return controller.engine.fadeState.load() == RoutingEngine::FadeState::steady; });
    dispatchFor (500);
    controller.setRehearsal (true);
    dispatchFor (500);

    LogLines log;
    std::vector<Edit> results;
    const auto gain = componentOf (TestPlugins::Plugin::gain);
    const auto filter = componentOf (TestPlugins::Plugin::filter);

    for (int e = 0; e < edits; ++e)
    {
        constexpr int frames = (int) rate * 6;
        juce::AudioBuffer<float> signal (1, frames);
        juce::FloatVectorOperations::fill (signal.getWritePointer (0), level, frames);

        if (! outside.start (signal, frames))
            return 1;

        dispatchUntil ([&]
                       { return outside.getRecordedFrames() > (int) rate / 2; });

        log.clear();
        const auto editedAt = HostController::now();
        controller.setPlugin (0, 2, e % 2 == 0 ? filter : gain);

        Edit edit;

        if (dispatchUntil ([&]
                           { return log.contains (swappedLine); },
                           30000))
            edit.toSwapSeconds = HostController::now() - editedAt;

        const auto framesAtSwap = outside.getRecordedFrames();
        dispatchUntil ([&]
                       { return outside.hasFinished() || outside.getRecordedFrames() > framesAtSwap + (int) rate / 4; });
        outside.stop();

        edit.gapSamples = silentGap (outside.getRecording(), 0);
        results.push_back (edit);
        dispatchFor (400);
    }

    std::printf ("%d strips x %d plugins, one plugin replaced per edit, %d edits, buffer %d at %.0f Hz\n",
                 numStrips,
                 pluginsPerStrip,
                 edits,
                 controller.runningBufferSize.value_or (0),
                 rate);

    std::vector<double> toSwap, gaps;

    for (auto& edit : results)
    {
        std::printf ("  edit to new graph playing %.1f ms (%.1f ms after the 300 ms wait), silent gap %d samples (%.1f ms)\n",
                     edit.toSwapSeconds * 1000.0,
                     (edit.toSwapSeconds - 0.3) * 1000.0,
                     edit.gapSamples,
                     edit.gapSamples * 1000.0 / rate);
        toSwap.push_back (edit.toSwapSeconds * 1000.0);
        gaps.push_back (edit.gapSamples * 1000.0 / rate);
    }

    std::printf ("load average (1, 5, 15 min, running/total tasks): %s\n", Bench::loadAverages().toRawUTF8());
    std::printf ("median: edit to new graph playing %.1f ms, silent gap %.1f ms; worst gap %.1f ms\n",
                 Bench::spreadOf (toSwap).median,
                 Bench::spreadOf (gaps).median,
                 Bench::spreadOf (gaps).worst);
    return 0;
}
