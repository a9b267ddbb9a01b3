/*
 * Checks how RoutingPlan::make turns a list of channel requests and the device's input and output
 * counts into an ordered list of routes. The first test walks a table in which each small request
 * list is paired with the exact routes it must give; small builders shape both sides, so a case
 * spells out just what sets it apart. The second test feeds make seeded random lists, for which no
 * routes are written down, and holds the result against general rules: first that each route is
 * justified by its request and its neighbours, then that no complete request was lost.
 */
#include "core/RoutingPlan.h"

#include <gtest/gtest.h>

#include <random>

using Request = RoutingPlan::SlotRequest;
using Route = RoutingPlan::Route;

// GoogleTest finds this through argument-dependent lookup when a route comparison fails, so it
// stands in the global namespace with RoutingPlan and would not be found in the unnamed one below.
// Flags appear only when set, and s or m after a channel gives its width.
void PrintTo (const Route& r, std::ostream* os)
{
    *os << "{slot " << r.slot << " in " << r.inputChannel << (r.inputStereo ? "s" : "m") << "/" << r.inputChannelRight
        << " out " << r.outputChannel << (r.outputStereo ? "s" : "m") << "/" << r.outputChannelRight
        << (r.inputFromAbove ? " fromAbove" : "") << (r.writesOutput ? " writes" : "") << (r.feedsNext ? " feeds" : "")
        << (r.chainStereo ? " chainStereo" : "") << (r.hasOutput ? " hasOutput" : "") << "}";
}

namespace
{
    // A channel from device input `in` to device output `out`, mono on both sides.
    Request mono (int slot, std::optional<int> in, std::optional<int> out)
    {
        // Width, right channels and inputFromAbove keep their defaults. The channel numbers are
        // passed on unchecked, so a case can ask for -1 or 8 on purpose.
        Request r;
        r.slot = slot;
        r.inputChannel = in;
        r.outputChannel = out;
        return r;
    }

    // The input channel stays unset, because the signal comes from the route above and not from
    // the device. A stereo output made here names no right channel, so output 4 takes 5 as its
    // partner.
    Request fromAbove (int slot, std::optional<int> out, bool outStereo = false)
    {
        Request r;
        r.slot = slot;
        r.inputFromAbove = true;
        r.outputChannel = out;
        r.outputStereo = outStereo;
        return r;
    }

    // Takes the request by value and returns the changed copy, so calls nest, as in stereoIn (mono
    // (0, 6, 0)). With right left out the pair is the channel and the next one up, here 6 and 7.
    Request stereoIn (Request r, std::optional<int> right = {})
    {
        r.inputStereo = true;
        r.inputChannelRight = right;
        return r;
    }

    // Widens the output side alone. A mono input sent to a stereo output is still a mono chain, so
    // the expected route then has outputStereo set and chainStereo clear.
    Request stereoOut (Request r, std::optional<int> right = {})
    {
        r.outputStereo = true;
        r.outputChannelRight = right;
        return r;
    }

    // A head route that writes its own outputs.
    Route writing (int slot, int in, int out)
    {
        // The stereo flags, feedsNext and inputFromAbove stay at their defaults. Cases that need
        // them change the returned copy before they store it as expected.
        Route r;
        r.slot = slot;
        r.inputChannel = in;
        r.outputChannel = out;
        r.writesOutput = true;
        r.hasOutput = true;
        return r;
    }

    // Cases fill this by position, so the order of the fields matters. An empty expected list
    // means that make must give no route at all, not a disabled one.
    struct PlanCase
    {
        const char* name;
        std::vector<Request> requests;
        int numInputs;
        int numOutputs;
        std::vector<Route> expected;
    };

