#pragma once

#include "core/PluginEntry.h"

/** Plugin entries for the tests of chains and their entries. */
namespace PluginEntries
{
    /** A VST3 plugin's identity, told apart by its name. */
    inline PluginComponent vst3Named (const juce::String& name)
    {
        PluginComponent c;
        c.format = PluginFormat::vst3;
        c.identifier = "/usr/lib/vst3/" + name + ".vst3";
        c.uniqueId = name.hashCode();
        c.name = name;
        c.manufacturerName = "Test Maker";
        return c;
    }

    /** An entry of that plugin whose every setting differs from its initial value (its probed
        inputs and outputs from each other, so that a swap shows). */
    inline PluginEntry everySettingUsed (const juce::String& name)
    {
        PluginEntry e (vst3Named (name));
        e.state.append ("state", 5);
        e.quickControl = "Gain";
        e.quickControl2 = "Mix";
        e.noQuickControl = true;
        e.bypass = true;
        e.sidechainInput = 3;
        e.sidechainStereo = true;
        e.sidechainCapable = true;
        e.sidechainSourceUid = 99;
        e.probedLatency = 64;
        e.probedInputs = 2;
        e.probedOutputs = 1;
        e.tempoRatio = 0.5;
        e.tempoSource = "prolink";
        e.recallSafe = true;
        e.midiEnabled = true;
        e.midiDevice = "in-1";
        e.midiMappings.push_back (MidiMapping{});
        e.midiMappings.back().source = "cc:1:7";
        e.midiFeedback = true;
        e.midiOutDevice = "out-1";
        return e;
    }
} // namespace PluginEntries
