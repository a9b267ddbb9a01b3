#include "app/SystemLoadMonitor.h"

#include <algorithm>

namespace
{
    bool sameProcessors (const std::vector<ProcessorTicks::Processor>& a, const std::vector<ProcessorTicks::Processor>& b)
    {
        return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const ProcessorTicks::Processor& x, const ProcessorTicks::Processor& y)
                           { return x.number == y.number; });
    }
} // namespace

SystemLoadMonitor::SystemLoadMonitor (std::string file)
    : statFile (std::move (file))
{
    startTimer (intervalMilliseconds);
}

SystemLoadMonitor::~SystemLoadMonitor()
{
    stopTimer();
}

void SystemLoadMonitor::takeReading()
{
    if (ProcessorTicks::read (reading, statFile.c_str()) && ! reading.empty())
    {
        // Processors are matched by number: one that went offline takes its line away and the
        // others move up, so a changed set starts again from zeros.
        if (! sameProcessors (reading, lastTicks))
        {
            coreLoads.assign (reading.size(), 0.0);
        }
        else
        {
            for (size_t i = 0; i < reading.size(); ++i)
            {
                const auto grown = ProcessorTicks::growth (lastTicks[i].ticks, reading[i].ticks);
                const auto busy = (double) ProcessorTicks::busy (grown);
                const auto total = busy + (double) ProcessorTicks::idleTime (grown);
                coreLoads[i] = total > 0.0 ? busy / total * 100.0 : 0.0;
            }
        }

        std::swap (lastTicks, reading);
    }

    sendChangeMessage();
}
