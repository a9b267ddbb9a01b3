// The framework's VST3 wrapper, with the plugin's name and code taken from PluginIdentity.h.
#include "PluginIdentity.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
