#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** One MIDI-to-parameter mapping of a plugin: saved in sessions and held by the live plugin
    entries. The fields after `mode` are the run-time state of MIDI control and feedback; they
    are never saved, and a mapping made from stored data starts with them at their initial values.
*/
struct MidiMapping
{
    enum class Mode : int32_t
    {
        jump = 0,
        pickup = 1,
        relative = 2,
        toggle = 3,
        momentary = 4
    };

    /** The mode a mapping takes when none is known: toggle for a note source ("note:..."),
        jump for any other. */
    static Mode defaultModeFor (const juce::String& source);

    // Saved
    juce::String source; // MIDI control key of the driving control; a note key begins "note:"
    juce::String param;  // the parameter's identifier, may be empty
    int index = -1;      // the parameter's index in the plugin
    juce::String name;   // the parameter's name
    Mode mode = Mode::jump;

    // Run-time state, never saved
    bool pickedUp = false;
    float lastIncoming = -1.0f;
    float lastApplied = -1.0f;
    int lastSent = -1;
    juce::String lastSentText;
    juce::String lastSentName;
    float textsSentAt = -1.0f; // the parameter value at which the name last went out

    bool operator== (const MidiMapping&) const = default;
};
