// The real program, started as a child process on the test's display (with openbox), its own
// HOME and a JACK server with the dummy backend, its log lines read from the test's /dev/log.

#include "app/Settings.h"
#include "base/AppData.h"
#include "base/AppVariant.h"
#include "console/ProLinkFrames.h"
#include "core/RoutingSession.h"
#include "plugins/PluginScanner.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/ProLinkPeers.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/SystemLog.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/TextOnScreen.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/ConfirmComponent.h"
#include "ui/Theme.h"
#include "ui/UpdateDialogs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    constexpr int deadlineMs = 30000;

    template <typename Condition>
    bool waitFor (Condition done, int limitMs = deadlineMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + limitMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        return true;
    }

    juce::File settingsFile() { return Settings::file(); }

    /** The settings file's keys and values, as the program reads them. */
    std::map<juce::String, juce::String> storedSettings()
    {
        juce::PropertiesFile file (settingsFile(), Settings::fileOptions());
        std::map<juce::String, juce::String> values;
        const auto& all = file.getAllProperties();

        for (int i = 0; i < all.size(); ++i)
            values[all.getAllKeys()[i]] = all.getAllValues()[i];

        return values;
    }

    /** Stores the values, and the answers of a user who has met the start-up's one-time VST3
        scan offer and silenced its update question, unless the values say otherwise: so that
        neither shows up where a test does not look for it. */
    void storeSettings (std::map<juce::String, juce::String> values)
    {
        values.emplace ("Vst3ScanOffered", "1");
        values.emplace ("UpdateQuestionOff", "1");

        AppData::folder().createDirectory();
        juce::PropertiesFile file (settingsFile(), Settings::fileOptions());

        for (const auto& [key, value] : values)
            file.setValue (key, value);

        ASSERT_TRUE (file.save());
    }

    /** Environment variables set for the program's start and put back after it. */
    class ScopedEnvironment
    {
    public:
        void set (const char* name, const char* value)
        {
            const auto* old = std::getenv (name);
            saved.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);

            if (value != nullptr)
                ::setenv (name, value, 1);
            else
                ::unsetenv (name);
        }

        ~ScopedEnvironment()
        {
            for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            {
                if (it->second.has_value())
                    ::setenv (it->first.c_str(), it->second->c_str(), 1);
                else
                    ::unsetenv (it->first.c_str());
            }
        }

    private:
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    };

    /** The windows titled exactly so, as the X server lists them. */
    int windowsTitled (const juce::String& title)
    {
        juce::ChildProcess tree;

        if (! tree.start (juce::StringArray{ "xwininfo", "-root", "-tree" }))
            return -1;

        const auto text = tree.readAllProcessOutput();
        int count = 0;

        for (const auto& line : juce::StringArray::fromLines (text))
            if (line.contains ("\"" + title + "\":") && ! line.contains ("has no name"))
                ++count;

        return count;
    }

    bool runsTheProgram (pid_t pid)
    {
        std::error_code error;
        return std::filesystem::equivalent ("/proc/" + std::to_string (pid) + "/exe", QUENORA_EXECUTABLE, error);
    }

    bool isGuard (pid_t pid) { return ProcessInfo::arguments (pid).contains ("quenora-guard"); }

    /** The live processes started under this HOME (the program, its guard and what the guard
        reopened) that match. */
    using ProcessInfo::processesUnder;

    /** An autosave of one channel that takes the device's first input to its first output,
        on whatever device comes first. */
    void storeAutosaveOfOneChannel()
    {
        RoutingSession session;
        RoutingSession::ChannelPreset channel;
        channel.plugins.clear();
        channel.inputChannel = 0;
        channel.outputChannel = 0;
        session.channels.push_back (channel);

        AppData::folder().createDirectory();
        ASSERT_TRUE (AppData::folder().getChildFile ("Autosave.json").replaceWithText (session.toJSON()));
    }

    /** Plays a known signal into the program's first input until its first output gives it
        back sample for sample (the engine fades in after a start, so a first try may hear
        less). The program's JACK client is looked for afresh, so a reopened program is found. */
    ::testing::AssertionResult captureHearsTheProgram (int limitMs = 60000)
    {
        JackTestClient capture (1, 1, "capture");

        if (! capture.isOpen())
            return ::testing::AssertionFailure() << "capture client: " << capture.getError();

        constexpr int length = 480;
        juce::AudioBuffer<float> signal (1, length);

        for (int i = 0; i < length; ++i)
            signal.setSample (0, i, 0.2f + 0.6f * (float) i / (float) length);

        const auto end = juce::Time::getMillisecondCounterHiRes() + limitMs;
        juce::String last = "the program's ports never appeared";

        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            if (! capture.connectToProgram())
            {
                juce::Thread::sleep (20);
                continue;
            }

            if (! capture.start (signal, length + 16 * capture.getBlockSize()) || ! capture.waitUntilFinished (30000))
                return ::testing::AssertionFailure() << "the capture client's run did not finish";

            const auto recording = capture.getRecording();
            const auto onset = JackTestClient::findOnset (recording, 0);
            auto exact = onset >= 0 && onset + length <= recording.getNumSamples();

            for (int i = 0; exact && i < length; ++i)
                exact = recording.getSample (0, onset + i) == signal.getSample (0, i);

            if (exact)
                return ::testing::AssertionSuccess();

            last = onset < 0 ? "silence" : "a signal not the one played (onset " + juce::String (onset) + ")";
        }

        return ::testing::AssertionFailure() << "the capture client heard " << last;
    }

    /** Clicks a button of the confirmation sheet with these options where it is on the screen.
        The pointer leaves first: one already on the spot would keep xdotool's synchronous move
        waiting for a motion that never comes. */
    ::testing::AssertionResult clickSheetButton (const ConfirmComponent::Options& options, const juce::String& title, juce::TextButton ConfirmComponent::*button)
    {
        const auto sheet = ScreenTest::findWindow (title);

        if (! sheet.has_value())
            return ::testing::AssertionFailure() << "no sheet \"" << title << "\"";

        ConfirmComponent layout (options);
        layout.setSize (380, ConfirmComponent::sheetHeight (options));

        if (auto moved = ScreenTest::xdotool ({ "mousemove", "1", "1" }); ! moved)
            return moved;

        return ScreenTest::click (sheet->bounds.getPosition() + (layout.*button).getBounds().getCentre());
    }
} // namespace

class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        ASSERT_TRUE (jack.isRunning()) << jack.getError();
        ASSERT_TRUE (systemLog.isListening()) << systemLog.getError();

        // The update check (a quiet one at every start here) asks a loopback port where nothing
        // listens, never the real website.
        environment.set ("QUENORA_UPDATE_MANIFEST_URL", "https://127.0.0.1:9/version.json");
        storeSettings ({});
    }

    void TearDown() override
    {
        if (program.isRunning())
            program.stop();

        EXPECT_TRUE (ProcessInfo::endProgramsUnder (home.folder(), QUENORA_EXECUTABLE));
    }

    std::optional<pid_t> waitForProcess (const std::function<bool (pid_t)>& matching)
    {
        std::optional<pid_t> found;
        waitFor ([&]
                 {
                     const auto all = processesUnder (home.folder(), matching);

                     if (! all.empty())
                         found = all.front();

                     return found.has_value(); });
        return found;
    }

    bool waitUntilNone (const std::function<bool (pid_t)>& matching)
    {
        return waitFor ([&]
                        { return processesUnder (home.folder(), matching).empty(); });
    }

    ::testing::AssertionResult start (juce::StringArray arguments = {})
    {
        arguments.insert (0, QUENORA_EXECUTABLE);

        if (! program.start (arguments, home.folder().getChildFile ("program.log")))
            return ::testing::AssertionFailure() << "the program did not start";

        pid = program.getProcessId();
        return ::testing::AssertionSuccess();
    }

    /** Writes a show of one routed channel whose snapshot 1 ("Verse") a MIDI note recalls, with
        no autosave, and starts the program on it as the last session file, the engine running
        and snapshot MIDI from the gear's output. `saved` is the file's text as written. */
    ::testing::AssertionResult startOnShowWithMidiSnapshot (const juce::File& show, const juce::File& autosave, JackMidiPeer& gear, juce::String& saved)
    {
        RoutingSession session;
        RoutingSession::ChannelPreset channel;
        channel.plugins.clear();
        channel.inputChannel = 0;
        channel.outputChannel = 0;
        session.channels.push_back (channel);
        RoutingSession::StoredSnapshot snapshot;
        snapshot.place = 0;
        snapshot.name = "Verse";
        snapshot.midi = "note:1:60";
        session.snapshots.push_back (snapshot);

        if (! show.replaceWithText (session.toJSON()))
            return ::testing::AssertionFailure() << "cannot write " << show.getFullPathName();

        saved = show.loadFileAsString();
        settingsFile().deleteFile();
        storeSettings ({ { "LastSessionFile", show.getFullPathName() },
                         { "StartOnLaunch", "1" },
                         { "Snapshots", "1" },
                         { "SnapshotMidiDevice", gear.outputIdentifier (0) } });
        autosave.deleteFile();

        if (auto started = start(); ! started)
            return started;

        if (auto shown = waitForMainWindow(); ! shown)
            return shown;

        if (! logged ("Engine started on \"system\""))
            return ::testing::AssertionFailure() << "the engine did not start\n"
                                                 << logLines();

        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult waitForMainWindow()
    {
        return ScreenTest::waitForWindow (
            "QUENORA",
            [] (const ScreenTest::WindowInfo& w)
            { return w.viewable; },
            deadlineMs);
    }

    /** Ends the program as the system does (SIGTERM) and waits until it has gone. */
    ::testing::AssertionResult endBySignal()
    {
        if (::kill (program.getProcessId(), SIGTERM) != 0)
            return ::testing::AssertionFailure() << "no program to end";

        return waitForEnd();
    }

    ::testing::AssertionResult waitForEnd()
    {
        if (! waitFor ([&]
                       { return ! program.isRunning(); }))
            return ::testing::AssertionFailure() << "the program did not end\n"
                                                 << program.readLog();

        return ::testing::AssertionSuccess();
    }

    // By the pid it had: the log outlives the process.
    bool logged (const juce::String& text) { return systemLog.waitFor (pid, text, deadlineMs); }

    juce::String logLines() { return systemLog.messagesOf (pid).joinIntoString ("\n") + "\n" + program.readLog(); }

    // Asynchronous, as JACK servers usually run: in synchronous mode the dummy driver stops for
    // good when a client is killed in the middle of a cycle, and these tests kill the program.
    static JackServer::Options asynchronous()
    {
        JackServer::Options options;
        options.synchronous = false;
        return options;
    }

    TempHome home;
    JackServer jack{ asynchronous() };
    SystemLog systemLog;
    ScopedEnvironment environment;
    SpawnedProcess program;
    pid_t pid = -1;
};

