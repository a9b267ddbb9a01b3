/*
 * Builds fresh device type objects on each call, scans them and flattens their input and output
 * names into one list of devices with channel counts. A UID of type name, colon and device name
 * ties the parts together: lookups match its prefix to find the type and cut it off to find the
 * device. The only state kept between calls is a process-wide registry of open devices and added
 * type makers, behind one mutex. Listing consults it first, so a device entered there is reported
 * from its stored record and not created again.
 */
#include "platform/AudioDeviceProperties.h"
#include "platform/AlsaAudio.h"
#include "platform/JackAudio.h"
#include "platform/ProgramSearch.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

namespace
{
    /** The channel counts a device of the type has, read from a device object made for the
        purpose (not opened). */
    std::pair<int, int> channelCounts (juce::AudioIODeviceType& type, const juce::String& outputName, const juce::String& inputName)
    {
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice (outputName, inputName));

        // A device that cannot be made stays in the list with 0 channels on both sides; it is not
        // dropped.
        if (device == nullptr)
            return { 0, 0 };

        return { device->getInputChannelNames().size(), device->getOutputChannelNames().size() };
    }

    // One mutex guards both containers, so every access to either must hold it.
    struct Registry
    {
        std::mutex lock;
        std::map<juce::String, AudioDeviceInfo> inUse; // by UID
        std::vector<std::pair<juce::String, AudioDeviceProperties::DeviceTypeMaker>> addedTypes;
    };

    Registry& registry()
    {
        static Registry shared;
        return shared;
    }

    // Returns a copy, so the caller can use it after the lock is released, even if clearInUse
    // erases the entry meanwhile.
    std::optional<AudioDeviceInfo> heldOpen (const juce::String& uid)
    {
        auto& r = registry();
        std::lock_guard<std::mutex> held (r.lock);
        const auto found = r.inUse.find (uid);
        return found != r.inUse.end() ? std::optional<AudioDeviceInfo> (found->second) : std::nullopt;
    }

    /** Every device type the listing knows, JACK first. */
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> allDeviceTypes()
    {
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        types.push_back (JackAudio::createDeviceType());
        types.push_back (AlsaAudio::createDeviceType());

        // The makers are copied under the lock and run after it is released: the mutex is not
        // recursive, so a maker that called addDeviceType or setInUse while it was held would
        // deadlock.
        std::vector<std::pair<juce::String, AudioDeviceProperties::DeviceTypeMaker>> added;

        {
            auto& r = registry();
            std::lock_guard<std::mutex> held (r.lock);
            added = r.addedTypes;
        }

        for (auto& [name, make] : added)
            types.push_back (make());

        return types;
    }
} // namespace

std::vector<AudioDeviceInfo> AudioDeviceProperties::listDevicesOf (juce::AudioIODeviceType& type)
{
    std::vector<AudioDeviceInfo> devices;

    type.scanForDevices();
    const auto inputNames = type.getDeviceNames (true);
    const auto outputNames = type.getDeviceNames (false);

    // Output names come first, then the names found only among the inputs; a name on both sides
    // gives one entry.
    juce::StringArray names (outputNames);

    for (const auto& name : inputNames)
        names.addIfNotAlreadyThere (name);

    for (const auto& name : names)
    {
        const auto uid = uidOf (type.getTypeName(), name);

        if (auto held = heldOpen (uid))
        {
            devices.push_back (*held);
            continue;
        }

        const auto plays = outputNames.contains (name);
        const auto records = inputNames.contains (name);
        const auto [inputs, outputs] = channelCounts (type, plays ? name : juce::String(), records ? name : juce::String());

        // A side whose list lacks the name is forced to 0, whatever the device object reports: a
        // name found only among the outputs, with counts of 2 and 2, is listed as 0 in, 2 out.
        devices.push_back ({ uid, name, records ? inputs : 0, plays ? outputs : 0 });
    }

    return devices;
}

void AudioDeviceProperties::setInUse (const AudioDeviceInfo& device)
{
    auto& r = registry();
    std::lock_guard<std::mutex> held (r.lock);
    // Entries are not counted: a second call for the same UID replaces the first, and a single
    // clearInUse ends both.
    r.inUse[device.uid] = device;
}

void AudioDeviceProperties::clearInUse (const juce::String& uid)
{
    auto& r = registry();
    std::lock_guard<std::mutex> held (r.lock);
    r.inUse.erase (uid);
}

void AudioDeviceProperties::addDeviceType (const juce::String& typeName, DeviceTypeMaker maker)
{
    auto& r = registry();
    std::lock_guard<std::mutex> held (r.lock);
    // A name added twice is kept twice, so its devices are listed twice; removeDeviceType then
    // takes out both.
    r.addedTypes.emplace_back (typeName, std::move (maker));
}

void AudioDeviceProperties::removeDeviceType (const juce::String& typeName)
{
    auto& r = registry();
    std::lock_guard<std::mutex> held (r.lock);
    std::erase_if (r.addedTypes, [&typeName] (const auto& added)
                   { return added.first == typeName; });
}

std::unique_ptr<juce::AudioIODeviceType> AudioDeviceProperties::createDeviceTypeFor (const juce::String& uid)
{
    // An empty device name leaves just the prefix, such as "ALSA:". The colon keeps a type from
    // claiming the UIDs of another whose longer name begins the same way. The type is handed over
    // unscanned by this function.
    for (auto& type : allDeviceTypes())
        if (type != nullptr && uid.startsWith (uidOf (type->getTypeName(), {})))
            return std::move (type);

    return nullptr;
}

std::vector<AudioDeviceInfo> AudioDeviceProperties::listDevices()
{
    std::vector<AudioDeviceInfo> devices;

    for (auto& type : allDeviceTypes())
    {
        if (type == nullptr)
            continue;

        auto listed = listDevicesOf (*type);
        devices.insert (devices.end(), listed.begin(), listed.end());
    }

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
    for (auto& type : allDeviceTypes())
    {
        if (type == nullptr || ! uid.startsWith (type->getTypeName() + ":"))
            continue;

        type->scanForDevices();
        // Cuts at the first colon only, so "ALSA:hw:0,0" gives "hw:0,0" with the device name's own
        // colon intact.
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

        // No order is assumed in the sizes: 256, 64, 1024 gives 64 and 1024.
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

    // The lookup proves that the device is listed now, which configurationProgramFor does not
    // check: it sees only the UID's prefix and PATH.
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
