/*
 * Checks which settings PluginEntry::takeSettingsFrom carries from one entry to another. The
 * source has every setting changed from its initial value, so a copied field shows up in the
 * target and one left alone keeps its default. Each pass, first without MIDI and then with it,
 * starts from a new target, so nothing from the first can make the second succeed.
 */
#include "core/PluginEntry.h"
#include "tests/core/PluginEntries.h"

#include <gtest/gtest.h>

using PluginEntries::vst3Named;

TEST (PluginEntry, TakeSettingsFromCopiesWiringTempoAndProbesAndMidiOnlyWhenAsked)
{
    const auto source = PluginEntries::everySettingUsed ("Source");

    for (const auto withMidi : { false, true })
    {
        PluginEntry target (vst3Named ("Target"));
        // Noted before the call, so that the check further down shows the target keeps its own
        // uid.
        const auto uid = target.uid;

        target.takeSettingsFrom (source, withMidi);

        EXPECT_EQ (target.sidechainInput, 3);
        EXPECT_TRUE (target.sidechainStereo);
        EXPECT_TRUE (target.sidechainCapable);
        EXPECT_EQ (target.tempoRatio, 0.5);
        EXPECT_EQ (target.tempoSource, "prolink");
        EXPECT_EQ (target.probedLatency, 64);
        EXPECT_EQ (target.probedInputs, 2);
        EXPECT_EQ (target.probedOutputs, 1);
        EXPECT_TRUE (target.recallSafe);

        EXPECT_EQ (target.midiEnabled, withMidi);
        EXPECT_EQ (target.midiDevice, withMidi ? "in-1" : "");
        EXPECT_EQ (target.midiMappings.size(), withMidi ? 1u : 0u);
        EXPECT_EQ (target.midiFeedback, withMidi);
        EXPECT_EQ (target.midiOutDevice, withMidi ? "out-1" : "");

        // Never: identity, plugin, state, bypass, quick controls, plugin source.
        EXPECT_EQ (target.uid, uid);
        EXPECT_EQ (target.component->name, "Target");
        EXPECT_EQ (target.state.getSize(), 0u);
        EXPECT_FALSE (target.bypass);
        EXPECT_TRUE (target.quickControl.isEmpty());
        EXPECT_TRUE (target.quickControl2.isEmpty());
        EXPECT_FALSE (target.noQuickControl);
        EXPECT_EQ (target.sidechainSourceUid, 0);
    }
}
