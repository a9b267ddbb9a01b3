/*
 * A table of encoder turns is played through TouchAndTurn::turn, one tick count after another.
 * Stepped parameters gather ticks until four have come and then move one step, while continuous
 * ones move at once. The loop carries both the gathered count and the moved value from call to
 * call, so a row can test a sequence.
 */
#include "controller/TouchAndTurn.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // Results needs one entry for each entry in ticks, since the loop indexes both with the same
    // counter. An empty result means that the turn moved nothing.
    struct TurnCase
    {
        const char* what;
        TouchAndTurn::Parameter parameter;
        bool fine;
        std::vector<int> ticks;                    // sent one after another
        std::vector<std::optional<float>> results; // after each
        int gatheredAfter;
    };

    using P = TouchAndTurn::Parameter;

    // The last field of P is the number of steps, and a step is 1 / (steps - 1): 5 steps give
    // 0.25, 101 give 0.01. A continuous parameter moves 0.005 a tick, or 0.00125 when fine, so 8
    // fine ticks make 0.01.
    const std::vector<TurnCase> turnCases{
        { "five steps: three ticks wait, the fourth moves a quarter, the count starts again",
          P{ 0.5f, false, false, 5 },
          false,
          { 1, 1, 1, 1, 1 },
          { std::nullopt, std::nullopt, std::nullopt, 0.75f, std::nullopt },
          1 },
        { "five steps down: ticks beyond the fourth are dropped",
          P{ 0.5f, false, false, 5 },
          false,
          { -3, -3 },
          { std::nullopt, 0.25f },
          0 },
        { "a turn back cancels gathered ticks",
          P{ 0.5f, false, false, 5 },
          false,
          { 3, -2, 2 },
          { std::nullopt, std::nullopt, std::nullopt },
          3 },
        { "a switch (two steps) goes all the way",
          P{ 0.0f, true, true, 2 },
          false,
          { 4 },
          { 1.0f },
          0 },
        { "a discrete parameter reporting many steps still moves a step of its own",
          P{ 0.5f, true, false, 101 },
          false,
          { 4 },
          { 0.51f },
          0 },
        { "sixty-four steps is stepped",
          P{ 0.0f, false, false, 64 },
          false,
          { 4 },
          { 1.0f / 63.0f },
          0 },
        { "sixty-five steps is continuous",
          P{ 0.0f, false, false, 65 },
          false,
          { 2 },
          { 0.01f },
          0 },
        { "continuous: one tick down at 0.002 stops at 0",
          P{ 0.002f, false, false, 0x7fffffff },
          false,
          { -1 },
          { 0.0f },
          0 },
        { "continuous, fine while the switch is held",
          P{ 0.5f, false, false, 0x7fffffff },
          true,
          { 8 },
          { 0.51f },
          0 },
        { "continuous: clamped at the top",
          P{ 0.999f, false, false, 0x7fffffff },
          false,
          { 3 },
          { 1.0f },
          0 },
        { "no ticks, no move",
          P{ 0.5f, false, false, 5 },
          false,
          { 0 },
          { std::nullopt },
          0 },
        { "an absurd tick count from the network still moves one step",
          P{ 0.5f, false, false, 5 },
          false,
          { 0x7fffffff },
          { 0.75f },
          0 },
    };
} // namespace

TEST (TouchAndTurn, TicksMoveStepsAndRangesAsTheHandExpects)
{
    for (const auto& c : turnCases)
    {
        SCOPED_TRACE (c.what);
        // A copy, because the table is const and the value has to move on between ticks.
        auto parameter = c.parameter;
        int gathered = 0;

        for (size_t i = 0; i < c.ticks.size(); ++i)
        {
            const auto moved = TouchAndTurn::turn (parameter, c.ticks[i], c.fine, gathered);
            // Stops the test on a mismatch, so that the comparison below cannot dereference an
            // empty expected result.
            ASSERT_EQ (moved.has_value(), c.results[i].has_value()) << "tick " << i;

            if (moved.has_value())
            {
                EXPECT_NEAR (*moved, *c.results[i], 1.0e-6f) << "tick " << i;
                // Fed back so that the next tick count starts from the moved value.
                parameter.value = *moved;
            }
        }

        EXPECT_EQ (gathered, c.gatheredAfter);
    }
}
