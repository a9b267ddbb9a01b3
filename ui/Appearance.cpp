/*
 * Switches the running program between two sets of sixteen colours. Theme's colours are globals,
 * so overwriting them reaches whatever reads them while painting; colours that components have
 * stored must be found and exchanged one by one, by comparing them with a copy of the palette
 * taken before the overwrite. That makes the order in apply() binding: picture of the old look,
 * copy of the old palette, new palette, look-and-feel, components, layout, then the fade over it
 * all. The follower class at the end only calls apply() again when the system's dark mode changes.
 */
#include "ui/Appearance.h"

#include "app/Settings.h"
#include "ui/ChannelStripComponent.h"
#include "ui/LookAndFeel.h"
#include "ui/MainComponent.h"
#include "ui/MainWindow.h"
#include "ui/ScaledHolder.h"
#include "ui/Theme.h"

#include <array>

namespace
{
    // Where juce::Component::setColour keeps a colour: this prefix, then the id in hexadecimal.
    const juce::String colourPropertyPrefix{ "jcclr_" };

    struct PaletteEntry
    {
        juce::Colour* colour;
        juce::uint32 night, day;
    };

    // Palette order: the swap's choice between equal colours depends on it.
    const std::array<PaletteEntry, 16>& paletteEntries()
    {
        // At night warning and meterYellow are both 0xfffabd4a, and danger and meterRed both
        // 0xfffa5c5c. A stored colour does not say which one it came from, so the first in the
        // table wins: 0xfffabd4a becomes 0xffd1850a by day, warning's colour, not meterYellow's
        // 0xffe09e0d.
        static const std::array<PaletteEntry, 16> entries{ {
            { &Theme::background, 0xff121418, 0xffebe6dc },
            { &Theme::panel, 0xff1b1d22, 0xfff5f2ec },
            { &Theme::panelElevated, 0xff25272d, 0xfffcfaf6 },
            { &Theme::strokeSubtle, 0x12ffffff, 0x1a111110 },
            { &Theme::strokeStrong, 0x29ffffff, 0x38111110 },
            { &Theme::textPrimary, 0xebffffff, 0xe6111110 },
            { &Theme::textSecondary, 0x85ffffff, 0x99111110 },
            { &Theme::textTertiary, 0x57ffffff, 0x80111110 },
            { &Theme::accent, 0xff4a9eff, 0xff3f6fe8 },
            { &Theme::danger, 0xfffa5c5c, 0xffde291f },
            { &Theme::rehearsal, 0xffd4bd78, 0xffedb005 },
            { &Theme::warning, 0xfffabd4a, 0xffd1850a },
            { &Theme::meterGreen, 0xff33d185, 0xff1fa35c },
            { &Theme::meterYellow, 0xfffabd4a, 0xffe09e0d },
            { &Theme::meterRed, 0xfffa5c5c, 0xffd63b30 },
            { &Theme::meterTrack, 0x17ffffff, 0x1a111110 },
        } };
        return entries;
    }

    juce::uint32 rgbOf (juce::Colour c)
    {
        return c.getARGB() & 0x00ffffffu;
    }
} // namespace

//==============================================================================
std::vector<juce::Colour> Appearance::currentPalette()
{
    std::vector<juce::Colour> palette;

    for (const auto& entry : paletteEntries())
        palette.push_back (*entry.colour);

    return palette;
}

void Appearance::setPalette (bool day)
{
    Theme::dayMode = day;

    for (const auto& entry : paletteEntries())
        *entry.colour = juce::Colour (day ? entry.day : entry.night);
}

bool Appearance::wantsDayLook (const juce::PropertySet& settings)
{
    switch (Settings::read (settings, Settings::appearance))
    {
        case 1:
            return true;
        case 2:
            return ! juce::Desktop::getInstance().isDarkModeActive();
        default:
            return false;
    }
}

// Two passes, so that an exact match anywhere in the palette goes before a looser one earlier in
// it. Going from night to day, the accent at alpha 0x24, 0x244a9eff, matches no entry exactly,
// then meets the accent by RGB and becomes 0x243f6fe8. Opaque white shares its RGB with
// strokeSubtle and others, but those are translucent, so it stays as it is.
std::optional<juce::Colour> Appearance::swappedColour (juce::Colour stored, const std::vector<juce::Colour>& oldPalette, const std::vector<juce::Colour>& newPalette)
{
    const auto count = std::min (oldPalette.size(), newPalette.size());

    for (size_t i = 0; i < count; ++i)
        if (oldPalette[i] == stored)
            return newPalette[i];

    for (size_t i = 0; i < count; ++i)
    {
        if (rgbOf (oldPalette[i]) != rgbOf (stored))
            continue;

        if (! stored.isOpaque())
            return newPalette[i].withAlpha (stored.getAlpha());

        if (oldPalette[i].isOpaque())
            return newPalette[i];
    }

    return {};
}