    // All cases but the one without channels use an 8 by 8 device, so channels 0 to 7 exist.
    std::vector<PlanCase> planCases()
    {
        std::vector<PlanCase> cases;

        cases.push_back ({ "no requests", {}, 8, 8, {} });
        cases.push_back ({ "a device without channels", { mono (0, 0, 0) }, 0, 0, {} });
        cases.push_back ({ "mono in to mono out", { mono (0, 2, 3) }, 8, 8, { writing (0, 2, 3) } });
        // The valid output does not help here: a head needs a device input. The next case is the
        // reverse, a good input whose signal has nowhere to go.
        cases.push_back ({ "no input chosen", { mono (0, std::nullopt, 1) }, 8, 8, {} });
        cases.push_back ({ "no output chosen and nothing below", { mono (0, 1, std::nullopt) }, 8, 8, {} });
        cases.push_back ({ "negative input", { mono (0, -1, 1) }, 8, 8, {} });
        // Channels count from 0, so 8 is the first number past the end when there are 8 of them.
        cases.push_back ({ "input at the count", { mono (0, 8, 1) }, 8, 8, {} });
        cases.push_back ({ "output at the count", { mono (0, 1, 8) }, 8, 8, {} });

        {
            // Left 6 implies right 7, which is still below 8. The request names no right channel,
            // so the route's inputChannelRight keeps its default, and chainStereo follows the
            // input's width.
            auto r = writing (0, 6, 0);
            r.inputStereo = true;
            r.chainStereo = true;
            cases.push_back ({ "stereo input on the last pair", { stereoIn (mono (0, 6, 0)) }, 8, 8, { r } });
        }

        // The implied partner would be 7 + 1 = 8, which does not exist. The request is dropped as
        // a whole and does not fall back to mono.
        cases.push_back ({ "stereo input on the last channel without a right channel",
                           { stereoIn (mono (0, 7, 0)) },
                           8,
                           8,
                           {} });

        {
            // Naming the right channel lifts the need for a neighbour: 7 and 2 both lie in 0 to 7
            // and differ, which is enough, whatever their order.
            auto r = writing (0, 7, 0);
            r.inputStereo = true;
            r.chainStereo = true;
            r.inputChannelRight = 2;
            cases.push_back ({ "stereo input on the last channel with a right channel below it",
                               { stereoIn (mono (0, 7, 0), 2) },
                               8,
                               8,
                               { r } });
        }

        cases.push_back ({ "stereo input whose right channel is the left one", { stereoIn (mono (0, 3, 0), 3) }, 8, 8, {} });
        cases.push_back ({ "stereo input whose right channel is at the count", { stereoIn (mono (0, 3, 0), 8) }, 8, 8, {} });
        cases.push_back ({ "stereo input whose right channel is negative", { stereoIn (mono (0, 3, 0), -1) }, 8, 8, {} });
        cases.push_back ({ "stereo output on the last channel without a right channel", { stereoOut (mono (0, 0, 7)) }, 8, 8, {} });
        cases.push_back ({ "stereo output whose right channel is the left one", { stereoOut (mono (0, 0, 4), 4) }, 8, 8, {} });

        {
            auto r = writing (0, 0, 7);
            r.outputStereo = true;
            r.outputChannelRight = 0;
            cases.push_back ({ "stereo output with a right channel below the left", { stereoOut (mono (0, 0, 7), 0) }, 8, 8, { r } });
        }

        cases.push_back ({ "the first channel cannot take from above", { fromAbove (0, 1) }, 8, 8, {} });

        {
            // hasOutput stays set because output 0 is valid, while writesOutput is cleared because
            // the signal goes down to slot 1. Only the end of a chain writes.
            auto head = writing (0, 0, 0);
            head.feedsNext = true;
            head.writesOutput = false;

            // inputChannel keeps its default, as the signal comes from the head, and inputStereo
            // stays false because that head is mono.
            Route below;
            below.slot = 1;
            below.outputChannel = 1;
            below.inputFromAbove = true;
            below.writesOutput = true;
            below.hasOutput = true;

            cases.push_back ({ "a head with an output feeding the channel below does not write it",
                               { mono (0, 0, 0), fromAbove (1, 1) },
                               8,
                               8,
                               { head, below } });

            // Slot 2 sits under a route that is itself fed from above. Such a route never feeds
            // on, so slot 2 is dropped and the result equals that of the previous case.
            cases.push_back ({ "only the first of two channels below a head takes from above",
                               { mono (0, 0, 0), fromAbove (1, 1), fromAbove (2, 2) },
                               8,
                               8,
                               { head, below } });
        }

        {
            // hasOutput and writesOutput stay false. The route is kept just because it feeds slot
            // 1.
            Route head;
            head.slot = 0;
            head.inputChannel = 2;
            head.inputStereo = true;
            head.outputStereo = true; // the input's width, there being no output
            head.feedsNext = true;
            head.chainStereo = true;

            Route below;
            below.slot = 1;
            below.inputStereo = true; // handed down from the head
            below.outputChannel = 4;
            below.outputStereo = true;
            below.inputFromAbove = true;
            below.writesOutput = true;
            below.hasOutput = true;

            cases.push_back ({ "a head without an output still feeds a valid channel below",
                               { stereoIn (mono (0, 2, std::nullopt)), fromAbove (1, 4, true) },
                               8,
                               8,
                               { head, below } });
        }

        // Slot 1 falls first, since output 8 does not exist. That leaves the head with neither an
        // output nor a channel to feed, so it falls too.
        cases.push_back ({ "a head without an output goes when the channel below has no valid output",
                           { mono (0, 2, std::nullopt), fromAbove (1, 8) },
                           8,
                           8,
                           {} });

        cases.push_back ({ "no route below a head whose input is not valid",
                           { mono (0, 9, 0), fromAbove (1, 1) },
                           8,
                           8,
                           {} });

        // Feeding needs a route below, and slot 1 gets none without an output. The head therefore
        // keeps writesOutput, unlike the head above that feeds a valid channel.
        cases.push_back ({ "a head keeps writing when the channel below has no valid output",
                           { mono (0, 0, 0), fromAbove (1, std::nullopt) },
                           8,
                           8,
                           { writing (0, 0, 0) } });

        {
            // The lambdas are called on the spot to build routes inside the list. Slot 3 has its
            // own device input and so starts a new chain; it ends up at index 2, which shows that
            // a route's index and its slot can differ.
            cases.push_back ({ "a channel below one that takes from above gets no route, and the next head is unaffected",
                               { mono (0, 0, 0), fromAbove (1, 1), fromAbove (2, 2), mono (3, 5, 5) },
                               8,
                               8,
                               { [] { auto r = writing (0, 0, 0); r.feedsNext = true; r.writesOutput = false; return r; }(),
                                 [] { Route r; r.slot = 1; r.outputChannel = 1; r.inputFromAbove = true; r.writesOutput = true; r.hasOutput = true; return r; }(),
                                 writing (3, 5, 5) } });
        }

        // Slots run from 0 to 47. The requests here also show that the slot number, not the place
        // in the list, decides.
        cases.push_back ({ "channels outside the table make no route",
                           { mono (-1, 0, 0), mono (48, 1, 1), mono (47, 2, 2) },
                           8,
                           8,
                           { writing (47, 2, 2) } });

        cases.push_back ({ "a channel below an out-of-table head gets no route",
                           { mono (48, 0, std::nullopt), fromAbove (49, 1) },
                           8,
                           8,
                           {} });

        return cases;
    }
}

