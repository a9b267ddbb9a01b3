/*
 * Covers the ways a MidiTrigger is made and shown: from a received MIDI message, from its stored
 * text, and as a description for the user. Input that can't be understood ends as the default
 * trigger, which is described as "not set" and stored as "none:1:0". Descriptions go through the
 * translation installed for the whole process, so the tests that check them hold a
 * ScopedNoTranslation to keep one test's language out of the next.
 */
#include "core/MidiTrigger.h"
#include "base/Localisation.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

namespace
{
    /** Leaves the process without a translation, whatever the test installed. */
    struct ScopedNoTranslation
    {
        // Clears on entry as well, because a translation still installed from earlier would change
        // the English texts expected by the test.
        ScopedNoTranslation() { Loc::clearTranslation(); }
        ~ScopedNoTranslation() { Loc::clearTranslation(); }
    };
} // namespace

// Octaves are the number divided by 12, less 2: 60 gives 5 - 2, so C3, and 127 is 10 * 12 + 7, so
// G8. Programs are shown counting from 1, so a stored 0 reads "Program 1".
TEST (MidiTriggerTest, DescriptionsNameTheMessageWithNotesInOctavesFromMinusTwo)
{
    ScopedNoTranslation english;

    const struct
    {
        MidiTrigger trigger;
        const char* expected;
    } cases[] = {
        { { MidiTrigger::note, 1, 60 }, "Note C3, channel 1" },
        { { MidiTrigger::note, 16, 0 }, "Note C-2, channel 16" },
        { { MidiTrigger::note, 2, 127 }, "Note G8, channel 2" },
        { { MidiTrigger::note, 1, 61 }, "Note C#3, channel 1" },
        { { MidiTrigger::note, 1, 128 }, "Note , channel 1" }, // no such note: no name
        { { MidiTrigger::controller, 1, 7 }, "Controller 7, channel 1" },
        { { MidiTrigger::programChange, 2, 0 }, "Program 1, channel 2" },
        { { MidiTrigger::programChange, 1, 127 }, "Program 128, channel 1" },
        { { MidiTrigger::pitchBend, 3, 0 }, "Pitch bend, channel 3" },
        { {}, "not set" },
        { { 9, 1, 0 }, "not set" },
        { { -1, 1, 0 }, "not set" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.trigger.describe(), c.expected) << c.trigger.toString();
}

TEST (MidiTriggerTest, DescriptionsAreTranslatedBeforeTheirPlaceholdersAreFilled)
{
    // The translation puts the channel first. The lookup has to use the pattern with %1 and %2
    // still in it, since "Program 1, channel 2" is not a key in the table.
    ScopedNoTranslation restore;
    Loc::installTranslation ("language: Test\n"
                             "countries: xx\n"
                             "\"Program %1, channel %2\" = \"Canal %2, programa %1\"\n"
                             "\"not set\" = \"sin asignar\"\n");

    EXPECT_EQ ((MidiTrigger{ MidiTrigger::programChange, 2, 0 }.describe()), "Canal 2, programa 1");
    EXPECT_EQ (MidiTrigger().describe(), "sin asignar");
}

// A wrong number of parts or an unknown type gives the default trigger, and type names are
// case-sensitive. With a known type, numbers are brought into range instead: "cc:0:200" becomes
// channel 1, number 127, and a channel that is empty or not a number becomes 1.
TEST (MidiTriggerTest, TextFormReadsBackAndFallsBackToNone)
{
    const struct
    {
        const char* text;
        MidiTrigger expected;
    } cases[] = {
        { "", {} },
        { "cc:1", {} },
        { "cc:1:2:3", {} },
        { "x:1:2", {} },
        { "none:5:9", {} },
        { "CC:1:7", {} },
        { "cc:0:200", { MidiTrigger::controller, 1, 127 } },
        { "note:17:-5", { MidiTrigger::note, 16, 0 } },
        { "program:abc:7", { MidiTrigger::programChange, 1, 7 } },
        { "pitch:3:0", { MidiTrigger::pitchBend, 3, 0 } },
        { "cc::7", { MidiTrigger::controller, 1, 7 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MidiTrigger::fromString (c.text), c.expected) << c.text;

    EXPECT_EQ ((MidiTrigger{ MidiTrigger::controller, 1, 7 }.toString()), "cc:1:7");
    EXPECT_EQ (MidiTrigger().toString(), "none:1:0");

    for (int type = MidiTrigger::note; type <= MidiTrigger::pitchBend; ++type)
        for (int channel : { 1, 9, 16 })
            for (int number : { 0, 64, 127 })
            {
                const MidiTrigger trigger{ type, channel, number };
                EXPECT_EQ (MidiTrigger::fromString (trigger.toString()), trigger) << trigger.toString();
            }
}

// The upper half of the status byte gives the type and the lower half the channel less one, so
// 0xb9 is a controller on channel 10. Note on and note off give the same trigger. Pitch bend has
// number 0 whatever its data bytes are, and 0x87 as a data byte loses its high bit to become 7.
TEST (MidiTriggerTest, AReceivedMessageGivesTypeChannelAndFirstDataByte)
{
    const struct
    {
        std::vector<juce::uint8> bytes;
        MidiTrigger expected;
    } cases[] = {
        { { 0x90, 60, 100 }, { MidiTrigger::note, 1, 60 } },
        { { 0x9f, 0, 0 }, { MidiTrigger::note, 16, 0 } }, // note on with velocity 0
        { { 0x83, 127, 64 }, { MidiTrigger::note, 4, 127 } },
        { { 0xb0, 7, 0 }, { MidiTrigger::controller, 1, 7 } },
        { { 0xb9, 64, 127 }, { MidiTrigger::controller, 10, 64 } },
        { { 0xc1, 5 }, { MidiTrigger::programChange, 2, 5 } },
        { { 0xe2, 0x7f, 0x7f }, { MidiTrigger::pitchBend, 3, 0 } },
        { { 0xa0, 60, 10 }, {} }, // polyphonic aftertouch
        { { 0xd0, 10 }, {} },     // channel aftertouch
        { { 0xf8 }, {} },
        { { 0xfa }, {} },
        { { 0xf0, 1, 2, 0xf7 }, {} },
        { { 60, 100 }, {} },                                      // data bytes without a status
        { { 0x90, 60 }, {} },                                     // truncated
        { { 0xb0 }, {} },                                         // truncated
        { { 0xc0 }, {} },                                         // truncated
        { { 0xe0, 0 }, {} },                                      // truncated
        { { 0xb0, 0x87, 0 }, { MidiTrigger::controller, 1, 7 } }, // a stray high bit is not a number
    };

    for (const auto& c : cases)
    {
        const juce::MidiMessage message (c.bytes.data(), (int) c.bytes.size(), 1.5);
        EXPECT_EQ (MidiTrigger::fromMessage (message), c.expected) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
    }

    // The byte would be a note-on status, but the size passed is 0, so it must not be looked at.
    const juce::uint8 byte = 0x90;
    EXPECT_EQ (MidiTrigger::fromMessage (juce::MidiMessage (&byte, 0, 0.0)), MidiTrigger{}) << "an empty event";
}
