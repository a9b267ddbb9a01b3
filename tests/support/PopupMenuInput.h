#pragma once

#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** Choosing from pop-up menus with real input: the menus of buttons, combo boxes and right
    clicks, found by their items' accessible titles. */
namespace PopupMenuInput
{
    /** Where a component of the window shows on the screen (physical pixels). */
    inline juce::Rectangle<int> screenArea (const juce::Component& component)
    {
        const auto topLeft = ScreenTest::onScreen (component, juce::Point<int> (0, 0));
        return { topLeft.x, topLeft.y, component.getWidth(), component.getHeight() };
    }

    /** The item of an open popup menu with that text, once it shows. */
    inline juce::Component* menuItem (const juce::String& text)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* window = desktop.getComponent (i);

            if (window == nullptr || ! window->isShowing() || dynamic_cast<juce::TopLevelWindow*> (window) != nullptr)
                continue;

            for (auto* child : window->getChildren())
                if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text && child->isShowing())
                    return child;
        }

        return nullptr;
    }

    /** Moves onto the item, then clicks it (at its centre, or at the point of it given): a menu
        takes a click on an item the mouse has been over. The move stops short of the click's
        point, since a synchronous move to where the pointer already is waits for a motion that
        never comes. */
    inline ::testing::AssertionResult clickMenuItem (juce::Component& item, std::optional<juce::Point<int>> at = {})
    {
        // A menu takes no release within its first 250 ms (that would be the release of the
        // click that opened it): the click comes once that time is surely over.
        const auto acceptsFrom = juce::Time::getMillisecondCounter() + 300;
        const auto point = at.value_or (item.getLocalBounds().getCentre());

        // The menu highlights what the mouse is over on its own timer, and a release takes only
        // the highlighted item: wait until the highlight shows.
        const auto edge = ScreenTest::onScreen (item, juce::Point<int> (3, item.getHeight() / 2));
        const auto highlight = item.getLookAndFeel().findColour (juce::PopupMenu::highlightedBackgroundColourId);

        if (auto moved = ScreenTest::moveMouse (ScreenTest::onScreen (item, point - juce::Point<int> (3, 0))); ! moved)
            return moved;

        if (auto highlighted = ScreenTest::waitForColourAt (edge, highlight, 6); ! highlighted)
            return highlighted << "; the program " << (juce::Process::isForegroundProcess() ? "in" : "not in") << " the foreground";

        dispatchUntil ([&]
                       { return juce::Time::getMillisecondCounter() > acceptsFrom; });

        return ScreenTest::click (ScreenTest::onScreen (item, point));
    }

    /** Clicks the button, waits for its menu and clicks the item with that text. */
    inline ::testing::AssertionResult chooseFromMenu (juce::Component& button, const juce::String& text)
    {
        // The window may still be on its way to where it was last put (JUCE knows its new
        // place at once, the screen later): click once the screen shows it there.
        if (auto shown = ScreenTest::waitUntilShown (*button.getTopLevelComponent()); ! shown)
            return shown;

        if (auto clicked = ScreenTest::click (ScreenTest::onScreen (button)); ! clicked)
            return clicked;

        juce::Component* item = nullptr;
        dispatchUntil ([&]
                       { return (item = menuItem (text)) != nullptr; });

        if (item == nullptr)
            return ::testing::AssertionFailure() << "no menu item " << text << "; the button is at " << screenArea (button).toString()
                                                 << ", the pointer at " << juce::Desktop::getMousePosition().toString()
                                                 << ", its window " << (ScreenTest::activeWindow() == ScreenTest::windowIdOf (button) ? "active" : "not active")
                                                 << ", the program " << (juce::Process::isForegroundProcess() ? "in" : "not in") << " the foreground";
        if (auto shown = ScreenTest::waitUntilShown (*item->getTopLevelComponent()); ! shown)
            return shown;

        return clickMenuItem (*item);
    }
} // namespace PopupMenuInput
