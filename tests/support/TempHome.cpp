#include "tests/support/TempHome.h"

#include <cstdlib>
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
