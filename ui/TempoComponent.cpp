/*
 * Keeps a small painted state (beatLit, tapFlash, shownLive) in step with the controller's tempo,
 * and lets the user change that tempo. Change messages from the controller and the ProLink client
 * arrive in changeListenerCallback, which notes a new tap and runs timerCallback at once. The tick
 * works out the state for the present moment, repaints where it differs from the stored one, and
 * has scheduleTick aim the timer at the next change. Clicks, menu items and the typed tempo go to
 * the controller rather than to the painted fields.
 */
#include "ui/TempoComponent.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/MidiDevices.h"
#include "ui/Theme.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr float corner = 9.0f;
    constexpr double flashSeconds = 0.12;
    // MIDI clock sends 24 pulses a beat, so even at 30 BPM one comes about every 83 ms; the hold
    // bridges some dozen missing pulses.
    constexpr double clockHoldMs = 1000.0; // a MIDI clock pulse drives the tempo this long

    // The tick wakes at the light's next edge or the flash's end, and at least this often, so
    // that what moves without a change message (the beat's origin set again, a MIDI clock's
    // tempo, a clock that stops) is followed.
    constexpr double longestTickSeconds = 0.25;

    juce::Font captionFont() { return Theme::font (9.0f, true, 0.6f); }
    juce::Font digitFont() { return Theme::font (15.0f, true); }

    int textWidth (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (font.getStringWidthFloat (text));
    }

    // State and detail are read under one lock, so the detail belongs to the connected state just
    // seen. When not connected, the caller's string stays untouched.
    bool connected (ProLinkClient& link, juce::String* detail = nullptr)
    {
        const juce::ScopedLock sl (link.lock);

        if (link.currentState != ProLinkClient::State::connected)
            return false;

        if (detail != nullptr)
            *detail = link.detail;

        return true;
    }

    bool clockPulsedRecently (const HostController& controller)
    {
        return PluginMidi::nowMs() - controller.pluginMidi.lastAppPulseMs.load() < clockHoldMs;
    }
} // namespace

TempoComponent::TempoComponent (HostController& c)
    : controller (c)
{
    controller.addChangeListener (this);
    controller.proLink.addChangeListener (this);
    // Set before the first tick, which then compares against the real state and not the default
    // false.
    shownLive = isLive();
    scheduleTick (HostController::now());
}

TempoComponent::~TempoComponent()
{
    controller.proLink.removeChangeListener (this);
    controller.removeChangeListener (this);
    // reset() clears the pointer before deleting the editor, so a focus loss raised by the
    // deletion finds null in closeTempoEditor and returns.
    tempoEditor.reset();
}

int TempoComponent::preferredWidth()
{
    // The 20 is the 10 pixel margin that paint leaves on either side.
    return juce::jmax (textWidth (digitFont(), "888"), textWidth (captionFont(), "BPM")) + 20;
}

bool TempoComponent::isLive() const
{
    return connected (controller.proLink) || clockPulsedRecently (controller);
}

// A tap draws nothing here: the flash starts when changeListenerCallback finds that the
// controller's tapCount has moved.
void TempoComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
        showSourceMenu();
    else
        controller.tapTempo();
}

void TempoComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto live = isLive();

    g.setColour (Theme::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), corner);

    // Inset by half a pixel so that the 1 pixel stroke covers whole pixels inside the bounds; the
    // clamps keep a tiny field from giving negative sizes.
    const juce::Rectangle<float> outline (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    g.setColour (Theme::strokeSubtle);
    g.drawRoundedRectangle (outline, corner, 1.0f);

    if (tapFlash)
    {
        g.setColour (Theme::accent);
        g.drawRoundedRectangle (outline, corner, 1.5f);
    }

    // At a height of 40 the inner area is 34 high: 11 for the caption, 23 for the digits.
    const juce::Rectangle<float> inner (10.0f, 3.0f, juce::jmax (w - 20.0f, 0.0f), juce::jmax (h - 6.0f, 0.0f));
    const auto captionHeight = juce::jmin (inner.getHeight(), 11.0f);
    const auto captionBand = inner.withHeight (captionHeight);
    const auto digitBand = inner.withTrimmedTop (captionHeight);

    const auto caption = captionFont();
    g.setFont (caption);
    g.setColour (live ? Theme::textSecondary : Theme::textTertiary);
    g.drawText ("BPM", captionBand, juce::Justification::centred, false);

    const auto cw = (float) textWidth (caption, "BPM");
    // Six pixels left of the centred caption. With a width of 60 and a caption 20 wide, x is 10 +
    // 20 - 10 - 6 = 14. lightArea repeats this sum, so change both together.
    const juce::Point<float> light (10.0f + inner.getWidth() / 2.0f - cw / 2.0f - 6.0f, 3.0f + captionHeight / 2.0f);

    if (beatLit)
    {
        g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x4C));
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (light));
    }

    g.setColour (beatLit ? Theme::accent : Theme::meterTrack);
    g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (light));

    g.setFont (digitFont());
    g.setColour (live ? Theme::textPrimary : Theme::textTertiary);
    g.drawText (juce::String ((juce::int64) std::llround (HostController::appTempo())), digitBand, juce::Justification::centred, false);
}

// The sources are tried in order: a connected console wins over a pulsing clock, and a chosen but
// silent clock comes before the tapping hint.
juce::String TempoComponent::getTooltip()
{
    juce::String console;

    if (connected (controller.proLink, &console))
        return trf ("The tempo the plugins follow, tapped on %1", console);

    if (clockPulsedRecently (controller))
        return juce::translate ("The tempo the plugins follow, from the MIDI clock");

    const auto& source = controller.midiClockInput;

    // Any value besides these two is "all" or an input's identifier, so a MIDI clock is expected.
    if (source != "off" && source != "prolink")
        return juce::translate ("The tempo the plugins follow - no MIDI clock is coming in");

    return juce::translate ("The tempo the plugins follow. Tap it three times or more to set it; right-click to type it or to follow ProLink or a MIDI clock");
}

void TempoComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A change message does not say what changed, so the counter tells a tap from the rest.
    // Several taps before one message give a single flash.
    if (controller.tapCount != lastTapCount)
    {
        lastTapCount = controller.tapCount;
        tapFlash = true;
        tapFlashUntil = HostController::now() + flashSeconds;
    }

    shownLive = isLive();
    repaint();
    // Without this the timer would still be aimed at the old tempo's edge, and the flash's end
    // would not be scheduled.
    timerCallback();
}

bool TempoComponent::beatLitAt (double tempo, double time, double beatOrigin)
{
    if (tempo <= 0.0)
        return false;

    // At 120 BPM a beat is 0.5 s and 30 % would be 0.15 s, so the 0.09 s limit applies; at 300 BPM
    // it is 0.2 s and the light stays on for 0.06 s.
    const auto period = 60.0 / tempo;
    auto phase = std::fmod (time - beatOrigin, period);

    // fmod keeps the sign of its first argument. A time 0.1 s before the origin at 120 BPM gives
    // -0.1, which becomes phase 0.4.
    if (phase < 0.0)
        phase += period;

    return juce::jmin (0.3 * period, 0.09) > phase;
}

double TempoComponent::nextChangeAfter (double tempo, double time, double beatOrigin)
{
    if (tempo <= 0.0)
        return std::numeric_limits<double>::infinity();

    const auto period = 60.0 / tempo;
    // Must match the lit span in beatLitAt, or the timer would wake beside the edges.
    const auto litFor = juce::jmin (0.3 * period, 0.09);
    auto phase = std::fmod (time - beatOrigin, period);

    if (phase < 0.0)
        phase += period;

    // At 120 BPM, phase 0.03 is lit and ends 0.06 s later; phase 0.2 is dark until the next beat,
    // 0.3 s later.
    return time + (phase < litFor ? litFor - phase : period - phase);
}

