// What a stage loses after a crash: from SIGKILL of a playing program to its sound back in a
// JACK client that listens to it. The real program runs on a display of its own (Xvfb with
// openbox) and an asynchronous JACK dummy server, with "StartOnLaunch" and an autosave of one
// channel from the first input to the first output; its crash guard reopens it in "running".
//
//     quenora_crash_recovery_bench [--rounds N]
//
// The listening client plays a steady signal into the program's first input and records its
// first output without a break, so the figure is counted in the server's frames: from the last
// frame recorded before the kill to the first frame of sound after the silence. It holds the
// guard's poll (once a second; each kill falls at a random moment of it), its 2 s wait, the
// program's start-up and the engine's start.
// The client connects itself to the reopened program's ports as soon as they exist (polled
// every 5 ms), standing in for the connections a session manager would make.

#include "app/Settings.h"
#include "base/AppData.h"
#include "bench/support/Bench.h"
#include "bench/support/ProgramProcesses.h"
#include "core/RoutingSession.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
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

    template <typename Condition>
    bool waitUntil (Condition done, int limitMs = 60000)
    {
        const auto end = nowMs() + limitMs;

        while (! done())
        {
            Bench::reapOrphans();

            if (nowMs() > end)
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }

    /** Live processes of the program or its guard started under this HOME. */
    std::vector<pid_t> programsAndGuards (const juce::File& home)
    {
        return Bench::guardsAndPrograms (home, QUENORA_EXECUTABLE);
    }

    void prepareHome()
    {
        AppData::folder().createDirectory();
        juce::PropertiesFile settings (Settings::file(), Settings::fileOptions());
        settings.setValue ("StartOnLaunch", "1");
        settings.setValue ("Vst3ScanOffered", "1");
        settings.setValue ("UpdateQuestionOff", "1");
        settings.save();

        RoutingSession session;
        RoutingSession::ChannelPreset channel;
        channel.plugins.clear();
        channel.inputChannel = 0;
        channel.outputChannel = 0;
        session.channels.push_back (channel);
        AppData::folder().getChildFile ("Autosave.json").replaceWithText (session.toJSON());
    }

    /** The first frame from `from` on whose sample is (or is not) silent; -1 when none yet. */
    int firstFrame (const JackTestClient& capture, int from, bool silent)
    {
        const auto recorded = capture.getRecordedFrames();

        for (int i = std::max (0, from); i < recorded; ++i)
            if ((capture.getRecordedSample (0, i) == 0.0f) == silent)
                return i;

        return -1;
    }

    /** One crash and recovery; the milliseconds from the kill to the sound back. */
    std::optional<double> oneRound (int round)
    {
        TempHome home;
        prepareHome();

        JackTestClient capture (1, 1, "crash-listener");

        if (! capture.isOpen())
        {
            std::cerr << "no listening client: " << capture.getError() << "\n";
            return std::nullopt;
        }

        const auto rate = capture.getSampleRate();
        const auto frames = (int) (rate * 90.0);
        juce::AudioBuffer<float> signal (1, frames);
        juce::FloatVectorOperations::fill (signal.getWritePointer (0), 0.5f, frames);

        SpawnedProcess program;

        if (! program.start ({ QUENORA_EXECUTABLE }, home.folder().getChildFile ("program-" + juce::String (round) + ".log")))
            return std::nullopt;

        std::optional<double> result;

        if (! waitUntil ([&]
                         { return capture.connectToProgram(); }))
        {
            std::cerr << "the program's ports never appeared\n"
                      << program.readLog() << std::endl;
        }
        else
        {
            capture.start (signal, frames);

            // Sounding at full level (after the start's fade-in), and known to its guard as running.
            const auto playing = waitUntil ([&]
                                            { const auto recorded = capture.getRecordedFrames();
                                              return recorded > 0 && capture.getRecordedSample (0, recorded - 1) == 0.5f; })
                                 && waitUntil ([]
                                               { return AppData::folder().getChildFile ("engine-running").exists(); });

            if (! playing)
            {
                std::cerr << "the program never played\n"
                          << program.readLog() << std::endl;
            }
            else
            {
                // The guard looks once a second; a kill at a random moment of its second gives
                // each round its own share of that wait, as a crash would.
                juce::Thread::sleep (juce::Random::getSystemRandom().nextInt (1000));
                const auto killedAt = capture.getRecordedFrames();
                ::kill (program.getProcessId(), SIGKILL);
                program.stop();

                int silenceAt = -1, backAt = -1;

                const auto back = waitUntil ([&]
                                             {
                                                 capture.connectToProgram();

                                                 if (silenceAt < 0)
                                                     silenceAt = firstFrame (capture, killedAt, true);

                                                 if (silenceAt >= 0)
                                                     backAt = firstFrame (capture, silenceAt, false);

                                                 return backAt >= 0; });

                if (back)
                    result = (backAt - killedAt) * 1000.0 / rate;
                else
                    std::cerr << "the sound did not come back\n";
            }
        }

        capture.stop();

        for (auto pid : programsAndGuards (home.folder()))
            ::kill (pid, SIGTERM);

        waitUntil ([&]
                   { return programsAndGuards (home.folder()).empty(); },
                   20000);

        for (auto pid : programsAndGuards (home.folder()))
            ::kill (pid, SIGKILL);

        Bench::reapOrphans();
        return result;
    }
} // namespace

int main (int argc, char** argv)
{
    const auto rounds = Bench::intOption (argc, argv, "--rounds", 3, 1);
    Bench::Process process ({ .temporaryHome = false, .adoptsOrphans = true });

    if (! Bench::openDisplay())
        return 1;

    // The update check asks a loopback port where nothing listens, never the real website.
    ::setenv ("QUENORA_UPDATE_MANIFEST_URL", "https://127.0.0.1:9/version.json", 1);

    // Asynchronous, as JACK servers usually run: in synchronous mode the dummy driver stops for
    // good when a client is killed in the middle of a cycle.
    JackServer::Options options;
    options.synchronous = false;
    JackServer jack (options);

    if (! Bench::isRunning (jack))
        return 1;

    std::cout << "machine: " << juce::SystemStats::getNumCpus() << " processors; JACK at " << options.sampleRate << " Hz, " << options.blockSize << " frames\n";
    std::vector<double> values;

    for (int round = 0; round < rounds; ++round)
    {
        if (const auto value = oneRound (round))
        {
            std::cout << "  round " << round + 1 << ": " << *value << " ms\n";
            values.push_back (*value);
        }
    }

    Bench::printRounds ("SIGKILL of a playing program to its sound back", values);
    return values.empty() ? 1 : 0;
}
