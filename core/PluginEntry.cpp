#include "core/PluginEntry.h"
#include "platform/MemoryBlocks.h"

#include <atomic>

int PluginEntry::nextUid()
{
    // Entries may be made off the message thread (session loading); the add keeps them apart.
    static std::atomic<int> counter{ 0 };
    return counter.fetch_add (1, std::memory_order_relaxed) + 1;
}

PluginEntry::PluginEntry (PluginComponent pluginComponent)
    : component (std::move (pluginComponent))
{
}

PluginEntry& PluginEntry::operator= (const PluginEntry& other)
{
    // Not juce::MemoryBlock's copy assignment, which is unsafe for an empty state.
    return MemoryBlocks::assign (*this, other);
}

int PluginEntry::sidechainWidth() const noexcept
{
    if (sidechainSourceUid != 0)
        return 2;

    if (sidechainInput < 0)
        return 0;

    return sidechainStereo ? 2 : 1;
}

void PluginEntry::resetSettings()
{
    // Field by field: a fresh entry to copy from would use up an identity.
    state.reset();
    quickControl = {};
    quickControl2 = {};
    noQuickControl = false;
    bypass = false;
    sidechainInput = SidechainInput::none;
    sidechainStereo = false;
    sidechainCapable = false;
    sidechainSourceUid = 0;
    probedLatency = -1;
    probedInputs = -1;
    probedOutputs = -1;
    tempoRatio = 1.0;
    tempoSource = {};
    midiEnabled = false;
    midiDevice = {};
    midiMappings.clear();
    midiFeedback = false;
    midiOutDevice = {};
}

void PluginEntry::takeSettingsFrom (const PluginEntry& other, bool withMidi)
{
    sidechainInput = other.sidechainInput;
    sidechainStereo = other.sidechainStereo;
    sidechainCapable = other.sidechainCapable;
    tempoRatio = other.tempoRatio;
    tempoSource = other.tempoSource;
    probedLatency = other.probedLatency;
    probedInputs = other.probedInputs;
    probedOutputs = other.probedOutputs;
    recallSafe = other.recallSafe;

    if (! withMidi)
        return;

    midiEnabled = other.midiEnabled;
    midiDevice = other.midiDevice;
    midiMappings = other.midiMappings;
    midiFeedback = other.midiFeedback;
    midiOutDevice = other.midiOutDevice;
}
