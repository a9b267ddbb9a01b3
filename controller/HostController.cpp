#include "controller/HostController.h"

#include <cstdlib>

int HostController::nearestBufferSizeOption (int samples) noexcept
{
    jassert (! bufferSizeOptions.empty());

    auto best = bufferSizeOptions.front();

    // 64-bit distances: a session file may hold any int, INT_MIN included.
    for (auto option : bufferSizeOptions)
        if (std::llabs ((long long) option - samples) < std::llabs ((long long) best - samples))
            best = option;

    return best;
}