TEST (RoutingPlan, EdgeCasesGiveTheExpectedRoutes)
{
    for (auto& c : planCases())
    {
        // The trace puts the case name into each failure message, and the EXPECT checks below let
        // the remaining cases run after a mismatch.
        SCOPED_TRACE (c.name);
        const auto plan = RoutingPlan::make (c.requests, c.numInputs, c.numOutputs);

        EXPECT_EQ (plan.numInputs, c.numInputs);
        EXPECT_EQ (plan.numOutputs, c.numOutputs);
        EXPECT_EQ (plan.routes, c.expected);
    }
}

namespace
{
    // The rules a route's channels must satisfy, written out independently of the plan.
    bool sideFits (std::optional<int> first, bool stereo, std::optional<int> right, int count)
    {
        // The empty check comes first, so the value is read only when there is one.
        if (! first || *first < 0 || *first >= count)
            return false;

        if (! stereo)
            return true;

        // With a count of 8, left 3 alone needs 4 and passes, left 7 alone needs 8 and fails, and
        // left 7 with right 0 passes.
        return right ? (*right >= 0 && *right < count && *right != *first) : *first + 1 < count;
    }

    // Gives -2 to 9, or no channel when 10 is drawn. Counts go no higher than 9, so both negatives
    // and 9 are out of range on any device tried here.
    std::optional<int> randomChannel (std::mt19937& rng)
    {
        std::uniform_int_distribution<int> pick (-2, 10);
        const auto value = pick (rng);
        return value == 10 ? std::nullopt : std::optional<int> (value);
    }
}

