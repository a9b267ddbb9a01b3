#pragma once

#include <juce_core/juce_core.h>

/** The last plugin that could not be loaded, kept for the main window's question, which offers
    to try again or to take the plugin out. */
struct PluginLoadFailure
{
    int channel = 0; // 0 to 47
    int entryId = 0; // uid of the plugin entry
    juce::String pluginName;
    juce::String message;    // the format's error text, never empty
    bool whenChosen = false; // true: the trial load of a newly chosen plugin, false: a start or live rebuild
};
