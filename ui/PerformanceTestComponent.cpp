/*
 * Runs a core-count measurement through the controller, shows it in a sheet and applies the count
 * the user picks. One state value decides what paint draws, which buttons refreshButtons offers
 * and what a click does. start leaves idle for running before it calls the controller, and the two
 * callbacks handed over there bring progress and outcome back through a weak pointer. Worker
 * counts in the result leave out the audio thread, so one is added wherever a number of cores is
 * shown or applied. Destroying the panel mid-test cuts the callbacks first, then ends the test.
 */
#include "ui/PerformanceTestComponent.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <cmath>

PerformanceTestComponent* PerformanceTestComponent::open = nullptr;

namespace
{
    constexpr int sheetWidth = 500;
    constexpr int sheetHeight = 510;
    // Shared by the table's header and its rows; a row's bar is 12 px less, so 8 px high.
    constexpr int rowHeight = 20;

    // Font and colour travel inside the string, so drawParagraph does not depend on what the
    // Graphics context was last set to. Lines break at words, at the width the layout is given
    // later.
    juce::AttributedString text (const juce::String& content, juce::Colour colour)
    {
        juce::AttributedString s;
        s.append (content, Theme::font (12.0f), colour);
        s.setLineSpacing (2.0f);
        s.setJustification (juce::Justification::left);
        s.setWordWrap (juce::AttributedString::byWord);
        return s;
    }

    /** Lays the text out at the area's width and draws it at the area's top, which it takes off
        with the gap below it. */
    void drawParagraph (juce::Graphics& g, juce::Rectangle<int>& area, const juce::AttributedString& paragraph, int gap)
    {
        juce::TextLayout layout;
        layout.createLayout (paragraph, (float) area.getWidth());
        // Rounded up so that the next paragraph starts on a whole pixel, and held to what is left:
        // a text 41.2 px high takes 42 px, or 30 px when the area has 30, after which the gap and
        // later paragraphs get nothing.
        const auto height = juce::jmin ((int) std::ceil (layout.getHeight()), area.getHeight());
        layout.draw (g, area.removeFromTop (height).toFloat());
        area.removeFromTop (juce::jmin (gap, area.getHeight()));
    }

    /** x × 100 rounded to the nearest integer, halves away from zero: what the colours go by. */
    int hundredfold (double x)
    {
        // Can differ by one from percent at an exact half: 0.125 gives 13 here and "12 %" there.
        return (int) std::round (x * 100.0);
    }

    // The first reading with that worker count, or null if there is none, as when nothing was
    // chosen (a negative count). The pointer goes into result.readings, so it must not be kept
    // across an assignment to the result.
    const PerformanceChoice::Reading* readingWith (const PerformanceTest::Result& result, int workers)
    {
        for (const auto& reading : result.readings)
            if (reading.workers == workers)
                return &reading;

        return nullptr;
    }

    bool noModifiers (const juce::KeyPress& key)
    {
        // Ctrl and Command are both asked for because they are separate keys on macOS; elsewhere
        // JUCE treats them as the same one.
        const auto mods = key.getModifiers();
        return ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    }
} // namespace

juce::String PerformanceTestComponent::percent (double x)
{
    // nearbyint rounds in the current mode, which is to nearest with halves to even.
    return juce::String ((juce::int64) std::nearbyint (x * 100.0)) + " %";
}

juce::Colour PerformanceTestComponent::barColour (double slowest, double best)
{
    // When even the best setting fills its block, green would mislead, so rows within 5 % of the
    // best are amber and the rest red. With a best of 1.10 the limit is 1.155: 1.15 is amber, 1.16
    // red.
    if (hundredfold (best) >= 99)
        return slowest <= juce::jmax (best * 1.05, best + 0.01) ? Theme::meterYellow : Theme::meterRed;

    const auto p = hundredfold (slowest);

    // Otherwise a row is judged by itself: up to 80 green, 81 to 98 amber, from 99 red. So 0.804
    // is green, 0.81 amber and 0.986, which rounds to 99, red.
    if (p < 81)
        return Theme::meterGreen;

    return p <= 98 ? Theme::meterYellow : Theme::meterRed;
}

