#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** The program's ALSA devices: the framework's ALSA PCM devices, made to tell what the framework
    keeps to itself.

    - The type lists the devices afresh at every scan (the framework's own type scans once per
      object), and can watch for cards coming and going.
    - A device's callback thread runs at the real-time policy the engine's helper threads use
      (the framework starts it as an ordinary thread); where the system refuses, the device says
      so once in the log and runs on as it is.
    - A playing device whose thread has stopped calling back (the framework's thread leaves its
      loop on a read or write failure, as when the card is unplugged, and tells nobody; or it
      hangs in a read or write that never returns) reports an error to its callback, on the
      message thread, within stallLimitMs of its last callback.

    Every use of the framework's ALSA objects here holds one process-wide lock: alsa-lib's
    configuration is shared, and the framework's type frees it when it goes.
*/
namespace AlsaAudio
{
    /** The "ALSA" device type. Message thread, or a background job with a type of its own. */
    std::unique_ptr<juce::AudioIODeviceType> createDeviceType();

    /** While on, a type made by createDeviceType looks at the kernel's card list and at ALSA's
        configuration files every watchIntervalMs on a thread of its own, reads ALSA's device
        hints again (opening no device) when either changed, and calls its listeners' audioDeviceListChanged on the
        message thread when the hints differ from its last look, as they do when a card is
        plugged in or out. Off by default; a type of another kind is left alone. Message thread. */
    void watchDevices (juce::AudioIODeviceType& type, bool on);

    constexpr int watchIntervalMs = 1000;

    /** How long a playing device may go without a callback (when not inside one) before it
        counts as failed; a device whose period is longer waits four periods. */
    constexpr int stallLimitMs = 500;

    /** The text a failed device reports to its callback's audioDeviceError. */
    constexpr const char* stalledReason = "the ALSA device stopped delivering audio";
} // namespace AlsaAudio
