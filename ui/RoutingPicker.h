#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** A route typed into a strip's routing entry: one device channel, or a pair. */
struct ChannelEntry
{
    int channel = 0; // zero-based, the left one of a pair
    bool stereo = false;
    std::optional<int> right; // zero-based own right channel; none for the channel after channel

    bool operator== (const ChannelEntry&) const = default;
};

/** Reads a typed route for a side with deviceChannels channels: "3" is mono channel 3; two
    numbers joined by '-', '+', ',', '/' or spaces ("1-2", "5 1") are a pair, a custom one unless
    the second follows the first. Numbers are 1 to deviceChannels, at most 4 digits; a text
    that starts with a joining sign, repeats a channel or holds anything else is refused. */
std::optional<ChannelEntry> parseChannelEntry (const juce::String& text, int deviceChannels);
