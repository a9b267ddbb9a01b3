#pragma once

#include "tests/support/DispatchUntil.h"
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

    /** Clicks an item as a user would. A menu takes no release within its first 250 ms (the
        release of the click that opened it) and a release takes only the item it highlights
        on its own timer: the pointer goes over the item first, and the click comes once the
        highlight shows and that time is surely over. */
    inline ::testing::AssertionResult clickItem (juce::Component& item, std::optional<juce::Point<int>> at = {})
    {
        const auto acceptsFrom = juce::Time::getMillisecondCounter() + 300;
        const auto point = at.value_or (item.getLocalBounds().getCentre());
        const auto edge = ScreenTest::onScreen (item, juce::Point<int> (3, item.getHeight() / 2));
        const auto highlight = item.getLookAndFeel().findColour (juce::PopupMenu::highlightedBackgroundColourId);

        if (auto moved = ScreenTest::moveMouse (ScreenTest::onScreen (item, point - juce::Point<int> (3, 0))); ! moved)
            return moved;

        if (auto highlighted = ScreenTest::waitForColourAt (edge, highlight, 6); ! highlighted)
            return highlighted;

        dispatchUntil ([&]
                       { return juce::Time::getMillisecondCounter() > acceptsFrom; });

        return ScreenTest::click (ScreenTest::onScreen (item, point));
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