//==============================================================================
TEST_F (Program, FirstStartOpensTheNightWindowAndStoresOnlyItsConsoleIdentity)
{
    ASSERT_TRUE (start());
    ASSERT_TRUE (waitForMainWindow()) << program.readLog();

    const auto window = ScreenTest::findWindow ("QUENORA");
    ASSERT_TRUE (window.has_value());

    // The frame's first paint: the content's background in the night colours, in the corners
    // (the middle holds the channel strips).
    const auto area = window->bounds;
    for (const auto point : { area.getTopLeft().translated (4, 4), area.getBottomLeft().translated (4, -4), area.getBottomRight().translated (-4, -4) })
        EXPECT_TRUE (ScreenTest::waitForColourAt (point, Theme::background, 2, deadlineMs)) << point.toString();

    ASSERT_TRUE (endBySignal());
    EXPECT_EQ (program.getEnding(), "exit 0") << logLines();

    const auto values = storedSettings();
    ASSERT_EQ (values.count ("ProLinkId"), 1u);
    EXPECT_TRUE (values.at ("ProLinkId").containsOnly ("0123456789abcdef") && values.at ("ProLinkId").length() == 32) << values.at ("ProLinkId");

    // The window stores its own size as it is laid out; start-up stores nothing else.
    const juce::StringArray expectedKeys{ "ProLinkId", "WindowWidth", "WindowHeight", "Vst3ScanOffered", "UpdateQuestionOff" };

    for (const auto& [key, value] : values)
        EXPECT_TRUE (expectedKeys.contains (key)) << key << " = " << value;

    // Ended by the system: in order, with the autosave written.
    EXPECT_TRUE (AppData::folder().getChildFile ("Autosave.json").existsAsFile());
}

// A first start offers the VST3 scan, with its flag stored before any answer, and asks about
// update checks only once the offer is answered: one question at a time, neither covering the
// other. The next start asks about updates again but offers no scan.
TEST_F (Program, AFirstStartOffersTheVst3ScanOnceThenAsksAboutUpdateChecks)
{
    settingsFile().deleteFile();

    {
        SCOPED_TRACE ("first start");
        ASSERT_TRUE (start());
        ASSERT_TRUE (waitFor ([]
                              { return windowsTitled ("Scan for VST3 plugins?") == 1; }))
            << logLines();
        const auto stored = storedSettings();
        EXPECT_TRUE (stored.count ("Vst3ScanOffered") == 1 && stored.at ("Vst3ScanOffered") == "1");

        // Without the offer the question would come a moment after the start: it waits, well
        // past that moment, for as long as the offer is open.
        const auto watchedUntil = juce::Time::getMillisecondCounterHiRes() + 4 * UpdateDialogs::questionDelayMs;

        while (juce::Time::getMillisecondCounterHiRes() < watchedUntil)
        {
            ASSERT_EQ (windowsTitled ("Check for a new version?"), 0) << "the update question came while the VST3 scan offer was open";
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        }

        // Closing the offer (as "Not Now" does) brings the question.
        const auto offer = ScreenTest::findWindow ("Scan for VST3 plugins?");
        ASSERT_TRUE (offer.has_value());
        ASSERT_TRUE (ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (offer->id) }));
        ASSERT_TRUE (ScreenTest::waitForWindow ("Scan for VST3 plugins?", [] (const ScreenTest::WindowInfo& w)
                                                { return w.viewable && ScreenTest::activeWindow() == w.id; }));
        ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
        ASSERT_TRUE (waitFor ([]
                              { return windowsTitled ("Scan for VST3 plugins?") == 0; }));
        ASSERT_TRUE (waitFor ([]
                              { return windowsTitled ("Check for a new version?") == 1; }))
            << logLines();

        ASSERT_TRUE (endBySignal());
        EXPECT_EQ (program.getEnding(), "exit 0") << logLines();
    }

    {
        SCOPED_TRACE ("second start");
        ASSERT_TRUE (start());
        ASSERT_TRUE (waitFor ([]
                              { return windowsTitled ("Check for a new version?") == 1; }))
            << logLines();
        EXPECT_EQ (windowsTitled ("Scan for VST3 plugins?"), 0);
        ASSERT_TRUE (endBySignal());
        EXPECT_EQ (program.getEnding(), "exit 0") << logLines();
    }

    EXPECT_EQ (storedSettings().count ("UpdateQuestionOff"), 0u);
}

TEST_F (Program, StartWithStoredSettingsWritesNoneOfThemBack)
{
    const std::map<juce::String, juce::String> stored{
        { "Language", "fr" },
        { "AutoRouting", "1" },
        { "TransportPlays", "1" },
        { "LinkInOut", "1" },
        { "PeriodicAutosave", "0" },
        { "ShowRouting", "0" },
        { "StripSize", "1" },
        { "InterfaceScale", "1" },
        { "WindowWidth", "1088" },
        { "WindowHeight", "657" },
        { "Threads", "3" },
        { "ParallelStrips", "0" },
        { "DelayCompensation", "1" },
        { "HoverHelp", "0" },
        { "TouchscreenFriendly", "1" },
        { "RehearsalNoticeOff", "1" },
        { "SnapshotNoticeOff", "1" },
        { "SnapshotMidiPrevious", "Note 1 60" },
        { "SnapshotMidiNext", "Note 1 62" },
        { "Snapshots", "1" },
        { "ProLinkId", "00112233445566778899aabbccddeeff" },
        { "ProLinkInterface", "lo" },
        { "ProLinkConsoleId", "0123456789ABCDEF" },
        { "ProLinkConsoleName", "Stage" },
        { "ProLinkRelay", "0" },
        { "TapTempoMidi", "CC 1 20" },
        { "MidiClock", "all" },
        { "ProLink", "0" },
        { "StartOnLaunch", "0" },
        { "Vst3ScanOffered", "1" },
        { "UpdateQuestionOff", "1" }
    };
    storeSettings (stored);
    const auto before = settingsFile().loadFileAsString();
    const auto modified = settingsFile().getLastModificationTime();

    ASSERT_TRUE (start());
    ASSERT_TRUE (waitForMainWindow()) << program.readLog();
    ASSERT_TRUE (logged ("Starting: strip size 1, threads 3")) << logLines();
    ASSERT_TRUE (endBySignal());
    EXPECT_EQ (program.getEnding(), "exit 0") << logLines();

    EXPECT_EQ (settingsFile().loadFileAsString(), before);
    EXPECT_EQ (settingsFile().getLastModificationTime(), modified);
}

