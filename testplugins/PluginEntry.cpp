#include "PluginIdentity.h"
#include "TestPluginKind.h"

// Compiled once per plugin with that plugin's kind, name and code: the only plugin-specific code.
const char* const quenoraTestPluginName = QUENORA_TESTPLUGIN_NAME;
const unsigned int quenoraTestPluginCode = QUENORA_TESTPLUGIN_CODE;

juce::AudioProcessor* createPluginFilter();

juce::AudioProcessor* createPluginFilter()
{
    return createTestPluginProcessor (QUENORA_TESTPLUGIN_KIND, quenoraTestPluginName);
}
