#include "TestPluginKind.h"

// Compiled once per plugin with that plugin's kind and name: the only plugin-specific code.
juce::AudioProcessor* createPluginFilter();

juce::AudioProcessor* createPluginFilter()
{
    return createTestPluginProcessor (QUENORA_TESTPLUGIN_KIND, JucePlugin_Name);
}
