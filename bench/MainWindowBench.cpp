// The main window at rest and following 48 playing channels, on an Xvfb display of its own
// under openbox, with the engine on a JACK dummy server.
//
// At rest (--rest S, 60 s by default, 0 leaves it out): the program's main window at its default
// size over 12 channels with a Gain test plugin each, snapshots on, the engine stopped and no
// input. It prints the process's CPU time (every thread) over the period as a share of one
// core, each thread's part, and how often each class of component was painted and asked to
// repaint; only what changes on the screen should be (the CPU meter's machine load, every half
// second, and the tempo's beat light).
//
// Playing: one Gain test plugin and a sine of its own level on every channel, the main component
// shown at its 33 ms timer rate. For 12 channels per page (plain, with the snapshot bar, and with
// the snapshot bar and a plugin's editor window open over it) and 48 per page it prints the
// message thread's CPU time per second as a share of one core, the other threads' (audio,
// strip workers, JACK's own, the rest; the bench's JACK player apart), the paint time of each
// frame of the window (median and worst), Xvfb's CPU share and the program's resident memory;
// with --minutes N it then keeps the window playing for N minutes and prints how the resident
// memory changed. Every figure is printed with the machine's load average.
//
//     quenora_main_window_bench [--seconds S] [--minutes N] [--rest S] [--floor S]
//
// --floor S first measures an empty JUCE window of the same size for S seconds: the part of the
// rest figure that is JUCE's own (its repaint clock runs at the display's refresh rate).
//
// --seconds 0 leaves the playing phases out.

#include "app/Settings.h"
#include "app/SystemLoadMonitor.h"
#include "bench/support/Bench.h"
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/PaintCounter.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/ChannelStripComponent.h"
#include "ui/LevelMeterComponent.h"
#include "ui/LookAndFeel.h"
#include "ui/MainComponent.h"
#include "ui/MainWindow.h"
#include "ui/PluginEditorWindow.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>

namespace
{
    constexpr int channels = 48;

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

    /** Which part of the program each thread of the bench process is, by the point at which
        it appeared: threads that exist before the engine's start are the message thread and
        JUCE's own ("other"), those that come with the start are the strip workers (by name),
        the audio thread (the busiest of the rest over a period) and JACK's other threads, those
        that come with the bench's JACK player are its own. */
    struct ThreadRoles
    {
        /** Gives every thread that has none yet the role. */
        void mark (const std::string& role)
        {
            for (const auto& thread : Bench::threadTimes())
            {
                if (roles.count (thread.id) != 0)
                    continue;

                if (thread.id == (int) getpid())
                    roles[thread.id] = "message";
                else if (role == "engine" && thread.name.find ("worker") != std::string::npos)
                    roles[thread.id] = "workers";
                else
                    roles[thread.id] = role;
            }
        }

        /** "message 2.0 %, audio 1.1 %, ..." for the CPU time between two readings, as shares of
            one core over the seconds. */
        std::string split (const std::vector<Bench::ThreadTime>& before, const std::vector<Bench::ThreadTime>& after, double seconds) const
        {
            std::map<int, double> grown;

            for (const auto& thread : after)
            {
                auto used = thread.seconds;

                for (const auto& earlier : before)
                    if (earlier.id == thread.id)
                        used -= earlier.seconds;

                grown[thread.id] = used;
            }

            // The audio thread: the engine's busiest.
            int audio = 0;

            for (const auto& [id, used] : grown)
                if (roleOf (id) == "engine" && (audio == 0 || used > grown[audio]))
                    audio = id;

            std::map<std::string, double> byRole, otherByName;

            for (const auto& name : { "message", "audio", "workers", "JACK", "other", "bench player" })
                byRole[name] = 0.0;

            for (const auto& [id, used] : grown)
            {
                auto role = roleOf (id);

                if (role == "engine")
                    role = id == audio ? "audio" : "JACK";

                byRole[role] += used;

                if (role == "other")
                    for (const auto& thread : after)
                        if (thread.id == id)
                            otherByName[thread.name] += used;
            }

            std::string text;

            for (const auto& name : { "message", "audio", "workers", "JACK", "other", "bench player" })
            {
                char part[64];
                std::snprintf (part, sizeof (part), "%s%s %.2f %%", text.empty() ? "" : ", ", name, byRole[name] / seconds * 100.0);
                text += part;
            }

            // What the other threads are, by name, where they spent anything.
            std::string others;

            for (const auto& [name, used] : otherByName)
            {
                if (used <= 0.0)
                    continue;

                char part[96];
                std::snprintf (part, sizeof (part), "%s%s %.2f %%", others.empty() ? "" : ", ", name.c_str(), used / seconds * 100.0);
                others += part;
            }

            return others.empty() ? text : text + " (other: " + others + ")";
        }

