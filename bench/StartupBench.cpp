// From exec to the main window painted on screen, for the real program on a display of its own (Xvfb with openbox) and
// a JACK dummy server. The program runs pinned to 2 and to 8 cores (taskset).
//
//     quenora_startup_bench [--rounds N]
//
// A round is painted when a screenshot shows the night background over most of the window's
// default area; screenshots are taken back to back, so times are exact to one screenshot (its
// time is printed).

#include "base/AppData.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>

namespace
{
    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // The window's default content is 1088 x 657; most of it is background before strips exist.
    constexpr int paintedPixels = 1088 * 657 / 2;

    std::vector<double> screenshotCosts;

    bool windowPainted()
    {
        const auto before = nowMs();
        const auto shot = ScreenTest::Screenshot::take();
        screenshotCosts.push_back (nowMs() - before);
        return shot.isValid() && shot.count (Theme::background, 2) >= paintedPixels;
    }

    bool blankScreen()
    {
        const auto shot = ScreenTest::Screenshot::take();
        const auto left = shot.isValid() ? shot.count (Theme::background, 2) : -1;
        static int reported = 0;

        if (left >= 1000 && ++reported == 100)
            std::cerr << "  still " << left << " background pixels" << std::endl;

        return left >= 0 && left < 1000;
    }

    template <typename Condition>
    std::optional<double> timeUntil (Condition done, double startMs, int limitMs = 60000)
    {
        while (! done())
            if (nowMs() - startMs > limitMs)
                return std::nullopt;

        return nowMs() - startMs;
    }

    struct Figures
    {
        std::vector<double> values;

        void print (const juce::String& name)
        {
            if (values.empty())
            {
                std::cout << name << ": no round finished\n";
                return;
            }

            std::sort (values.begin(), values.end());
            std::cout << name << ": median " << values[values.size() / 2] << " ms, best " << values.front() << " ms, worst " << values.back()
                      << " ms (" << values.size() << " rounds)\n";
        }
    };

    /** The programs the guards reopen, and the guards themselves, become this process's
        children once their parents have gone (a subreaper): reap those that ended, so that a
        guard does not watch a zombie for ever. */
    void reapOrphans()
    {
        while (::waitpid (-1, nullptr, WNOHANG) > 0)
        {
        }
    }

    /** Until no crash guard of a program under this HOME is left: a guard that outlives its
        program would find the data folder the next round makes and reopen the program. */
    void waitForNoGuard (const juce::File& home)
    {
        for (const auto start = nowMs();;)
        {
            reapOrphans();
            bool found = false;

            for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            {
                const auto pid = (pid_t) entry.getFile().getFileName().getIntValue();
                const auto arguments = pid > 0 ? ProcessInfo::arguments (pid) : juce::StringArray();

                if (arguments.contains ("quenora-guard") && arguments.joinIntoString (" ").contains (home.getFullPathName()) && ! ProcessInfo::hasEnded (pid))
                {
                    found = true;

                    if (nowMs() - start > 10000)
                    {
                        std::cerr << "  guard " << pid << " stays: " << arguments.joinIntoString (" | ") << std::endl;
                        return;
                    }
                }
            }

            if (! found)
                return;

            juce::Thread::sleep (20);
        }
    }

} // namespace

int main (int argc, char** argv)
{
    JackServer::isolateSharedMemory();
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    int rounds = 5;

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--rounds")
            rounds = std::max (1, juce::String (argv[i + 1]).getIntValue());

    juce::ScopedJuceInitialiser_GUI juce;
    auto& display = VirtualDisplay::forWindows();

    if (! display.isRunning() || ! display.startWindowManager())
    {
        std::cerr << "no display: " << display.getError() << "\n";
        return 1;
    }

    JackServer jack;

    if (! jack.isRunning())
    {
        std::cerr << "no JACK server: " << jack.getError() << "\n";
        return 1;
    }

    std::cout << "machine: " << juce::SystemStats::getNumCpus() << " processors\n";

    for (const auto* cores : { "0-1", "0-7" })
    {
        Figures firstStart, laterStart;

        for (int round = 0; round < rounds; ++round)
        {
            // Each round in a HOME of its own, so that no guard of an earlier round can meet it.
            TempHome home;

            // A first start (no data folder), then a start with the folder the first one left.
            for (const auto first : { true, false })
            {
                if (! timeUntil (blankScreen, nowMs()))
                    return 1;

                SpawnedProcess program;
                const auto started = nowMs();

                if (! program.start ({ "taskset", "-c", cores, QUENORA_EXECUTABLE }, home.folder().getChildFile ("program.log")))
                    return 1;

                if (const auto painted = timeUntil (windowPainted, started))
                    (first ? firstStart : laterStart).values.push_back (*painted);
                else
                    std::cerr << "no window painted: " << program.getEnding() << "\n"
                              << program.readLog() << std::endl;

                ::kill (program.getProcessId(), SIGTERM);
                program.stop (20000);
                waitForNoGuard (home.folder());
            }
        }

        std::cout << "cores " << cores << ":\n";
        firstStart.print ("  exec to the window painted, first start");
        laterStart.print ("  exec to the window painted, later start");
    }

    std::sort (screenshotCosts.begin(), screenshotCosts.end());

    if (! screenshotCosts.empty())
        std::cout << "one screenshot takes " << screenshotCosts[screenshotCosts.size() / 2] << " ms (median)\n";

    return 0;
}
