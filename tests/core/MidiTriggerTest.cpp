#include "core/MidiTrigger.h"
#include "base/Localisation.h"

#include <gtest/gtest.h>

namespace
{
    /** Leaves the process without a translation, whatever the test installed. */
    struct ScopedNoTranslation
    {
        ScopedNoTranslation() { Loc::clearTranslation(); }
        ~ScopedNoTranslation() { Loc::clearTranslation(); }
    };
} // namespace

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
    ScopedNoTranslation restore;
    Loc::installTranslation ("language: Test\n"
                             "countries: xx\n"
                             "\"Program %1, channel %2\" = \"Canal %2, programa %1\"\n"
                             "\"not set\" = \"sin asignar\"\n");

    EXPECT_EQ ((MidiTrigger{ MidiTrigger::programChange, 2, 0 }.describe()), "Canal 2, programa 1");
    EXPECT_EQ (MidiTrigger().describe(), "sin asignar");
}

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
