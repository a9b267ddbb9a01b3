/*
 * Checks a confirmation sheet in three ways: the height it asks for, the places, texts and colours
 * of its parts, and the callbacks each answer runs. Most options come from optionsWith, and
 * measuredHeight lays the message out separately, so expected heights don't rest on the sheet's
 * own sum. The height, layout, colour and painting tests need no window. The last test shows the
 * sheet in a parent window on a virtual display, and has to dispatch messages until the dialog is
 * gone before it compares the recorded calls.
 */
#include "ui/ConfirmComponent.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/ui/DialogLookup.h"
#include "ui/LookAndFeel.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    using DialogLookup::confirmIn;
    using DialogLookup::findDialog;

    juce::String lines (int count)
    {
        juce::StringArray text;

        for (int i = 0; i < count; ++i)
            text.add ("Line " + juce::String (i + 1));

        return text.joinIntoString ("\n");
    }

    /** The message measured as the sheet's text is laid out: 12 px DejaVu Sans, 2 px between
        lines, 340 px wide. */
    float measuredHeight (const juce::String& message)
    {
        juce::AttributedString text;
        text.append (message, Theme::font (12.0f), Theme::textSecondary);
        // The spacing counts between lines and not after the last: n unwrapped lines are 12n + 2(n
        // - 1) px high.
        text.setLineSpacing (2.0f);
        juce::TextLayout layout;
        layout.createLayout (text, 340.0f);
        return layout.getHeight();
    }

    // An empty checkbox or second text means the sheet shows no such control. The danger flag and
    // the cancel text keep their defaults, which the colour test relies on, and the last test
    // finds the dialog by the title set here.
    ConfirmComponent::Options optionsWith (const juce::String& message, const juce::String& checkbox = {}, const juce::String& second = {}, bool hideCancel = false)
    {
        ConfirmComponent::Options options;
        options.title = "Remove Plugin?";
        options.message = message;
        options.confirmText = "Remove";
        options.checkboxText = checkbox;
        options.secondText = second;
        options.hideCancel = hideCancel;
        return options;
    }
} // namespace

// The measurement is asserted first because the fixed heights below hold only if the font gives 12
// px lines. With other metrics the test stops here instead of failing case by case.
TEST (ConfirmComponent, SheetHeightFollowsTheWrappedMessage)
{
    // Three lines of 12 px with 2 px between them are 40 px high.
    ASSERT_FLOAT_EQ (measuredHeight (lines (3)), 40.0f);

    struct Case
    {
        juce::String message;
        bool checkbox;
        int height;
    };

    // The expected height is the text height plus 110, plus 32 with a checkbox, and at least 150.
    // The minimum applies to the whole sum, not to the text: one line with a checkbox gives 154,
    // not 182, while an empty message gives 150.
    const Case cases[] = {
        { lines (3), false, 150 },
        { lines (3), true, 182 },
        { "One line.", false, 150 },
        { "One line.", true, 154 }, // 12 + 110 + 32
        { {}, false, 150 },
        { lines (5), false, 178 }, // 68 + 110
        { lines (5), true, 210 },
        { lines (100), false, 1508 }, // 1398 + 110
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message.substring (0, 40) + (c.checkbox ? " with checkbox" : ""));
        EXPECT_EQ (ConfirmComponent::sheetHeight (optionsWith (c.message, c.checkbox ? "Don't show this again" : "")), c.height);
    }

    // A long paragraph wraps at 340 px: the same words on one line would be 12 px high.
    const auto paragraph = juce::String::repeatedString ("word ", 200);
    // The text height can be fractional, so it is rounded up before the 110 is added; rounding
    // down could cut off the last row of pixels.
    EXPECT_EQ (ConfirmComponent::sheetHeight (optionsWith (paragraph)), (int) std::ceil (measuredHeight (paragraph)) + 110);
    EXPECT_GT (measuredHeight (paragraph), 200.0f);
}

