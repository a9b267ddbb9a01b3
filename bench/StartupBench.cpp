// From exec to the main window painted on screen, for the real program on a display of its own (Xvfb with openbox) and
// a JACK dummy server. The program runs pinned to 2 and to 8 cores (taskset).
//
//     quenora_startup_bench [--rounds N]
//
// A round is painted when a screenshot shows the program's drawing (anything but the empty
// screen's black) over half the window's default area or more; screenshots are taken back to
// back, so times are exact to one screenshot (its time is printed).

#include "bench/support/Bench.h"
#include "bench/support/ProgramProcesses.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <vector>

namespace
{
    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // The window's default content is 1088 x 657: its header, device bar and strips cover it
    // in the program's own colours, none of them the empty screen's black.
    constexpr int paintedPixels = 1088 * 657 / 2;

    std::vector<double> screenshotCosts;

    /** The pixels of a screenshot that something has drawn on, or -1 without a screenshot. */
    int drawnPixels (const ScreenTest::Screenshot& shot)
    {
        if (! shot.isValid())
            return -1;

        const auto& image = shot.getImage();
        return image.getWidth() * image.getHeight() - shot.count (juce::Colours::black, 2);
    }

    bool windowPainted()
    {
        const auto before = nowMs();
        const auto shot = ScreenTest::Screenshot::take();
        screenshotCosts.push_back (nowMs() - before);
        return drawnPixels (shot) >= paintedPixels;
    }

    bool blankScreen()
    {
        const auto left = drawnPixels (ScreenTest::Screenshot::take());
        static int reported = 0;

        if (left >= 1000 && ++reported == 100)
            std::cerr << "  still " << left << " drawn pixels" << std::endl;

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

    /** Until no crash guard of a program under this HOME is left: a guard that outlives its
        program would find the data folder the next round makes and reopen the program. */
    void waitForNoGuard (const juce::File& home)
    {
        for (const auto start = nowMs();;)
        {
            Bench::reapOrphans();
            const auto guards = Bench::guardsAndPrograms (home);

            if (guards.empty())
                return;

            if (nowMs() - start > 10000)
            {
                std::cerr << "  guard " << guards.front() << " stays: " << ProcessInfo::arguments (guards.front()).joinIntoString (" | ") << std::endl;
                return;
            }

            juce::Thread::sleep (20);
        }
    }

} // namespace

int main (int argc, char** argv)
{
    const auto rounds = Bench::intOption (argc, argv, "--rounds", 5, 1);
    Bench::Process process ({ .temporaryHome = false, .adoptsOrphans = true });

    if (! Bench::openDisplay())
        return 1;

    JackServer jack;

    if (! Bench::isRunning (jack))
        return 1;

    std::cout << "machine: " << juce::SystemStats::getNumCpus() << " processors\n";

    for (const auto* cores : { "0-1", "0-7" })
    {
        std::vector<double> firstStart, laterStart;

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
                    (first ? firstStart : laterStart).push_back (*painted);
                else
                    std::cerr << "no window painted: " << program.getEnding() << "\n"
                              << program.readLog() << std::endl;

                ::kill (program.getProcessId(), SIGTERM);
                program.stop (20000);
                waitForNoGuard (home.folder());
            }
        }

        std::cout << "cores " << cores << ":\n";
        Bench::printRounds ("  exec to the window painted, first start", firstStart);
        Bench::printRounds ("  exec to the window painted, later start", laterStart);
    }

    std::sort (screenshotCosts.begin(), screenshotCosts.end());

    if (! screenshotCosts.empty())
        std::cout << "one screenshot takes " << screenshotCosts[screenshotCosts.size() / 2] << " ms (median)\n";

    return 0;
}
