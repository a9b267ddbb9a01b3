#pragma once

#include <juce_core/juce_core.h>

/** The names this build of the product goes by. A variant build changes them here alone.

    Inline variables: one object for the whole program, initialised before anything in a
    source file that includes this header, so file-level values elsewhere may be built from them.
*/
namespace AppVariant
{
    /** The product name shown to users: dialogs, menus, the console-link client name, the
        default session file name and the names of the strip worker threads. */
    inline const juce::String name{ "QUENORA" };

    /** The name of the program's client on a JACK server (its audio and MIDI ports). */
    inline const juce::String audioClientName{ "Quenora" };

    /** The base name of the data folder and of the settings file. */
    inline const juce::String dataName{ "QUENORA" };
} // namespace AppVariant
