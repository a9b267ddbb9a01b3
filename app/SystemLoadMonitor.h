#pragma once

#include "platform/ProcessorTicks.h"

#include <juce_events/juce_events.h>

#include <string>
#include <vector>

/** How busy the machine's processors are: the whole machine, not only this program.

    Every 500 ms it reads the kernel's cumulative per-processor counters, turns the growth since
    the previous reading into a load per processor and sends a change message, which the header's
    CPU meter follows. One instance for the process, made by the application right after the
    controller and destroyed last. Message thread only.
*/
class SystemLoadMonitor : public juce::ChangeBroadcaster,
                          private juce::Timer
{
public:
    static constexpr int intervalMilliseconds = 500;

    /** Starts reading every 500 ms from the kernel's counters, or from another file of the same
        form. */
    explicit SystemLoadMonitor (std::string statFile = "/proc/stat");
    ~SystemLoadMonitor() override;

    /** One reading: the loads of the interval since the previous one, then a change message
        (also when the counters could not be read, so that the meter repaints). The first
        reading, and one in which the processors differ from the previous one, gives zeros. */
    void takeReading();

    /** Stops the 500 ms readings; readings then come from takeReading alone. */
    void stopReadings() { stopTimer(); }

    /** Per online processor, in the kernel's order, its load in percent (0..100) over the last
        interval; empty until the counters were first read. */
    std::vector<double> coreLoads;
    /** The counters of the previous reading. */
    std::vector<ProcessorTicks::Processor> lastTicks;

private:
    void timerCallback() override { takeReading(); }

    std::string statFile;
    std::vector<ProcessorTicks::Processor> reading;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemLoadMonitor)
};
