#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <optional>
#include <vector>

/** One audio device as the program lists it. */
struct AudioDeviceInfo
{
    juce::String uid;  // the device type's name, ":", the device's name: stable across runs
    juce::String name; // the device's name as the device type lists it
    int inputs = 0;    // input channels
    int outputs = 0;   // output channels

    bool operator== (const AudioDeviceInfo&) const = default;
};

/** The audio hardware as the system reports it: the devices of JACK, then of ALSA, with their
    channel counts and buffer sizes.

    Listing asks each device type to scan, which can take a moment (ALSA opens every card): call
    it on the message thread or a background job, never on the audio thread.
*/
namespace AudioDeviceProperties
{
    /** Every device of the JACK and ALSA types, JACK first, each type in its own order, then
        those of the types given to addDeviceType. A device that only records or only plays has
        0 channels on the other side. A device this process holds open (setInUse) is listed with
        the channels it had when it was opened, without being opened a second time: a card
        allows one open at a time, and its second open would find it busy. */
    std::vector<AudioDeviceInfo> listDevices();

    /** The devices of one device type, listed as listDevices lists them. The type scans. */
    std::vector<AudioDeviceInfo> listDevicesOf (juce::AudioIODeviceType& type);

    /** Tells the listing that this process holds the device open (with the channels it was
        listed with), or no longer does. Any thread. */
    void setInUse (const AudioDeviceInfo& device);
    void clearInUse (const juce::String& uid);

    /** Makes a device type of the program's own, besides JACK and ALSA (a stand-in for hardware
        that the platform cannot offer where it runs). */
    using DeviceTypeMaker = std::function<std::unique_ptr<juce::AudioIODeviceType>()>;

    /** Adds a kind of device type to the listing, after ALSA, under the type name its types
        have, until removeDeviceType with that name. */
    void addDeviceType (const juce::String& typeName, DeviceTypeMaker maker);
    void removeDeviceType (const juce::String& typeName);

    /** A new device type of the kind the UID names: JACK, ALSA or one added; null for none. */
    std::unique_ptr<juce::AudioIODeviceType> createDeviceTypeFor (const juce::String& uid);

    /** The first listed device whose UID is exactly uid; none for an empty or unknown UID. */
    std::optional<AudioDeviceInfo> deviceWithUID (const juce::String& uid);

    /** The UID a device of that type and name is listed under. */
    juce::String uidOf (const juce::String& typeName, const juce::String& deviceName);

    /** The smallest and largest buffer size in samples the device offers; none for an unknown
        device or one that names no valid range. Lists the devices again and makes a device object
        for the purpose (ALSA opens the card), so call it on a background job. */
    std::optional<std::pair<int, int>> bufferSizeRange (const juce::String& uid);

    /** The program that configures a device, as the argument vector to start it with (no shell
        comes between): for a JACK device the JACK control program "qjackctl" when one is found
        in an absolute folder of PATH; empty for an ALSA device, for an unknown UID and when no
        such program is installed. There is no general fallback. Lists the devices again, so
        call it on a background thread. */
    juce::StringArray configurationProgram (const juce::String& uid);

    /** The program that configures a JACK server. */
    constexpr const char* jackConfigurationProgram = "qjackctl";

    /** Whether a device has a configuration program to open, and if not, why. */
    enum class ConfigurationProgram
    {
        available,
        /** No device is given. */
        noDevice,
        /** The device is not a JACK server's: ALSA devices have none. */
        noneForThisType,
        /** A JACK device, but jackConfigurationProgram is not found on PATH. */
        notInstalled
    };

    /** What configurationProgram would find for the device, told from its UID and PATH alone,
        without listing the devices: cheap enough for the message thread. */
    ConfigurationProgram configurationProgramFor (const juce::String& uid);
} // namespace AudioDeviceProperties
