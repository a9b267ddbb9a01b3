#include "tests/support/ProgramUnderTest.h"

#include "app/Settings.h"
#include "base/AppData.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ProcessInfo.h"

#include <csignal>
#include <filesystem>

namespace
{
    constexpr int startDeadlineMs = 30000;

    bool isGuard (pid_t pid) { return ProcessInfo::arguments (pid).contains ("quenora-guard"); }

    bool runs (pid_t pid, const juce::String& executable)
    {
        std::error_code error;
        return std::filesystem::equivalent ("/proc/" + std::to_string (pid) + "/exe", executable.toStdString(), error);
    }
} // namespace

ProgramUnderTest::ProgramUnderTest (juce::String executableToRun)
    : executable (std::move (executableToRun))
{
}

ProgramUnderTest::~ProgramUnderTest()
{
    if (home != juce::File())
        stop();
}

::testing::AssertionResult ProgramUnderTest::storeSettings (const std::map<juce::String, juce::String>& values)
{
    AppData::folder().createDirectory();
    juce::PropertiesFile file (Settings::file(), Settings::fileOptions());

    for (const auto& [key, value] : values)
        file.setValue (key, value);

    if (! file.save())
        return ::testing::AssertionFailure() << "the settings could not be stored in " << Settings::file().getFullPathName();

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramUnderTest::start (juce::StringArray arguments)
{
    home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    arguments.insert (0, executable);

    if (! program.start (arguments, home.getChildFile ("program.log")))
        return ::testing::AssertionFailure() << "the program did not start";

    return ::testing::AssertionSuccess();
}

unsigned long ProgramUnderTest::windowTitled (pid_t process, const juce::String& title)
{
    juce::String pattern = "^";

    for (auto c : title)
        pattern << (juce::String ("\\^$.|?*+()[]{}").containsChar (c) ? "\\" : "") << juce::String::charToString (c);

    juce::ChildProcess search;

    if (! search.start (juce::StringArray{ "xdotool", "search", "--all", "--pid", juce::String (process), "--name", pattern + "$" }))
        return 0;

    const auto lines = juce::StringArray::fromLines (search.readAllProcessOutput().trim());
    return lines.isEmpty() ? 0 : (unsigned long) lines[0].getLargeIntValue();
}

::testing::AssertionResult ProgramUnderTest::stop()
{
    auto result = ::testing::AssertionSuccess();

    if (program.isRunning())
    {
        ::kill (program.getProcessId(), SIGTERM);

        if (! dispatchUntil ([this]
                             { return ! program.isRunning(); },
                             startDeadlineMs))
        {
            result = ::testing::AssertionFailure() << "the program did not end\n"
                                                   << program.readLog();
            program.stop (0);
        }
    }

    // A guard first, so that it reopens nothing, then what it reopened.
    for (auto left : ProcessInfo::processesUnder (home, isGuard))
        ::kill (left, SIGKILL);

    for (auto left : ProcessInfo::processesUnder (home, [this] (pid_t pid)
                                                  { return runs (pid, executable); }))
        ::kill (left, SIGKILL);

    home = juce::File();
    return result;
}