juce::Rectangle<int> TempoComponent::lightArea() const
{
    const auto innerWidth = juce::jmax ((float) getWidth() - 20.0f, 0.0f);
    const auto captionHeight = juce::jmin (juce::jmax ((float) getHeight() - 6.0f, 0.0f), 11.0f);
    const auto cw = (float) textWidth (captionFont(), "BPM");
    const juce::Point<float> light (10.0f + innerWidth / 2.0f - cw / 2.0f - 6.0f, 3.0f + captionHeight / 2.0f);
    // Covers the 9 pixel halo, the larger of the two ellipses; the extra pixel takes in its
    // smoothed edge.
    return juce::Rectangle<float> (9.0f, 9.0f).withCentre (light).getSmallestIntegerContainer().expanded (1).getIntersection (getLocalBounds());
}

void TempoComponent::scheduleTick (double time)
{
    // The earliest candidate wins. At 120 BPM and phase 0.03 the timer gets about 61 ms; at phase
    // 0.1 the next edge is 400 ms off, so the cap gives about 251 ms. An infinite edge, from a
    // tempo of 0, also falls back to the cap.
    auto next = time + longestTickSeconds;

    if (tapFlash)
        next = juce::jmin (next, tapFlashUntil);

    next = juce::jmin (next, nextChangeAfter (HostController::appTempo(), time, controller.tempoChangedAt));

    // A millisecond past the edge, so that the tick finds the new state.
    startTimer (juce::jmax (1, (int) std::ceil ((next - time) * 1000.0) + 1));
}

void TempoComponent::visibilityChanged()
{
    // Showing the field runs a full tick, which catches up with what changed while hidden and
    // starts the timer again.
    if (isVisible())
        timerCallback();
    else
        stopTimer();
}

void TempoComponent::timerCallback()
{
    // A hidden field shows nothing: its tick waits until it is shown again.
    if (! isVisible())
    {
        stopTimer();
        return;
    }

    const auto time = HostController::now();
    // A tick can end a flash but not begin one; only changeListenerCallback does that.
    const auto flash = tapFlash && tapFlashUntil > time;
    const auto lit = beatLitAt (HostController::appTempo(), time, controller.tempoChangedAt);
    const auto live = isLive();

    if (flash != tapFlash || live != shownLive)
    {
        tapFlash = flash;
        // The full repaint covers the light too, so its new state is stored here and the next tick
        // does not repaint it again.
        beatLit = lit;
        shownLive = live;
        repaint();
    }
    else if (lit != beatLit)
    {
        beatLit = lit;
        repaint (lightArea());
    }

    // Uses the same time as the states above: with a later reading, an edge passed in between
    // would be skipped.
    scheduleTick (time);
}

//==============================================================================
juce::PopupMenu TempoComponent::makeSourceMenu()
{
    juce::PopupMenu menu;
    const auto source = controller.midiClockInput;
    auto& c = controller;

    menu.addItem (juce::translate (juce::CharPointer_UTF8 ("Enter tempo\xe2\x80\xa6")),
                  [safe = juce::Component::SafePointer<TempoComponent> (this)]
                  {
                      if (safe != nullptr)
                          safe->showTempoEditor();
                  });
    // Greyed out until the owner has set onHide.
    menu.addItem (juce::translate ("Hide Tempo"), onHide != nullptr, false, [this]
                  {
                      if (onHide)
                          onHide(); });
    menu.addSeparator();
    menu.addSectionHeader (juce::translate ("Tempo from"));
    menu.addItem ("ProLink", true, source == "prolink", [&c]
                  { c.setMidiClockInput ("prolink"); });
    menu.addItem (juce::translate ("Taps only"), true, source == "off", [&c]
                  { c.setMidiClockInput ("off"); });
    menu.addSeparator();
    menu.addSectionHeader (juce::translate ("MIDI clock"));
    menu.addItem (juce::translate ("All inputs"), true, source == "all", [&c]
                  { c.setMidiClockInput ("all"); });

    // Inputs are matched and stored by identifier; the name is only for display. A chosen input
    // that is not available now has no ticked item.
    for (const auto& input : MidiDevices::getAvailableInputs())
        menu.addItem (input.name, true, source == input.identifier, [&c, id = input.identifier]
                      { c.setMidiClockInput (id); });

    menu.addSeparator();
    menu.addSectionHeader (juce::translate ("Tap the tempo from MIDI"));
    menu.addItem (controller.learningTapTrigger ? juce::translate ("Play a note or move a controller... (stop learning)")
                                                : juce::translate ("Learn"),
                  true,
                  controller.learningTapTrigger,
                  [this]
                  { toggleTapLearning(); });

    if (controller.tapTrigger.type != MidiTrigger::none)
        menu.addItem (trf ("Clear (%1)", controller.tapTrigger.describe()), [&c]
                      { c.setTapTempoTrigger (MidiTrigger{ MidiTrigger::none, 1, 0 }); });

    return menu;
}