//==============================================================================
PerformanceTestComponent::PerformanceTestComponent (HostController& c)
    : controller (c)
{
    cancelButton.setButtonText (juce::translate ("Cancel"));
    cancelButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    cancelButton.setColour (juce::TextButton::textColourOffId, Theme::textSecondary);

    automaticButton.setButtonText (juce::translate ("Automatic"));
    automaticButton.setColour (juce::TextButton::buttonColourId, Theme::panelElevated);
    automaticButton.setColour (juce::TextButton::textColourOffId, Theme::textPrimary);
    automaticButton.setTooltip (juce::translate ("Leaves the number of cores to the app"));

    mainButton.setColour (juce::TextButton::buttonColourId, Theme::accent);
    mainButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));

    cancelButton.onClick = [this]
    { closeSheet(); };
    automaticButton.onClick = [this]
    {
        // A thread count of 0 stands for the automatic setting; real counts start at 1 and include
        // the audio thread.
        controller.setThreadCount (0);
        closeSheet();
    };
    mainButton.onClick = [this]
    {
        // The first click starts the test and leaves the sheet open; a click after the test
        // applies the outcome and closes it.
        if (state == State::idle)
            return start();

        // Turns workers into cores: 3 workers become 4 cores, 0 workers become 1. A chosen value
        // of -1, meaning no recommendation, becomes 0 and so selects the automatic setting.
        if (state == State::done)
            controller.setThreadCount (juce::jmax (0, result.chosen + 1));

        closeSheet();
    };

    // Added hidden: refreshButtons decides which ones appear and gives mainButton its text, so it
    // has to run before the sheet is seen. show takes care of that.
    addChildComponent (cancelButton);
    addChildComponent (automaticButton);
    addChildComponent (mainButton);
    // Without this the panel could not take the focus that grabFocusSoon asks for, and Return and
    // Escape would not reach keyPressed.
    setWantsKeyboardFocus (true);
}

PerformanceTestComponent::~PerformanceTestComponent()
{
    // Ending the test below calls its done callback at once, and safeThis is still valid here:
    // the callbacks are cut off first, so that nothing reaches a panel half destroyed.
    callbacksCut = true;

    // A panel that show did not register leaves the pointer to the open one alone.
    if (open == this)
        open = nullptr;

    // Undoes the registration made in show, so that a later change message cannot reach a deleted
    // panel.
    controller.removeChangeListener (this);

    if (state == State::running)
    {
        state = State::failed;

        // The controller may have dropped its test already, in which case there is nothing to end.
        if (controller.performanceTest != nullptr)
            controller.performanceTest->end (false);
    }
}

void PerformanceTestComponent::show (juce::Component& parent, HostController& controller)
{
    if (open != nullptr)
    {
        // A second request keeps the existing panel, with its running test or its result, and just
        // raises its window.
        if (auto* top = open->getTopLevelComponent())
            top->toFront (true);

        return;
    }

    // The raw pointer in open stays valid when ownership moves into the sheet, since the panel
    // itself does not move; its destructor clears the pointer. Listener and buttons are set up
    // before the sheet appears, and the focus attempt may be queued this early because it first
    // runs 150 ms later.
    auto panel = std::make_unique<PerformanceTestComponent> (controller);
    open = panel.get();
    controller.addChangeListener (panel.get());
    panel->refreshButtons();
    panel->grabFocusSoon (0);

    showAsSheet (parent, std::move (panel), { sheetWidth, sheetHeight }, juce::translate ("Performance Test"), false, false);
}

void PerformanceTestComponent::closeNow()
{
    // Also makes a second call harmless, because the destructor has reset the pointer. Unlike
    // closeSheet, this does not wait for the modal state to end but deletes on the spot.
    if (open == nullptr)
        return;

    // The sheet's window owns the holder that owns the panel.
    if (auto* window = open->findParentComponentOfClass<juce::DialogWindow>())
        delete window;
    else
        delete open;
}

void PerformanceTestComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // What the controller allows matters just before the start, where it enables the button and
    // picks the second paragraph. The changes that come while the engine is run for the test must
    // not disturb the other pages.
    if (state != State::idle)
        return;

    refreshButtons();
    repaint();
}

void PerformanceTestComponent::closeSheet()
{
    // JUCE delivers the end of a modal state asynchronously, so a button handler that calls this
    // still returns into a living panel. Without a dialog window around the panel nothing happens.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

bool PerformanceTestComponent::keyPressed (const juce::KeyPress& key)
{
    // Returning false hands the key on to the parent components, so shortcuts such as Ctrl+Return
    // are not swallowed here.
    if (! noModifiers (key))
        return false;

    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        // Return does no more than a mouse click could: it is refused while the button is hidden
        // (running, failed) or disabled (idle with nothing to test).
        if (! mainButton.isVisible() || ! mainButton.isEnabled())
            return false;

        // Posts the click instead of running onClick here, so the panel is not closed from within
        // its own key handling.
        mainButton.triggerClick();
        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        closeSheet();
        return true;
    }

    return false;
}

void PerformanceTestComponent::grabFocusSoon (int attempt)
{
    // The timer may fire after the sheet is gone, hence the weak pointer. Attempts count from 0 to
    // 12, so the last one comes 150 + 12 × 250 = 3150 ms after the first call.
    juce::Timer::callAfterDelay (attempt == 0 ? 150 : 250, [safe = safeThis, attempt]
                                 {
                                     if (safe == nullptr)
                                         return;

                                     // Focus on one of the buttons counts too. With nothing
                                     // focused the pointer is null, and isParentOf answers false
                                     // for that.
                                     const auto inside = [&safe]
                                     {
                                         auto* focused = juce::Component::getCurrentlyFocusedComponent();
                                         return focused == safe.getComponent() || safe->isParentOf (focused);
                                     };

                                     // The window is raised just when the focus is elsewhere, so a
                                     // sheet that already has it is not brought forward again.
                                     if (! inside())
                                         if (auto* top = safe->getTopLevelComponent())
                                             top->toFront (true);

                                     safe->grabKeyboardFocus();

                                     // Checked anew after the grab, which can fail while the
                                     // window is not yet showing or active.
                                     if (! inside() && attempt <= 11)
                                         safe->grabFocusSoon (attempt + 1); });
}

//==============================================================================
void PerformanceTestComponent::start()
{
    // Has to come before the controller is called: the progress callback is ignored unless running
    // and the done callback is ignored while idle, so an immediate failure would otherwise be
    // lost.
    state = State::running;
    progress = 0.0;
    statusText = juce::translate ("Starting the engine");
    refreshButtons();
    repaint();

    // The controller answers a test that cannot start with done (false) at once, which turns
    // the panel to failed before this returns.
    controller.startPerformanceTest (makeProgressCallback(), makeDoneCallback());
    // Fits the buttons to whichever state the call left behind, running or already failed.
    refreshButtons();
}

PerformanceTest::Progress PerformanceTestComponent::makeProgressCallback()
{
    return [safe = safeThis] (double fraction, const juce::String& message)
    {
        // A late progress message must not overwrite the page of a test that has already ended.
        if (safe == nullptr || safe->callbacksCut || safe->state != State::running)
            return;

        safe->progress = fraction;
        safe->statusText = message;
        safe->repaint();
    };
}

PerformanceTest::Done PerformanceTestComponent::makeDoneCallback()
{
    return [safe = safeThis] (bool ok, const PerformanceTest::Result& outcome)
    {
        if (safe == nullptr || safe->callbacksCut || safe->state == State::idle)
            return;

        // State and result are both stored before refreshButtons, which reads the two together to
        // choose the buttons and their texts.
        safe->state = ok ? State::done : State::failed;
        safe->result = outcome;
        safe->refreshButtons();
        safe->repaint();
    };
}

