#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
    class MidiMessage;
}

/** A kind of incoming MIDI message that sets off an action (a snapshot recall, a step, a tap).

    Its text form "word:channel:number" is what snapshot places, sessions and settings keep, and
    what plugin parameter mappings use as their source keys.
*/
struct MidiTrigger
{
    enum Type
    {
        none = 0,
        note = 1,
        controller = 2,
        programChange = 3,
        pitchBend = 4
    };

    /** "none", "note", "cc", "program" or "pitch", ":", the channel, ":", the number. */
    juce::String toString() const;

    /** Reads a text form; anything that is not three parts with a known type word is the empty
        trigger. The channel is kept within 1..16 and the number within 0..127. */
    static MidiTrigger fromString (const juce::String& text);

    /** The trigger a received message stands for: the type from its status (note off and note
        on both give a note), the channel from the status's low four bits (plus one) and the
        number from its first data byte (0 for pitch bend). Any other message, or one shorter
        than its status asks for, gives the empty trigger. Each receiver applies its own filter
        (which messages count, whether a note presses) on top of this. */
    static MidiTrigger fromMessage (const juce::MidiMessage& message);

    /** A translated, readable description for menus, the snapshots window and notices, such as
        "Note C3, channel 1"; "not set" for the empty trigger. */
    juce::String describe() const;

    bool operator== (const MidiTrigger&) const = default;

    int type = none;
    int channel = 1;
    int number = 0;
};
