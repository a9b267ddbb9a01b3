#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

/** Copying and comparing juce::MemoryBlock safely when a block may be empty.

    juce::MemoryBlock's copy assignment hands memcpy a null pointer when the source is empty, and
    its comparison hands memcmp null pointers when both are empty: undefined behaviour either
    way. Its copy constructor and move are safe.
*/
namespace MemoryBlocks
{
    /** Copy assignment through copy construction and move, for a MemoryBlock or for a value
        that holds one (whose own copy assignment would copy the block by assignment). */
    template <typename Value>
    Value& assign (Value& target, const Value& source)
    {
        if (&target != &source)
            target = Value (source);

        return target;
    }

    /** True when both hold the same bytes; two empty blocks are equal. */
    inline bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        return a.getSize() == b.getSize()
               && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
    }
} // namespace MemoryBlocks
