#pragma once

#include "console/ProLinkSocket.h"

#include <juce_core/juce_core.h>

#include <optional>

/** Finding the console by multicast: the probe out on the chosen adapters, the announcements
    back. Link thread only. */
namespace ProLink
{
    /** A console's answer to our probes. */
    struct Answer
    {
        Target target;
        juce::String id;
        juce::String name;
    };

    /** Sends the probe on every chosen adapter (all of them when `adapter` is empty) and reads
        the answers for 1500 ms, our own (`identity`) left out. Returns the console to connect
        to, if any: the first to answer, or the one followed when `followedId` is given; a
        console that is neither ours nor the followed one is left in `stranger`. */
    std::optional<Target> discover (const juce::String& adapter, const juce::String& identity, const juce::String& followedId, std::optional<Answer>& stranger, juce::Thread& thread);
} // namespace ProLink
