/*
 * Shows a plugin's editor in a floating window of its own, under a header with bypass, sidechain,
 * tempo and MIDI controls. The window owns the editor and the frame around it, while the frame
 * refers to both and calls back through the functions it was given. refreshHeader decides which
 * controls show, sets their captions and sizes the frame; resized then shares out the header's
 * width and puts the editor below it. A change in the editor's own size travels the other way,
 * from editor to frame to window. Touch mode and the visibility of the control strip are shared by
 * the windows as static flags, which take effect at a window's next refresh.
 */
#include "ui/PluginEditorWindow.h"

#include "platform/Native.h"
#include "plugins/PluginViewRunLoop.h"
#include "ui/AltGesture.h"
#include "ui/ControlLock.h"
#include "ui/Theme.h"

#include <cmath>

// Plain pointers that own nothing: a window enters itself when constructed and takes itself out
// when destroyed.
std::vector<PluginEditorWindow*> PluginEditorWindow::allWindows;
// Run from the header's context menu; while one of these is unset, its menu item is not offered.
std::function<void()> PluginEditorWindow::hideMidiRequest;
std::function<void()> PluginEditorWindow::showMidiRequest;
bool PluginEditorWindow::midiControlVisible = true;

//==============================================================================
PluginEditorWindow::PluginEditorWindow (juce::AudioPluginInstance& pluginIn, const juce::String& title, SidechainControl sidechain, SidechainControl tempo, MidiControl midi, BypassControl bypass)
    : juce::DocumentWindow (title, Theme::background, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false)
    , plugin (pluginIn)
{
    allWindows.push_back (this);
    setUsingNativeTitleBar (true);
    Native::keepMenusOpen();
    setAlwaysOnTop (true);

    // The plugin's view registers with the framework's run loop; that one must serve the
    // views of every later start too.
    PluginViewRunLoop::keep();

    {
        // The audio thread holds this lock while the plugin processes: the editor is made
        // between two blocks.
        const juce::ScopedLock lock (plugin.getCallbackLock());

        // createEditorIfNeeded would hand back an editor that is already active, and this window
        // would then own one that belongs elsewhere. In that case, as for a plugin without an
        // editor, the generic one below is used.
        if (plugin.getActiveEditor() == nullptr)
            editor.reset (plugin.createEditorIfNeeded());
    }

    if (editor == nullptr)
    {
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (plugin);
        showsGenericEditor = true;
    }

    // The frame needs a finished editor, as its constructor measures it. By the next lines it has
    // its full size, which setContentNonOwned passes on to the window.
    frame = std::make_unique<TouchFrame> (*this, *editor, title, std::move (sidechain), std::move (tempo), std::move (midi), std::move (bypass));
    setResizable (false, false);
    setContentNonOwned (frame.get(), true);
    centreWithSize (getWidth(), getHeight());
}

PluginEditorWindow::~PluginEditorWindow()
{
    // Leaves the list first, so that closing all windows no longer reaches this one. The frame
    // goes before the editor because its destructor still removes a listener from it.
    allWindows.erase (std::remove (allWindows.begin(), allWindows.end(), this), allWindows.end());
    clearContentComponent();
    frame.reset();
    editor.reset();
}

// Closing hides the window and keeps the plugin's editor alive, so bringToFront can show it again
// as it was. With Alt held the same happens to the windows of the other plugins.
void PluginEditorWindow::closeButtonPressed()
{
    if (AltGesture::isHeldOnKeyboard())
    {
        for (auto* window : allWindows)
            window->setVisible (false);
    }
    else
    {
        setVisible (false);
    }
}

void PluginEditorWindow::followFrame()
{
    // The window's size is the frame's plus the border on both sides; the top left corner stays
    // where it is.
    const auto border = getContentComponentBorder();
    setBounds (getX(), getY(), frame->getWidth() + border.getLeftAndRight(), frame->getHeight() + border.getTopAndBottom());
}

