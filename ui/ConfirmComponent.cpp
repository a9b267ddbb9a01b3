/*
 * Builds a modal question sheet, measures it before it opens, and hands the answer back through
 * callbacks. show() works out the height, then passes a new component to showAsSheet(); the
 * buttons and Escape later lead to close(), which ends the dialog window's modal state. A button
 * handler first takes the callbacks it needs out of options, then closes, then runs them, so
 * nothing after close() touches a member. onDismiss has a path of its own: the destructor runs it
 * when answered was never set. sheetHeight(), resized() and paint() depend on the same
 * measurements and must change together.
 */
#include "ui/ConfirmComponent.h"

#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
    constexpr int sheetWidth = 380;
    // sheetWidth less the 20 px margin paint() keeps on either side. If the two drift apart, lines
    // wrap differently from how they were measured.
    constexpr int messageWidth = 340;
    // The 24 px box plus the 8 px gap below it, as resized() takes them.
    constexpr int checkboxRoom = 32;

    /** Both the height measured before the sheet opens and the painting use this, so they agree. */
    juce::AttributedString messageText (const juce::String& message)
    {
        juce::AttributedString text;
        text.append (message, Theme::font (12.0f), Theme::textSecondary);
        text.setJustification (juce::Justification::left);
        text.setWordWrap (juce::AttributedString::byWord);
        text.setLineSpacing (2.0f);
        return text;
    }

    /** Runs a callback that was taken out of the sheet before it closed. */
    void run (const std::function<void()>& callback)
    {
        // Calling an empty std::function throws, and the callbacks in Options are empty by
        // default.
        if (callback)
            callback();
    }
} // namespace

int ConfirmComponent::sheetHeight (const Options& options)
{
    juce::TextLayout layout;
    layout.createLayout (messageText (options.message), (float) messageWidth);
    // Rounded up, since a fraction of a pixel lost here could clip the last line in paint().
    const auto messageHeight = (int) std::ceil (layout.getHeight());

    // A 60 px message without a checkbox gives 60 + 110 = 170, of which paint() leaves 170 - 98 =
    // 72 for the text; a checkbox adds the same 32 px on both sides. Messages up to 40 px high end
    // at the minimum.
    return std::max (150, messageHeight + 110 + (options.checkboxText.isNotEmpty() ? checkboxRoom : 0));
}

void ConfirmComponent::show (juce::Component& parent, Options options)
{
    // Height and title are read before the move below: function arguments have no fixed order of
    // evaluation, so reading options inside the call could find it already moved from.
    const auto height = sheetHeight (options);
    const auto title = options.title;

    showAsSheet (parent, std::make_unique<ConfirmComponent> (std::move (options)), { sheetWidth, height }, title, true, false);
}

void ConfirmComponent::show (juce::Component& parent,
                             const juce::String& title,
                             const juce::String& message,
                             const juce::String& confirmText,
                             std::function<void()> onConfirm,
                             bool danger,
                             const juce::String& checkboxText,
                             std::function<void()> onChecked)
{
    // The fields left alone keep their defaults, so this form has no second button and its
    // dismissal runs nothing.
    Options options;
    options.title = title;
    options.message = message;
    options.confirmText = confirmText;
    options.onConfirm = std::move (onConfirm);
    options.danger = danger;
    options.checkboxText = checkboxText;
    options.onChecked = std::move (onChecked);
    show (parent, std::move (options));
}

