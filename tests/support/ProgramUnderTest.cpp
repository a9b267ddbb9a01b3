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

    bool startedUnder (pid_t pid, const juce::String& homeEntry)
    {
        const auto environment = ProcessInfo::readProcFile ("/proc/" + std::to_string (pid) + "/environ");

        for (size_t from = 0; from < environment.size();)
        {
            const auto end = environment.find ('\0', from);
            const auto entry = environment.substr (from, end == std::string::npos ? std::string::npos : end - from);

            if (juce::String::fromUTF8 (entry.data(), (int) entry.size()) == homeEntry)
                return true;

            if (end == std::string::npos)
                break;

            from = end + 1;
        }

        return false;
    }

    /** The live processes started under the HOME that match, this one aside. */
    std::vector<pid_t> processesUnder (const juce::File& home, const std::function<bool (pid_t)>& matching)
    {
        std::vector<pid_t> found;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = (pid_t) entry.getFile().getFileName().getIntValue();

            if (pid > 0 && pid != ::getpid() && ! ProcessInfo::hasEnded (pid) && startedUnder (pid, "HOME=" + home.getFullPathName()) && matching (pid))
                found.push_back (pid);
        }

        return found;
    }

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

unsigned long ProgramUnderTest::windowTitled (const juce::String& title) const
{
    juce::String pattern = "^";

    for (auto c : title)
        pattern << (juce::String ("\\^$.|?*+()[]{}").containsChar (c) ? "\\" : "") << juce::String::charToString (c);

    juce::ChildProcess search;

    if (! search.start (juce::StringArray{ "xdotool", "search", "--all", "--pid", juce::String (program.getProcessId()), "--name", pattern + "$" }))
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
    for (auto left : processesUnder (home, isGuard))
        ::kill (left, SIGKILL);

    for (auto left : processesUnder (home, [this] (pid_t pid)
                                     { return runs (pid, executable); }))
        ::kill (left, SIGKILL);

    home = juce::File();
    return result;
}