void PluginEditorWindow::applyTouchMode()
{
    // Comes first, since the header height depends on the mode and both branches below take the
    // window's size from the frame.
    frame->refreshHeader();

    // The title bar belongs to the native window, which does not exist before the window is on the
    // desktop; bringToFront applies touch mode when it is shown later.
    if (! isOnDesktop())
        return;

    // Without a title bar there is no border to add, so the window gets exactly the frame's size.
    // The header takes over moving, minimising and closing.
    if (Theme::touchMode)
    {
        Native::hideTitleBar (*this, false);
        Native::floatOverFullScreen (*this);
        setBounds (getX(), getY(), frame->getWidth(), frame->getHeight());
    }
    else
    {
        Native::showTitleBar (*this);
        followFrame();
    }
}

void PluginEditorWindow::refreshSidechain()
{
    // The strip can appear or go when a control becomes available: from 0 to 34 the frame grows
    // and the window has to follow. In touch mode the header stays at 56, so there is nothing to
    // adjust.
    const auto height = frame->getHeight();
    frame->refreshHeader();

    if (frame->getHeight() != height && ! Theme::touchMode && isOnDesktop())
        followFrame();
}

void PluginEditorWindow::bringToFront()
{
    // The constructor leaves the window off the desktop. It has to be there before the native
    // calls below, which act on the system's window.
    if (! isOnDesktop())
        addToDesktop (getDesktopWindowStyleFlags());

    Native::floatOverFullScreen (*this);

    if (Theme::touchMode)
    {
        Native::hideTitleBar (*this, false);
        Native::floatOverFullScreen (*this);
        setBounds (getX(), getY(), frame->getWidth(), frame->getHeight());
    }

    setVisible (true);
    toFront (true);
}

void PluginEditorWindow::install (HostController& controller)
{
    // The controller receives ownership of the window through its EditorWindow interface and so
    // needs no knowledge of this class.
    controller.openEditorWindow = [] (juce::AudioPluginInstance& instance, const juce::String& title, HostController::EditorControls controls)
    {
        return std::unique_ptr<HostController::EditorWindow> (new PluginEditorWindow (instance, title, std::move (controls.sidechain), std::move (controls.tempo), std::move (controls.midi), std::move (controls.bypass)));
    };
    // These two set the shared flags and nothing else; an open window shows the change once its
    // header is refreshed.
    controller.onTouchMode = [] (bool on)
    { Theme::touchMode = on; };
    controller.onPluginMidiShown = [] (bool shown)
    { midiControlVisible = shown; };
}

//==============================================================================
juce::Font PluginEditorWindow::TouchFrame::BarLook::getTextButtonFont (juce::TextButton&, int)
{
    // wantedWidth measures captions in this same font. If the two differ, the buttons no longer
    // fit their text.
    return Theme::font (12.0f, true);
}

namespace
{
    constexpr int touchHeader = 56;
    constexpr int stripHeader = 34;
    constexpr int sidechainLabelWidth = 76;
    constexpr int tempoLabelWidth = 50;

    void setTextIfChanged (juce::TextButton& button, const juce::String& text)
    {
        // refreshHeader can run often with nothing new to show; the comparison saves the repaint.
        if (button.getButtonText() != text)
        {
            button.setButtonText (text);
            button.repaint();
        }
    }

    void setColours (juce::TextButton& button, juce::Colour background, juce::Colour text)
    {
        button.setColour (juce::TextButton::buttonColourId, background);
        button.setColour (juce::TextButton::textColourOffId, text);
        button.setColour (juce::TextButton::textColourOnId, text);
    }

    /** What is left of a row while pieces are taken from its two ends. */
    struct Row
    {
        // With left 12 and right 100, takeLeft (30) returns 12 to 42 and leaves 58. A following
        // takeRight (80) is cut to 58 and returns 42 to 100, and from then on pieces are empty.
        int left, right;

        int free() const { return juce::jmax (0, right - left); }

