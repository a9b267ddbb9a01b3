/*
 * Turns the channels' routing requests into a checked list of routes in two passes. The first
 * drops requests that don't fit the device and pairs a head with the route directly below it. The
 * second settles which routes write outputs, since a head can't know earlier whether the route it
 * is to feed was made.
 */
#include "core/RoutingPlan.h"

#include "core/ChannelSlot.h"

#include <cstdint>

bool RoutingPlan::isValidSide (std::optional<int> first, bool stereo, std::optional<int> right, int count)
{
    if (! first.has_value() || *first < 0 || *first >= count)
        return false;

    if (! stereo)
        return true;

    // An explicit right channel may lie anywhere on the device, even below the first, but not on
    // it.
    if (right.has_value())
        return *right != *first && *right >= 0 && *right < count;

    // Without a right channel the pair is first and first + 1: with 8 channels, 6 passes and 7
    // fails. The sum is 64-bit so that it can't overflow near the int limit.
    return static_cast<int64_t> (*first) + 2 <= count;
}

RoutingPlan RoutingPlan::make (const std::vector<SlotRequest>& requests, int numInputs, int numOutputs)
{
    RoutingPlan plan;
    plan.numInputs = numInputs;
    plan.numOutputs = numOutputs;

    auto& routes = plan.routes;

    for (size_t i = 0; i < requests.size(); ++i)
    {
        const auto& request = requests[i];

        // The slot becomes an index into per-channel tables downstream: a request for a
        // channel that does not exist makes no route.
        if (! ChannelSlot::isValidIndex (request.slot))
            continue;

        const auto outputValid = isValidSide (request.outputChannel, request.outputStereo, request.outputChannelRight, numOutputs);

        if (! request.inputFromAbove)
        {
            // Provisional: the request below may still fail its own checks, and the second pass
            // then clears feedsNext.
            const auto nextFromAbove = i + 1 < requests.size() && requests[i + 1].inputFromAbove;

            if (! isValidSide (request.inputChannel, request.inputStereo, request.inputChannelRight, numInputs))
                continue;

            if (! outputValid && ! nextFromAbove)
                continue;

            Route route;
            route.slot = request.slot;
            route.inputChannel = *request.inputChannel;
            route.inputStereo = request.inputStereo;
            route.inputChannelRight = request.inputChannelRight.value_or (-1);
            route.inputFromAbove = false;
            route.writesOutput = true;
            route.feedsNext = nextFromAbove;
            route.chainStereo = request.inputStereo;

            if (outputValid)
            {
                route.outputChannel = *request.outputChannel;
                route.outputStereo = request.outputStereo;
                route.outputChannelRight = request.outputChannelRight.value_or (-1);
                route.hasOutput = true;
            }
            else
            {
                // Kept only to feed the channel below.
                route.outputChannel = 0;
                route.outputStereo = request.inputStereo;
                route.outputChannelRight = -1;
                route.hasOutput = false;
            }

            routes.push_back (route);
            continue;
        }

        // Fed from above: only directly below a head that made a route, never below another
        // route fed from above, so chains stay two deep.
        if (i == 0 || requests[i - 1].inputFromAbove)
            continue;

        // If the head above was dropped, routes.back() is an earlier channel's route. Comparing
        // slots keeps this one from being chained to it.
        if (routes.empty() || routes.back().slot != requests[i - 1].slot || ! routes.back().feedsNext)
            continue;

        if (! outputValid)
            continue;

        Route route;
        route.slot = request.slot;
        route.inputChannel = 0;
        route.inputStereo = routes.back().chainStereo;
        route.outputChannel = *request.outputChannel;
        route.outputStereo = request.outputStereo;
        route.outputChannelRight = request.outputChannelRight.value_or (-1);
        route.inputFromAbove = true;
        route.writesOutput = true;
        route.feedsNext = false;
        route.chainStereo = false;
        route.hasOutput = true;
        route.inputChannelRight = -1;
        routes.push_back (route);
    }

    for (size_t i = 0; i < routes.size();)
    {
        auto& route = routes[i];

        if (route.feedsNext && (i + 1 >= routes.size() || ! routes[i + 1].inputFromAbove))
            route.feedsNext = false;

        // A head with a valid output that lost its follower writes its own output again.
        route.writesOutput = route.hasOutput && ! route.feedsNext;

        if (! route.feedsNext && ! route.hasOutput)
        {
            // Kept only as a feeder, and nothing takes its result. The index stays, because the
            // next route has moved into this place.
            routes.erase (routes.begin() + static_cast<std::ptrdiff_t> (i));
            continue;
        }

        ++i;
    }

    return plan;
}
