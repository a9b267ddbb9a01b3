#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The snapshots window's MIDI input choice: which inputs its box lists and which one a chosen
    item stands for. The rest of the window's right column is in SnapshotDetails.cpp, as members
    of SnapshotsComponent.
*/
namespace SnapshotDetails
{
    /** Refills the box without notification: item 1 "All MIDI inputs", then each input i with a
        name as item i + 2 (a nameless input is left out, and the inputs after it keep their
        ids). Selects the last input whose identifier is `device`, else item 1. */
    void fillInputBox (juce::ComboBox& box, const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::String& device);

    /** The identifier an item of that box stands for: empty for item 1 and for an item that no
        longer matches an input. */
    juce::String inputForItem (int itemId, const juce::Array<juce::MidiDeviceInfo>& inputs);
} // namespace SnapshotDetails