        juce::Range<int> takeLeft (int width)
        {
            width = juce::jlimit (0, free(), width);
            left += width;
            return { left - width, left };
        }

        juce::Range<int> takeRight (int width)
        {
            width = juce::jlimit (0, free(), width);
            right -= width;
            return { right, right + width };
        }
    };

    /** A component of that width centred on the piece, at y with height h. */
    void place (juce::Component& component, juce::Range<int> piece, int width, int y, int h)
    {
        // The width is not cut to the piece: a component wider than its piece sticks out evenly on
        // both sides.
        const auto x = piece.getStart() + (piece.getLength() - width) / 2;
        component.setBounds (x, y, width, h);
    }
} // namespace

PluginEditorWindow::TouchFrame::TouchFrame (PluginEditorWindow& ownerIn, juce::Component& editorIn, const juce::String& titleIn, SidechainControl sidechainIn, SidechainControl tempoIn, MidiControl midiIn, BypassControl bypassIn)
    : owner (ownerIn)
    , editor (editorIn)
    , title (titleIn)
    , sidechain (std::move (sidechainIn))
    , tempo (std::move (tempoIn))
    , midi (std::move (midiIn))
    , bypass (std::move (bypassIn))
    , lockOverlay (juce::translate ("Locked"))
    , minimiseButton ("arrow.down.right.and.arrow.up.left", 17.0f, true)
    , closeButton ("xmark", 17.0f, true)
{
    for (auto [label, text] : { std::pair (&sidechainLabel, "Sidechain"), std::pair (&tempoLabel, "Tempo") })
    {
        label->setText (juce::translate (text), juce::dontSendNotification);
        label->setColour (juce::Label::textColourId, Theme::textSecondary);
        label->setBorderSize ({ 0, 0, 0, 0 });
        // Clicks on a label go to the frame beneath, so the window can be dragged by its captions
        // too.
        label->setInterceptsMouseClicks (false, false);
    }

    look.applyColours();

    for (auto* button : { &sidechainButton, &tempoButton, &midiButton, &learnButton, &bypassButton })
        button->setLookAndFeel (&look);

    bypassButton.setButtonText (juce::translate ("Bypass"));
    bypassButton.setTooltip (juce::translate ("Passes the signal by the plugin untouched - the same switch as the one on the channel"));
    // The functions in the controls may be empty, and calling an empty std::function throws; the
    // handlers therefore test theirs first.
    bypassButton.onClick = [this]
    {
        if (bypass.toggle)
            bypass.toggle();
    };

    for (auto* button : { &midiButton, &learnButton, &tempoButton, &sidechainButton })
        setColours (*button, Theme::panelElevated, Theme::textPrimary);

    midiButton.setTooltip (juce::translate ("Control the plugin's parameters from MIDI: on or off, from which input, and what each message moves"));
    midiButton.onClick = [this]
    {
        if (midi.showMenu)
            midi.showMenu (midiButton);
    };
    learnButton.setTooltip (juce::translate ("Touch a parameter in the plugin, then move a control, play a key or bend the pitch wheel: that message moves the parameter"));
    learnButton.onClick = [this]
    {
        if (midi.toggleLearn)
            midi.toggleLearn();
    };
    tempoButton.setTooltip (juce::translate ("The tempo the plugin follows, against QUENORA's: the same, in triplets, twice as fast or half as fast"));
    tempoButton.onClick = [this]
    {
        if (tempo.showMenu)
            tempo.showMenu (tempoButton);
    };
    sidechainButton.setTooltip (juce::translate ("Which of the device's inputs the plugin's sidechain listens to"));
    sidechainButton.onClick = [this]
    {
        if (sidechain.showMenu)
            sidechain.showMenu (sidechainButton);
    };

    for (auto* button : { &minimiseButton, &closeButton })
        button->semibold = true;

    minimiseButton.setTitle (juce::translate ("Minimize"));
    minimiseButton.onClick = [this]
    { owner.setMinimised (true); };
    closeButton.setTitle (juce::translate ("Close"));
    closeButton.setTooltip (juce::translate ("Closes this window; with Alt or Shift held, every plugin window"));
    // Goes through the window's own handler, so that Alt works here as it does on the native close
    // button.
    closeButton.onClick = [this]
    { owner.closeButtonPressed(); };

    // Added invisible; refreshHeader below shows the ones that apply.
    for (auto* child : std::initializer_list<juce::Component*>{ &bypassButton, &midiButton, &learnButton, &tempoLabel, &tempoButton, &sidechainLabel, &sidechainButton, &minimiseButton, &closeButton })
        addChildComponent (child);

    addChildComponent (lockOverlay);

    // The order matters: followLock places the editor beneath the overlay, which must already be a
    // child, and refreshHeader then sizes the frame around the editor.
    ControlLock::get().addChangeListener (this);
    followLock();
    editor.addComponentListener (this);
    refreshHeader();
    lockOverlay.refresh();
}

