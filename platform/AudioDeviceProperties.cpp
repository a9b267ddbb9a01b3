#include "platform/AudioDeviceProperties.h"

namespace
{
    /** The channel counts a device of the type has, read from a device object made for the
        purpose (not opened). */
    std::pair<int, int> channelCounts (juce::AudioIODeviceType& type, const juce::String& outputName, const juce::String& inputName)
    {
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice (outputName, inputName));

        if (device == nullptr)
            return { 0, 0 };

        return { device->getInputChannelNames().size(), device->getOutputChannelNames().size() };
    }

    void listType (std::unique_ptr<juce::AudioIODeviceType> type, std::vector<AudioDeviceInfo>& devices)
    {
        if (type == nullptr)
            return;

        type->scanForDevices();
        const auto inputNames = type->getDeviceNames (true);
        const auto outputNames = type->getDeviceNames (false);

        juce::StringArray names (outputNames);

        for (const auto& name : inputNames)
            names.addIfNotAlreadyThere (name);

        for (const auto& name : names)
        {
            const auto plays = outputNames.contains (name);
            const auto records = inputNames.contains (name);
            const auto [inputs, outputs] = channelCounts (*type, plays ? name : juce::String(), records ? name : juce::String());

            devices.push_back ({ AudioDeviceProperties::uidOf (type->getTypeName(), name), name, records ? inputs : 0, plays ? outputs : 0 });
        }
    }
} // namespace

std::vector<AudioDeviceInfo> AudioDeviceProperties::listDevices()
{
    std::vector<AudioDeviceInfo> devices;
    listType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK()), devices);
    listType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA()), devices);
    return devices;
}

std::optional<AudioDeviceInfo> AudioDeviceProperties::deviceWithUID (const juce::String& uid)
{
    if (uid.isEmpty())
        return std::nullopt;

    for (auto& device : listDevices())
        if (device.uid == uid)
            return device;

    return std::nullopt;
}

juce::String AudioDeviceProperties::uidOf (const juce::String& typeName, const juce::String& deviceName)
{
    return typeName + ":" + deviceName;
}

int AudioDeviceProperties::overloadCount (juce::AudioIODevice* device)
{
    return device != nullptr ? juce::jmax (0, device->getXRunCount()) : 0;
}
