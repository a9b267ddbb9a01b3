#include "controller/TouchAndTurn.h"

#include <juce_core/juce_core.h>

namespace TouchAndTurn
{
    namespace
    {
        constexpr int ticksPerStep = 4;
        constexpr float coarseTick = 0.005f;
        constexpr float fineTick = 0.00125f;
    } // namespace

    bool isStepped (const Parameter& parameter) noexcept
    {
        return parameter.discrete || parameter.boolean || (parameter.steps >= 2 && parameter.steps <= 64);
    }

    std::optional<float> turn (const Parameter& parameter, int ticks, bool fine, int& gatheredTicks) noexcept
    {
        if (ticks == 0)
            return std::nullopt;

        float moved = parameter.value;

        if (isStepped (parameter))
        {
            // Summed in 64 bits and held in range: a peer may send any tick count.
            const auto sum = juce::jlimit<long long> (-ticksPerStep, ticksPerStep, (long long) gatheredTicks + ticks);
            gatheredTicks = (int) sum;

            if (std::abs (gatheredTicks) < ticksPerStep)
                return std::nullopt;

            const auto step = parameter.steps < 3 ? 1.0f : 1.0f / (float) (parameter.steps - 1);
            moved += gatheredTicks > 0 ? step : -step;

            // Ticks beyond the step are dropped: one position per gesture of the hand.
            gatheredTicks = 0;
        }
        else
        {
            moved += (float) ticks * (fine ? fineTick : coarseTick);
        }

        return juce::jlimit (0.0f, 1.0f, moved);
    }
} // namespace TouchAndTurn