TEST_F (Program, StripSizeAndThreadsComeFromTheirSettings)
{
    struct Case
    {
        std::map<juce::String, juce::String> stored;
        const char* expected;
    };

    const Case cases[] = {
        { { { "StripSize", "7" } }, "strip size 2, threads 0" },
        { { { "StripSize", "-3" } }, "strip size 0, threads 0" },
        { { { "ParallelStrips", "0" } }, "strip size 1, threads 1" },
        { { { "Threads", "4" }, { "ParallelStrips", "0" } }, "strip size 1, threads 4" },
        { { { "Threads", "lots" }, { "ParallelStrips", "0" } }, "strip size 1, threads 1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        settingsFile().deleteFile();
        storeSettings (c.stored);
        ASSERT_TRUE (start());
        EXPECT_TRUE (logged (juce::String ("Starting: ") + c.expected)) << logLines();
        ASSERT_TRUE (endBySignal());
    }
}

TEST_F (Program, FirstSessionComesFromLastSessionFileWhenItNamesASessionFile)
{
    const auto sessions = home.folder().getChildFile ("Sessions");
    ASSERT_TRUE (sessions.createDirectory());
    const auto notASession = sessions.getChildFile ("notes.json");
    ASSERT_TRUE (notASession.replaceWithText ("these are notes"));

    struct Case
    {
        juce::String path;
        bool startOnLaunch;
        juce::String expected;
    };

    const Case cases[] = {
        { "", false, "Restoring the last session" },
        { "Sessions/notes.json", false, "Restoring the last session" },
        { sessions.getFullPathName(), true, "Restoring the last session and starting" },
        { sessions.getChildFile ("deleted.json").getFullPathName(), false, "Restoring the last session" },
        { notASession.getFullPathName(), true, "Could not open " + notASession.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        settingsFile().deleteFile();
        storeSettings ({ { "LastSessionFile", c.path }, { "StartOnLaunch", c.startOnLaunch ? "1" : "0" } });
        ASSERT_TRUE (start());
        EXPECT_TRUE (logged (c.expected)) << logLines();
        ASSERT_TRUE (endBySignal());
    }
}

// A last session file that cannot be read never wipes a good autosave: the program starts, and
// plays, what the autosave holds, says on screen what happened, and leaves the file as it is.
// What interrupted writes left beside the session and in the data folder goes at the start.
TEST_F (Program, AnUnreadableLastSessionStartsFromTheAutosaveAndPartialWritesGo)
{
    const auto sessions = home.folder().getChildFile ("Sessions");
    ASSERT_TRUE (sessions.createDirectory());
    const auto show = sessions.getChildFile ("Show.json");

    RoutingSession session;
    session.channels.resize (1);
    session.channels[0].label = "Show";
    const auto whole = session.toJSON();
    ASSERT_TRUE (show.replaceWithText (whole.substring (0, whole.length() / 2), false, false, nullptr));
    const auto cut = show.loadFileAsString();

    storeAutosaveOfOneChannel();
    const auto autosave = AppData::folder().getChildFile ("Autosave.json");

    juce::MemoryBlock partial (2 * 1024 * 1024, true);
    const auto showPartial = sessions.getChildFile ("Show_temp533a3897.json");
    const auto autosavePartial = AppData::folder().getChildFile ("Autosave_temp7ffe0a11.json");

    for (auto& file : { showPartial, autosavePartial })
        ASSERT_TRUE (file.replaceWithData (partial.getData(), partial.getSize()));

    storeSettings ({ { "LastSessionFile", show.getFullPathName() }, { "StartOnLaunch", "1" } });
    ASSERT_TRUE (start());
    ASSERT_TRUE (waitForMainWindow());

    EXPECT_TRUE (logged ("Notice: " + juce::String::fromUTF8 ("\xe2\x80\x9cShow.json\xe2\x80\x9d could not be opened: The file isn't valid JSON ("))) << logLines();
    EXPECT_TRUE (logged ("The setup was restored from the autosave instead, and the file was left as it is.")) << logLines();
    ASSERT_TRUE (logged ("Engine started on \"system\"")) << logLines();
    EXPECT_TRUE (captureHearsTheProgram());

    // Still on screen after the start: the status row along the window's bottom, wherever the
    // window manager has put the window once it grew by the row.
    EXPECT_TRUE (ScreenTest::waitUntil ("the status row", [] (const ScreenTest::Screenshot& shot)
                                        {
                                            const auto window = ScreenTest::findWindow ("QUENORA");
                                            return window.has_value()
                                                   && shot.hasColourAt (window->bounds.getBottomLeft() + juce::Point<int> (window->bounds.getWidth() / 2, -38), Theme::danger, 3); }));

    // The autosave written after the start holds what was restored.
    ASSERT_TRUE (waitFor ([&]
                          {
                              juce::String error;
                              const auto written = RoutingSession::fromJSON (autosave.loadFileAsString(), error);
                              return written.has_value() && written->channels.size() == 48; }))
        << logLines();
    juce::String error;
    const auto written = RoutingSession::fromJSON (autosave.loadFileAsString(), error);
    ASSERT_TRUE (written.has_value());
    EXPECT_EQ (written->channels[0].inputChannel, 0);
    EXPECT_EQ (written->channels[0].outputChannel, 0);

    EXPECT_EQ (show.loadFileAsString(), cut);
    EXPECT_FALSE (showPartial.exists());
    EXPECT_FALSE (autosavePartial.exists());
    ASSERT_TRUE (endBySignal());
}

// A data folder that cannot be written: the program says so once, and an orderly quit is not
// taken for a crash although "clean-exit" cannot be left there for the guard.
TEST_F (Program, AReadOnlyDataFolderIsToldOnceAndAnOrderlyQuitReopensNothing)
{
    storeAutosaveOfOneChannel();
    ReadOnlyFolder readOnly (AppData::folder());
    ASSERT_TRUE (readOnly.error.isEmpty()) << readOnly.error;

    ASSERT_TRUE (start());
    ASSERT_TRUE (waitForMainWindow());
    const auto notice = "Notice: The data folder " + juce::String::fromUTF8 ("\xe2\x80\x9c") + AppData::folder().getFullPathName()
                        + juce::String::fromUTF8 ("\xe2\x80\x9d") + " cannot be written: the setup is not autosaved, and after a crash it would not come back.";
    EXPECT_TRUE (logged (notice)) << logLines();

    // The autosave after the session's apply fails too, and says nothing more.
    ASSERT_TRUE (logged ("Autosave to " + AppData::folder().getChildFile ("Autosave.json").getFullPathName() + " failed")) << logLines();
    EXPECT_EQ (systemLog.messagesOf (pid).joinIntoString ("\n").indexOf ("Notice: "), systemLog.messagesOf (pid).joinIntoString ("\n").lastIndexOf ("Notice: ")) << logLines();

    ASSERT_TRUE (ScreenTest::waitForWindow ("QUENORA", [] (const ScreenTest::WindowInfo& w)
                                            { return w.id != 0 && ScreenTest::activeWindow() == w.id; }));
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
    ConfirmComponent::Options question;
    question.title = "Quit QUENORA?";
    question.message = "The session is kept and opens again at the next launch.";
    question.confirmText = "Quit";
    question.danger = false;
    ASSERT_TRUE (ScreenTest::waitForWindow (question.title, [] (const ScreenTest::WindowInfo& w)
                                            { return w.viewable && ScreenTest::activeWindow() == w.id; }));
    ASSERT_TRUE (clickSheetButton (question, question.title, &ConfirmComponent::confirmButton));
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (program.getEnding(), "exit 0") << logLines();
    EXPECT_FALSE (AppData::folder().getChildFile ("clean-exit").exists());

    // The guard is gone, and nothing reopened: the program under this HOME stays gone.
    EXPECT_TRUE (waitUntilNone (isGuard));
    EXPECT_TRUE (processesUnder (home.folder(), runsTheProgram).empty());
}

TEST_F (Program, AfterACrashTheNoticeFollowsTheModeTwoAndAHalfSecondsLater)
{
    struct Case
    {
        juce::String argument;
        juce::String notice; // empty: no crash notice, a normal start
    };

    const Case cases[] = {
        { "--after-crash=running", "QUENORA closed unexpectedly and was started again, with the engine running." },
        { "--after-crash=stopped", "QUENORA closed unexpectedly and was started again." },
        { "--after-crash=loop", "QUENORA closed unexpectedly and was started again. It has done so several times in a row, so the engine was not started." },
        { "--after-crash=sideways", "QUENORA closed unexpectedly and was started again." },
        { "--after-crash=", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.argument);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (start ({ c.argument }));
        ASSERT_TRUE (waitForMainWindow());

        if (c.notice.isEmpty())
        {
            EXPECT_TRUE (logged ("Restoring the last session")) << logLines();
            ASSERT_TRUE (endBySignal());
            EXPECT_FALSE (logLines().contains ("closed unexpectedly")) << logLines();
            continue;
        }

        EXPECT_TRUE (logged ("Started again after an unexpected end (" + c.argument.fromFirstOccurrenceOf ("=", false, false) + ")")) << logLines();
        EXPECT_TRUE (logged ("Notice: " + c.notice)) << logLines();
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 2500.0);
        ASSERT_TRUE (endBySignal());
    }
}

TEST_F (Program, ConsoleIdentityIsTheStoredHexadecimalTextAsSixteenBytes)
{
    ProLinkPeers::Listener console;
    ASSERT_GT (console.port(), 0);
    environment.set ("ZELVANT_PROLINK_ADDRESS", ("[::1]:" + juce::String (console.port())).toRawUTF8());

    struct Case
    {
        juce::String stored;
        juce::String bytes; // 32 hexadecimal digits
    };

    const Case cases[] = {
        { "abc", "ab000000000000000000000000000000" },
        { "00112233445566778899aabbccddeeff0123456789", "00112233445566778899aabbccddeeff" },
        { "zz-12 34:5g6", "12345600000000000000000000000000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        settingsFile().deleteFile();
        storeSettings ({ { "ProLink", "1" }, { "ProLinkId", c.stored } });
        ASSERT_TRUE (start());

        auto link = console.accept (deadlineMs);
        ASSERT_TRUE (link.isOpen()) << logLines();
        const auto hello = link.next (deadlineMs);
        ASSERT_TRUE (hello.has_value());
        ASSERT_EQ (hello->type, ProLink::FrameType::hello);

        juce::MemoryBlock expected;
        expected.loadFromHexString (c.bytes);
        EXPECT_EQ (hello->raw, ProLink::makeHello (juce::Uuid ((const juce::uint8*) expected.getData()), "QUENORA 1.4.2"));
        EXPECT_EQ (hello->name, "QUENORA 1.4.2");

        ASSERT_TRUE (endBySignal());
        EXPECT_EQ (storedSettings().at ("ProLinkId"), c.stored);
    }
}

//==============================================================================
TEST_F (Program, QuitAsksOnceAndCancelLetsItAskAgain)
{
    ASSERT_TRUE (start());
    ASSERT_TRUE (waitForMainWindow());
    ASSERT_TRUE (ScreenTest::waitForWindow ("QUENORA", [] (const ScreenTest::WindowInfo& w)
                                            { return w.id != 0 && ScreenTest::activeWindow() == w.id; }));

    // Twice quickly: one sheet.
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
    ASSERT_TRUE (waitFor ([]
                          { return windowsTitled ("Quit QUENORA?") >= 1; }))
        << logLines();
    ASSERT_TRUE (ScreenTest::waitForWindow ("Quit QUENORA?", [] (const ScreenTest::WindowInfo& w)
                                            { return w.viewable && ScreenTest::activeWindow() == w.id; }));
    EXPECT_EQ (windowsTitled ("Quit QUENORA?"), 1);

    // Cancel: the sheet goes, the program stays, and the next request asks again.
    ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
    ASSERT_TRUE (waitFor ([]
                          { return windowsTitled ("Quit QUENORA?") == 0; }));
    EXPECT_TRUE (program.isRunning());

    ASSERT_TRUE (ScreenTest::waitForWindow ("QUENORA", [] (const ScreenTest::WindowInfo& w)
                                            { return ScreenTest::activeWindow() == w.id; }));
    const auto autosave = AppData::folder().getChildFile ("Autosave.json");
    autosave.deleteFile();
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
    ASSERT_TRUE (ScreenTest::waitForWindow ("Quit QUENORA?", [] (const ScreenTest::WindowInfo& w)
                                            { return w.viewable && ScreenTest::activeWindow() == w.id; }));

    // Confirmed: the autosave is written now and the program ends with 0.
    ConfirmComponent::Options question;
    question.title = "Quit QUENORA?";
    question.message = "The session is kept and opens again at the next launch.";
    question.confirmText = "Quit";
    question.danger = false;
    ConfirmComponent layout (question);
    layout.setSize (380, ConfirmComponent::sheetHeight (question));
    const auto sheet = ScreenTest::findWindow ("Quit QUENORA?");
    ASSERT_TRUE (sheet.has_value());
    ASSERT_TRUE (ScreenTest::click (sheet->bounds.getPosition() + layout.confirmButton.getBounds().getCentre()));
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (program.getEnding(), "exit 0") << logLines();
    EXPECT_TRUE (autosave.existsAsFile());
    EXPECT_TRUE (logged ("Ended in order")) << logLines();

    // The guard finds clean-exit and ends; nothing is reopened.
    EXPECT_TRUE (AppData::folder().getChildFile ("clean-exit").existsAsFile());
    EXPECT_TRUE (waitUntilNone (isGuard));
    EXPECT_TRUE (processesUnder (home.folder(), runsTheProgram).empty());
}

TEST_F (Program, CrashGuardReopensAKilledProgramInTheModeItsHistoryGives)
{
    struct Case
    {
        std::vector<int> secondsAgo; // the restart history before the crash
        juce::String mode;
        int linesAfter;
        juce::String garbage = {};
    };

    const Case cases[] = {
        { {}, "stopped", 1 },
        { { 10, 5, 1, 200 }, "loop", 4 },
        { { 120, 130, 5 }, "stopped", 2 }, // lines 120 s old or older are dropped before counting
        { { 5, 3 }, "stopped", 3, "garbage\n12ab\n\n-7\n99999999999\n" },
    };

    const auto history = AppData::folder().getChildFile ("crash-restarts");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode + " after " + juce::String ((int) c.secondsAgo.size()) + " lines");
        AppData::folder().createDirectory();
        const auto now = juce::Time::currentTimeMillis() / 1000;
        juce::String lines;

        for (auto ago : c.secondsAgo)
            lines << juce::String (now - ago) << "\n";

        lines << c.garbage;

        ASSERT_TRUE (history.replaceWithText (lines, false, false, "\n"));

        ASSERT_TRUE (start());
        ASSERT_TRUE (waitForMainWindow());
        const auto first = pid;
        ASSERT_TRUE (waitForProcess ([first] (pid_t p)
                                     { return isGuard (p) && ProcessInfo::arguments (p).contains (juce::String (first)); })
                         .has_value());

        ASSERT_EQ (::kill (first, SIGKILL), 0);
        ASSERT_TRUE (waitFor ([&]
                              { return ! program.isRunning(); }));

        const auto reopened = waitForProcess ([&] (pid_t p)
                                              { return runsTheProgram (p) && ProcessInfo::arguments (p).contains ("--after-crash=" + c.mode); });
        ASSERT_TRUE (reopened.has_value()) << history.loadFileAsString() << "\n"
                                           << [&]
        {
            juce::String found;
            for (auto p : processesUnder (home.folder(), [] (pid_t)
                                          { return true; }))
                found << ProcessInfo::arguments (p).joinIntoString (" ") << "\n";
            return found;
        }();
        EXPECT_TRUE (systemLog.waitFor (*reopened, "Started again after an unexpected end (" + c.mode + ")")) << systemLog.everything();
        EXPECT_TRUE (systemLog.waitFor (*reopened, "Notice: QUENORA closed unexpectedly")) << systemLog.everything();
        EXPECT_EQ (juce::StringArray::fromLines (history.loadFileAsString().trim()).size(), c.linesAfter) << history.loadFileAsString();

        // The reopened program guards itself; ended in order, it is not reopened again.
        ASSERT_TRUE (waitForProcess ([&] (pid_t p)
                                     { return isGuard (p) && ProcessInfo::arguments (p).contains (juce::String (*reopened)); })
                         .has_value());
        ASSERT_EQ (::kill (*reopened, SIGTERM), 0);
        EXPECT_TRUE (waitUntilNone (isGuard));
        EXPECT_TRUE (waitUntilNone (runsTheProgram));
        EXPECT_TRUE (AppData::folder().getChildFile ("clean-exit").existsAsFile());
        history.deleteFile();
    }
}

