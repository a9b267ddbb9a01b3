#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Whether the program can show windows: the X display that DISPLAY names answers. */
namespace DisplayCheck
{
    /** Why no window can be shown ("DISPLAY is not set", "no X server answers at :5"), or
        nothing when the display opens. Opens and closes a connection of its own. */
    std::optional<juce::String> problem();
} // namespace DisplayCheck
