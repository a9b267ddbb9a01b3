/*
 * Keeps one program-wide flag, set before menus are dismissed and listeners called, so code
 * reached from either reads the new value.
 */
#include "ui/ControlLock.h"

#include <juce_gui_basics/juce_gui_basics.h>

ControlLock& ControlLock::get()
{
    static ControlLock instance;
    return instance;
}

void ControlLock::setLocked (bool shouldBeLocked)
{
    if (locked == shouldBeLocked)
        return;

    locked = shouldBeLocked;

    if (shouldBeLocked)
        juce::PopupMenu::dismissAllActiveMenus();

    sendSynchronousChangeMessage();
}