// The engine starts at launch when "StartOnLaunch" asks for it or the guard says it was running:
// the start waits for the device list that start-up reads in the background. Each from an
// autosave that names no device (the first one listed is taken) and from the autosave the
// program itself left at the end of the round before (naming the device it ran on).
TEST_F (Program, EngineStartsAtLaunchWhenTheSettingOrTheGuardAsks)
{
    struct Case
    {
        std::map<juce::String, juce::String> stored;
        juce::StringArray arguments;
        bool programsOwnAutosave;
    };

    const Case cases[] = {
        { { { "StartOnLaunch", "1" } }, {}, false },
        { { { "StartOnLaunch", "1" } }, {}, true },
        { { { "StartOnLaunch", "0" } }, { "--after-crash=running" }, false },
        { { { "StartOnLaunch", "0" } }, { "--after-crash=running" }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ") + (c.programsOwnAutosave ? " (own autosave)" : ""));
        settingsFile().deleteFile();
        storeSettings (c.stored);

        if (c.programsOwnAutosave)
            ASSERT_TRUE (AppData::folder().getChildFile ("Autosave.json").loadFileAsString().contains ("\"deviceUID\": \"JACK:system\""));
        else
            storeAutosaveOfOneChannel();

        ASSERT_TRUE (start (c.arguments));
        EXPECT_TRUE (logged ("Engine started on \"system\"")) << logLines();
        EXPECT_TRUE (captureHearsTheProgram()) << logLines();
        ASSERT_TRUE (endBySignal());
    }
}

// A playing program killed outright comes back playing: its guard reopens it in "running", the
// reopened program takes its JACK client's name again (no stale client of the old one is left
// in the way) and the capture client hears it once more.
TEST_F (Program, AKilledPlayingProgramIsReopenedPlayingAndHeardAgain)
{
    storeSettings ({ { "StartOnLaunch", "1" } });
    storeAutosaveOfOneChannel();

    ASSERT_TRUE (start());
    ASSERT_TRUE (captureHearsTheProgram()) << logLines();
    ASSERT_TRUE (waitFor ([]
                          { return AppData::folder().getChildFile ("engine-running").exists(); }))
        << logLines();

    const auto first = pid;
    ASSERT_TRUE (waitForProcess ([first] (pid_t p)
                                 { return isGuard (p) && ProcessInfo::arguments (p).contains (juce::String (first)); })
                     .has_value());
    ASSERT_EQ (::kill (first, SIGKILL), 0);
    ASSERT_TRUE (waitFor ([&]
                          { return ! program.isRunning(); }));

    const auto reopened = waitForProcess ([] (pid_t p)
                                          { return runsTheProgram (p) && ProcessInfo::arguments (p).contains ("--after-crash=running"); });
    ASSERT_TRUE (reopened.has_value()) << systemLog.everything();
    EXPECT_TRUE (systemLog.waitFor (*reopened, "Engine started on \"system\"", deadlineMs)) << systemLog.everything();
    EXPECT_TRUE (captureHearsTheProgram()) << systemLog.everything() << "\n"
                                           << jack.getLog();

    ASSERT_EQ (::kill (*reopened, SIGTERM), 0);
    EXPECT_TRUE (waitUntilNone (runsTheProgram));
    EXPECT_TRUE (waitUntilNone (isGuard));
}

// A plugin that never finishes loading holds the message thread, which would carry out the
// quit: the system's request still ends the program a few seconds later, with the autosave as
// the start found it and the mark that keeps the guard from reopening it.
TEST_F (Program, TheSystemsRequestEndsAProgramWhoseStartWaitsOnAPluginThatNeverLoads)
{
    // Describing instantiates: the plugin is told to hang only later meanwhile.
    ::setenv ("QUENORA_TESTPLUGIN_FAIL_AT", "process", 1);
    const auto bundle = TestPlugins::install (TestPlugins::Plugin::hanger);
    const auto descriptions = TestPlugins::describe (bundle);
    ::unsetenv ("QUENORA_TESTPLUGIN_FAIL_AT");
    ASSERT_EQ (descriptions.size(), 1);

    RoutingSession session;
    RoutingSession::ChannelPreset channel;
    channel.plugins.front().pluginFormat = juce::String ("VST3");
    channel.plugins.front().pluginIdentifier = bundle.getFullPathName();
    channel.plugins.front().pluginUniqueId = descriptions[0]->uniqueId;
    channel.plugins.front().pluginName = TestPlugins::pluginName (TestPlugins::Plugin::hanger);
    channel.inputChannel = 0;
    channel.outputChannel = 0;
    session.channels.push_back (channel);
    AppData::folder().createDirectory();
    const auto autosave = AppData::folder().getChildFile ("Autosave.json");
    ASSERT_TRUE (autosave.replaceWithText (session.toJSON()));
    storeSettings ({ { "StartOnLaunch", "1" } });

    // The plugin tells when its hang has begun.
    const auto hold = home.folder().getChildFile ("hang-while");
    const auto hanging = home.folder().getChildFile ("hang-while.hanging");
    ASSERT_TRUE (hold.create());
    environment.set ("QUENORA_TESTPLUGIN_HANG_WHILE", hold.getFullPathName().toRawUTF8());

    ASSERT_TRUE (start());
    ASSERT_TRUE (logged ("Starting on \"system\"")) << logLines();
    ASSERT_TRUE (waitForProcess (isGuard).has_value());
    ASSERT_TRUE (waitFor ([&]
                          { return hanging.exists(); }))
        << logLines();

    const auto askedAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (::kill (program.getProcessId(), SIGTERM), 0);
    ASSERT_TRUE (waitForEnd());
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - askedAt) / 1000.0;

    // Within the 5 s it gives an orderly quit, with a margin for a loaded machine that still
    // keeps it well short of the 30 s an orderly end that had begun would be given.
    EXPECT_LT (seconds, 5.0 + 10.0);
    EXPECT_EQ (program.getEnding(), "exit 0") << logLines();
    EXPECT_TRUE (logged ("Not ended in order after the system's request - still waiting for plugin \"Quenora Test Hang\" on channel 1 to load - ending now, the autosave kept")) << logLines();
    EXPECT_TRUE (autosave.loadFileAsString().contains ("Quenora Test Hang")) << autosave.loadFileAsString();

    // The guard takes the end for an orderly one and reopens nothing.
    EXPECT_TRUE (waitUntilNone (isGuard));
    EXPECT_TRUE (processesUnder (home.folder(), runsTheProgram).empty());
}

