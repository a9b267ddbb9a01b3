#pragma once

/** How many processor cores this process can run on. */
namespace ProcessorCores
{
    /** Physical cores (hyper-threads of one core count once) among the processors this process
        may be scheduled on; at least 1. Falls back to JUCE's count where the system's CPU
        topology cannot be read. */
    int physical();
} // namespace ProcessorCores
