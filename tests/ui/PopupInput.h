#pragma once

#include "tests/support/DispatchUntil.h"
#include "tests/support/PopupMenuInput.h"
#include "tests/support/ScreenTest.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** Real input on JUCE's pop-up menus, as the strips' menu tests drive them. */
namespace PopupInput
{
    /** The item of the open menus with that text (enabled or not), or null. */
    inline juce::Component* menuItem (const juce::String& text)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* window = desktop.getComponent (i); window != nullptr && window->isShowing())
                for (auto* item : window->getChildren())
                    if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text && item->isShowing())
                        return item;

        return nullptr;
    }

    /** The texts of the items of the menu in front. */
    inline juce::StringArray menuTitles()
    {
        juce::StringArray titles;

        if (auto* menu = juce::Component::getCurrentlyModalComponent (0))
            for (auto* item : menu->getChildren())
                if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle().isNotEmpty())
                    titles.add (handler->getTitle());

        return titles;
    }

    /** Clicks an item as a user would (at its centre, or at the point of it given). */
    inline ::testing::AssertionResult clickItem (juce::Component& item, std::optional<juce::Point<int>> at = {})
    {
        return PopupMenuInput::clickMenuItem (item, at);
    }

    /** Waits for the item with that text and clicks it. */
    inline ::testing::AssertionResult choose (const juce::String& text)
    {
        juce::Component* item = nullptr;

        if (! dispatchUntil ([&]
                             { return (item = menuItem (text)) != nullptr; }))
            return ::testing::AssertionFailure() << "no menu item " << text << " among " << menuTitles().joinIntoString (", ");

        if (auto shown = ScreenTest::waitUntilShown (*item->getTopLevelComponent()); ! shown)
            return shown;

        return clickItem (*item);
    }
} // namespace PopupInput
