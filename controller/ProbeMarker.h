#pragma once

#include "plugins/PluginComponent.h"

#include <juce_core/juce_core.h>

/** The file that names the plugin being loaded (on trial, or by an engine start) while it loads ("probe-in-progress" in
    the data folder). Still there at the next launch, it names the plugin that brought the program
    down, which the next session apply takes out of the channels. */
juce::File probeFile();

/** Names the plugin in the marker before its creation begins (on trial, or for the engine):
    its key, CR LF, its display name. */
void writeProbeMarker (const PluginComponent& component);
