/*
 * Shows a JUCE alert window modally and ties it to a movable holder. show() builds the window and
 * leaves it to JUCE's modal manager, which deletes it once dismissed, so the holder keeps only a
 * safe pointer. A shared flag links the holder to the click handler: close() clears it, and a
 * result arriving afterwards is dropped.
 */
#include "ui/ScopedMessageBox.h"

ScopedMessageBox::~ScopedMessageBox()
{
    close();
}

ScopedMessageBox::ScopedMessageBox (ScopedMessageBox&& other) noexcept
    : window (other.window)
    , callbackWanted (std::move (other.callbackWanted))
    , options (other.options)
{
    other.window = nullptr;
}

ScopedMessageBox& ScopedMessageBox::operator= (ScopedMessageBox&& other) noexcept
{
    if (this != &other)
    {
        // Our own box goes first: overwriting the window and flag before closing would leave it on
        // screen with its callback still live.
        close();
        window = other.window;
        callbackWanted = std::move (other.callbackWanted);
        options = other.options;
        other.window = nullptr;
    }

    return *this;
}

ScopedMessageBox ScopedMessageBox::show (const juce::MessageBoxOptions& options, std::function<void (int)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    ScopedMessageBox box;
    box.options = options;
    // Shared with the click handler below, which may run after this holder has moved or gone.
    box.callbackWanted = std::make_shared<bool> (true);

    auto* associated = options.getAssociatedComponent();
    auto& lookAndFeel = associated != nullptr ? associated->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    const auto numButtons = juce::jlimit (1, 3, options.getNumButtons());

    auto* alert = lookAndFeel.createAlertWindow (options.getTitle(),
                                                 options.getMessage(),
                                                 options.getButtonText (0).isEmpty() ? TRANS ("OK") : options.getButtonText (0),
                                                 options.getButtonText (1),
                                                 options.getButtonText (2),
                                                 options.getIconType(),
                                                 numButtons,
                                                 associated);
    jassert (alert != nullptr);

    box.window = alert;

    // JUCE's modal manager hands the result over after the click has been handled and then
    // deletes the window.
    alert->enterModalState (true,
                            juce::ModalCallbackFunction::create ([wanted = box.callbackWanted, callback = std::move (callback)] (int result)
                                                                 {
                                if (*wanted && callback != nullptr)
                                    callback (result); }),
                            true);
    return box;
}

void ScopedMessageBox::close()
{
    // The flag must fall before the modal state ends, because ending it still delivers a result to
    // the handler. It is null in a default-constructed or moved-from holder.
    if (callbackWanted != nullptr)
        *callbackWanted = false;

    if (window != nullptr && window->isCurrentlyModal (false))
        window->exitModalState (0);

    window = nullptr;
}

juce::AlertWindow* ScopedMessageBox::getWindow() const
{
    // A dismissed window can exist until the modal manager deletes it, so the pointer alone does
    // not prove the box is up.
    return window != nullptr && window->isCurrentlyModal (false) ? window.getComponent() : nullptr;
}