void Appearance::swapColours (juce::Component& component, const std::vector<juce::Colour>& oldPalette, const std::vector<juce::Colour>& newPalette)
{
    // Colours are set after the walk: setting one changes the properties being walked.
    std::vector<std::pair<int, juce::Colour>> changes;

    for (const auto& property : component.getProperties())
    {
        const auto name = property.name.toString();

        if (! name.startsWith (colourPropertyPrefix))
            continue;

        // JUCE stores the ARGB value as a signed int; the cast brings back the same 32 bits. The
        // hexadecimal digits after the prefix give the colour id.
        const auto stored = juce::Colour ((juce::uint32) static_cast<int> (property.value));

        if (const auto swapped = swappedColour (stored, oldPalette, newPalette))
            changes.emplace_back (name.substring (colourPropertyPrefix.length()).getHexValue32(), *swapped);
    }

    for (const auto& [id, colour] : changes)
        component.setColour (id, colour);

    if (auto* editor = dynamic_cast<juce::TextEditor*> (&component))
    {
        // Text already in an editor carries its own colour, which setColour() alone does not
        // change. findColour() may fall back on the look-and-feel, so that must have its new
        // colours by now.
        editor->applyColourToAllText (editor->findColour (juce::TextEditor::textColourId), true);

        if (const auto placeholder = editor->getTextToShowWhenEmpty(); placeholder.isNotEmpty())
            editor->setTextToShowWhenEmpty (placeholder, Theme::dayMode ? Theme::textSecondary : Theme::textTertiary);
    }

    for (auto* child : component.getChildren())
        swapColours (*child, oldPalette, newPalette);

    component.repaint();
}

void Appearance::apply (const juce::PropertySet& settings, MainWindow* mainWindow, std::function<double()> fadeClock)
{
    const auto day = wantsDayLook (settings);

    if (day == Theme::dayMode)
        return;

    juce::Image snapshot;
    auto* content = mainWindow != nullptr ? mainWindow->getContentComponent() : nullptr;

    if (mainWindow != nullptr && mainWindow->isShowing() && content != nullptr && content->getWidth() > 0)
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (mainWindow->getScreenBounds());
        const auto scale = display != nullptr ? (float) display->scale : 1.0f;
        snapshot = content->createComponentSnapshot (content->getLocalBounds(), false, scale);
    }

    const auto oldPalette = currentPalette();
    setPalette (day);

    // Before the components: the editors in swapColours(), and components that store no colour of
    // their own, look theirs up here.
    if (auto* lookAndFeel = dynamic_cast<Theme::LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        lookAndFeel->applyColours();

    const auto newPalette = currentPalette();
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* topLevel = desktop.getComponent (i))
            swapColours (*topLevel, oldPalette, newPalette);

    if (mainWindow == nullptr)
        return;

    auto& main = mainWindow->getMainComponent();
    main.updateAppearanceButton();
    main.resized();

    // What a strip tints from the palette (a coloured label) is made anew in the new one.
    for (auto* strip : main.strips)
    {
        strip->refresh();
        // refresh() skips the full layout when neither the plugin count nor the add button has
        // changed, so it is asked for here.
        strip->resized();
    }

    main.repaint();
    mainWindow->repaint();

    if (content == nullptr || ! snapshot.isValid())
        return;

    auto* fade = new PaletteFade (snapshot, std::move (fadeClock));
    // Over the content, not inside it: the window itself holds the fade.
    mainWindow->Component::addAndMakeVisible (fade);
    fade->setBounds (content->getBounds());
    fade->toFront (false);
}

//==============================================================================
PaletteFade::PaletteFade (juce::Image image, std::function<double()> clockToUse)
    : snapshot (std::move (image))
    , clock (clockToUse ? std::move (clockToUse) : []
                 { return juce::Time::getMillisecondCounterHiRes(); })
    , startMs (clock())
{
    setInterceptsMouseClicks (false, false);
    // About 60 steps a second. The opacity comes from the clock and not from counting steps, so
    // late timer calls make the fade coarser but hardly longer.
    startTimer (16);
}

PaletteFade::~PaletteFade() = default;

float PaletteFade::opacityAfter (double elapsedMs)
{
    // After 250 ms t is 0.25 and the opacity 1 - 0.0625 × 2.5 = 0.84375; after 500 ms it is 0.5.
    // The limit keeps the result within 0 to 1 when the last step comes late.
    const auto t = (float) juce::jlimit (0.0, 1.0, elapsedMs / durationMs);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

void PaletteFade::timerCallback()
{
    const auto elapsed = clock() - startMs;
    alpha = opacityAfter (elapsed);

    if (elapsed < durationMs)
    {
        repaint();
        return;
    }

    // Stopped first, so that the deletion is posted once. It is posted because this function still
    // runs inside the object; the SafePointer turns null if the fade has been deleted before the
    // message arrives, and deleting null does nothing.
    stopTimer();
    juce::MessageManager::callAsync ([fade = juce::Component::SafePointer<PaletteFade> (this)]
                                     { delete fade.getComponent(); });
}

void PaletteFade::paint (juce::Graphics& g)
{
    g.setOpacity (alpha);

    // Stretches the picture to the present size, which also undoes the display scale: 1600 pixels
    // on a width of 800 give a factor of 0.5. The test keeps a zero out of the division.
    if (snapshot.getWidth() > 0 && snapshot.getHeight() > 0)
        g.drawImageTransformed (snapshot, juce::AffineTransform::scale ((float) getWidth() / (float) snapshot.getWidth(), (float) getHeight() / (float) snapshot.getHeight()));
    else
        g.drawImageAt (snapshot, 0, 0);
}

//==============================================================================
SystemAppearanceFollower::SystemAppearanceFollower (const juce::PropertySet& s, std::function<MainWindow*()> window)
    : settings (s)
    , mainWindow (std::move (window))
{
    juce::Desktop::getInstance().addDarkModeSettingListener (this);
}

SystemAppearanceFollower::~SystemAppearanceFollower()
{
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
}

void SystemAppearanceFollower::darkModeSettingChanged()
{
    // The window is asked for at each change, as it may not have existed when this object was
    // made.
    if (Settings::read (settings, Settings::appearance) == 2)
        Appearance::apply (settings, mainWindow ? mainWindow() : nullptr);
}
