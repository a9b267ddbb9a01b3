/*
 * Shows real three-button message boxes and checks who gets to answer. Each box lives as long as
 * the holder returned for it: assigning a new holder or leaving the scope closes the box silently,
 * while a click on a button runs the callback and empties the holder. Callbacks write into one
 * list, so a stray answer from an earlier box would show up in a later check.
 */
#include "ui/ScopedMessageBox.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"
#include "tests/ui/DialogLookup.h"

#include <gtest/gtest.h>

namespace
{
    using DialogLookup::buttonIn;

    juce::MessageBoxOptions threeButtons (const juce::String& title)
    {
        return juce::MessageBoxOptions()
            .withIconType (juce::MessageBoxIconType::WarningIcon)
            .withTitle (title)
            .withMessage ("Message")
            .withButton ("First")
            .withButton ("Second")
            .withButton ("Third");
    }

} // namespace

TEST (UiScopedMessageBox, ReplacingOrDestroyingTheHolderClosesItsBoxWithoutItsCallback)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    std::vector<juce::String> answers;

    // The inner lambda copies name, because the reference passed in ends with the call to record;
    // answers is shared by reference. Clicking the second button of a box recorded as "box" adds
    // "box 2".
    auto record = [&answers] (const juce::String& name)
    {
        return [&answers, name] (int result)
        { answers.push_back (name + " " + juce::String (result)); };
    };

    ScopedMessageBox holder = ScopedMessageBox::show (threeButtons ("One"), record ("one"));
    juce::Component::SafePointer<juce::AlertWindow> first (holder.getWindow());
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (first->isCurrentlyModal());

    // Replaced: the first box goes, and its callback does not run.
    holder = ScopedMessageBox::show (threeButtons ("Two"), record ("two"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return first == nullptr; }));
    ASSERT_NE (holder.getWindow(), nullptr);
    EXPECT_EQ (holder.getWindow()->getName(), "Two");
    EXPECT_TRUE (answers.empty());

    // A real click on each button of a three-button box: 1, 2, then 0 for the third.
    struct Case
    {
        const char* button;
        int result;
    };

    for (const auto c : { Case{ "First", 1 }, Case{ "Second", 2 }, Case{ "Third", 0 } })
    {
        SCOPED_TRACE (c.button);
        answers.clear();
        // The first pass also replaces the unanswered box "Two"; an answer from it would break the
        // comparison below.
        holder = ScopedMessageBox::show (threeButtons (c.button), record ("box"));
        auto* box = holder.getWindow();
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (ScreenTest::waitUntilShown (*box));
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*buttonIn (*box, c.button))));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ! answers.empty(); }));
        EXPECT_EQ (answers, std::vector<juce::String>{ "box " + juce::String (c.result) });
        EXPECT_EQ (holder.getWindow(), nullptr) << "answered, the box is gone";
    }

    // Destroyed: its box goes without an answer.
    answers.clear();
    // Declared outside the block so that it can still be asked after the holder is destroyed.
    juce::Component::SafePointer<juce::AlertWindow> last;
    {
        auto scoped = ScopedMessageBox::show (threeButtons ("Three"), record ("three"));
        last = scoped.getWindow();
        ASSERT_NE (last, nullptr);
    }
    ASSERT_TRUE (dispatchUntil ([&]
                                { return last == nullptr; }));
    // A closed window alone does not rule out a callback still under way, so posted messages get
    // their turn before the list is checked.
    ASSERT_TRUE (deliverPosted());
    EXPECT_TRUE (answers.empty());
}
