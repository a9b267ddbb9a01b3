#include "platform/ProcessorCores.h"

#include <juce_core/juce_core.h>

#include <sched.h>

#include <set>
#include <utility>

namespace
{
    int readNumber (const juce::File& file)
    {
        const auto text = file.loadFileAsString().trim();
        return text.isEmpty() ? -1 : text.getIntValue();
    }

    /** Distinct (package, core) pairs of the CPUs in the process's affinity mask; 0 if unknown. */
    int coresInAffinity()
    {
        cpu_set_t set;
        CPU_ZERO (&set);

        if (sched_getaffinity (0, sizeof (set), &set) != 0)
            return 0;

        std::set<std::pair<int, int>> cores;

        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        {
            if (! CPU_ISSET (cpu, &set))
                continue;

            const juce::File topology ("/sys/devices/system/cpu/cpu" + juce::String (cpu) + "/topology");
            const auto package = readNumber (topology.getChildFile ("physical_package_id"));
            const auto core = readNumber (topology.getChildFile ("core_id"));

            if (core < 0)
                return 0;

            cores.insert ({ package, core });
        }

        return (int) cores.size();
    }
} // namespace

namespace ProcessorCores
{
    int physical()
    {
        // JUCE multiplies the first CPU's core count by its package number, which neither sees a
        // CPU set nor a second package; the topology files do.
        const auto fromTopology = coresInAffinity();
        return juce::jmax (1, fromTopology > 0 ? fromTopology : juce::SystemStats::getNumPhysicalCpus());
    }
} // namespace ProcessorCores
