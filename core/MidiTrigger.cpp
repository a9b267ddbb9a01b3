/*
 * Converts triggers between raw MIDI bytes, the stored text form and a translated label. The text
 * that toString writes is read back by fromString, and both go through one word table, so changing
 * a word there makes text already saved unreadable. Both factories give a default trigger when
 * their input does not fit, and callers can tell it by its type, none.
 */
#include "core/MidiTrigger.h"

#include "base/Localisation.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
    // Indexed by Type, so the order must follow the enum's values.
    constexpr const char* typeWords[] = { "none", "note", "cc", "program", "pitch" };

    /** The leading decimal integer of a text, 0 when it has no digits; a sign is allowed. */
    int leadingInteger (const juce::String& text)
    {
        auto p = text.getCharPointer();
        const auto negative = *p == '-';

        if (*p == '-' || *p == '+')
            ++p;

        juce::int64 value = 0;

        while (juce::CharacterFunctions::isDigit (*p))
        {
            // Capping at every digit keeps a long run of digits from overflowing: "99999999999"
            // ends as 1000000000, which still fits an int.
            value = juce::jmin<juce::int64> (value * 10 + (*p - '0'), 1'000'000'000);
            ++p;
        }

        return (int) (negative ? -value : value);
    }
} // namespace

juce::String MidiTrigger::toString() const
{
    // A type outside the enum is written as "none" instead of indexing past the table.
    const auto word = type >= none && type <= pitchBend ? typeWords[type] : typeWords[none];
    return juce::String (word) + ":" + juce::String (channel) + ":" + juce::String (number);
}

MidiTrigger MidiTrigger::fromString (const juce::String& text)
{
    // Split at every colon, keeping empty parts, so that "cc::7" has three parts.
    juce::StringArray parts;
    parts.addTokens (text, ":", {});

    if (text.isEmpty() || parts.size() != 3)
        return {};

    MidiTrigger trigger;

    // The search starts after none, so "none:5:3" gives the default trigger and its channel and
    // number are dropped.
    for (int type = note; type <= pitchBend; ++type)
        if (parts[0] == typeWords[type])
            trigger.type = type;

    if (trigger.type == none)
        return {};

    // An empty or non-numeric part reads as 0 and is then clamped, so "cc::200" becomes controller
    // 127 on channel 1.
    trigger.channel = juce::jlimit (1, 16, leadingInteger (parts[1]));
    trigger.number = juce::jlimit (0, 127, leadingInteger (parts[2]));
    return trigger;
}

MidiTrigger MidiTrigger::fromMessage (const juce::MidiMessage& message)
{
    const auto* bytes = message.getRawData();
    const auto size = message.getRawDataSize();

    if (bytes == nullptr || size < 1)
        return {};

    const auto status = (int) bytes[0];
    const auto channel = (status & 0x0f) + 1;
    int type = none, length = 0;

    switch (status & 0xf0)
    {
        case 0x80:
        case 0x90:
            type = note;
            length = 3;
            break;
        case 0xb0:
            type = controller;
            length = 3;
            break;
        case 0xc0:
            type = programChange;
            length = 2;
            break;
        case 0xe0:
            type = pitchBend;
            length = 3;
            break;
        default:
            return {};
    }

    // Checked before the data byte is read, since a truncated message may not have one.
    if (size < length)
        return {};

    // The bytes 0x95 0x3c 0x40 give note 60 on channel 6. A pitch bend's first data byte changes
    // as the wheel moves, so a fixed 0 lets every bend on a channel compare equal.
    return { type, channel, type == pitchBend ? 0 : (int) (bytes[1] & 0x7f) };
}

juce::String MidiTrigger::describe() const
{
    switch (type)
    {
        case note:
            // Sharps, with the octave, middle C (60) in octave 3: how controllers label their keys.
            return trf ("Note %1, channel %2", juce::MidiMessage::getMidiNoteName (number, true, true, 3), channel);
        case controller:
            return trf ("Controller %1, channel %2", number, channel);
        case programChange:
            // Program numbers are shown counting from 1, as on the devices that send them.
            return trf ("Program %1, channel %2", number + 1, channel);
        case pitchBend:
            return trf ("Pitch bend, channel %1", channel);
        default:
            return juce::translate ("not set");
    }
}