void PerformanceTestComponent::refreshButtons()
{
    // Until there is an outcome the button gives up the test; afterwards there is nothing left to
    // cancel.
    const auto closing = state == State::idle || state == State::running ? juce::translate ("Cancel") : juce::translate ("Close");

    if (cancelButton.getButtonText() != closing)
        cancelButton.setButtonText (closing);

    cancelButton.setVisible (true);
    // Offered beside a real recommendation. Without one, mainButton itself applies the automatic
    // setting, and a second button would do the same.
    automaticButton.setVisible (state == State::done && result.chosen >= 0);
    mainButton.setVisible (true);
    // Clears what an earlier idle refresh may have disabled, so that idle is the one state that
    // can grey the button out.
    mainButton.setEnabled (true);

    if (state == State::idle)
    {
        mainButton.setButtonText (juce::translate ("Start Test"));
        mainButton.setEnabled (controller.canRunPerformanceTest());
    }
    else if (state == State::done)
    {
        // Without a reading nothing was chosen: the button applies the automatic setting, and
        // says so.
        if (result.chosen < 0)
            mainButton.setButtonText (juce::translate ("Use Automatic"));
        else
            mainButton.setButtonText (result.chosen != 0 ? trf ("Use %1 Cores", result.chosen + 1)
                                                         : juce::translate ("Run on One Core"));
    }
    else
    {
        // While running, or after a failure, there is no count to apply.
        mainButton.setVisible (false);
    }

    // Called directly because showing or hiding automaticButton changes the layout without
    // changing the panel's size.
    resized();
}

void PerformanceTestComponent::resized()
{
    juce::Rectangle<int> area (22, 16, juce::jmax (getWidth() - 44, 0), juce::jmax (getHeight() - 32, 0));
    auto row = area.removeFromBottom (30);

    // Laid out from the right. At a width of 500 the buttons span 328 to 478, 238 to 318 and 128
    // to 228. mainButton keeps its place even when hidden, so the cancel button does not jump
    // between states.
    mainButton.setBounds (row.removeFromRight (juce::jmin (150, row.getWidth())));
    row.removeFromRight (juce::jmin (10, row.getWidth()));
    cancelButton.setBounds (row.removeFromRight (juce::jmin (80, row.getWidth())));

    if (automaticButton.isVisible())
    {
        row.removeFromRight (juce::jmin (10, row.getWidth()));
        automaticButton.setBounds (row.removeFromRight (juce::jmin (100, row.getWidth())));
    }
}

//==============================================================================
juce::String PerformanceTestComponent::summary() const
{
    const auto chosen = result.chosen;
    const auto automatic = result.autoWorkers;
    const auto* best = readingWith (result, chosen);

    // No reading for the chosen count means there is nothing to praise; paint then leaves the line
    // out.
    if (best == nullptr)
        return {};

    auto line = trf ("Best for this set: %1 cores. Its slowest blocks take %2 of the time they have.", chosen + 1, percent (best->slowest));
    const auto* left = readingWith (result, automatic);

    // The automatic setting is mentioned as worse when it is so by more than half a percentage
    // point: against a best of 0.60, 0.62 adds the sentence and 0.603 does not. A different count
    // that is about as good gets no remark.
    if (left != nullptr && chosen != automatic && left->slowest > best->slowest + 0.005)
        line << " " << trf ("Left to the app (%1 cores) they take %2.", automatic + 1, percent (left->slowest));
    else if (chosen == automatic)
        line << " " << juce::translate ("That is what the app would use by itself.");

    // Independent of the comparison above, so both remarks can follow each other when the
    // automatic choice is one core as well.
    if (chosen == 0)
        line << " " << juce::translate ("The strips are not worth spreading over cores for this set.");

    return line;
}

void PerformanceTestComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);

    const auto w = getWidth();
    const auto h = getHeight();
    const auto width = juce::jmax (w - 44, 0);
    juce::Rectangle<int> area (22, 20, width, juce::jmax (h - 20, 0));

    g.setColour (Theme::textPrimary);
    g.setFont (Theme::font (15.0f, true));
    g.drawText (juce::translate ("Performance Test"), area.removeFromTop (juce::jmin (28, area.getHeight())), juce::Justification::centredLeft, true);
    area.removeFromTop (juce::jmin (6, area.getHeight()));

    // Ends 10 px above the button row, whose top resized puts at the height less 46. The outer
    // maximum keeps the body from turning inside out in a very low panel.
    auto body = area.withBottom (juce::jmax (area.getY(), h - 56));

    if (state == State::idle)
    {
        drawParagraph (g, body, text (juce::translate ("Runs your channels on the selected device with different numbers of processor cores, and recommends the one that is safest against crackle. The engine starts and stops by itself, the output stays silent, and the plugins are fed noise instead of your inputs. It takes about a minute."), Theme::textSecondary), 12);

        // The same question decides whether the start button is enabled; changeListenerCallback
        // refreshes both, so text and button agree.
        if (controller.canRunPerformanceTest())
            drawParagraph (g, body, text (juce::translate ("Run it with the set as it is: what is measured is this device, this buffer size and these plugins. Change any of them and the result no longer applies."), Theme::textSecondary), 12);
        else
            drawParagraph (g, body, text (juce::translate ("Pick an audio device and put at least one plugin in a channel first. The engine has to be stopped."), Theme::warning), 12);

        return;
    }

    if (state == State::running)
    {
        body.removeFromTop (juce::jmin (30, body.getHeight()));
        g.setColour (Theme::textPrimary);
        g.setFont (Theme::font (13.0f));
        g.drawText (statusText, body.removeFromTop (juce::jmin (22, body.getHeight())), juce::Justification::centredLeft, true);
        body.removeFromTop (juce::jmin (8, body.getHeight()));

        const auto bar = body.removeFromTop (juce::jmin (8, body.getHeight())).toFloat();
        g.setColour (Theme::meterTrack);
        g.fillRoundedRectangle (bar, 4.0f);
        g.setColour (Theme::accent);
        // At least 8 px wide, twice the corner radius, so that the fill keeps its round ends and
        // is visible at progress 0.
        g.fillRoundedRectangle (bar.withWidth (juce::jmax ((float) (bar.getWidth() * progress), 8.0f)), 4.0f);
        body.removeFromTop (juce::jmin (18, body.getHeight()));

        drawParagraph (g, body, text (juce::translate ("Nothing is heard during the test. Please don't use the computer until it is done: anything else running on it would change the result."), Theme::textSecondary), 12);
        return;
    }

    if (state == State::failed)
    {
        drawParagraph (g, body, text (juce::translate ("The test could not be completed. The device stopped, or the engine could not be started. Check the message at the top of the window and try again."), Theme::warning), 12);
        return;
    }

    // Done: the summary, the table and the footnote.
    const auto chosen = result.chosen;
    const auto automatic = result.autoWorkers;
    const auto* chosenReading = readingWith (result, chosen);

    // The table is drawn even when there is no summary.
    if (const auto line = summary(); line.isNotEmpty())
        drawParagraph (g, body, text (line, Theme::textPrimary), 10);

    // Of the body's width 176 px go to the label and 62 px to each of the two right-hand columns,
    // together the 300 taken off for the bar column. At a body width of 456 that column is 156 px
    // wide, and its last 46 px hold the percentage and a 4 px gap, which leaves a track of 110 px.
    const auto barX = body.getX() + 176;
    const auto barWidth = juce::jmax (body.getWidth() - 300, 0);
    const auto track = (float) juce::jmax (barWidth - 46, 0);
    const auto averageX = body.getRight() - 124;
    const auto worstX = body.getRight() - 62;

    const auto header = body.removeFromTop (juce::jmin (rowHeight, body.getHeight()));
    g.setFont (Theme::font (10.5f));
    g.setColour (Theme::textTertiary);
    g.drawText (juce::translate ("Cores"), header.withWidth (176), juce::Justification::centredLeft, true);
    g.drawText (juce::translate ("Slowest blocks"), header.withX (barX).withWidth (barWidth), juce::Justification::centredLeft, true);
    g.drawText (juce::translate ("Average"), header.withX (averageX).withWidth (62), juce::Justification::centredRight, true);
    g.drawText (juce::translate ("Worst"), header.withX (worstX).withWidth (62), juce::Justification::centredRight, true);

    // Starting at 1.0 makes the full track one block's time unless a reading exceeds it. With a
    // slowest share of 1.25 the scale is 1.25: that bar fills the 110 px, a share of 0.5 takes 44
    // px and the mark for a whole block stands at 88 px.
    auto scale = 1.0;

    for (const auto& reading : result.readings)
        scale = juce::jmax (scale, reading.slowest);

    for (const auto& reading : result.readings)
    {
        // Rows that no longer fit get the height that remains, down to zero, instead of running
        // into the buttons.
        const auto row = body.removeFromTop (juce::jmin (rowHeight, body.getHeight()));
        const auto isChosen = reading.workers == chosen;

        if (isChosen)
        {
            g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x29));
            g.fillRoundedRectangle (juce::Rectangle<int> (22 - 6, row.getY(), width + 12, row.getHeight()).toFloat(), 4.0f);
        }

        const auto ink = isChosen ? Theme::textPrimary : Theme::textSecondary;
        g.setColour (ink);
        g.setFont (Theme::font (12.0f, isChosen));

        auto label = reading.workers == 0 ? juce::translate ("1 core (audio thread only)") : juce::String (reading.workers + 1);

        if (reading.workers == automatic)
            label << "  " << juce::translate ("(automatic)");

        g.drawText (label, row.withWidth (176), juce::Justification::centredLeft, true);
        g.drawText (percent (reading.average), row.withX (averageX).withWidth (62), juce::Justification::centredRight, true);
        g.drawText (percent (reading.worst), row.withX (worstX).withWidth (62), juce::Justification::centredRight, true);

        const juce::Rectangle<float> trackArea ((float) barX, (float) row.getY() + 6.0f, track, (float) juce::jmax (row.getHeight() - 12, 0));
        g.setColour (Theme::meterTrack);
        g.fillRoundedRectangle (trackArea, 2.0f);

        // Without a chosen reading each row is compared with itself.
        const auto best = chosenReading != nullptr ? chosenReading->slowest : reading.slowest;
        g.setColour (barColour (reading.slowest, best));
        // A tiny share still shows as a 2 px sliver.
        g.fillRoundedRectangle (trackArea.withWidth (juce::jmax ((float) (reading.slowest / scale * track), 2.0f)), 2.0f);

        g.setColour (Theme::textPrimary.withAlpha ((juce::uint8) 0x8C));
        // One pixel wide, centred on the point where a block's time is used up, and 2 px longer
        // than the bar at both ends so that it shows over a full one.
        g.fillRect (juce::Rectangle<float> ((float) barX + (float) (track / scale) - 0.5f, (float) row.getY() + 4.0f, 1.0f, trackArea.getHeight() + 4.0f));

        g.setColour (ink);
        g.drawText (percent (reading.slowest), row.withX (barX + barWidth - 42).withWidth (42), juce::Justification::centredRight, true);
    }

    body.removeFromTop (juce::jmin (10, body.getHeight()));

    // Rounded as in barColour, so the footnote and the bar colours change at the same values.
    // Without a chosen reading the 0 leads to the neutral footnote.
    const auto chosenShare = chosenReading != nullptr ? hundredfold (chosenReading->slowest) : 0;

    // From 99 the best setting itself runs late, the case in which barColour gives no green; from
    // 81 to 98 it copes with little to spare, and the block's length is named with one decimal,
    // such as 5.3 for 5.333.
    if (chosenReading != nullptr && chosenShare >= 99)
        drawParagraph (g, body, text (juce::translate ("Even the best setting has blocks that run late, which is heard as a crackle: bars in amber are the least bad, not good. This set needs a larger buffer. The line marks a block's whole time."), Theme::warning), 12);
    else if (chosenReading != nullptr && chosenShare >= 81)
        drawParagraph (g, body, text (trf ("Even so, the slowest blocks use most of their %1 ms. A larger buffer would be safer.", juce::String (result.blockMs, 1)), Theme::warning), 12);
    else
        drawParagraph (g, body, text (juce::translate ("The percentages are shares of the time a block has: 100 % is a block that is late, which is heard as a crackle."), Theme::textTertiary), 12);
}
