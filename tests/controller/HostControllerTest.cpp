#include "controller/HostController.h"

#include <gtest/gtest.h>

#include <limits>

TEST (HostController, BufferSizeOptionsRunFromSixteenToFiveHundredTwelve)
{
    const auto& options = HostController::bufferSizeOptions;

    ASSERT_EQ (options.size(), 9u);
    EXPECT_EQ (options.front(), 16);
    EXPECT_EQ (options.back(), 512);
}

TEST (HostController, NearestBufferSizeOptionPrefersTheSmallerOfTwoEquallyNear)
{
    const std::pair<int, int> cases[] {
        { 40, 32 },   // as near to 32 as to 48
        { 41, 48 },
        { 56, 48 },   // as near to 48 as to 64
        { 192, 128 }, // as near to 128 as to 256
        { 1000, 512 },
        { 512, 512 },
        { 16, 16 },
        { 0, 16 },
        { -64, 16 },
        { std::numeric_limits<int>::min(), 16 },
        { std::numeric_limits<int>::max(), 512 },
    };

    for (const auto& [samples, expected] : cases)
        EXPECT_EQ (HostController::nearestBufferSizeOption (samples), expected) << samples << " samples";
}
