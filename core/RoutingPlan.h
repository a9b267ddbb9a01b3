#pragma once

#include "core/ChannelRouting.h"

#include <optional>
#include <vector>

/** The routes that the channels' routing choices give on a device with the given channel
    counts: one route for every channel that will run as a strip.

    A channel either takes device inputs or the result of the channel above it. A chain is at
    most two deep: a head and the one route below it; the head then hands its result down
    instead of writing its own outputs. Channel numbers are device channel indices from 0.
    A pure function of its arguments; message thread.
*/
struct RoutingPlan
{
    /** What one channel asks for: its routing. */
    struct SlotRequest : ChannelRouting
    {
        int slot = 0; // channel index, 0 to 47
    };

    /** One validated route. */
    struct Route
    {
        int slot = 0;
        int inputChannel = 0;      // 0 on a route fed from above
        bool inputStereo = false;  // fed from above: the width handed down
        int outputChannel = 0;     // 0 without an output
        bool outputStereo = false; // without an output: a copy of inputStereo
        bool inputFromAbove = false;
        bool writesOutput = false;   // adds its result into the device outputs
        bool feedsNext = false;      // hands its result to the next route
        bool chainStereo = false;    // width handed down: the head's inputStereo
        bool hasOutput = false;      // the output side was requested and is valid
        int inputChannelRight = -1;  // -1 = the channel after inputChannel
        int outputChannelRight = -1; // -1 = the channel after outputChannel

        bool operator== (const Route&) const = default;
    };

    /** Never fails: a request that is not valid makes no route. Requests in channel order. */
    static RoutingPlan make (const std::vector<SlotRequest>& requests, int numInputs, int numOutputs);

    /** Whether one side of a route (its first channel, and for a pair the right one, where it is
        not the next) fits a device with `count` channels on that side. */
    static bool isValidSide (std::optional<int> first, bool stereo, std::optional<int> right, int count);

    int numInputs = 0;
    int numOutputs = 0;
    std::vector<Route> routes; // in request order
};
