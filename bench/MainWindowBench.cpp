// The main window following 48 playing channels: the engine on a JACK dummy
// server with one Gain test plugin and a sine of its own level on every
// channel, the main component shown at its 33 ms timer rate on an Xvfb display
// of its own under openbox. For 12 and then 48 channels per page it prints the
// message thread's CPU time per second as a share of one core, the paint time
// of each frame of the window (median and worst), Xvfb's CPU share and the
// program's resident memory; with --minutes N it then keeps the window playing
// for N minutes and prints how the resident memory changed.
//
//     quenora_main_window_bench [--seconds S] [--minutes N]

#include "app/SystemLoadMonitor.h"
#include "bench/support/Bench.h"
#include "controller/HostController.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/ChannelStripComponent.h"
#include "ui/LevelMeterComponent.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace
{
    constexpr int channels = 48;

    /** utime + stime of a process or one of its threads, in seconds. */
    double cpuSeconds (const std::string& statPath)
    {
        const auto text = ProcessInfo::readProcFile (statPath);
        const auto close = text.rfind (')');

        if (close == std::string::npos)
            return 0.0;

        std::istringstream fields (text.substr (close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;

        for (int i = 3; i <= 15 && fields >> field; ++i)
        {
            if (i == 14)
                utime = std::stoull (field);
            else if (i == 15)
                stime = std::stoull (field);
        }

        return (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
    }

    double residentMegabytes()
    {
        std::istringstream statm (ProcessInfo::readProcFile ("/proc/self/statm"));
        unsigned long long size = 0, resident = 0;
        statm >> size >> resident;
        return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
    }

    /** The main component, timing each frame from its own paint to its paint over
     * the children. */
    struct TimedMainComponent : MainComponent
    {
        using MainComponent::MainComponent;

        void paint (juce::Graphics& g) override
        {
            frameStart = juce::Time::getMillisecondCounterHiRes();
            MainComponent::paint (g);
        }

        void paintOverChildren (juce::Graphics& g) override
        {
            MainComponent::paintOverChildren (g);

            if (frameStart > 0.0 && measuring)
                frames.push_back (juce::Time::getMillisecondCounterHiRes() - frameStart);

            frameStart = 0.0;
        }

        double frameStart = 0.0;
        bool measuring = false;
        std::vector<double> frames;
    };

    /** Every channel's sine, at levels spread from -40 dB to -1 dB, two seconds
     * long. */
    juce::AudioBuffer<float> makeSines (double rate)
    {
        const auto length = (int) (rate * 2.0);
        juce::AudioBuffer<float> signal (channels, length);

        for (int c = 0; c < channels; ++c)
        {
            const auto level = juce::Decibels::decibelsToGain (-40.0f + 39.0f * (float) c / (float) (channels - 1));
            const auto step = juce::MathConstants<double>::twoPi * (110.0 + 20.0 * c) / rate;

            for (int i = 0; i < length; ++i)
                signal.setSample (c, i, level * (float) std::sin (step * i));
        }

        return signal;
    }

    struct Phase
    {
        double messageShare = 0.0, xvfbShare = 0.0, medianFrame = 0.0, worstFrame = 0.0, frameRate = 0.0, resident = 0.0;
        int meterRepaints = 0;
    };
} // namespace

int main (int argc, char** argv)
{
    const auto seconds = Bench::doubleOption (argc, argv, "--seconds", 10.0, 1.0);
    const auto minutes = Bench::doubleOption (argc, argv, "--minutes", 0.0, 0.0);
    Bench::Process process;

    if (! Bench::openDisplay())
        return 1;

    JackServer server ({ .numInputs = channels, .numOutputs = channels, .synchronous = false });

    if (! Bench::isRunning (server))
        return 1;

    HostController controller;

    if (! Bench::playStrips (controller, channels, 1, TestPlugins::Plugin::gain))
        return 1;

    JackTestClient player (channels, 0, "quenora-bench");

    if (! player.isOpen() || ! player.connectToProgram (JackTestClient::programClientName))
    {
        std::fprintf (stderr, "no JACK player: %s\n", player.getError().toRawUTF8());
        return 1;
    }

    const auto sines = makeSines (player.getSampleRate());
    player.start (sines, 0);

    juce::DocumentWindow window ("Quenora bench", juce::Colours::black, 0);
    SystemLoadMonitor loadMonitor;
    TimedMainComponent main (controller, loadMonitor);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (&main, true);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);

    if (! ScreenTest::waitUntilShown (window))
    {
        std::fprintf (stderr, "the window was not shown\n");
        return 1;
    }

    const auto xvfbStat = "/proc/" + std::to_string (VirtualDisplay::forWindows().getProcessId()) + "/stat";
    const auto messageStat = "/proc/self/task/" + std::to_string (getpid()) + "/stat";
    const auto residentAtOpen = residentMegabytes();

    auto meterRepaints = [&]
    {
        int total = 0;

        for (auto* strip : main.strips)
            for (auto* side : { &strip->inputSide, &strip->outputSide })
                if (side->meter != nullptr)
                    total += side->meter->repaintsAsked;

        return total;
    };

    // Runs the message loop until the time (milliseconds), the player's sines starting over as
    // they end.
    auto playUntil = [&] (double endMs)
    {
        while (juce::Time::getMillisecondCounterHiRes() < endMs)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

            if (player.hasFinished())
                player.start (sines, 0);
        }
    };

    auto runPhase = [&] (int perPage, double duration)
    {
        main.setChannelsPerPage (perPage);
        dispatchFor (1500); // settle: layout, first full paints

        Phase phase;
        main.frames.clear();
        main.measuring = true;
        const auto repaintsBefore = meterRepaints();
        const auto messageBefore = cpuSeconds (messageStat);
        const auto xvfbBefore = cpuSeconds (xvfbStat);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        playUntil (start + duration * 1000.0);
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        main.measuring = false;
        phase.messageShare = (cpuSeconds (messageStat) - messageBefore) / elapsed;
        phase.xvfbShare = (cpuSeconds (xvfbStat) - xvfbBefore) / elapsed;
        phase.meterRepaints = meterRepaints() - repaintsBefore;
        phase.resident = residentMegabytes();

        auto frames = main.frames;
        std::sort (frames.begin(), frames.end());
        phase.frameRate = (double) frames.size() / elapsed;

        if (! frames.empty())
        {
            phase.medianFrame = frames[frames.size() / 2];
            phase.worstFrame = frames.back();
        }

        std::printf ("%2d per page: message thread %.1f %% of a core, frames %.1f/s (paint "
                     "median %.2f ms, worst %.2f ms), "
                     "meter repaints %.1f/s, Xvfb %.1f %% of a core, resident %.1f MB\n",
                     perPage,
                     phase.messageShare * 100.0,
                     phase.frameRate,
                     phase.medianFrame,
                     phase.worstFrame,
                     phase.meterRepaints / elapsed,
                     phase.xvfbShare * 100.0,
                     phase.resident);
        std::fflush (stdout);
        return phase;
    };

    std::printf ("machine load (1 min) %.2f on %d cores; resident with the window "
                 "open %.1f MB\n",
                 Bench::loadAverage(),
                 juce::SystemStats::getNumCpus(),
                 residentAtOpen);
    runPhase (12, seconds);
    runPhase (48, seconds);

    if (minutes > 0.0)
    {
        main.setChannelsPerPage (12);
        const auto before = residentMegabytes();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        playUntil (start + minutes * 60000.0);
        std::printf ("after %.1f minutes at 12 per page: resident %.1f MB (%+.1f MB)\n", minutes, residentMegabytes(), residentMegabytes() - before);
    }

    std::printf ("machine load (1 min) at the end %.2f\n", Bench::loadAverage());
    std::fflush (stdout);
    std::_Exit (0);
}
