#pragma once

#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The pop-up menu window open on the screen (JUCE names its menu windows "menu"), the newest
    when several are; null when none is. Its children are the menu's rows, in menu order
    (separators and section headers count as rows). */
inline juce::Component* openMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
            return c;

    return nullptr;
}

/** Moves onto a row of an open menu, then clicks it. A menu takes no release within its first
    250 ms (that would be the release of the click that opened it), and a release takes only
    the row it highlighted on its own timer: the click waits for both. */
inline ::testing::AssertionResult clickMenuRow (juce::Component& row)
{
    const auto acceptsFrom = juce::Time::getMillisecondCounter() + 300;
    const auto edge = ScreenTest::onScreen (row, juce::Point<int> (3, row.getHeight() / 2));
    const auto highlight = row.getLookAndFeel().findColour (juce::PopupMenu::highlightedBackgroundColourId);

    // The move stops short of the click's point: a synchronous move to where the pointer
    // already is waits for a motion that never comes.
    if (auto moved = ScreenTest::moveMouse (ScreenTest::onScreen (row) - juce::Point<int> (3, 0)); ! moved)
        return moved;

    if (auto highlighted = ScreenTest::waitForColourAt (edge, highlight, 6); ! highlighted)
        return highlighted;

    dispatchUntil ([&]
                   { return juce::Time::getMillisecondCounter() > acceptsFrom; });

    return ScreenTest::click (ScreenTest::onScreen (row));
}
