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
#include "base/AppVariant.h"
#include "controller/HostController.h"
#include "platform/JackAudio.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/ChannelStripComponent.h"
#include "ui/LevelMeterComponent.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

using namespace ControllerOnJack;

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

    double machineLoad()
    {
        double load[1]{};
        return getloadavg (load, 1) == 1 ? load[0] : -1.0;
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
    JackServer::isolateSharedMemory();

    if (juce::String (std::getenv ("DISPLAY")).isEmpty())
        ::setenv ("DISPLAY", ":32767", 1);

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    JackAudio::setClientName (AppVariant::audioClientName);
    juce::ScopedJuceInitialiser_GUI juce;
    TempHome home;

    double seconds = 10.0, minutes = 0.0;

    for (int i = 1; i + 1 < argc; ++i)
    {
        if (juce::String (argv[i]) == "--seconds")
            seconds = juce::jmax (1.0, juce::String (argv[i + 1]).getDoubleValue());
        else if (juce::String (argv[i]) == "--minutes")
            minutes = juce::jmax (0.0, juce::String (argv[i + 1]).getDoubleValue());
    }

    if (auto prepared = ScreenTest::prepare (ScreenTest::WindowManager::yes); ! prepared)
    {
        std::fprintf (stderr, "no display: %s\n", prepared.message());
        return 1;
    }

    JackServer::Options options;
    options.numInputs = channels;
    options.numOutputs = channels;
    options.synchronous = false;
    JackServer server (options);

    if (! server.isRunning())
    {
        std::fprintf (stderr, "no JACK server: %s\n", server.getError().toRawUTF8());
        return 1;
    }

    HostController controller;

    if (! useServer (controller))
        return 1;

    for (int c = 0; c < channels; ++c)
    {
        route (controller, c, c, c);
        addPlugin (controller, c, TestPlugins::Plugin::gain);
    }

    if (! startAndSettle (controller))
    {
        std::fprintf (stderr, "the engine did not start: %s\n", controller.statusMessage.toRawUTF8());
        return 1;
    }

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

        while (juce::Time::getMillisecondCounterHiRes() - start < duration * 1000.0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

            if (player.hasFinished())
                player.start (sines, 0);
        }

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
                 machineLoad(),
                 juce::SystemStats::getNumCpus(),
                 residentAtOpen);
    runPhase (12, seconds);
    runPhase (48, seconds);

    if (minutes > 0.0)
    {
        main.setChannelsPerPage (12);
        const auto before = residentMegabytes();
        const auto start = juce::Time::getMillisecondCounterHiRes();

        while (juce::Time::getMillisecondCounterHiRes() - start < minutes * 60000.0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

            if (player.hasFinished())
                player.start (sines, 0);
        }

        std::printf ("after %.1f minutes at 12 per page: resident %.1f MB (%+.1f MB)\n", minutes, residentMegabytes(), residentMegabytes() - before);
    }

    std::printf ("machine load (1 min) at the end %.2f\n", machineLoad());
    std::fflush (stdout);
    std::_Exit (0);
}
