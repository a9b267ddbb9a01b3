/*
 * Checks byte comparison and assignment of memory blocks on empty and filled ones, covering a
 * shared prefix, equal sizes with one differing byte, and a block assigned to itself.
 */
#include "platform/MemoryBlocks.h"

#include <gtest/gtest.h>

TEST (MemoryBlocks, CopiesAndComparesEmptyAndFilledBlocks)
{
    const juce::MemoryBlock empty, ab ("ab", 2), abc ("abc", 3), abd ("abd", 3);

    const struct
    {
        const juce::MemoryBlock& a;
        const juce::MemoryBlock& b;
        bool same;
    } comparisons[] = {
        { empty, empty, true },
        { empty, ab, false },
        { ab, empty, false },
        { abc, abc, true },
        { abc, abd, false },
        { ab, abc, false },
    };

    for (const auto& c : comparisons)
        EXPECT_EQ (MemoryBlocks::sameBytes (c.a, c.b), c.same) << c.a.toBase64Encoding() << " / " << c.b.toBase64Encoding();

    for (const auto* source : { &empty, &abc })
        for (const auto* before : { &empty, &ab })
        {
            // A new target for each pair covers growing from 0 or 2 bytes to 3 as well as
            // shrinking to nothing.
            juce::MemoryBlock target (*before);
            EXPECT_EQ (&MemoryBlocks::assign (target, *source), &target);
            EXPECT_TRUE (MemoryBlocks::sameBytes (target, *source)) << target.toBase64Encoding();
        }

    juce::MemoryBlock self (abc);
    MemoryBlocks::assign (self, self);
    EXPECT_TRUE (MemoryBlocks::sameBytes (self, abc));
}
