#pragma once

#include <optional>

/** How the console's touch-and-turn encoder moves one plugin parameter. Pure rules, so that
    the feel of the encoder can be checked apart from any plugin. */
namespace TouchAndTurn
{
    /** What the rules need to know of a parameter. */
    struct Parameter
    {
        float value = 0.0f; // normalised, 0..1
        bool discrete = false;
        bool boolean = false;
        int steps = 0; // as the parameter reports them
    };

    /** A parameter with a few positions, which one tick of a coarse encoder would skip
        through too easily: discrete, boolean, or 2 to 64 steps. */
    bool isStepped (const Parameter& parameter) noexcept;

    /** The value after `ticks` encoder ticks, or nothing when the parameter does not move.
        A stepped parameter gathers ticks in `gatheredTicks` and moves one position once four
        have come the same way; any other moves in proportion, finer while `fine` is held. */
    std::optional<float> turn (const Parameter& parameter, int ticks, bool fine, int& gatheredTicks) noexcept;
} // namespace TouchAndTurn