// Unsaved changes at quit: Ctrl+Q twice quickly gives one save question, Cancel keeps the
// program and the next Ctrl+Q asks again. "Save" writes the file and quits; a save that fails
// (the session's folder read-only) keeps the program open with a notice, the autosave written,
// and "Don't Save" then quits. The change is a snapshot recalled by a MIDI note, with the engine
// running, as a stage's controller does it.
TEST_F (Program, QuitWithUnsavedChangesAsksToSaveAndAFailedSaveKeepsTheProgram)
{
    JackMidiPeer gear (1, 0, "snapshot-gear");
    ASSERT_TRUE (gear.isOpen()) << gear.getError();

    const auto sessions = home.folder().getChildFile ("Sessions");
    ASSERT_TRUE (sessions.createDirectory());
    const auto show = sessions.getChildFile ("Show.json");
    const auto autosave = AppData::folder().getChildFile ("Autosave.json");

    ConfirmComponent::Options question;
    question.title = "Save changes to \"Show\"?";
    question.message = "The session has changes that are not saved in its file. Without saving, the file stays as it was.";
    question.confirmText = "Save";
    question.secondText = "Don't Save";
    question.danger = false;

    const auto questionShown = [&]
    {
        return ScreenTest::waitForWindow (question.title, [] (const ScreenTest::WindowInfo& w)
                                          { return w.viewable && ScreenTest::activeWindow() == w.id; });
    };

    for (const auto saveFails : { false, true })
    {
        SCOPED_TRACE (saveFails ? "the save fails" : "the save works");

        juce::String saved;
        ASSERT_TRUE (startOnShowWithMidiSnapshot (show, autosave, gear, saved));

        // The note recalls the snapshot once the program listens to the gear; the autosave that
        // follows every change shows it arrived.
        ASSERT_TRUE (waitFor ([&]
                              {
                                  gear.send (0, { 0x90, 60, 100 });
                                  gear.send (0, { 0x80, 60, 0 });
                                  return waitFor ([&]
                                                  { return autosave.loadFileAsString().contains ("\"currentSnapshot\": 0"); },
                                                  1500); }))
            << logLines();

        ASSERT_TRUE (ScreenTest::waitForWindow ("QUENORA", [] (const ScreenTest::WindowInfo& w)
                                                { return ScreenTest::activeWindow() == w.id; }));
        ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
        ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
        ASSERT_TRUE (questionShown()) << logLines();
        EXPECT_EQ (windowsTitled (question.title), 1);
        EXPECT_EQ (windowsTitled ("Quit QUENORA?"), 0);

        ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
        ASSERT_TRUE (waitFor ([&]
                              { return windowsTitled (question.title) == 0; }));
        EXPECT_TRUE (program.isRunning());

        ASSERT_TRUE (ScreenTest::waitForWindow ("QUENORA", [] (const ScreenTest::WindowInfo& w)
                                                { return ScreenTest::activeWindow() == w.id; }));
        ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
        ASSERT_TRUE (questionShown()) << logLines();

        std::unique_ptr<ReadOnlyFolder> readOnly;

        if (saveFails)
        {
            readOnly = std::make_unique<ReadOnlyFolder> (sessions);
            ASSERT_TRUE (readOnly->error.isEmpty()) << readOnly->error;
            ASSERT_TRUE (autosave.deleteFile());
        }

        ASSERT_TRUE (clickSheetButton (question, question.title, &ConfirmComponent::confirmButton));

        if (! saveFails)
        {
            ASSERT_TRUE (waitForEnd());
            EXPECT_EQ (program.getEnding(), "exit 0") << logLines();
            EXPECT_TRUE (show.loadFileAsString().contains ("\"currentSnapshot\": 0")) << show.loadFileAsString();
            EXPECT_TRUE (autosave.loadFileAsString().contains ("\"currentSnapshot\": 0"));
            EXPECT_TRUE (AppData::folder().getChildFile ("clean-exit").existsAsFile());
            continue;
        }

        // Not saved: the program stays, says so, and has written the autosave.
        ConfirmComponent::Options notice;
        notice.title = "The session could not be saved";
        notice.message = "Show.json was not written, so the program stays open. Save the session elsewhere with Save As, or quit without saving.";
        notice.confirmText = "OK";
        notice.danger = false;
        notice.hideCancel = true;
        ASSERT_TRUE (ScreenTest::waitForWindow (notice.title, [] (const ScreenTest::WindowInfo& w)
                                                { return w.viewable; }))
            << logLines();
        EXPECT_TRUE (program.isRunning());
        EXPECT_TRUE (logged ("The session could not be saved at quit: " + show.getFullPathName())) << logLines();
        EXPECT_EQ (show.loadFileAsString(), saved);
        EXPECT_TRUE (autosave.loadFileAsString().contains ("\"currentSnapshot\": 0"));

        ASSERT_TRUE (ScreenTest::waitForWindow (notice.title, [] (const ScreenTest::WindowInfo& w)
                                                { return ScreenTest::activeWindow() == w.id; }));
        ASSERT_TRUE (clickSheetButton (notice, notice.title, &ConfirmComponent::confirmButton));
        ASSERT_TRUE (waitFor ([&]
                              { return windowsTitled (notice.title) == 0; }));

        // Still unsaved: asked again, and "Don't Save" quits with the file as it was.
        ASSERT_TRUE (ScreenTest::waitForWindow ("QUENORA", [] (const ScreenTest::WindowInfo& w)
                                                { return ScreenTest::activeWindow() == w.id; }));
        ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
        ASSERT_TRUE (questionShown()) << logLines();
        ASSERT_TRUE (clickSheetButton (question, question.title, &ConfirmComponent::secondButton));
        ASSERT_TRUE (waitForEnd());
        EXPECT_EQ (program.getEnding(), "exit 0") << logLines();
        EXPECT_EQ (show.loadFileAsString(), saved);
    }
}