TEST (ConfirmComponent, ButtonsAndCheckboxTakeTheirPlacesInTheLayout)
{
    using R = juce::Rectangle<int>;

    struct Case
    {
        const char* name;
        ConfirmComponent::Options options;
        // The size is set by hand, so the layout is tested apart from sheetHeight.
        int width, height;
        R confirm, second, cancel, checkbox;
    };

    // The row is filled from the right, 20 px in from the edge with 10 px gaps. At width 380
    // confirm spans 250 to 360, second 130 to 240 and cancel 40 to 120; without a second button
    // cancel moves up to 160. Buttons start 46 px above the bottom, so a checkbox sheet of 182 has
    // them at 136. At width 150 confirm uses all 110 px between the margins and the others shrink
    // to zero width.
    const Case cases[] = {
        { "three buttons", optionsWith ("m", "", "Don't Save"), 380, 150, { 250, 104, 110, 30 }, { 130, 104, 110, 30 }, { 40, 104, 80, 30 }, {} },
        { "confirm and cancel", optionsWith ("m"), 380, 150, { 250, 104, 110, 30 }, {}, { 160, 104, 80, 30 }, {} },
        { "with a checkbox", optionsWith ("m", "Don't show this again"), 380, 182, { 250, 136, 110, 30 }, {}, { 160, 136, 80, 30 }, { 20, 104, 340, 24 } },
        { "no cancel", optionsWith ("m", "", "", true), 380, 150, { 250, 104, 110, 30 }, {}, { 160, 104, 80, 30 }, {} },
        { "too narrow for the row", optionsWith ("m", "", "Don't Save"), 150, 150, { 20, 104, 110, 30 }, { 20, 104, 0, 30 }, { 20, 104, 0, 30 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases are const and their options are read again below, so the sheet gets a copy to
        // take over.
        auto options = c.options;
        ConfirmComponent sheet (std::move (options));
        sheet.setSize (c.width, c.height);

        EXPECT_EQ (sheet.confirmButton.getBounds(), c.confirm);
        // Checked even when cancel is hidden: it keeps its place in the row, as the "no cancel"
        // case expects.
        EXPECT_EQ (sheet.cancelButton.getBounds(), c.cancel);
        EXPECT_EQ (sheet.secondButton.isVisible(), c.options.secondText.isNotEmpty());
        // An empty rectangle in a case stands for a sheet without a checkbox.
        EXPECT_EQ (sheet.checkbox.isVisible(), ! c.checkbox.isEmpty());
        EXPECT_EQ (sheet.cancelButton.isVisible(), ! c.options.hideCancel);

        if (sheet.secondButton.isVisible())
        {
            EXPECT_EQ (sheet.secondButton.getBounds(), c.second);
        }

        if (sheet.checkbox.isVisible())
        {
            EXPECT_EQ (sheet.checkbox.getBounds(), c.checkbox);
        }
    }
}

TEST (ConfirmComponent, ButtonTextsAndColours)
{
    auto options = optionsWith ("m", "Don't show this again", "Don't Save");
    options.danger = false;
    options.cancelText = "No";
    ConfirmComponent sheet (std::move (options));

    EXPECT_EQ (sheet.cancelButton.getButtonText(), "No");
    EXPECT_EQ (sheet.secondButton.getButtonText(), "Don't Save");
    EXPECT_EQ (sheet.confirmButton.getButtonText(), "Remove");
    EXPECT_EQ (sheet.checkbox.getButtonText(), "Don't show this again");
    EXPECT_EQ (sheet.confirmButton.findColour (juce::TextButton::buttonColourId), Theme::accent);
    EXPECT_EQ (sheet.confirmButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffffffff));
    // Zero alpha means cancel has no fill of its own, whatever its other colour channels hold.
    EXPECT_EQ (sheet.cancelButton.findColour (juce::TextButton::buttonColourId).getAlpha(), 0);
    EXPECT_EQ (sheet.secondButton.findColour (juce::TextButton::buttonColourId), Theme::panelElevated);
    EXPECT_TRUE (sheet.getWantsKeyboardFocus());

    // Neither danger nor cancelText is set here, so this covers the defaults: the danger colour
    // and the translated "Cancel".
    ConfirmComponent dangerous (optionsWith ("m"));
    EXPECT_EQ (dangerous.confirmButton.findColour (juce::TextButton::buttonColourId), Theme::danger);
    EXPECT_EQ (dangerous.cancelButton.getButtonText(), juce::translate ("Cancel"));
}

TEST (ConfirmComponent, LongWordsAndTitlesStayInsideTheirMargins)
{
    // Declared before the sheet so that it outlives it; JUCE components don't own their look and
    // feel.
    Theme::LookAndFeel lookAndFeel;
    // 400 letters without a space can't be wrapped between words, so this shows whether an
    // overlong word is broken within the text width.
    auto options = optionsWith (juce::String::repeatedString ("W", 400) + " " + lines (3));
    options.title = juce::String::repeatedString ("Title ", 60);
    // Must be read before the options are moved into the sheet.
    const auto height = ConfirmComponent::sheetHeight (options);
    ConfirmComponent sheet (std::move (options));
    sheet.setLookAndFeel (&lookAndFeel);
    sheet.setSize (380, height);

    juce::Image image (juce::Image::ARGB, 380, height, true);
    {
        // The inner block ends the Graphics object before pixels are read, so that all drawing has
        // reached the image.
        juce::Graphics g (image);
        sheet.paintEntireComponent (g, false);
    }
    sheet.setLookAndFeel (nullptr);

    // Something was drawn in the text rows, and nothing in the right margin beside them.
    int inkInText = 0, inkInMargin = 0;

    // Stopping 50 px above the bottom leaves out the buttons, which start at height - 46 and would
    // otherwise count as ink.
    for (int y = 20; y < height - 50; ++y)
    {
        for (int x = 20; x < 360; ++x)
            inkInText += image.getPixelAt (x, y) != Theme::background ? 1 : 0;

        // The image starts out transparent, so a count of zero also requires the sheet to have
        // painted its background here. Column 360, on the border of the text area, is in neither
        // count.
        for (int x = 361; x < 380; ++x)
            inkInMargin += image.getPixelAt (x, y) != Theme::background ? 1 : 0;
    }

    EXPECT_GT (inkInText, 500);
    EXPECT_EQ (inkInMargin, 0);
}

TEST (ConfirmComponent, AnswersRunTheirCallbacksInOrderAndDismissRunsOnce)
{
    auto& display = VirtualDisplay::forWindows();
    ASSERT_TRUE (display.isRunning()) << display.getError();
    DialogLookup::ParentWindow parent{ "Parent" };

    enum class Answer
    {
        confirm,
        second,
        cancel,
        escape
    };

    struct Case
    {
        const char* name;
        Answer answer;
        bool tick, checkedAlsoOnCancel;
        std::vector<std::string> calls;
    };

    // A ticked box is reported before the answer's own callback. Confirm reports it regardless of
    // checkedAlsoOnCancel, cancel only when that flag is set, and second and escape not at all,
    // even with the flag. Dismiss belongs to cancel and escape; confirm and second don't run it.
    const Case cases[] = {
        { "confirm", Answer::confirm, false, false, { "confirm" } },
        { "confirm ticked", Answer::confirm, true, false, { "checked", "confirm" } },
        { "second ticked", Answer::second, true, true, { "second" } },
        { "cancel ticked", Answer::cancel, true, false, { "dismiss" } },
        { "cancel ticked, counted", Answer::cancel, true, true, { "checked", "dismiss" } },
        { "cancel not ticked, counted", Answer::cancel, false, true, { "dismiss" } },
        { "escape ticked, counted", Answer::escape, true, true, { "dismiss" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The callbacks hold this list by reference, so the dialog has to be closed before the
        // iteration ends.
        std::vector<std::string> calls;
        auto options = optionsWith ("Remove the plugin from the strip?", "Don't show this again", "Keep");
        options.checkedAlsoOnCancel = c.checkedAlsoOnCancel;
        options.onConfirm = [&]
        { calls.push_back ("confirm"); };
        options.onChecked = [&]
        { calls.push_back ("checked"); };
        options.onSecond = [&]
        { calls.push_back ("second"); };
        options.onDismiss = [&]
        { calls.push_back ("dismiss"); };

        ConfirmComponent::show (parent.content, std::move (options));
        auto* sheet = findDialog ("Remove Plugin?");
        auto* confirm = confirmIn (sheet);
        ASSERT_NE (confirm, nullptr);
        EXPECT_TRUE (sheet->isCurrentlyModal());
        // Sets the tick without notifying listeners, so any "checked" in the list comes from the
        // answer and not from the ticking.
        confirm->checkbox.setToggleState (c.tick, juce::dontSendNotification);

        switch (c.answer)
        {
            case Answer::confirm:
                // triggerClick posts the click instead of running it at once, so nothing has been
                // answered until messages are dispatched below.
                confirm->confirmButton.triggerClick();
                break;
            case Answer::second:
                confirm->secondButton.triggerClick();
                break;
            case Answer::cancel:
                confirm->cancelButton.triggerClick();
                break;
            case Answer::escape:
                confirm->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
                break;
        }

        ASSERT_TRUE (dispatchUntil ([&]
                                    { return findDialog ("Remove Plugin?") == nullptr; }));
        // The calls are compared only after this further delivery, so that a callback arriving
        // late or a second dismiss would show up as an extra entry.
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (calls, c.calls);
    }
}
