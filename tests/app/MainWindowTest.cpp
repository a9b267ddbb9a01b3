/*
 * Checks the list of zoom factors that MainWindow offers: its length, its two ends, its order and
 * that 1.0 is among them.
 */
#include "app/MainWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST (MainWindow, ZoomStepsRunFromThreeQuartersToDoubleInEightRisingSteps)
{
    const auto& steps = MainWindow::zoomSteps();

    ASSERT_EQ (steps.size(), 8u);
    EXPECT_FLOAT_EQ (steps.front(), 0.75f);
    EXPECT_FLOAT_EQ (steps.back(), 2.0f);
    EXPECT_TRUE (std::is_sorted (steps.begin(), steps.end()));
    EXPECT_NE (std::find (steps.begin(), steps.end(), 1.0f), steps.end()) << "the unzoomed size must be reachable";
}
