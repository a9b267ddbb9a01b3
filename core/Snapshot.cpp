/*
 * Joins a component's identifying fields into one string, its prefix chosen by format.
 */
#include "core/Snapshot.h"

juce::String Snapshot::keyOf (const PluginComponent& component)
{
    if (component.format == PluginFormat::vst3)
        return "vst3:" + juce::String (component.uniqueId) + ":" + component.identifier;

    // Any format other than vst3 ends up here.
    return "au:" + juce::String (component.type) + ":" + juce::String (component.subType) + ":"
           + juce::String (component.manufacturer);
}
