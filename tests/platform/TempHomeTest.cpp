/*
 * Checks that home and data lookups point into a TempHome while it lives, and that its end
 * restores them and removes the folder.
 */
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

TEST (TempHome, DataFoldersFollowTheTemporaryHomeAndComeBack)
{
    const auto before = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Declared outside the block so the path outlives the home.
    juce::File made;

    {
        TempHome home;
        made = home.folder();

        EXPECT_TRUE (made.isDirectory());
        EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), made);
        EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory), made.getChildFile (".config"));
    }

    EXPECT_FALSE (made.exists());
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), before);
}