// The window's layout from the stored zoom and from a session's view: a stored zoom that is no
// number, or one far too large, leaves the window as at zoom 1 (its size rules at start-up); a
// session's zoom far too large becomes the largest the display holds; a view without both a
// width and a height leaves the window's size as it was while its zoom and channels per page
// apply. Sizes are compared, not places: the window manager places each new window itself.
TEST_F (Program, StoredZoomsAndSessionViewsGiveAWindowThatMakesSense)
{
    struct Case
    {
        const char* what;
        const char* storedZoom;
        std::optional<RoutingSession::View> view;
        int sameSizeAs = -1;      // the row whose window's size this one's equals
        bool displayWide = false; // as wide as the display, and no larger than it
        int atLeastWidth = 0;
    };

    const Case cases[] = {
        { "zoom 1", "1", std::nullopt },
        { "stored zoom NaN", "nan", std::nullopt, 0 },
        { "stored zoom 1e9", "1e9", std::nullopt, 0 },
        { "session zoom 1e9", "1", RoutingSession::View{ 0, 0, 0, 1.0e9 }, -1, true },
        { "session view at 1.1 with 12 per page", "1", RoutingSession::View{ 12, 0, 0, 1.1 } },
        { "the same with a height but width 0", "1", RoutingSession::View{ 12, 0, 900, 1.1 }, 4 },
        { "the same with a width but height 0", "1", RoutingSession::View{ 12, 1250, 0, 1.1 }, 4 },
        { "the same with a width and a height", "1", RoutingSession::View{ 12, 1250, 700, 1.1 }, -1, false, 1250 },
    };

    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto screen = display->totalArea;

    const auto session = home.folder().getChildFile ("Layout.json");
    std::vector<juce::Rectangle<int>> windows;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settingsFile().deleteFile();
        std::map<juce::String, juce::String> stored{ { "InterfaceScale", c.storedZoom } };

        if (c.view.has_value())
        {
            RoutingSession layout;
            layout.view = c.view;
            ASSERT_TRUE (session.replaceWithText (layout.toJSON()));
            stored["LastSessionFile"] = session.getFullPathName();
        }

        storeSettings (stored);
        ASSERT_TRUE (start());
        ASSERT_TRUE (waitForMainWindow());

        if (c.view.has_value())
        {
            ASSERT_TRUE (logged ("Opening " + session.getFullPathName())) << logLines();
        }

        // Settled: the same for a second on end.
        juce::Rectangle<int> bounds;
        auto since = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (waitFor ([&]
                              {
                                  const auto window = ScreenTest::findWindow ("QUENORA");
                                  const auto now = juce::Time::getMillisecondCounterHiRes();

                                  if (! window.has_value() || window->bounds != bounds)
                                  {
                                      bounds = window.has_value() ? window->bounds : juce::Rectangle<int>();
                                      since = now;
                                  }

                                  return ! bounds.isEmpty() && now - since >= 1000.0; }));
        windows.push_back (bounds);
        EXPECT_TRUE (program.isRunning()) << logLines();

        if (c.sameSizeAs >= 0)
        {
            const auto other = windows[(size_t) c.sameSizeAs];
            EXPECT_EQ (bounds.getWidth(), other.getWidth()) << "row " << c.sameSizeAs << ": " << other.toString();
            EXPECT_EQ (bounds.getHeight(), other.getHeight()) << "row " << c.sameSizeAs << ": " << other.toString();
        }

        if (c.displayWide)
        {
            EXPECT_EQ (bounds.getWidth(), screen.getWidth()) << bounds.toString() << " on " << screen.toString();
            EXPECT_LE (bounds.getHeight(), screen.getHeight()) << bounds.toString() << " on " << screen.toString();
        }

        if (c.atLeastWidth > 0)
        {
            EXPECT_GE (bounds.getWidth(), std::min (c.atLeastWidth, screen.getWidth()) - 20) << bounds.toString();
        }

        ASSERT_TRUE (endBySignal());
    }
}

// With ZELVANT_PROLINK_ADDRESS unset the console link looks for a console: its probe reaches the
// discovery group on the program's network, and a console that answers it is connected to.
TEST_F (Program, WithoutAConsoleAddressTheLinkDiscoversTheConsole)
{
    ProLinkPeers::VethPair veth;

    if (veth.problem.isNotEmpty())
        GTEST_SKIP() << "network namespaces cannot be made here: " << veth.problem;

    environment.set ("ZELVANT_PROLINK_ADDRESS", nullptr);
    storeSettings ({ { "ProLink", "1" } });

    // The console's side of the link.
    ASSERT_TRUE (veth.enter (false));
    ProLinkPeers::Listener console ("::");
    const auto discovery = ::socket (AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons ((uint16_t) ProLink::discoveryPort);
    ipv6_mreq group{};
    ::inet_pton (AF_INET6, ProLink::discoveryGroup, &group.ipv6mr_multiaddr);
    group.ipv6mr_interface = ::if_nametoindex (veth.deviceB.toRawUTF8());
    const auto listening = ::bind (discovery, reinterpret_cast<const sockaddr*> (&any), sizeof (any)) == 0
                           && ::setsockopt (discovery, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof (group)) == 0;
    veth.leave();
    ASSERT_TRUE (listening);

    // The program on the other side: a child keeps the network of the thread that starts it.
    ASSERT_TRUE (veth.enter (true));
    const auto started = start();
    veth.leave();
    ASSERT_TRUE (started);

    sockaddr_in6 prober{};
    socklen_t proberLength = sizeof (prober);
    char buffer[1500];
    ssize_t received = -1;
    ASSERT_TRUE (waitFor ([&]
                          {
                              received = ::recvfrom (discovery, buffer, sizeof (buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&prober), &proberLength);
                              return received > 0; }))
        << logLines();
    EXPECT_TRUE (ProLink::isProbe (buffer, (size_t) received));

    const auto announcement = ProLink::makeAnnouncement (console.port(), "DESK000000000001", "Desk", nullptr);
    ::sendto (discovery, announcement.getData(), announcement.getSize(), 0, reinterpret_cast<const sockaddr*> (&prober), proberLength);

    auto link = console.accept (deadlineMs);
    ASSERT_TRUE (link.isOpen()) << logLines();
    const auto hello = link.next (deadlineMs);
    ASSERT_TRUE (hello.has_value());
    EXPECT_EQ (hello->type, ProLink::FrameType::hello);
    EXPECT_EQ (hello->name, "QUENORA 1.4.2");

    ::close (discovery);
    ASSERT_TRUE (endBySignal());
}

TEST_F (Program, TheWindowsCloseRequestAsksTheQuitQuestion)
{
    ASSERT_TRUE (start());
    ASSERT_TRUE (waitForMainWindow());
    const auto window = ScreenTest::findWindow ("QUENORA");
    ASSERT_TRUE (window.has_value());

    // As the window manager's close button does: WM_DELETE_WINDOW.
    ASSERT_TRUE (ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (window->id), "key", "--clearmodifiers", "alt+F4" }));
    ASSERT_TRUE (waitFor ([]
                          { return windowsTitled ("Quit QUENORA?") == 1; }))
        << logLines();
    EXPECT_TRUE (program.isRunning());
}

//==============================================================================
TEST_F (Program, WithoutADisplayTheApplicationSaysSoAndEnds)
{
    struct Case
    {
        const char* display;
        juce::StringArray arguments;
        juce::String reason;
    };

    const Case cases[] = {
        { nullptr, {}, "DISPLAY is not set" },
        { ":32766", {}, "no X server answers at :32766" },
        // A launch with the scanner marker that reaches no parent is the application too.
        { nullptr, { "--" + PluginScanner::processUID + ":pnosuchpipe" }, "DISPLAY is not set" },
    };

    const auto before = settingsFile().loadFileAsString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        ScopedEnvironment display;
        display.set ("DISPLAY", c.display);
        ASSERT_TRUE (start (c.arguments));
        ASSERT_TRUE (waitForEnd());
        EXPECT_EQ (program.getEnding(), "exit 1");
        EXPECT_TRUE (program.readLog().contains ("QUENORA needs an X display: " + c.reason)) << program.readLog();
        EXPECT_EQ (settingsFile().loadFileAsString(), before);
        EXPECT_FALSE (AppData::folder().getChildFile ("Autosave.json").exists());
    }
}