PluginEditorWindow::TouchFrame::~TouchFrame()
{
    ControlLock::get().removeChangeListener (this);
    editor.removeComponentListener (this);

    // JUCE requires that no component still uses a LookAndFeel when it is destroyed, and look is a
    // member of this frame.
    for (auto* button : { &sidechainButton, &tempoButton, &midiButton, &learnButton, &bypassButton })
        button->setLookAndFeel (nullptr);
}

// A control counts as shown when the strip is switched on and its function is present and, where
// there is one, agrees. The layout asks these methods rather than the buttons' visibility, so both
// follow the same rule.
bool PluginEditorWindow::TouchFrame::bypassShown() const { return midiControlVisible && bypass.toggle != nullptr; }
bool PluginEditorWindow::TouchFrame::sidechainShown() const { return midiControlVisible && sidechain.available != nullptr && sidechain.available(); }
bool PluginEditorWindow::TouchFrame::tempoShown() const { return midiControlVisible && tempo.available != nullptr && tempo.available(); }
bool PluginEditorWindow::TouchFrame::midiShown() const { return midiControlVisible && midi.status != nullptr; }
bool PluginEditorWindow::TouchFrame::learnShown() const { return midiShown() && midi.enabled != nullptr && midi.enabled(); }

int PluginEditorWindow::TouchFrame::wantedWidth (const juce::TextButton& button)
{
    // A caption 50 wide gives a button of 78; a short one of 20 is raised to 36 and gives 64.
    const auto text = (int) std::ceil (Theme::font (12.0f, true).getStringWidthFloat (button.getButtonText()));
    return juce::jmax (36, text) + 28;
}

std::vector<juce::TextButton*> PluginEditorWindow::TouchFrame::shownButtons() const
{
    std::vector<juce::TextButton*> shown;
    // The layout needs to move the buttons, while the const methods merely count and measure them.
    auto* self = const_cast<TouchFrame*> (this);

    if (bypassShown())
        shown.push_back (&self->bypassButton);
    if (sidechainShown())
        shown.push_back (&self->sidechainButton);
    if (tempoShown())
        shown.push_back (&self->tempoButton);
    if (midiShown())
        shown.push_back (&self->midiButton);
    if (learnShown())
        shown.push_back (&self->learnButton);

    return shown;
}

int PluginEditorWindow::TouchFrame::wantedButtonsTotal() const
{
    auto total = 0;

    for (auto* button : shownButtons())
        total += wantedWidth (*button);

    return total;
}

int PluginEditorWindow::TouchFrame::minimumWidth() const
{
    const auto buttons = (int) shownButtons().size();
    // Assumes the buttons at their narrowest, 70 %. Three buttons wanting 300 together need 210 +
    // 24 + 284 = 518 in touch mode and 210 + 24 + 40 = 274 otherwise.
    return (int) std::ceil (0.7f * (float) wantedButtonsTotal()) + 8 * juce::jmax (1, buttons) + (Theme::touchMode ? 284 : 40);
}

