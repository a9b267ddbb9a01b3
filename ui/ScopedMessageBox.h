#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** A message box shown without waiting, kept on screen while its holder lives.

    The program's message boxes are JUCE's alert windows, drawn by the default look-and-feel, as
    JUCE shows its native message boxes on Linux. Buttons report as JUCE's native boxes do: the
    only button of a box 0; the first of two 1 and the second (and Escape) 0; of three, the
    first 1, the second 2 and the third 0.

    A holder closes its box when it goes or is given another one, and that box's callback then
    does not run. Message thread only.
*/
class ScopedMessageBox
{
public:
    ScopedMessageBox() = default;
    ~ScopedMessageBox();

    ScopedMessageBox (ScopedMessageBox&& other) noexcept;
    ScopedMessageBox& operator= (ScopedMessageBox&& other) noexcept;

    /** Shows the box and returns at once; the callback gets the button's result when the user
        answers. */
    static ScopedMessageBox show (const juce::MessageBoxOptions& options, std::function<void (int)> callback);

    /** Takes the box off the screen, without its callback. */
    void close();

    /** The box while it is on screen, else null. */
    juce::AlertWindow* getWindow() const;

    /** What the box was shown with. */
    const juce::MessageBoxOptions& getOptions() const noexcept { return options; }

private:
    juce::Component::SafePointer<juce::AlertWindow> window;
    std::shared_ptr<bool> callbackWanted;
    juce::MessageBoxOptions options;

    JUCE_DECLARE_NON_COPYABLE (ScopedMessageBox)
};
