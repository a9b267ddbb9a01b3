#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Shows content as a sheet: a frameless, modal, always-on-top window centred over the window
    of parent, drawn at the zoom of the ScaledHolder that parent sits in (1 when none).

    The sheet owns the content, which is laid out at size and drawn at size times the zoom; a
    size below one pixel counts as one. It reports back only through its content. With
    closeOnOutsideClick a press in another window of the program closes it; a draggable sheet
    moves when its background is dragged, keeping 120 px on screen on every side. Escape
    closes it. Message thread only; returns at once.
*/
void showAsSheet (juce::Component& parent,
                  std::unique_ptr<juce::Component> content,
                  juce::Point<int> size,
                  const juce::String& title,
                  bool closeOnOutsideClick,
                  bool draggable);