juce::Point<int> PluginEditorWindow::TouchFrame::wantedSize() const
{
    auto width = juce::jmax (0, editor.getWidth());

    // An editor narrower than its header gets a wider frame; without a header the frame keeps to
    // the editor's width.
    if (headerHeight > 0)
        width = juce::jmax (width, minimumWidth());

    return { width, headerHeight + juce::jmax (0, editor.getHeight()) };
}

void PluginEditorWindow::TouchFrame::refreshHeader()
{
    const auto touch = Theme::touchMode;
    const auto on = midiControlVisible;

    // Touch mode has a header even without any controls, as it carries the title and the minimise
    // and close buttons.
    if (touch)
        headerHeight = touchHeader;
    else if (on && (sidechainShown() || tempoShown() || midi.status != nullptr || bypass.toggle != nullptr))
        headerHeight = stripHeader;
    else
        headerHeight = 0;

    midiButton.setVisible (midiShown());
    learnButton.setVisible (learnShown());
    bypassButton.setVisible (bypassShown());
    minimiseButton.setVisible (touch);
    closeButton.setVisible (touch);
    sidechainButton.setVisible (sidechainShown());
    // In touch mode the words "Sidechain" and "Tempo" are part of the button captions set below,
    // so the separate labels go.
    sidechainLabel.setVisible (sidechainShown() && ! touch);
    tempoButton.setVisible (tempoShown());
    tempoLabel.setVisible (tempoShown() && ! touch);

    if (bypassShown())
    {
        if (bypass.isBypassed != nullptr && bypass.isBypassed())
            setColours (bypassButton, Theme::warning, juce::Colours::black);
        else
            setColours (bypassButton, Theme::panelElevated, Theme::textPrimary);
    }

    // The full-size triangle: the small one is missing from the Chinese faces, which would show
    // nothing (or a box) in its place.
    const auto arrow = juce::String (juce::CharPointer_UTF8 (" \xe2\x96\xbc"));

    if (midiShown())
        setTextIfChanged (midiButton, midi.status() + arrow);

    if (learnShown() && midi.learnText != nullptr)
    {
        setTextIfChanged (learnButton, midi.learnText());

        if (midi.learning != nullptr && midi.learning())
            setColours (learnButton, Theme::accent, juce::Colours::white);
        else
            setColours (learnButton, Theme::panelElevated, Theme::textPrimary);
    }

    if (sidechainShown() && sidechain.text != nullptr)
        setTextIfChanged (sidechainButton, (touch ? juce::translate ("Sidechain") + ": " : juce::String()) + sidechain.text() + arrow);

    if (tempoShown() && tempo.text != nullptr)
        setTextIfChanged (tempoButton, (touch ? juce::translate ("Tempo") + ": " : juce::String()) + tempo.text() + arrow);

    // Must come after the captions, whose widths enter into the size. resized is called directly
    // because setSize does not call it when the size is unchanged, though new captions still need
    // a new layout.
    const auto size = wantedSize();
    setSize (size.x, size.y);
    resized();
    repaint();
}

