#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class HostController;

/** The stored settings the controller runs with: read into it at start-up, and written back
    when the controller, its snapshot MIDI or its console link changes one of them. `settings`
    gives the settings file to write to at that time. Message thread.
*/
namespace ControllerSettings
{
    using SettingsFile = std::function<juce::PropertySet&()>;

    /** Automatic routing, the transport's play state, linked input and output, and the periodic
        autosave. */
    void readTransportAndRouting (HostController& controller, const juce::PropertySet& stored, SettingsFile settings);

    /** Processor cores, delay compensation, the notices turned off, the snapshot MIDI controls and
        whether snapshots are on; and the session file last used, written when it changes. */
    void readEngineAndSnapshots (HostController& controller, const juce::PropertySet& stored, SettingsFile settings);

    /** The console link's identity (made and stored on the first start), name, fixed address
        from the environment, adapter, followed console, relay and switch; tap tempo and MIDI
        clock. What the link does with the program's lock is left to the caller. */
    void setUpConsoleLink (HostController& controller, juce::PropertySet& stored, SettingsFile settings, const juce::String& displayName);

    /** The 16 bytes of the console-link identity stored as hexadecimal text: each pair of
        hexadecimal digits is one byte, other characters are skipped, a last unpaired digit is
        dropped; cut to 16 bytes or padded with zero bytes. */
    juce::MemoryBlock identityBytes (const juce::String& storedId);
} // namespace ControllerSettings
