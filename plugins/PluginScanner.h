#pragma once

#include <juce_core/juce_core.h>

/** The out-of-process VST3 scanner: the same executable started again as a child that probes
    the plugin files it is sent, so that a plugin that crashes while loading takes down only
    the child.
*/
namespace PluginScanner
{
    /** The command-line marker that makes a process the scanner child. The coordinator passes
        "--" + processUID + ":" + pipe name; the application looks for it before anything else.
        A fixed id between two processes of one executable, never shown: not one of the product's
        names, so a variant build keeps it. */
    inline const juce::String processUID{ "QuenoraPluginScan" };

    /** What a scanner child sends first, as soon as its link is open: the parent learns that
        the child has started before it hands it a file. */
    inline const juce::String readyMessage{ "READY" };
} // namespace PluginScanner