ConfirmComponent::ConfirmComponent (Options optionsToUse)
    : options (std::move (optionsToUse))
{
    if (options.checkboxText.isNotEmpty())
    {
        checkbox.setButtonText (options.checkboxText);
        checkbox.setColour (juce::ToggleButton::textColourId, Theme::textSecondary);
        checkbox.setColour (juce::ToggleButton::tickColourId, Theme::accent);
        checkbox.setColour (juce::ToggleButton::tickDisabledColourId, Theme::textTertiary);
        addAndMakeVisible (checkbox);
    }
    else
    {
        checkbox.setVisible (false);
    }

    cancelButton.setButtonText (options.cancelText.isNotEmpty() ? options.cancelText : juce::translate ("Cancel"));
    cancelButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    cancelButton.setColour (juce::TextButton::textColourOffId, Theme::textSecondary);
    cancelButton.onClick = [this]
    { cancelPressed(); };
    addChildComponent (cancelButton);
    cancelButton.setVisible (! options.hideCancel);

    // Without a text the button is never added and stays invisible, as components start out;
    // resized() goes by that.
    if (options.secondText.isNotEmpty())
    {
        secondButton.setButtonText (options.secondText);
        secondButton.setColour (juce::TextButton::buttonColourId, Theme::panelElevated);
        secondButton.setColour (juce::TextButton::textColourOffId, Theme::textPrimary);
        secondButton.onClick = [this]
        { secondPressed(); };
        addAndMakeVisible (secondButton);
    }

    confirmButton.setButtonText (options.confirmText);
    confirmButton.setColour (juce::TextButton::buttonColourId, options.danger ? Theme::danger : Theme::accent);
    confirmButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    confirmButton.onClick = [this]
    { confirmPressed(); };
    addAndMakeVisible (confirmButton);

    // Lets Escape reach keyPressed() without a click into the sheet first.
    setWantsKeyboardFocus (true);
}

ConfirmComponent::~ConfirmComponent()
{
    // Cancel and Escape leave answered false, so they end here too. The callback runs while the
    // component is being destroyed and must not reach back into it.
    if (! answered)
    {
        const auto onDismiss = std::move (options.onDismiss);
        options.onDismiss = nullptr;
        run (onDismiss);
    }
}

bool ConfirmComponent::isTicked() const
{
    return checkbox.isVisible() && checkbox.getToggleState();
}

void ConfirmComponent::close()
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

void ConfirmComponent::confirmPressed()
{
    answered = true;
    // std::exchange leaves null behind, so a second press before the window is gone finds nothing
    // to run.
    const auto onConfirm = std::exchange (options.onConfirm, nullptr);
    const auto onChecked = isTicked() ? std::exchange (options.onChecked, nullptr) : std::function<void()>();

    close();
    // The checkbox's callback goes first, so whatever it changes is in place when onConfirm runs.
    run (onChecked);
    run (onConfirm);
}

void ConfirmComponent::secondPressed()
{
    answered = true;
    const auto onSecond = std::exchange (options.onSecond, nullptr);

    close();
    run (onSecond);
}

void ConfirmComponent::cancelPressed()
{
    // answered is not set here, so the destructor still runs onDismiss, besides onChecked where
    // that applies.
    const auto onChecked = options.checkedAlsoOnCancel && isTicked() ? std::exchange (options.onChecked, nullptr) : std::function<void()>();

    close();
    run (onChecked);
}

bool ConfirmComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()))
    {
        close();
        return true;
    }

    return false;
}

void ConfirmComponent::resized()
{
    auto inner = getLocalBounds().reduced (20, 16);
    auto row = inner.removeFromBottom (30);

    if (checkbox.isVisible())
    {
        inner.removeFromBottom (8);
        checkbox.setBounds (inner.removeFromBottom (24));
    }

    const auto place = [&row] (juce::Component& button, int width)
    { button.setBounds (row.removeFromRight (std::min (width, row.getWidth()))); };
    const auto gap = [&row]
    { row.removeFromRight (std::min (10, row.getWidth())); };

    // Placed from the right. In the usual 340 px the full row takes 110 + 10 + 110 + 10 + 80 =
    // 320; in a narrower one the last buttons shrink to what is left, down to nothing.
    place (confirmButton, 110);
    gap();

    if (secondButton.isVisible())
    {
        place (secondButton, 110);
        gap();
    }

    place (cancelButton, 80);
}

void ConfirmComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);

    const auto width = getWidth();

    g.setColour (Theme::textPrimary);
    g.setFont (Theme::font (15.0f, true));
    g.drawText (options.title, juce::Rectangle<int> (20, 20, std::max (0, width - 40), 28), juce::Justification::centredLeft, true);

    // At the minimum height of 150 without a checkbox the text area is 52 px high and ends at y =
    // 100, 4 px above the buttons.
    const auto messageHeight = std::max (0, getHeight() - 98) - (checkbox.isVisible() ? checkboxRoom : 0);
    const auto messageArea = juce::Rectangle<int> (20, 48, std::max (0, width - 40), std::max (0, messageHeight));

    // A word longer than a line is not broken: it is cut at the margin rather than drawn into it.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (messageArea);
    messageText (options.message).draw (g, messageArea.toFloat());
}
