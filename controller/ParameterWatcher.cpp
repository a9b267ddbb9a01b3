#include "controller/ParameterWatcher.h"

namespace
{
    /** A plugin's report of a parameter counts when it is a real setting: automatable, and
        not one of the framework's meter categories. */
    bool countsAsSetting (juce::AudioProcessor* processor, int index)
    {
        if (processor == nullptr)
            return false;

        const auto& parameters = processor->getParameters();

        if (! juce::isPositiveAndBelow (index, parameters.size()))
            return false;

        const auto* parameter = parameters[index];
        const auto category = (int) parameter->getCategory();
        return parameter->isAutomatable() && ! (category >= 0x20000 && category <= 0x2FFFF);
    }
} // namespace

//==============================================================================
void ParameterWatcher::audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float)
{
    if (! countsAsSetting (processor, index))
        return;

    dirtyFlag->store (true);
    touchedFlag->store (true);
}

void ParameterWatcher::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.latencyChanged && onLatencyChanged)
        onLatencyChanged();

    if (! details.programChanged)
        return;

    dirtyFlag->store (true);
    touchedFlag->store (true);
}

void ParameterWatcher::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* processor, int index)
{
    if (! countsAsSetting (processor, index))
        return;

    lastProcessor.store (processor);
    lastIndex.store (index);
    touches.fetch_add (1); // last: the timer reads the gesture once it sees the count move
}
