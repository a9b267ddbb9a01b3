#include "base/Localisation.h"
#include "core/MidiTrigger.h"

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

    EXPECT_EQ ((MidiTrigger { MidiTrigger::programChange, 2, 0 }.describe()), "Canal 2, programa 1");
    EXPECT_EQ (MidiTrigger().describe(), "sin asignar");
}
