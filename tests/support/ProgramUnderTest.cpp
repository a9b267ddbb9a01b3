/*
 * Runs the program as a child process through a SpawnedProcess. Settings are written to disk
 * first, start notes the HOME in force and launches with a log inside it, and stop asks the
 * program to end before ProcessInfo kills what remains under that HOME. The noted home also marks
 * that a start was tried and no stop has followed, which the destructor goes by.
 */
#include "tests/support/ProgramUnderTest.h"

#include "app/Settings.h"
#include "base/AppData.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ProcessInfo.h"

#include <csignal>

namespace
{
    constexpr int startDeadlineMs = 30000;
} // namespace

ProgramUnderTest::ProgramUnderTest (juce::String executableToRun)
    : executable (std::move (executableToRun))
{
}

ProgramUnderTest::~ProgramUnderTest()
{
    // start sets home even when the launch fails, and stop clears it, so a test that has stopped
    // the program itself does not go through the search twice.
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
    // Noted now because stop must search under the HOME the child inherited, even if the variable
    // has changed by then.
    home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    arguments.insert (0, executable);

    if (! program.start (arguments, home.getChildFile ("program.log")))
        return ::testing::AssertionFailure() << "the program did not start";

    return ::testing::AssertionSuccess();
}

unsigned long ProgramUnderTest::windowTitled (pid_t process, const juce::String& title)
{
    juce::String pattern = "^";

    // xdotool takes the name as a regular expression, so the special characters are escaped: "A
    // (1)" becomes "^A \(1\)$" and matches that whole title alone.
    for (auto c : title)
        pattern << (juce::String ("\\^$.|?*+()[]{}").containsChar (c) ? "\\" : "") << juce::String::charToString (c);

    juce::ChildProcess search;

    // With --all a window must meet both conditions, the process and the name.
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

    // Done even when the program had already ended, since its guard can outlive it. An earlier
    // failure keeps its own message.
    if (! ProcessInfo::endProgramsUnder (home, executable) && result)
        result = ::testing::AssertionFailure() << "the program or its guard could not be ended";

    home = juce::File();
    return result;
}
