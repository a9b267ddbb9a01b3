#pragma once

#include "platform/AudioUnitRegistry.h"

/** An Audio Unit component in this process's registry for the lifetime of the object. */
class ScopedAudioUnit
{
public:
    ScopedAudioUnit (uint32_t type, uint32_t subType, uint32_t manufacturer, std::optional<juce::String> name)
        : component (AudioUnitRegistry::registerComponent ({ type, subType, manufacturer, 0, 0 }, std::move (name)))
    {
    }

    ~ScopedAudioUnit() { AudioUnitRegistry::unregisterComponent (component); }

    const AudioUnitRegistry::Component component;

    JUCE_DECLARE_NON_COPYABLE (ScopedAudioUnit)
};

/** Four characters as a registry code, first character in the most significant byte. */
constexpr uint32_t fourCC (const char (&code)[5])
{
    return (static_cast<uint32_t> (static_cast<unsigned char> (code[0])) << 24)
           | (static_cast<uint32_t> (static_cast<unsigned char> (code[1])) << 16)
           | (static_cast<uint32_t> (static_cast<unsigned char> (code[2])) << 8)
           | static_cast<uint32_t> (static_cast<unsigned char> (code[3]));
}