TEST (RoutingPlan, RandomRequestsKeepChainsShallowAndOutputsConsistent)
{
    // The fixed seed makes a failing iteration repeatable with the same standard library; the
    // distributions may give other numbers with another one.
    std::mt19937 rng (20261216);
    std::bernoulli_distribution coin (0.5), often (0.35), rarely (0.05);
    std::uniform_int_distribution<int> count (0, 9), length (0, 48);

    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        std::vector<Request> requests;
        const auto n = length (rng);

        for (int i = 0; i < n; ++i)
        {
            Request r;
            // A slot is either the request's own index or 48 and up, outside the table. The checks
            // below depend on this: a slot under 48 can be used directly as an index into
            // requests.
            r.slot = rarely (rng) ? 48 + i : i;
            r.inputChannel = randomChannel (rng);
            r.inputStereo = coin (rng);
            r.outputChannel = randomChannel (rng);
            r.outputStereo = coin (rng);
            r.inputFromAbove = often (rng);

            if (r.inputStereo && coin (rng))
                r.inputChannelRight = randomChannel (rng);

            if (r.outputStereo && coin (rng))
                r.outputChannelRight = randomChannel (rng);

            requests.push_back (r);
        }

        const auto numInputs = count (rng);
        const auto numOutputs = count (rng);
        const auto plan = RoutingPlan::make (requests, numInputs, numOutputs);
        const auto& routes = plan.routes;

        SCOPED_TRACE ("iteration " + std::to_string (iteration));

        for (size_t i = 0; i < routes.size(); ++i)
        {
            const auto& route = routes[i];
            ASSERT_TRUE (route.slot >= 0 && route.slot < 48);
            // Must hold before the lookup below, or the index could run past the requests. The
            // ASSERT forms leave the test at the first failure, which guards the later accesses as
            // well.
            ASSERT_TRUE (route.slot < n);
            const auto& request = requests[static_cast<size_t> (route.slot)];

            if (i > 0)
            {
                // Strictly rising slots mean table order and at most one route for a slot.
                ASSERT_LT (routes[i - 1].slot, route.slot);
            }

            ASSERT_EQ (route.writesOutput, route.hasOutput && ! route.feedsNext);
            // A route that neither has an output nor feeds another would do nothing, so none may
            // be left in the plan.
            ASSERT_TRUE (route.hasOutput || route.feedsNext);
            ASSERT_EQ (route.inputFromAbove, request.inputFromAbove);

            if (route.feedsNext)
            {
                // Comes before the reads of routes[i + 1], which need a following route to exist.
                ASSERT_LT (i + 1, routes.size());
                ASSERT_TRUE (routes[i + 1].inputFromAbove);
                ASSERT_EQ (routes[i + 1].slot, route.slot + 1);
                ASSERT_EQ (routes[i + 1].inputStereo, route.chainStereo);
            }

            if (route.inputFromAbove)
            {
                // Chains are at most two deep: a route fed from above sits directly under a head.
                ASSERT_FALSE (route.feedsNext);
                ASSERT_TRUE (route.hasOutput);
                // The index is unsigned, so for 0 the expression i - 1 would wrap round to a huge
                // value; this check has to come first.
                ASSERT_GT (i, 0u);
                ASSERT_TRUE (routes[i - 1].feedsNext);
                ASSERT_FALSE (routes[i - 1].inputFromAbove);
            }
            else
            {
                // A passing check also proves that the request holds an input channel, so the
                // dereference on the next line is valid.
                ASSERT_TRUE (sideFits (request.inputChannel, request.inputStereo, request.inputChannelRight, numInputs));
                ASSERT_EQ (route.inputChannel, *request.inputChannel);
                ASSERT_EQ (route.chainStereo, route.inputStereo);
            }

            if (route.hasOutput)
            {
                ASSERT_TRUE (sideFits (request.outputChannel, request.outputStereo, request.outputChannelRight, numOutputs));
                ASSERT_EQ (route.outputChannel, *request.outputChannel);
            }
        }

        // Nothing valid is lost: a channel with a valid input and output always runs.
        for (auto& request : requests)
        {
            // Requests fed from above and heads without a valid output are left out, because
            // whether they run depends on a neighbour. Those that remain must run by themselves.
            if (request.inputFromAbove || request.slot >= 48
                || ! sideFits (request.inputChannel, request.inputStereo, request.inputChannelRight, numInputs)
                || ! sideFits (request.outputChannel, request.outputStereo, request.outputChannelRight, numOutputs))
                continue;

            ASSERT_TRUE (std::any_of (routes.begin(), routes.end(), [&] (const Route& r)
                                      { return r.slot == request.slot; }));
        }
    }
}
