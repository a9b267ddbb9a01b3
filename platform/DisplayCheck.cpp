#include "platform/DisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdlib>

std::optional<juce::String> DisplayCheck::problem()
{
    // JUCE would fall back to ":0.0" for an unset DISPLAY, which on a shared machine can be
    // someone else's screen: an unset DISPLAY is no display.
    const auto* name = std::getenv ("DISPLAY");

    if (name == nullptr || *name == 0)
        return juce::String ("DISPLAY is not set");

    if (auto* display = XOpenDisplay (name))
    {
        XCloseDisplay (display);
        return std::nullopt;
    }

    return "no X server answers at " + juce::String (name);
}
