#include "ui/LockOverlay.h"

#include "base/Localisation.h"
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
    g.drawFittedText (shownText(), getLocalBounds().reduced (16), juce::Justification::centred, 2);
}

float LockOverlay::textHeightFor (int height) noexcept
{
    return height < 182 ? 13.0f : (float) std::min (height / 14, 26);
}

juce::Array<juce::KeyPress> LockOverlay::lockKeys()
{
    const auto command = juce::ModifierKeys::commandModifier;
    return { juce::KeyPress ('l', command | juce::ModifierKeys::shiftModifier, 0),
             juce::KeyPress ('l', command | juce::ModifierKeys::altModifier, 0) };
}

bool LockOverlay::isLockKey (const juce::KeyPress& key) noexcept
{
    // Ctrl stands for the command key on Linux, Alt for option.
    const auto mods = key.getModifiers();
    const auto isL = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode()) == 'l';
    return isL && mods.isCommandDown() && (mods.isAltDown() || mods.isShiftDown());
}

juce::String LockOverlay::unlockHint()
{
    // The key's name is the same in every language, as the menus print it.
    return trf ("Press %1 to unlock", juce::String ("Ctrl+Shift+L"));
}

juce::String LockOverlay::shownText() const
{
    return text.isEmpty() ? unlockHint() : text + "\n" + unlockHint();
}

bool LockOverlay::keyPressed (const juce::KeyPress& key)
{
    if (isLockKey (key) && ControlLock::get().locked)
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
