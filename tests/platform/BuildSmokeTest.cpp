/*
 * Checks that JUCE is compiled in and linked, by joining two of its strings.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

TEST (Build, JuceIsLinked)
{
    EXPECT_EQ (juce::String ("a") + "b", "ab");
}
