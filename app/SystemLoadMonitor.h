#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <cstdint>
#include <vector>

/** How busy the machine's processors are, as a whole: every 500 ms the per-processor load over
    the last interval, then a change message. One for the process, made by the application after
    the controller and destroyed last. Message thread only. */
class SystemLoadMonitor : public juce::ChangeBroadcaster, public juce::Timer
{
public:
    SystemLoadMonitor();
    ~SystemLoadMonitor() override;

    void timerCallback() override;

    /** Per processor, the load in percent over the last interval. */
    std::vector<double> coreLoads;
    /** Per processor, the counters of the previous reading: user, system, idle, nice. */
    std::vector<std::array<uint32_t, 4>> lastTicks;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemLoadMonitor)
};
