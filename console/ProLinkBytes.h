#pragma once

#include <cstdint>
#include <juce_core/juce_core.h>

namespace ProLink
{
    /** Big-endian 32-bit words, as both the link's frames and its OSC messages carry them. */
    inline void appendWord (juce::MemoryBlock& out, uint32_t value)
    {
        const uint8_t bytes[]{ uint8_t (value >> 24), uint8_t (value >> 16), uint8_t (value >> 8), uint8_t (value) };
        out.append (bytes, sizeof (bytes));
    }

    inline uint32_t readWord (const uint8_t* p)
    {
        return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
    }
} // namespace ProLink
