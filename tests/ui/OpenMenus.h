#pragma once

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
