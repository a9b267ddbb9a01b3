/*
 * Checks that MidiMapping::defaultModeFor gives toggle to sources that begin with exactly "note:"
 * and jump to the other sources tried, including ones with different case or a leading space.
 */
#include "core/MidiMapping.h"

#include <gtest/gtest.h>

TEST (MidiMapping, DefaultModeIsToggleOnlyForNoteSources)
{
    const std::pair<const char*, MidiMapping::Mode> cases[] = {
        { "note:1:60", MidiMapping::Mode::toggle },
        { "note:", MidiMapping::Mode::toggle },
        { "NOTE:1:60", MidiMapping::Mode::jump },
        { "Note:1:60", MidiMapping::Mode::jump },
        { "", MidiMapping::Mode::jump },
        { "cc:1:7", MidiMapping::Mode::jump },
        { "pitch:1", MidiMapping::Mode::jump },
        { " note:1:60", MidiMapping::Mode::jump },
    };

    for (auto& [source, mode] : cases)
        EXPECT_EQ (MidiMapping::defaultModeFor (source), mode) << source;
}
