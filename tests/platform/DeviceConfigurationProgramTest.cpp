/*
 * Looks up the qjackctl program with PATH replaced for each row of a table, using small scripts
 * placed in folders of a temporary home. The first test has a JACK server running and compares the
 * command that comes back. The second runs without one and compares a state worked out from the
 * UID and PATH, next to the plain file search. Both make the home the working folder, so that
 * relative PATH entries could lead to a program, and put the old one back at the end.
 */
#include "platform/AudioDeviceProperties.h"
#include "platform/ProgramSearch.h"
#include "tests/support/JackServer.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    juce::File program (const juce::File& folder, bool executable)
    {
        folder.createDirectory();
        auto file = folder.getChildFile ("qjackctl");
        // No byte order mark and plain line feeds: the two characters #! must be the first bytes,
        // and a carriage return would become part of the interpreter's path.
        file.replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n");
        file.setExecutePermission (executable);
        return file;
    }
} // namespace

TEST (DeviceConfigurationProgram, TheJackControlProgramFromAnAbsoluteFolderOfPathForJackDevicesOnly)
{
    TempHome home;
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    const auto folder = home.folder().getChildFile ("bin");
    const auto installed = program (folder, true);
    const auto another = program (home.folder().getChildFile ("bin2"), true);
    const auto notExecutable = program (home.folder().getChildFile ("plain"), false);
    const auto inWorkingFolder = program (home.folder().getChildFile ("work"), true);
    // Rows that list these folders count on a machine with no qjackctl in either of them; an
    // installed one would be found there instead.
    const auto system = juce::String ("/usr/bin:/bin");

    struct Case
    {
        const char* name;
        juce::String path;
        juce::String uid;
        // The program's full path as the single entry, or empty where the device has no program to
        // offer.
        juce::StringArray expected;
    };

    const Case cases[]{
        { "JACK device, program on PATH", system + ":" + folder.getFullPathName(), "JACK:system", { installed.getFullPathName() } },
        { "the first one on PATH wins", another.getParentDirectory().getFullPathName() + ":" + folder.getFullPathName(), "JACK:system", { another.getFullPathName() } },
        { "not executable", notExecutable.getParentDirectory().getFullPathName() + ":" + system, "JACK:system", {} },
        { "an executable one after one that is not", notExecutable.getParentDirectory().getFullPathName() + ":" + folder.getFullPathName(), "JACK:system", { installed.getFullPathName() } },
        { "no program installed", system, "JACK:system", {} },
        { "only in the working folder", ":.:work:" + system, "JACK:system", {} },
        { "an ALSA device has none", system + ":" + folder.getFullPathName(), "ALSA:default", {} },
        { "an unknown device has none", system + ":" + folder.getFullPathName(), "JACK:elsewhere", {} },
        { "no device has none", system + ":" + folder.getFullPathName(), "", {} },
    };

    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    // From here the entry "work" of the relative row leads to a real executable, so its empty
    // result shows that the entry was passed over, not that nothing was there.
    home.folder().setAsCurrentWorkingDirectory();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEnvironmentVariable path ("PATH", c.path);
        // EXPECT and not ASSERT: a failed row must not leave the test before the working folder is
        // put back.
        EXPECT_EQ (AudioDeviceProperties::configurationProgram (c.uid), c.expected);
    }

    workingFolder.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (inWorkingFolder.existsAsFile()); // what the relative entries would have found
}

TEST (DeviceConfigurationProgram, WhetherOneOpensIsToldFromTheUidAndPathWithoutListingDevices)
{
    TempHome home;
    const auto folder = home.folder().getChildFile ("bin");
    const auto installed = program (folder, true);
    const auto notExecutable = program (home.folder().getChildFile ("plain"), false);
    const auto none = home.folder().getChildFile ("none");
    // The folder exists but is empty, so "not installed" comes from the missing file and not from
    // a missing folder.
    ASSERT_TRUE (none.createDirectory());

    using Program = AudioDeviceProperties::ConfigurationProgram;

    struct Case
    {
        const char* name;
        juce::String path;
        juce::String uid;
        Program expected;
        // What the search by name alone gives. It knows nothing of the UID, so the ALSA and
        // no-device rows still find the installed file while their state says there is none to
        // open.
        juce::File found;
    };

    // No JACK server runs: a JACK UID is told by its type alone.
    const Case cases[]{
        { "JACK device, program on PATH", none.getFullPathName() + ":" + folder.getFullPathName(), "JACK:system", Program::available, installed },
        { "JACK device, program not installed", none.getFullPathName(), "JACK:system", Program::notInstalled, {} },
        { "only a file that is not executable", notExecutable.getParentDirectory().getFullPathName(), "JACK:system", Program::notInstalled, {} },
        { "only in relative folders", ":bin:./bin", "JACK:system", Program::notInstalled, {} },
        { "an empty PATH", "", "JACK:system", Program::notInstalled, {} },
        { "an ALSA device", folder.getFullPathName(), "ALSA:default", Program::noneForThisType, installed },
        { "no device", folder.getFullPathName(), "", Program::noDevice, installed },
    };

    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    home.folder().setAsCurrentWorkingDirectory();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEnvironmentVariable path ("PATH", c.path);
        EXPECT_EQ (AudioDeviceProperties::configurationProgramFor (c.uid), c.expected);
        EXPECT_EQ (ProgramSearch::onPath ("qjackctl"), c.found);
    }

    // With the home as working folder, bin/qjackctl does name an existing executable; the empty
    // result shows that the name is not resolved against that folder either.
    EXPECT_EQ (ProgramSearch::onPath ("bin/qjackctl"), juce::File()) << "a name with a folder is not looked for";
    workingFolder.setAsCurrentWorkingDirectory();
}