TEST_F (Program, ALaunchWithTheScannerMarkerBesideARunningProgramEndsQuietly)
{
    ASSERT_TRUE (start());
    ASSERT_TRUE (waitForMainWindow());

    SpawnedProcess second;
    ASSERT_TRUE (second.start ({ QUENORA_EXECUTABLE, "--" + PluginScanner::processUID + ":pnosuchpipe" }, home.folder().getChildFile ("second.log")));
    ASSERT_TRUE (waitFor ([&]
                          { return ! second.isRunning(); }))
        << second.readLog();
    EXPECT_EQ (second.getEnding(), "exit 0");
    EXPECT_EQ (windowsTitled ("QUENORA"), 1);
    EXPECT_TRUE (program.isRunning());
}

//==============================================================================
// What a show's setup meets on a bad night: the program ended by the system, killed, brought down
// by a plugin, or killed again at once after its guard reopened it.

namespace
{
    const ConfirmComponent::Options& saveQuestionForShow()
    {
        static const auto question = []
        {
            ConfirmComponent::Options options;
            options.title = "Save changes to \"Show\"?";
            options.message = "The session has changes that are not saved in its file. Without saving, the file stays as it was.";
            options.confirmText = "Save";
            options.secondText = "Don't Save";
            options.danger = false;
            return options;
        }();

        return question;
    }

    /** A test plugin's preset as a session names it (the crashing and the hanging plugin
        described while they are told to fail only later, so that describing them here does not
        bring the test down or hold it). */
    RoutingSession::PluginPreset presetOf (TestPlugins::Plugin kind)
    {
        if (kind == TestPlugins::Plugin::crasher)
            ::setenv ("QUENORA_TESTPLUGIN_FAIL_AT", "prepare", 1);
        else if (kind == TestPlugins::Plugin::hanger)
            ::setenv ("QUENORA_TESTPLUGIN_FAIL_AT", "process", 1);

        const auto bundle = TestPlugins::install (kind);
        const auto descriptions = TestPlugins::describe (bundle);
        ::unsetenv ("QUENORA_TESTPLUGIN_FAIL_AT");

        RoutingSession::PluginPreset preset;
        preset.pluginFormat = juce::String ("VST3");
        preset.pluginIdentifier = bundle.getFullPathName();
        preset.pluginUniqueId = descriptions.isEmpty() ? 4711 : descriptions[0]->uniqueId;
        preset.pluginName = TestPlugins::pluginName (kind);
        return preset;
    }
} // namespace

// Every edit since the last save survives a quit by SIGTERM or Ctrl+C (SIGINT) and a crash
// (SIGKILL): the next start, or the guard's reopen, brings back what was playing, still unsaved
// in its session file, which stays as the user saved it until the user saves again. The edit is
// a snapshot recalled by a MIDI note, with the engine running.
// Each ending in a program of its own: a fresh HOME, server and display for each.
class UiProgramSignalEnd : public Program, public ::testing::WithParamInterface<int>
{
};

TEST_P (UiProgramSignalEnd, EditsSurviveAQuitBySignalOrACrashStillUnsavedInTheirFile)
{
    JackMidiPeer gear (1, 0, "snapshot-gear");
    ASSERT_TRUE (gear.isOpen()) << gear.getError();

    const auto sessions = home.folder().getChildFile ("Sessions");
    ASSERT_TRUE (sessions.createDirectory());
    const auto show = sessions.getChildFile ("Show.json");
    const auto autosave = AppData::folder().getChildFile ("Autosave.json");
    const auto& question = saveQuestionForShow();

    const auto signal = GetParam();
    juce::String saved;
    ASSERT_TRUE (startOnShowWithMidiSnapshot (show, autosave, gear, saved));
    ASSERT_TRUE (waitForProcess ([first = pid] (pid_t p)
                                 { return isGuard (p) && ProcessInfo::arguments (p).contains (juce::String (first)); })
                     .has_value());

    ASSERT_TRUE (waitFor ([&]
                          {
                              gear.send (0, { 0x90, 60, 100 });
                              gear.send (0, { 0x80, 60, 0 });
                              return waitFor ([&]
                                              { return autosave.loadFileAsString().contains ("\"currentSnapshot\": 0"); },
                                              1500); }))
        << logLines();

    const auto first = pid;
    ASSERT_EQ (::kill (first, signal), 0);
    ASSERT_TRUE (waitFor ([&]
                          { return ! program.isRunning(); }));
    EXPECT_EQ (show.loadFileAsString(), saved);

    // Back by the next start, or by the guard.
    auto next = pid;

    if (signal == SIGKILL)
    {
        const auto reopened = waitForProcess ([first] (pid_t p)
                                              { return p != first && runsTheProgram (p) && ProcessInfo::arguments (p).contains ("--after-crash=running"); });
        ASSERT_TRUE (reopened.has_value()) << systemLog.everything();
        next = *reopened;
    }
    else
    {
        EXPECT_EQ (program.getEnding(), "exit 0") << logLines();
        ASSERT_TRUE (start());
        next = pid;
    }

    EXPECT_TRUE (systemLog.waitFor (next, "Engine started on \"system\"", deadlineMs)) << systemLog.everything();
    EXPECT_EQ (show.loadFileAsString(), saved);

    // The program knows the file the setup belongs to and that the edit is not in it: the
    // quit asks to save into it, and saving puts the edit there. The window is brought forward
    // first, as a user would click it: whether the window manager gives a window of a program
    // started again the focus by itself is not what this test is about.
    ASSERT_TRUE (ScreenTest::waitForWindow ("QUENORA", [] (const ScreenTest::WindowInfo& w)
                                            { return w.viewable; }));
    const auto shown = ScreenTest::findWindow ("QUENORA");
    ASSERT_TRUE (shown.has_value());
    ASSERT_TRUE (ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (shown->id) }));
    ASSERT_TRUE (ScreenTest::waitForWindow ("QUENORA", [] (const ScreenTest::WindowInfo& w)
                                            { return w.viewable && ScreenTest::activeWindow() == w.id; }));
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
    ASSERT_TRUE (ScreenTest::waitForWindow (question.title, [] (const ScreenTest::WindowInfo& w)
                                            { return w.viewable && ScreenTest::activeWindow() == w.id; }))
        << "asked instead: " << (windowsTitled ("Quit QUENORA?") > 0 ? "Quit QUENORA?" : "nothing") << "\n"
        << systemLog.everything();
    ASSERT_TRUE (clickSheetButton (question, question.title, &ConfirmComponent::confirmButton));
    EXPECT_TRUE (waitUntilNone (runsTheProgram));
    EXPECT_TRUE (show.loadFileAsString().contains ("\"currentSnapshot\": 0")) << show.loadFileAsString();
    EXPECT_TRUE (waitUntilNone (isGuard));
}

INSTANTIATE_TEST_SUITE_P (Endings, UiProgramSignalEnd, ::testing::Values (SIGTERM, SIGINT, SIGKILL));

// A plugin that brings the program down while it is being created, at the engine start of a
// session being opened or of the autosave being restored, is named once the guard has reopened
// the program, and the setup comes back as it was without it. The session file stays as the user
// saved it, and the setup counts as changed in it.
TEST_F (Program, APluginThatCrashesTheProgramAtItsStartComesBackTakenOutAndNamed)
{
    const auto sessions = home.folder().getChildFile ("Sessions");
    ASSERT_TRUE (sessions.createDirectory());
    const auto show = sessions.getChildFile ("Show.json");
    const auto autosave = AppData::folder().getChildFile ("Autosave.json");

    RoutingSession session;
    RoutingSession::ChannelPreset channel;
    channel.plugins = { presetOf (TestPlugins::Plugin::gain), presetOf (TestPlugins::Plugin::crasher) };
    channel.inputChannel = 0;
    channel.outputChannel = 0;
    channel.label = "Drums";
    session.channels.push_back (channel);

    for (const auto opened : { true, false })
    {
        SCOPED_TRACE (opened ? "a session opened at launch" : "the autosave restored at launch");
        settingsFile().deleteFile();
        AppData::folder().getChildFile ("crash-restarts").deleteFile();

        if (opened)
        {
            ASSERT_TRUE (show.replaceWithText (session.toJSON()));
            storeSettings ({ { "LastSessionFile", show.getFullPathName() }, { "StartOnLaunch", "1" } });
            storeAutosaveOfOneChannel(); // the setup before
        }
        else
        {
            show.deleteFile();
            storeSettings ({ { "StartOnLaunch", "1" } });
            ASSERT_TRUE (autosave.replaceWithText (session.toJSON()));
        }

        const auto saved = show.loadFileAsString();
        ASSERT_TRUE (start());
        const auto first = pid;
        ASSERT_TRUE (waitFor ([&]
                              { return ! program.isRunning(); }))
            << logLines();

        const auto reopened = waitForProcess ([first] (pid_t p)
                                              { return p != first && runsTheProgram (p) && ProcessInfo::arguments (p).joinIntoString (" ").contains ("--after-crash="); });
        ASSERT_TRUE (reopened.has_value()) << logLines();

        // In the mode the guard found (the engine counts as running from its start's first
        // change message on), the notice first, then what was taken out.
        ASSERT_TRUE (systemLog.waitFor (*reopened, "Notice: QUENORA closed unexpectedly and was started again", deadlineMs)) << systemLog.everything();
        const auto notice = systemLog.messagesOf (*reopened).joinIntoString ("\n").fromFirstOccurrenceOf ("Notice: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (notice.endsWith (". \"Quenora Test Crash\" brought the app down while it was being loaded, so it was taken out of the channels.")) << notice;

        // The setup it had, without the plugin: its autosave after the reopen.
        EXPECT_TRUE (waitFor ([&]
                              {
                                  juce::String error;
                                  const auto restored = RoutingSession::fromJSON (autosave.loadFileAsString(), error);
                                  return restored.has_value() && ! restored->channels.empty() && restored->channels[0].label == "Drums"
                                         && restored->channels[0].plugins.size() == 1
                                         && restored->channels[0].plugins[0].pluginName == TestPlugins::pluginName (TestPlugins::Plugin::gain); }))
            << autosave.loadFileAsString();

        if (opened)
        {
            EXPECT_EQ (show.loadFileAsString(), saved);
            ASSERT_TRUE (ScreenTest::waitForWindow ("QUENORA", [] (const ScreenTest::WindowInfo& w)
                                                    { return w.viewable && ScreenTest::activeWindow() == w.id; }));
            ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));
            EXPECT_TRUE (ScreenTest::waitForWindow (saveQuestionForShow().title, [] (const ScreenTest::WindowInfo& w)
                                                    { return w.viewable; }));
        }

        ASSERT_EQ (::kill (*reopened, SIGTERM), 0);
        EXPECT_TRUE (waitUntilNone (runsTheProgram));
        EXPECT_TRUE (waitUntilNone (isGuard));
        EXPECT_FALSE (AppData::folder().getChildFile ("probe-in-progress").exists());
    }
}

