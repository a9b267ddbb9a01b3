#pragma once

#include <juce_core/juce_core.h>

/** The file that names the plugin being loaded on trial while it loads ("probe-in-progress" in
    the data folder). Still there at the next launch, it names the plugin that brought the program
    down, which the next session apply takes out of the channels. */
juce::File probeFile();
