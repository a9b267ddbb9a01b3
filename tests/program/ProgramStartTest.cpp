// The real program, started as a child process on the test's display (with openbox), its own
// HOME and a JACK server with the dummy backend, its log lines read from the test's /dev/log.

#include "app/Settings.h"
#include "base/AppData.h"
#include "console/ProLinkFrames.h"
#include "plugins/PluginScanner.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProLinkPeers.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/SystemLog.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/ConfirmComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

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

    void storeSettings (const std::map<juce::String, juce::String>& values)
    {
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
    bool environmentHas (pid_t pid, const juce::String& entry)
    {
        // A /proc file has no size: read it as a stream.
        juce::FileInputStream in (juce::File ("/proc/" + juce::String (pid) + "/environ"));
        juce::MemoryOutputStream out;

        if (in.openedOk())
            out.writeFromInputStream (in, -1);

        const auto* text = static_cast<const char*> (out.getData());
        const auto size = out.getDataSize();

        for (size_t from = 0, i = 0; i < size; ++i)
        {
            if (text[i] != 0)
                continue;

            if (juce::String::fromUTF8 (text + from, (int) (i - from)) == entry)
                return true;

            from = i + 1;
        }

        return false;
    }

    bool runsTheProgram (pid_t pid)
    {
        std::error_code error;
        return std::filesystem::equivalent ("/proc/" + std::to_string (pid) + "/exe", QUENORA_EXECUTABLE, error);
    }

    bool isGuard (pid_t pid) { return ProcessInfo::arguments (pid).contains ("quenora-guard"); }

    /** The live processes started under this HOME (the program, its guard and what the guard
        reopened) that match. */
    std::vector<pid_t> processesUnder (const juce::File& home, const std::function<bool (pid_t)>& matching)
    {
        std::vector<pid_t> found;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = (pid_t) entry.getFile().getFileName().getIntValue();

            if (pid > 0 && pid != ::getpid() && ! ProcessInfo::hasEnded (pid)
                && environmentHas (pid, "HOME=" + home.getFullPathName()) && matching (pid))
                found.push_back (pid);
        }

        return found;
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
    }

    void TearDown() override
    {
        if (program.isRunning())
            program.stop();

        // A guard first, so that it reopens nothing, then what it reopened.
        for (auto left : processesUnder (home.folder(), isGuard))
            ::kill (left, SIGKILL);

        for (auto left : processesUnder (home.folder(), runsTheProgram))
            ::kill (left, SIGKILL);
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

    TempHome home;
    JackServer jack;
    SystemLog systemLog;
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
    for (const auto& [key, value] : values)
        EXPECT_TRUE (key == "ProLinkId" || key == "WindowWidth" || key == "WindowHeight") << key << " = " << value;

    // Ended by the system: in order, with the autosave written.
    EXPECT_TRUE (AppData::folder().getChildFile ("Autosave.json").existsAsFile());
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
    ScopedEnvironment environment;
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

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        ScopedEnvironment environment;
        environment.set ("DISPLAY", c.display);
        ASSERT_TRUE (start (c.arguments));
        ASSERT_TRUE (waitForEnd());
        EXPECT_EQ (program.getEnding(), "exit 1");
        EXPECT_TRUE (program.readLog().contains ("QUENORA needs an X display: " + c.reason)) << program.readLog();
        EXPECT_FALSE (settingsFile().exists());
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
