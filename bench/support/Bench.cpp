/*
 * Gives the benches their common ground: a prepared process, command-line options, a playing setup
 * of strips, and the figures printed at the end. A bench constructs Process before any server,
 * controller or thread, because the environment it sets is read by what comes later. Strips are
 * then added to a controller and the engine started, with failures printed here and handed back as
 * false or an empty optional. Timings are summarised from a sorted copy, and CPU times are read
 * from /proc through one parser shared by threads and whole processes.
 */
#include "bench/support/Bench.h"

#include "base/AppVariant.h"
#include "platform/JackAudio.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/ScreenTest.h"

#include "tests/support/ProcessInfo.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <sys/prctl.h>
#include <unistd.h>

namespace juce
{
    // JUCE's own step of its message loop (juce_linux_Messaging.cpp): dispatches one message,
    // waiting for it when returnIfNoPendingMessages is false.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace Bench
{
    // Runs from Process's initialiser list, so all of this is in place before the constructor's
    // body makes a temporary home.
    Process::Ground::Ground (const Options& options)
    {
        // Before any thread exists: JACK servers and clients of parallel processes must not meet
        // in a shared /dev/shm.
        JackServer::isolateSharedMemory();

        // Descendants whose parent has exited are then handed to this process instead of init, so
        // the bench can find and wait for them. Until it waits for them, ended ones stay as
        // zombies.
        if (options.adoptsOrphans)
            ::prctl (PR_SET_CHILD_SUBREAPER, 1);

        // Xlib falls back to display :0 when DISPLAY is unset, and a test's Xvfb may serve :0 for
        // a while: connected to it, the bench would end with that server.
        if (juce::String (std::getenv ("DISPLAY")).isEmpty())
            ::setenv ("DISPLAY", ":32767", 1);

        // A creator that is set makes JUCE's isStandaloneApp() true, although this one makes no
        // application object.
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
        { return nullptr; };

        // A JACK client's name is given when it opens, so this has to come before any device is
        // opened.
        JackAudio::setClientName (AppVariant::audioClientName);
    }

    Process::Process()
        : Process (Options{})
    {
    }

    Process::Process (Options options)
        : ground (options)
    {
        // A bench that makes its own homes, as the startup bench does for each round, turns this
        // off.
        if (options.temporaryHome)
            home.emplace();
    }

    //==============================================================================
    namespace
    {
        // The last occurrence wins: "--seconds 5 --seconds 9" gives "9". A name without a value
        // after it gives an empty string, just like a name that is absent.
        juce::String optionValue (int argc, char** argv, const char* name)
        {
            juce::String value;

            for (int i = 1; i + 1 < argc; ++i)
                if (juce::String (argv[i]) == name)
                    value = juce::String (argv[i + 1]);

            return value;
        }
    } // namespace

    // Only a given value is raised to the least one; the fallback is returned as it is. Text that
    // is no number reads as 0, so "--rounds abc" with a least of 1 gives 1 and not the fallback.
    int intOption (int argc, char** argv, const char* name, int fallback, int least)
    {
        const auto value = optionValue (argc, argv, name);
        return value.isEmpty() ? fallback : std::max (least, value.getIntValue());
    }

    // Bounded like intOption: "--seconds 0.2" with a least of 1.0 gives 1.0.
    double doubleOption (int argc, char** argv, const char* name, double fallback, double least)
    {
        const auto value = optionValue (argc, argv, name);
        return value.isEmpty() ? fallback : std::max (least, value.getDoubleValue());
    }

    // The given list replaces the fallback as a whole and keeps its order, so "64,32" runs 64
    // first. No least value is applied here.
    std::vector<int> intListOption (int argc, char** argv, const char* name, std::vector<int> fallback)
    {
        const auto value = optionValue (argc, argv, name);

        if (value.isEmpty())
            return fallback;

        std::vector<int> numbers;

        for (const auto& number : juce::StringArray::fromTokens (value, ",", {}))
            numbers.push_back (number.getIntValue());

        return numbers;
    }

    //==============================================================================
    Spread spreadOf (std::vector<double> values)
    {
        // Without values there is nothing to index, so the result is a default Spread with no
        // measurement in it.
        if (values.empty())
            return {};

        std::sort (values.begin(), values.end());
        const auto n = values.size();
        // For an even count the median is the upper of the two middle values: 4 values give index
        // 2. The 99 % position rounds down and stays below n: 200 values give index 198, 5 values
        // index 4. Best is the smallest, as these are times.
        return { values[n / 2], values[(n * 99) / 100], values.front(), values.back(), n };
    }

    void printRounds (const juce::String& what, const std::vector<double>& milliseconds)
    {
        if (milliseconds.empty())
        {
            std::cout << what << ": no round finished\n";
            return;
        }

        const auto spread = spreadOf (milliseconds);
        std::cout << what << ": median " << spread.median << " ms, best " << spread.best << " ms, worst " << spread.worst << " ms ("
                  << spread.count << " rounds)\n";
    }

    // Returns -1 when the system gives no figure, which no real load average can be.
    double loadAverage()
    {
        double load[1]{};
        return getloadavg (load, 1) == 1 ? load[0] : -1.0;
    }

    juce::String loadAverages()
    {
        return juce::File ("/proc/loadavg").loadFileAsString().trim();
    }

    //==============================================================================
    bool openDisplay()
    {
        if (auto prepared = ScreenTest::prepare (ScreenTest::WindowManager::yes); ! prepared)
        {
            std::cerr << "no display: " << prepared.message() << std::endl;
            return false;
        }

        return true;
    }

    bool isRunning (JackServer& server)
    {
        if (server.isRunning())
            return true;

        std::cerr << "no JACK server: " << server.getError() << std::endl;
        return false;
    }

    // Covers strips from first up to but not including last. A controller that is already running
    // keeps its device, so further strips can be added while it plays. The ids come strip by
    // strip: from strip 0 with 4 plugins each, strip 2's place 3 is at index 11.
    std::optional<std::vector<int>> setUpStrips (HostController& controller, int first, int last, int pluginsPerStrip, TestPlugins::Plugin kind, const EachPlugin& each)
    {
        if (! controller.running && ! ControllerOnJack::useServer (controller))
        {
            std::cerr << "the server's device was not found" << std::endl;
            return std::nullopt;
        }

        std::vector<int> ids;

        for (int strip = first; strip < last; ++strip)
        {
            ControllerOnJack::route (controller, strip, strip, strip);

            for (int place = 0; place < pluginsPerStrip; ++place)
            {
                auto& entry = ControllerOnJack::addPlugin (controller, strip, kind);

                // The callback sees the entry before its id is noted and before the next plugin is
                // added.
                if (each)
                    each (entry, strip, place);

                ids.push_back (entry.uid);
            }
        }

        return ids;
    }

    // Adds the whole setup before the engine starts. An empty optional means that the device or
    // the start failed, with the reason already printed.
    std::optional<std::vector<int>> playStrips (HostController& controller, int strips, int pluginsPerStrip, TestPlugins::Plugin kind, const EachPlugin& each)
    {
        auto ids = setUpStrips (controller, 0, strips, pluginsPerStrip, kind, each);

        if (! ids)
            return std::nullopt;

        if (! ControllerOnJack::startAndSettle (controller))
        {
            std::cerr << "the engine did not start: " << controller.statusMessage << std::endl;
            return std::nullopt;
        }

        return ids;
    }

    // Needs the message thread. The callback runs after each dispatch and ends the wait early by
    // returning true; the timer then still fires later and does nothing. Its delay is rounded up
    // past the end, 250.7 ms to 251, so that it cannot wake the loop just short of it.
    void runMessagesFor (double milliseconds, const std::function<bool()>& each)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        // A timer that fires at the end, so that the wait for the next message ends then.
        juce::Timer::callAfterDelay (juce::jmax (1, (int) milliseconds + 1), [] {});

        // The time is checked only between messages, so a long message handler can carry the wait
        // past its end.
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            juce::dispatchNextMessageOnSystemQueue (false);

            if (each && each())
                return;
        }
    }

    //==============================================================================
    namespace
    {
        /** The name and utime + stime (seconds) of a /proc stat file. */
        std::pair<std::string, double> statTimes (const std::string& path)
        {
            const auto text = ProcessInfo::readProcFile (path);
            const auto open = text.find ('(');
            // The name may itself contain spaces and brackets, so it ends at the last closing
            // bracket, not the first.
            const auto close = text.rfind (')');

            if (open == std::string::npos || close == std::string::npos || close < open)
                return {};

            std::istringstream fields (text.substr (close + 2));
            std::string field;
            unsigned long long utime = 0, stime = 0;

            // The text after the name begins with field 3, the state, hence the count from 3;
            // utime is field 14 and stime field 15. At 100 ticks a second, 150 and 50 ticks make
            // 2.0 s.
            for (int i = 3; i <= 15 && fields >> field; ++i)
            {
                if (i == 14)
                    utime = std::stoull (field);
                else if (i == 15)
                    stime = std::stoull (field);
            }

            return { text.substr (open + 1, close - open - 1), (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK) };
        }
    } // namespace

    std::vector<ThreadTime> threadTimes()
    {
        std::vector<ThreadTime> threads;

        for (const auto& entry : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto id = entry.getFileName().getIntValue();
            auto [name, seconds] = statTimes ("/proc/self/task/" + std::to_string (id) + "/stat");

            // A thread can end between the listing and the reading of its file; its name is then
            // empty and it is left out.
            if (id > 0 && ! name.empty())
                threads.push_back ({ id, std::move (name), seconds });
        }

        // The directory listing promises no order; sorting by id lets two readings be compared
        // thread by thread.
        std::sort (threads.begin(), threads.end(), [] (const ThreadTime& a, const ThreadTime& b)
                   { return a.id < b.id; });
        return threads;
    }

    // The process's own stat file sums all its threads, including those that have ended, but not
    // its child processes.
    double processSeconds()
    {
        return statTimes ("/proc/self/stat").second;
    }

    // Gives 0 for a file that cannot be read, the same as for a process that has used no time yet.
    double cpuSeconds (const std::string& statPath)
    {
        return statTimes (statPath).second;
    }
} // namespace Bench