void PluginEditorWindow::TouchFrame::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    lockOverlay.setBounds (getLocalBounds());
    titleRight = width;

    const auto r = juce::jmin (height, juce::jmax (1, headerHeight));
    const auto shown = shownButtons();
    const auto count = (int) shown.size();
    const auto total = wantedButtonsTotal();
    // The cast drops the fraction, so the rounded widths together never exceed the scaled total.
    const auto scaled = [] (const juce::TextButton& button, double scale)
    { return (int) (wantedWidth (button) * scale); };

    if (Theme::touchMode)
    {
        Row row{ 8, width - 8 };
        const auto y = 6;
        const auto h = juce::jmax (0, r - 12);

        place (closeButton, row.takeRight (44), 44, y, h);
        row.takeRight (8);
        place (minimiseButton, row.takeRight (44), 44, y, h);
        row.takeRight (8);

        auto scale = 1.0;

        // 140 pixels are held back for the title before the buttons share the rest. With 398 free
        // and three buttons wanting 300, that is (398 - 140 - 24) / 300 = 0.78.
        if (total > 0)
            scale = juce::jlimit (0.7, 1.0, (double) (juce::jmax (140, row.free()) - 140 - 8 * count) / (double) total);

        // For a header of 56 this is 6 + (44 - 38) / 2 = 9, which centres the buttons of 38.
        const auto top = 6 + (juce::jmax (0, r - 12) - 38) / 2;

        // Placed from the right, so Learn stands next to the minimise button and Bypass nearest
        // the title.
        for (auto* button : { &learnButton, &midiButton, &sidechainButton, &tempoButton, &bypassButton })
        {
            if (std::find (shown.begin(), shown.end(), button) == shown.end())
                continue;

            const auto w = scaled (*button, scale);
            place (*button, row.takeRight (w), w, top, 38);
            row.takeRight (8);
        }

        // The left end of the row is still at 8, so this is where the last button's gap begins and
        // the title has to end.
        titleRight = 8 + row.free();
    }
    else
    {
        Row row{ 12, juce::jmax (12, width - 12) };
        const auto avail = row.free();
        // With a header of 34, q is 24 and buttonTop 6. Buttons then cover 6 to 28 and labels 4 to
        // 30, both centred on 17, the middle of the strip.
        const auto q = juce::jmax (0, r - 12) + 2;
        const auto buttonTop = 4 + (q - 20) / 2;
        const auto labelHeight = q + 2;

        const auto labels = (sidechainShown() ? sidechainLabelWidth : 0) + (tempoShown() ? tempoLabelWidth : 0);
        const auto gaps = 8 * juce::jmax (1, count) + 8;
        auto scale = 1.0;
        auto withLabels = true;

        // The buttons narrow first (to no less than 70 %), and the labels go only when even that
        // leaves no room for them: a caption that grows, such as the MIDI button's once an
        // input is chosen, does not take the "Sidechain" and "Tempo" labels away from a window
        // that has room for them beside narrower buttons.
        if (total > 0 && avail < labels + total + gaps)
        {
            // With 400 available, labels of 126, buttons wanting 300 and gaps of 40, the scale is
            // 234 / 300 = 0.78 and the labels stay. With 350 it would be 0.61, so they go, and the
            // buttons return to full width.
            const auto withLabelsScale = (double) (avail - labels - gaps) / (double) total;
            withLabels = withLabelsScale >= 0.7;
            scale = withLabels ? withLabelsScale : juce::jlimit (0.7, 1.0, (double) (avail - gaps) / (double) total);
        }

        // Overrules what refreshHeader set, since it is only here that the available width is
        // known.
        sidechainLabel.setVisible (withLabels && sidechainShown());
        tempoLabel.setVisible (withLabels && tempoShown());

        if (bypassShown())
        {
            const auto w = scaled (bypassButton, scale);
            place (bypassButton, row.takeLeft (w), w, buttonTop, 22);
            row.takeLeft (16);
        }

        if (midiShown())
        {
            // Learn takes the right end before the MIDI button is placed, so that button moves
            // left when Learn appears.
            if (learnShown())
            {
                const auto w = scaled (learnButton, scale);
                place (learnButton, row.takeRight (w), w, buttonTop, 22);
                row.takeRight (8);
            }

            const auto w = scaled (midiButton, scale);
            place (midiButton, row.takeRight (w), w, buttonTop, 22);
            row.takeRight (16);
        }

        if (sidechainShown())
        {
            if (withLabels)
                place (sidechainLabel, row.takeLeft (sidechainLabelWidth), sidechainLabelWidth, 4, labelHeight);

            const auto w = scaled (sidechainButton, scale);
            place (sidechainButton, row.takeLeft (w), w, buttonTop, 22);
            row.takeLeft (16);
        }

        if (tempoShown())
        {
            if (withLabels)
                place (tempoLabel, row.takeLeft (tempoLabelWidth), tempoLabelWidth, 4, labelHeight);

            const auto w = scaled (tempoButton, scale);
            place (tempoButton, row.takeLeft (w), w, buttonTop, 22);
        }
    }

    // This triggers componentMovedOrResized, which returns at once because a move alone changes no
    // size.
    editor.setTopLeftPosition (0, headerHeight);
}

