#pragma once

#include "controller/HostController.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

/** What the benchmarks share: the process's set-up, their command-line options, the spread of
    what they measured, the machine's load, and a controller playing on a private JACK server. */
namespace Bench
{
    /** A bench process's ground, for the life of main: its own /dev/shm for JACK, no display
        of someone else's (DISPLAY points at one that never exists when none was given), no
        application object (so that Xlib's default error handler cannot end the process), the
        program's JACK client name, JUCE, and a temporary HOME unless told otherwise. */
    class Process
    {
    public:
        struct Options
        {
            bool temporaryHome = true;

            /** Programs the bench starts become its children once their parents have gone (a
                subreaper), so that it can reap them (reapOrphans). */
            bool adoptsOrphans = false;
        };

        Process();
        explicit Process (Options options);

    private:
        struct Ground
        {
            explicit Ground (const Options& options);
        };

        Ground ground;
        juce::ScopedJuceInitialiser_GUI juce;
        std::optional<TempHome> home;

        JUCE_DECLARE_NON_COPYABLE (Process)
    };

    /** The value after the last `name` on the command line, at least `least`; `fallback` when
        the option is not given. */
    int intOption (int argc, char** argv, const char* name, int fallback, int least);
    double doubleOption (int argc, char** argv, const char* name, double fallback, double least);

    /** The comma-separated numbers after the last `name` on the command line ("--blocks 64,256");
        `fallback` when the option is not given. */
    std::vector<int> intListOption (int argc, char** argv, const char* name, std::vector<int> fallback);

    /** How a set of readings spreads: the middle one after sorting, the one at 99 % of the way
        up, the least and the greatest. All zero for no readings. */
    struct Spread
    {
        double median = 0.0, p99 = 0.0, best = 0.0, worst = 0.0;
        size_t count = 0;
    };

    Spread spreadOf (std::vector<double> values);

    /** Prints "what: median M ms, best B ms, worst W ms (N rounds)", or "what: no round
        finished", on stdout. */
    void printRounds (const juce::String& what, const std::vector<double>& milliseconds);

    /** The machine's load average over the last minute; -1 when it cannot be read. */
    double loadAverage();

    /** The load averages over 1, 5 and 15 minutes and the running/total tasks, as the kernel
        writes them. */
    juce::String loadAverages();

    /** Shows windows on the process's own Xvfb display under openbox; false (said on stderr)
        when there is none. */
    bool openDisplay();

    /** Whether the server runs; when not, says why on stderr. */
    bool isRunning (JackServer& server);

    /** Called for each plugin entry as it is added: the entry, its strip and its place. */
    using EachPlugin = std::function<void (PluginEntry& entry, int strip, int place)>;

    /** Selects the JACK server's device, gives channel c (for c below `strips`) input c, output c
        and `pluginsPerStrip` plugins of the kind, and starts the engine. Returns the plugins'
        ids in the order added; nothing when a step failed (said on stderr). */
    std::optional<std::vector<int>> playStrips (HostController& controller,
                                                int strips,
                                                int pluginsPerStrip,
                                                TestPlugins::Plugin kind,
                                                const EachPlugin& each = {});

    /** What playStrips does short of the start, for channels first to last - 1 (the server's
        device is selected first unless the engine runs). Nothing when the device was not
        found. */
    std::optional<std::vector<int>> setUpStrips (HostController& controller,
                                                 int first,
                                                 int last,
                                                 int pluginsPerStrip,
                                                 TestPlugins::Plugin kind,
                                                 const EachPlugin& each = {});

    /** Runs the message loop for the milliseconds as the program's own loop runs it: the
        thread sleeps until something comes (JUCE's runDispatchLoopUntil instead looks every
        millisecond, which costs more than a program at rest). `each` is called after every
        message, and the loop ends early once it returns true. */
    void runMessagesFor (double milliseconds, const std::function<bool()>& each = {});

    //==============================================================================
    /** One thread of this process as /proc/self/task shows it. */
    struct ThreadTime
    {
        int id = 0;
        std::string name;
        double seconds = 0.0; // user and system time so far
    };

    /** Every thread of this process now. */
    std::vector<ThreadTime> threadTimes();

    /** User and system time of the whole process so far, every thread counted, in seconds. */
    double processSeconds();

    /** User and system time so far, in seconds, of the process or thread whose /proc stat file
        this is (another process's too); 0 when it cannot be read. */
    double cpuSeconds (const std::string& statPath);
} // namespace Bench
