#include "controller/HostController.h"

namespace
{
    /** The identifier a parameter is saved by in a mapping: the hosted plugin's own, else the
        one a parameter with an identifier carries, else none. */
    juce::String idOf (juce::AudioProcessorParameter& parameter)
    {
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
            return hosted->getParameterID();

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&parameter))
            return withId->paramID;

        return {};
    }

    juce::String nameOf (juce::AudioProcessorParameter& parameter)
    {
        // Hosted plugins may ignore the length asked for.
        return parameter.getName (64).substring (0, 64);
    }
} // namespace

juce::AudioProcessorParameter* HostController::findMappedParameter (juce::AudioProcessor& instance, const MidiMapping& mapping)
{
    const auto& parameters = instance.getParameters();
    auto* atIndex = (juce::uint32) mapping.index < (juce::uint32) parameters.size() ? parameters[mapping.index] : nullptr;

    if (mapping.param.isNotEmpty())
    {
        if (atIndex != nullptr && idOf (*atIndex) == mapping.param)
            return atIndex;

        for (auto* parameter : parameters)
            if (idOf (*parameter) == mapping.param)
                return parameter;
    }
    else if (atIndex != nullptr && nameOf (*atIndex) == mapping.name)
    {
        return atIndex;
    }

    for (auto* parameter : parameters)
        if (nameOf (*parameter) == mapping.name)
            return parameter;

    return nullptr;
}

void HostController::handlePluginMidi (const juce::String&, const juce::MidiMessage&)
{
}