void PluginEditorWindow::TouchFrame::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);

    if (headerHeight <= 0)
        return;

    const auto h = juce::jmin (headerHeight, getHeight());
    g.setColour (Theme::panel);
    g.fillRect (0, 0, getWidth(), h);
    g.setColour (Theme::strokeSubtle);
    g.fillRect (0, h - 1, getWidth(), 1);

    if (Theme::touchMode)
    {
        g.setColour (Theme::textPrimary);
        g.setFont (Theme::font (17.0f, true));
        // The text runs from 16 to 8 pixels before titleRight, and a longer title is shortened
        // with an ellipsis.
        g.drawText (title, 16, 0, juce::jmax (24, titleRight) - 24, h, juce::Justification::centredLeft, true);
    }
}

void PluginEditorWindow::TouchFrame::followLock()
{
    // A plugin's own editor is a window of its own embedded in ours, which hiding a component
    // does not reach: it leaves the frame while locked, which takes its window off the screen.
    const auto show = ! ControlLock::get().locked;
    editor.setVisible (show);

    // Inserted at the overlay's index, the editor lies directly below the overlay and above the
    // header's controls. The parent checks let this run repeatedly without adding or removing
    // twice.
    if (show && editor.getParentComponent() != this)
        addChildComponent (editor, getIndexOfChildComponent (&lockOverlay));
    else if (! show && editor.getParentComponent() == this)
        removeChildComponent (&editor);
}

void PluginEditorWindow::TouchFrame::changeListenerCallback (juce::ChangeBroadcaster*)
{
    followLock();
    lockOverlay.refresh();
}

void PluginEditorWindow::TouchFrame::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized)
        return;

    // The plugin has resized its own editor. The frame takes the new size without resizing the
    // editor in return, so no loop arises, and the window fits itself to its content.
    const auto size = wantedSize();

    if (size.x != getWidth() || size.y != getHeight())
    {
        setSize (size.x, size.y);
        resized();
    }
}

void PluginEditorWindow::TouchFrame::mouseDown (const juce::MouseEvent& e)
{
    const auto inStrip = headerHeight > 0 && e.y < headerHeight;

    // Ctrl with a click counts as a right click, as is usual on the Mac.
    if (inStrip && (e.mods.isRightButtonDown() || e.mods.isCtrlDown()))
    {
        juce::PopupMenu menu;

        // The show item is needed in touch mode: there the header stays when the strip is hidden,
        // while otherwise its height drops to 0 and leaves nothing to click. The items capture
        // nothing from the frame, so they can still run if it has gone by then.
        if (midiControlVisible && midi.status != nullptr && hideMidiRequest)
            menu.addItem (juce::translate ("Hide Plugin Control Strip"), []
                          { if (hideMidiRequest) hideMidiRequest(); });
        else if (! midiControlVisible && showMidiRequest)
            menu.addItem (juce::translate ("Show Plugin Control Strip"), []
                          { if (showMidiRequest) showMidiRequest(); });

        if (menu.getNumItems() > 0)
        {
            // Keeps the drag events that follow this press from moving the window.
            dragging = false;
            menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition());
            return;
        }
    }

    dragging = inStrip;

    // The dragger moves the whole window, so the event is converted to the window's coordinates,
    // here and in mouseDrag.
    if (dragging)
        dragger.startDraggingComponent (&owner, e.getEventRelativeTo (&owner));
}

void PluginEditorWindow::TouchFrame::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging)
        dragger.dragComponent (&owner, e.getEventRelativeTo (&owner), nullptr);
}
