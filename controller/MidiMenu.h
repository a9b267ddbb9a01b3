#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

/** The menu behind a plugin window's MIDI button: MIDI control on or off, its input, feedback
    and its output, and the learnt mappings (mode, remove, remove all). Built afresh at every
    press from the plugin's entry and the MIDI devices present; each item carries its action,
    which looks the plugin up again and does nothing once it has gone. Message thread.
*/
namespace MidiMenu
{
    /** The menu of the plugin with that id (the first channel holding it); empty without one. */
    juce::PopupMenu build (HostController& controller, int pluginId);

    /** Shows it at the target, without waiting. */
    void show (HostController& controller, int pluginId, juce::Component& target);
} // namespace MidiMenu
