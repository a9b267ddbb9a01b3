#include "tests/support/TempHome.h"

#include "tests/support/ProcessInfo.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace
{
    const char* const variables[]{ "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_DIRS" };

    const juce::String unsetMarker{ "\x01unset" };
} // namespace

TempHome::TempHome()
{
    // CTest runs tests in parallel processes: the process id keeps two of them from picking
    // the same "nonexistent" folder in the moment before either creates it.
    home = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getNonexistentChildFile ("quenora-home-" + juce::String (::getpid()) + "-", "", false);
    home.createDirectory();

    for (auto* name : variables)
    {
        auto* value = std::getenv (name);
        saved.set (name, value != nullptr ? juce::String (value) : unsetMarker);
        ::unsetenv (name);
    }

    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
}

TempHome::~TempHome()
{
    // Nothing a test started outlives its HOME: a crash guard left behind would reopen the
    // program minutes later, under a HOME that is gone, on whatever display then has the
    // number the test's had (a later test's), and take that test's windows' focus.
    // Said on stderr, so that the test that left them can be found.
    for (auto pid : ProcessInfo::processesUnder (home, [] (pid_t process)
                                                 { return ProcessInfo::parentOf (process) != ::getpid(); }))
        std::cerr << "[ TempHome ] still running under " << home.getFullPathName() << ", killed: " << pid << " "
                  << ProcessInfo::arguments (pid).joinIntoString (" ").substring (0, 120) << std::endl;

    ProcessInfo::endEverythingUnder (home);

    for (auto* name : variables)
    {
        auto value = saved[name];

        if (value == unsetMarker)
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }

    home.deleteRecursively();
}
