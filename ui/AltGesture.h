#pragma once

#include "platform/Native.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The Alt gestures (Alt stands for option): bypass or clear every channel, a side's routing
    menu, closing every plugin window, copying a dragged plugin. Many window managers keep
    Alt+click and Alt+drag for moving windows and never pass them on, so Shift, which they
    leave to applications and which no strip or plugin gesture uses otherwise, does the same.
*/
namespace AltGesture
{
    /** Whether these modifiers ask for the Alt gesture: Alt or Shift held. */
    inline bool isHeld (const juce::ModifierKeys& mods) noexcept
    {
        return mods.isAltDown() || mods.isShiftDown();
    }

    /** The modifiers of the event being handled, or of the last one JUCE saw. */
    inline bool isHeldNow() noexcept
    {
        return isHeld (juce::ModifierKeys::currentModifiers);
    }

    /** As the keyboard says at this moment: for a request the window manager passes on (its
        close button), which brings no modifiers of its own. */
    inline bool isHeldOnKeyboard()
    {
        return Native::isAltKeyDown() || Native::isShiftKeyDown() || isHeld (juce::ModifierKeys::getCurrentModifiersRealtime());
    }
} // namespace AltGesture