        std::string roleOf (int id) const
        {
            const auto found = roles.find (id);
            return found != roles.end() ? found->second : std::string ("other");
        }

        std::map<int, std::string> roles;
    };

    struct Phase
    {
        double messageShare = 0.0, xvfbShare = 0.0, medianFrame = 0.0, worstFrame = 0.0, frameRate = 0.0, resident = 0.0;
        int meterRepaints = 0;
    };
} // namespace

int main (int argc, char** argv)
{
    const auto seconds = Bench::doubleOption (argc, argv, "--seconds", 10.0, 0.0);
    const auto minutes = Bench::doubleOption (argc, argv, "--minutes", 0.0, 0.0);
    const auto rest = Bench::doubleOption (argc, argv, "--rest", 60.0, 0.0);
    const auto floor = Bench::doubleOption (argc, argv, "--floor", 0.0, 0.0);
    Bench::Process process;

    if (! Bench::openDisplay())
        return 1;

    JackServer server ({ .numInputs = channels, .numOutputs = channels, .synchronous = false });

    if (! Bench::isRunning (server))
        return 1;

    ThreadRoles roles;
    roles.mark ("other");

    Theme::LookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    SystemLoadMonitor loadMonitor;
    HostController controller;
    auto ids = Bench::setUpStrips (controller, 0, 12, 1, TestPlugins::Plugin::gain);

    if (! ids)
        return 1;

    std::printf ("machine: %d cores\n", juce::SystemStats::getNumCpus());

    if (floor > 0.0)
    {
        // What JUCE itself costs for a window on this display: an empty one of the main
        // window's default size, nothing else of the program's but the controller and the load
        // monitor.
        juce::DocumentWindow empty ("Empty", juce::Colours::black, juce::DocumentWindow::allButtons);
        empty.setUsingNativeTitleBar (true);
        empty.setSize (MainComponent::baseWidth, MainComponent::baseHeight);
        empty.setVisible (true);

        if (! ScreenTest::waitUntilShown (empty))
            return 1;

        dispatchFor (2000);
        ScreenTest::pauseEventWaker (true);
        const auto loadBefore = Bench::loadAverages();
        const auto before = Bench::processSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        Bench::runMessagesFor (floor * 1000.0);
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        ScreenTest::pauseEventWaker (false);
        std::printf ("an empty JUCE window of that size, load %s to %s: the process %.2f %% of a core over %.0f s\n",
                     loadBefore.toRawUTF8(),
                     Bench::loadAverages().toRawUTF8(),
                     (Bench::processSeconds() - before) / elapsed * 100.0,
                     elapsed);
        std::fflush (stdout);
    }

    if (rest > 0.0)
    {
        controller.setSnapshotsEnabled (true);
        juce::ApplicationProperties properties;
        auto& settings = Settings::open (properties);
        MainWindow window (controller, loadMonitor, settings);

        if (! ScreenTest::waitUntilShown (window))
        {
            std::fprintf (stderr, "the main window was not shown\n");
            return 1;
        }

        dispatchFor (3000); // settle: layout, first full paints, the first load readings

        // Watching repaints every component once: that passes before the period.
        PaintCounter counter;
        counter.watch (window);
        dispatchFor (1000);
        counter.reset();
        const auto loadBefore = Bench::loadAverages();
        const auto threadsBefore = Bench::threadTimes();
        const auto processBefore = Bench::processSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ScreenTest::pauseEventWaker (true);
        Bench::runMessagesFor (rest * 1000.0);
        ScreenTest::pauseEventWaker (false);
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto processAfter = Bench::processSeconds();
        const auto threadsAfter = Bench::threadTimes();

        std::printf ("at rest, the message loop waiting as the program's does (12 channels with a plugin each, snapshots on, engine stopped, window %d x %d), "
                     "load %s to %s:\n"
                     "    the process (every thread) %.2f %% of a core over %.0f s\n"
                     "    threads: %s\n"
                     "    painted (repaints asked) per class over the period:\n",
                     window.getWidth(),
                     window.getHeight(),
                     loadBefore.toRawUTF8(),
                     Bench::loadAverages().toRawUTF8(),
                     (processAfter - processBefore) / elapsed * 100.0,
                     elapsed,
                     roles.split (threadsBefore, threadsAfter, elapsed).c_str());

        auto classes = counter.byClass();
        std::vector<std::pair<std::string, PaintCounter::ClassCounts>> painted (classes.begin(), classes.end());
        std::sort (painted.begin(), painted.end(), [] (const auto& a, const auto& b)
                   { return a.second.paints + a.second.repaints > b.second.paints + b.second.repaints; });
        int paints = 0, asked = 0;

        for (const auto& [name, counts] : painted)
        {
            paints += counts.paints;
            asked += counts.repaints;

            if (counts.paints > 0 || counts.repaints > 0)
                std::printf ("      %-40s %6d (%d) in %d components\n", name.c_str(), counts.paints, counts.repaints, counts.components);
        }

        std::printf ("      all %d watched components: %d paints (%d asked), %.1f paints/s\n", counter.watched(), paints, asked, paints / elapsed);
        std::fflush (stdout);
        controller.setSnapshotsEnabled (false);
    }

    if (seconds <= 0.0)
        std::_Exit (0);

    if (auto more = Bench::setUpStrips (controller, 12, channels, 1, TestPlugins::Plugin::gain))
        ids->insert (ids->end(), more->begin(), more->end());
    else
        return 1;

    roles.mark ("other");

    if (! ControllerOnJack::startAndSettle (controller))
    {
        std::fprintf (stderr, "the engine did not start: %s\n", controller.statusMessage.toRawUTF8());
        return 1;
    }

    roles.mark ("engine");
    JackTestClient player (channels, 0, "quenora-bench");

    if (! player.isOpen() || ! player.connectToProgram (JackTestClient::programClientName))
    {
        std::fprintf (stderr, "no JACK player: %s\n", player.getError().toRawUTF8());
        return 1;
    }

    const auto sines = makeSines (player.getSampleRate());
    player.start (sines, 0);
    roles.mark ("bench player");

    juce::DocumentWindow window ("Quenora bench", juce::Colours::black, 0);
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
        ScreenTest::pauseEventWaker (true);
        Bench::runMessagesFor (endMs - juce::Time::getMillisecondCounterHiRes(), [&]
                               {
                                   if (player.hasFinished())
                                       player.start (sines, 0);

                                   return false; });
        ScreenTest::pauseEventWaker (false);
    };

    auto runPhase = [&] (const char* what, int perPage, double duration)
    {
        main.setChannelsPerPage (perPage);
        dispatchFor (1500); // settle: layout, first full paints

        Phase phase;
        main.frames.clear();
        main.measuring = true;
        const auto loadBefore = Bench::loadAverage();
        const auto repaintsBefore = meterRepaints();
        const auto messageBefore = Bench::cpuSeconds (messageStat);
        const auto xvfbBefore = Bench::cpuSeconds (xvfbStat);
        const auto threadsBefore = Bench::threadTimes();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        playUntil (start + duration * 1000.0);
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto threadsAfter = Bench::threadTimes();
        main.measuring = false;
        phase.messageShare = (Bench::cpuSeconds (messageStat) - messageBefore) / elapsed;
        phase.xvfbShare = (Bench::cpuSeconds (xvfbStat) - xvfbBefore) / elapsed;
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

        std::printf ("%2d per page%s (load %.2f to %.2f): message thread %.1f %% of a core, frames %.1f/s (paint "
                     "median %.2f ms, worst %.2f ms), "
                     "meter repaints %.1f/s, Xvfb %.1f %% of a core, resident %.1f MB\n"
                     "    threads: %s\n",
                     perPage,
                     what,
                     loadBefore,
                     Bench::loadAverage(),
                     phase.messageShare * 100.0,
                     phase.frameRate,
                     phase.medianFrame,
                     phase.worstFrame,
                     phase.meterRepaints / elapsed,
                     phase.xvfbShare * 100.0,
                     phase.resident,
                     roles.split (threadsBefore, threadsAfter, elapsed).c_str());
        std::fflush (stdout);
        return phase;
    };

    std::printf ("machine load (1 min) %.2f on %d cores; resident with the window "
                 "open %.1f MB\n",
                 Bench::loadAverage(),
                 juce::SystemStats::getNumCpus(),
                 residentAtOpen);
    runPhase ("", 12, seconds);

    // The snapshot bar shown, then a plugin's editor window open over the main window as well.
    controller.setSnapshotsEnabled (true);
    deliverPosted();
    runPhase (" with the snapshot bar", 12, seconds);

    PluginEditorWindow::install (controller);
    controller.openEditor (0, ids->front());

    if (auto* editor = dynamic_cast<PluginEditorWindow*> (controller.editors[ids->front()].get()); editor == nullptr || ! ScreenTest::waitUntilShown (*editor))
    {
        std::fprintf (stderr, "the editor window was not shown\n");
        return 1;
    }

    runPhase (" with the snapshot bar and an editor window", 12, seconds);
    controller.closeEditors ([] (int)
                             { return true; });
    controller.setSnapshotsEnabled (false);
    deliverPosted();
    runPhase ("", 48, seconds);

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