void TempoComponent::showSourceMenu()
{
    makeSourceMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}

void TempoComponent::toggleTapLearning()
{
    controller.learningTapTrigger = ! controller.learningTapTrigger;

    if (controller.learningTapTrigger)
    {
        controller.midiLearn.pluginId = 0;
        controller.midiLearn.state = HostController::MidiLearn::State::off;

        auto& snapshots = controller.snapshotMidi;

        // The message goes out only if a snapshot learn was really pending.
        if (snapshots.learnPlace.has_value() || snapshots.learnStep.has_value())
        {
            snapshots.learnPlace.reset();
            snapshots.learnStep.reset();
            snapshots.sendChangeMessage();
        }
    }

    // A display change opens or closes the MIDI inputs for the learn and tells the console link
    // and every window; nothing of the setup changed, so nothing is marked for the autosave.
    controller.refreshEditorHeaders();
    controller.changed (HostController::Change::display);
}

//==============================================================================
void TempoComponent::showTempoEditor()
{
    auto editor = std::make_unique<juce::TextEditor> (juce::String());
    // Digits only, so no sign or decimals; 0 to 999 can still be typed, and closeTempoEditor
    // checks the range.
    editor->setInputRestrictions (3, "0123456789");
    editor->setJustification (juce::Justification::centred);
    editor->setFont (digitFont());
    editor->setIndents (0, 0);
    editor->setBorder (juce::BorderSize<int> (0));
    editor->setColour (juce::TextEditor::backgroundColourId, Theme::panelElevated);
    editor->setColour (juce::TextEditor::textColourId, Theme::textPrimary);
    editor->setColour (juce::TextEditor::outlineColourId, Theme::accent.withAlpha ((juce::uint8) 0x99));
    editor->setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent);
    editor->setText (juce::String ((juce::int64) std::llround (HostController::appTempo())), false);
    editor->onReturnKey = [this]
    { closeTempoEditor (true); };
    editor->onEscapeKey = [this]
    { closeTempoEditor (false); };
    editor->onFocusLost = [this]
    { closeTempoEditor (false); };

    // Stored before it takes the focus, because its callbacks reach the editor through this
    // member.
    tempoEditor = std::move (editor);
    tempoEditor->setVisible (true);
    addAndMakeVisible (*tempoEditor);
    tempoEditor->setBounds (3, 3, juce::jmax (getWidth() - 6, 0), juce::jmax (getHeight() - 6, 0));
    tempoEditor->grabKeyboardFocus();
    tempoEditor->selectAll();
}

void TempoComponent::closeTempoEditor (bool apply)
{
    if (tempoEditor == nullptr)
        return;

    if (apply)
    {
        // An empty field reads as 0 and is dropped like 29 or 301, leaving the tempo as it was.
        const auto typed = tempoEditor->getText().getIntValue();

        if (typed >= 30 && typed <= 300)
            controller.setTempo (typed);
    }

    // Hiding can take the focus away and call this method again with apply false; the typed tempo
    // has been set by then.
    tempoEditor->setVisible (false);

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<TempoComponent> (this)]
                                     {
                                         if (safe != nullptr)
                                             safe->tempoEditor.reset(); });
}
