#pragma once

#include "console/ProLinkFrames.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Byte tables for the console-link tests: written as hex with optional spaces, with "Wave"
// and other ASCII written as 'text' in single quotes, e.g. "00000001 'Wave' 00000004 00000000".
namespace ProLinkTestBytes
{
    inline juce::MemoryBlock bytes (const std::string& table)
    {
        juce::MemoryBlock out;

        for (size_t i = 0; i < table.size();)
        {
            const auto c = table[i];

            if (c == ' ' || c == '\n')
            {
                ++i;
            }
            else if (c == '\'')
            {
                const auto end = table.find ('\'', i + 1);
                out.append (table.data() + i + 1, end - i - 1);
                i = end + 1;
            }
            else
            {
                const auto byte = (uint8_t) std::stoi (table.substr (i, 2), nullptr, 16);
                out.append (&byte, 1);
                i += 2;
            }
        }

        return out;
    }

    inline std::string hex (const juce::MemoryBlock& block)
    {
        return juce::String::toHexString (block.getData(), (int) block.getSize(), 0).toStdString();
    }

    inline std::string hex (const std::string& table)
    {
        return hex (bytes (table));
    }

    /** Every frame in `stream`, read by a real FrameReader; the stream must hold whole frames only. */
    inline std::vector<ProLink::Frame> framesIn (const juce::MemoryBlock& stream)
    {
        ProLink::FrameReader reader;
        reader.buffer.append (stream.getData(), stream.getSize()); // JUCE's copy of an empty block passes null to memcpy
        std::vector<ProLink::Frame> frames;

        while (auto f = reader.next())
            frames.push_back (std::move (*f));

        EXPECT_FALSE (reader.broken);
        EXPECT_EQ (reader.buffer.getSize(), 0u);
        return frames;
    }
} // namespace ProLinkTestBytes

// Readable failure output for messages and arguments.
namespace ProLink
{
    inline void PrintTo (const Message& message, std::ostream* os)
    {
        *os << message.address << " " << describe (message).fromFirstOccurrenceOf (" ", false, false);
    }

    inline void PrintTo (const Argument& argument, std::ostream* os)
    {
        *os << describe (Message{ "/", { argument } }).fromFirstOccurrenceOf (" ", false, false);
    }
} // namespace ProLink
