#include "platform/AudioDeviceProperties.h"
#include "platform/JackAudio.h"
#include "platform/ProgramSearch.h"

#include <cstdlib>
#include <unistd.h>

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
    listType (JackAudio::createDeviceType(), devices);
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

std::optional<std::pair<int, int>> AudioDeviceProperties::bufferSizeRange (const juce::String& uid)
{
    std::unique_ptr<juce::AudioIODeviceType> types[]{
        JackAudio::createDeviceType(),
        std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
    };

    for (auto& type : types)
    {
        if (type == nullptr || ! uid.startsWith (type->getTypeName() + ":"))
            continue;

        type->scanForDevices();
        const auto name = uid.fromFirstOccurrenceOf (":", false, false);
        const auto plays = type->getDeviceNames (false).contains (name);
        const auto records = type->getDeviceNames (true).contains (name);

        if (! plays && ! records)
            continue;

        std::unique_ptr<juce::AudioIODevice> device (type->createDevice (plays ? name : juce::String(), records ? name : juce::String()));

        if (device == nullptr)
            continue;

        const auto sizes = device->getAvailableBufferSizes();

        if (sizes.isEmpty())
            return std::nullopt;

        int smallest = sizes.getFirst(), largest = sizes.getFirst();

        for (auto size : sizes)
        {
            smallest = juce::jmin (smallest, size);
            largest = juce::jmax (largest, size);
        }

        if (smallest <= 0 || smallest > largest)
            return std::nullopt;

        return std::pair{ smallest, largest };
    }

    return std::nullopt;
}

juce::StringArray AudioDeviceProperties::configurationProgram (const juce::String& uid)
{
    const auto device = deviceWithUID (uid);

    if (! device.has_value() || configurationProgramFor (device->uid) != ConfigurationProgram::available)
        return {};

    const auto program = ProgramSearch::onPath (jackConfigurationProgram);

    if (! program.existsAsFile())
        return {};

    return { program.getFullPathName() };
}

AudioDeviceProperties::ConfigurationProgram AudioDeviceProperties::configurationProgramFor (const juce::String& uid)
{
    if (uid.isEmpty())
        return ConfigurationProgram::noDevice;

    if (! uid.startsWith (uidOf ("JACK", {})))
        return ConfigurationProgram::noneForThisType;

    return ProgramSearch::onPath (jackConfigurationProgram).existsAsFile() ? ConfigurationProgram::available : ConfigurationProgram::notInstalled;
}
