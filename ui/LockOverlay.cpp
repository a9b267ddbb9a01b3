#include "ui/LockOverlay.h"

#include "ui/ControlLock.h"
#include "ui/Theme.h"

#include <algorithm>

namespace
{
    /** Ctrl+Q, the quit command's key: the one key the overlay lets through to the window, so
        that quitting works while locked. */
    bool isQuitKey (const juce::KeyPress& key) noexcept
    {
        const auto mods = key.getModifiers();
        return mods.isCommandDown() && ! mods.isAltDown() && ! mods.isShiftDown()
               && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode()) == 'q';
    }
} // namespace

LockOverlay::LockOverlay (juce::String textToShow)
    : text (std::move (textToShow))
{
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);
    setMouseCursor (juce::MouseCursor::NormalCursor);
    ControlLock::get().addChangeListener (this);
    refresh();
}

LockOverlay::~LockOverlay()
{
    ControlLock::get().removeChangeListener (this);
}

void LockOverlay::refresh()
{
    const auto locked = ControlLock::get().locked;
    setVisible (locked);

    if (locked)
    {
        toFront (false);
        grabKeyboardFocus();
    }
}

void LockOverlay::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    // Swallowed: the wheel never reaches what lies below.
}

void LockOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x73000000));

    g.setColour (juce::Colour (0xe6ffffff));
    g.setFont (Theme::font (textHeightFor (getHeight()), true));
    g.drawFittedText (text, getLocalBounds().reduced (16), juce::Justification::centred, 2);
}

float LockOverlay::textHeightFor (int height) noexcept
{
    return height < 182 ? 13.0f : (float) std::min (height / 14, 26);
}

bool LockOverlay::keyPressed (const juce::KeyPress& key)
{
    // Ctrl stands for the command key on Linux, Alt for option; Shift may be held too.
    const auto mods = key.getModifiers();
    const auto isL = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode()) == 'l';

    if (mods.isCommandDown() && mods.isAltDown() && isL && ControlLock::get().locked)
        ControlLock::get().setLocked (false);

    // Quit still quits while locked: its key goes on to the window's commands.
    if (isQuitKey (key))
        return false;

    // Every other key is consumed while the overlay has the focus.
    return true;
}

void LockOverlay::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}
