#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include <sys/types.h>

/** The real program's processes, for benches that start it under a temporary HOME. */
namespace Bench
{
    /** Reaps every child of this process that has ended (with Process::Options::adoptsOrphans,
        also the programs and crash guards whose parents have gone), so that none is watched as
        a zombie for ever. */
    void reapOrphans();

    /** Live crash guards of a program under this HOME (a guard names the data folder in its
        arguments) and, given the program's executable, live processes that run it with this
        HOME. */
    std::vector<pid_t> guardsAndPrograms (const juce::File& home, const char* executable = nullptr);
} // namespace Bench
