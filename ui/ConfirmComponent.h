#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The sheet in which the program asks its questions and shows its short notices: a heading,
    a message, up to three buttons (Cancel, an optional second button, the confirm button) and
    an optional checkbox such as "Don't show this again".

    Callers pass their texts already translated; only the default Cancel text is translated
    here. Answers come back through the callbacks of the Options; each runs at most once, after
    the sheet has begun to close. Message thread only.
*/
class ConfirmComponent : public juce::Component
{
public:
    struct Options
    {
        juce::String title;
        juce::String message;
        juce::String confirmText;
        std::function<void()> onConfirm;
        /** The confirm button in the danger colour, else in the accent colour. */
        bool danger = true;
        /** Empty: no checkbox. */
        juce::String checkboxText;
        /** Runs when the sheet is answered with the box ticked: by the confirm button, or by
            Cancel when checkedAlsoOnCancel is set. */
        std::function<void()> onChecked;
        /** Empty: no second button. */
        juce::String secondText;
        std::function<void()> onSecond;
        /** Runs when the sheet goes without the confirm or the second button (Cancel, Escape,
            a press outside). */
        std::function<void()> onDismiss;
        bool hideCancel = false;
        /** Empty: the translated "Cancel". */
        juce::String cancelText;
        bool checkedAlsoOnCancel = false;
    };

    /** Shows the question as a sheet over parent's window and returns at once. */
    static void show (juce::Component& parent, Options options);

    static void show (juce::Component& parent,
                      const juce::String& title,
                      const juce::String& message,
                      const juce::String& confirmText,
                      std::function<void()> onConfirm,
                      bool danger = true,
                      const juce::String& checkboxText = {},
                      std::function<void()> onChecked = {});

    /** The sheet's height for these options (its width is 380): the message wrapped at 340 px,
        room for the heading, the buttons and the checkbox, and never below 150. */
    static int sheetHeight (const Options& options);

    explicit ConfirmComponent (Options options);
    ~ConfirmComponent() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    Options options;
    bool answered = false;
    juce::ToggleButton checkbox;
    juce::TextButton cancelButton, secondButton, confirmButton;

private:
    void close();
    void confirmPressed();
    void secondPressed();
    void cancelPressed();
    bool isTicked() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConfirmComponent)
};