// The reopened program's notice adds to what restoring the setup reports, never replaces it.
TEST_F (Program, TheCrashNoticeAddsToWhatTheRestoreReports)
{
    RoutingSession session;
    session.deviceUID = juce::String ("JACK:nowhere");
    session.deviceName = juce::String ("Stage Box");
    RoutingSession::ChannelPreset channel;
    auto gone = presetOf (TestPlugins::Plugin::gain);
    gone.pluginIdentifier = home.folder().getChildFile ("Gone.vst3").getFullPathName();
    gone.pluginName = juce::String ("Gone");
    channel.plugins = { gone };
    session.channels.push_back (channel);
    ASSERT_TRUE (AppData::folder().getChildFile ("Autosave.json").replaceWithText (session.toJSON()));

    ASSERT_TRUE (start ({ "--after-crash=stopped" }));
    EXPECT_TRUE (logged (juce::String::fromUTF8 ("Notice: QUENORA closed unexpectedly and was started again. \xe2\x80\x9cStage Box\xe2\x80\x9d from the last "
                                                 "session isn't connected - it'll be selected as soon as it is, or pick another device. Not installed, "
                                                 "left empty: \xe2\x80\x9cGone\xe2\x80\x9d (channel 1).")))
        << logLines();
}

// The first moments of a start are guarded: the guard is up before the program does anything
// that may crash (it says so before its first line about the start, before the devices are
// listed and any plugin loads), so a program killed at once, launched by the user or reopened by
// its guard, is reopened.
TEST_F (Program, AProgramKilledInItsFirstMomentsIsReopened)
{
    for (const auto& arguments : { juce::StringArray(), juce::StringArray ("--after-crash=stopped") })
    {
        SCOPED_TRACE (arguments.isEmpty() ? "launched" : "reopened");
        AppData::folder().getChildFile ("crash-restarts").deleteFile();
        ASSERT_TRUE (start (arguments));
        const auto first = pid;

        // Killed as soon as it says anything: the first thing it says is that it is guarded.
        ASSERT_TRUE (waitFor ([&]
                              { return ! systemLog.messagesOf (first).isEmpty(); }))
            << logLines();
        ASSERT_EQ (::kill (first, SIGKILL), 0);
        ASSERT_TRUE (waitFor ([&]
                              { return ! program.isRunning(); }));
        EXPECT_TRUE (systemLog.messagesOf (first)[0].startsWith ("Guarded by process ")) << logLines();

        const auto reopened = waitForProcess ([first] (pid_t p)
                                              { return p != first && runsTheProgram (p) && ProcessInfo::arguments (p).contains ("--after-crash=stopped"); });
        ASSERT_TRUE (reopened.has_value()) << logLines();
        EXPECT_TRUE (systemLog.waitFor (*reopened, "Started again after an unexpected end (stopped)", deadlineMs)) << systemLog.everything();

        // Reopened, it is guarded too.
        ASSERT_TRUE (waitForProcess ([&] (pid_t p)
                                     { return isGuard (p) && ProcessInfo::arguments (p).contains (juce::String (*reopened)); })
                         .has_value());
        ASSERT_EQ (::kill (*reopened, SIGTERM), 0);
        EXPECT_TRUE (waitUntilNone (runsTheProgram));
        EXPECT_TRUE (waitUntilNone (isGuard));
    }
}

TEST_F (Program, ALockFileThatCannotBeOpenedIsSaidAndEndsTheProgramWithAFailure)
{
    // ~/.config read-only: the one-program-per-user lock beside the data folder cannot be made.
    const auto config = AppData::folder().getParentDirectory();
    ASSERT_TRUE (config.isDirectory());
    const auto lockFile = config.getChildFile ("." + AppVariant::dataName + ".lock");
    lockFile.deleteFile();
    ReadOnlyFolder readOnly (config);
    ASSERT_TRUE (readOnly.error.isEmpty()) << readOnly.error;

    ASSERT_TRUE (start());
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (program.getEnding(), "exit 1");

    const auto said = "QUENORA cannot make sure it runs only once: cannot open " + lockFile.getFullPathName() + ": Read-only file system";
    EXPECT_TRUE (program.readLog().contains (said)) << program.readLog();
    EXPECT_TRUE (logged (said)) << logLines();
}

// A start that waits on a plugin that does not finish loading says which in the status row, on
// the screen while the plugin holds the program (the row was painted before the plugin was
// created, since nothing is painted while it is), the plugin before it named no longer. Once
// the plugin loads after all, the start completes and the row goes.
TEST_F (Program, AStartNamesInTheStatusRowThePluginItWaitsOn)
{
    RoutingSession session;
    RoutingSession::ChannelPreset first, second;
    first.plugins.clear();
    first.inputChannel = 0;
    first.outputChannel = 0;
    second.plugins = { presetOf (TestPlugins::Plugin::gain), presetOf (TestPlugins::Plugin::hanger) };
    second.inputChannel = 0;
    second.outputChannel = 0;
    session.channels = { first, second };
    AppData::folder().createDirectory();
    ASSERT_TRUE (AppData::folder().getChildFile ("Autosave.json").replaceWithText (session.toJSON()));
    storeSettings ({ { "StartOnLaunch", "1" }, { "Language", "en" }, { "InterfaceScale", "1" }, { "HoverHelp", "0" } });

    const auto hold = home.folder().getChildFile ("hang-while");
    const auto hanging = home.folder().getChildFile ("hang-while.hanging");
    ASSERT_TRUE (hold.create());
    environment.set ("QUENORA_TESTPLUGIN_HANG_WHILE", hold.getFullPathName().toRawUTF8());

    ASSERT_TRUE (start());
    ASSERT_TRUE (waitFor ([&]
                          { return hanging.exists(); }))
        << logLines();

    const auto window = ScreenTest::findWindow ("QUENORA");
    ASSERT_TRUE (window.has_value());
    const auto rows = window->bounds.withTop (window->bounds.getBottom() - 2 * 38);
    const TextOnScreen::Look row{ Theme::font (12.5f), Theme::textPrimary, Theme::background.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x24)) };
    const auto loading = [] (TestPlugins::Plugin kind)
    {
        return juce::String::fromUTF8 ("Loading \xe2\x80\x9c") + TestPlugins::pluginName (kind) + juce::String::fromUTF8 ("\xe2\x80\x9d on channel 2\xe2\x80\xa6");
    };
    const auto shows = [&] (const ScreenTest::Screenshot& shot, TestPlugins::Plugin kind)
    { return TextOnScreen::find (shot.getImage(), rows, loading (kind), { row }).has_value(); };

    EXPECT_TRUE (ScreenTest::waitUntil ("the status row names the plugin", [&] (const ScreenTest::Screenshot& shot)
                                        { return shows (shot, TestPlugins::Plugin::hanger) && ! shows (shot, TestPlugins::Plugin::gain); }))
        << logLines();
    EXPECT_FALSE (systemLog.messagesOf (pid).joinIntoString ("\n").contains ("Engine started")) << logLines();

    // Let go: the start completes, and the row goes.
    ASSERT_TRUE (hold.deleteFile());
    EXPECT_TRUE (logged ("Engine started on \"system\"")) << logLines();
    EXPECT_TRUE (ScreenTest::waitUntil ("the status row gone", [&] (const ScreenTest::Screenshot& shot)
                                        { return ! shows (shot, TestPlugins::Plugin::hanger); }));

    ASSERT_TRUE (endBySignal());
    EXPECT_EQ (program.getEnding(), "exit 0") << logLines();
}
