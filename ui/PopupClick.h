#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Whether a press asks for a pop-up menu: the right button, or any button with Ctrl held.
    JUCE's own test on Linux takes the right button only. */
inline bool isPopupClick (const juce::ModifierKeys& mods) noexcept
{
    return mods.isPopupMenu() || mods.isCtrlDown();
}

inline bool isPopupClick (const juce::MouseEvent& e) noexcept
{
    return isPopupClick (e.mods);
}
