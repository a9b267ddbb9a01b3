#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class MainWindow;

/** Switching the whole running program between the night and the day look.

    The wanted look comes from the setting "Appearance" (0 night, 1 day, 2 the system's look;
    any other value is night). A switch writes the other version of the Theme palette, gives
    the look-and-feel the new colours, re-colours every colour a component keeps for itself,
    lays the main window out again and hides the jump behind a one-second cross-fade from a
    picture of the old look. Message thread only.
*/
namespace Appearance
{
    /** The sixteen Theme colours in palette order. */
    std::vector<juce::Colour> currentPalette();

    /** Writes the day or the night version of every palette colour, and Theme::dayMode. */
    void setPalette (bool day);

    /** Whether the setting asks for the day look now (for 2: the system is not in dark mode). */
    bool wantsDayLook (const juce::PropertySet& settings);

    /** Switches to the look the setting asks for; nothing at all when it is already showing.
        mainWindow may be null (before it is built): then only the palette and the
        look-and-feel change. The fade runs on fadeClock (milliseconds) when one is given,
        else on JUCE's high-resolution counter. */
    void apply (const juce::PropertySet& settings, MainWindow* mainWindow, std::function<double()> fadeClock = {});

    /** The colour a component's stored colour becomes when the palette old gives way to new:
        an exact palette colour takes its counterpart; otherwise the first palette colour of the
        same RGB that qualifies (for a translucent colour any, keeping its alpha; for an opaque
        one only an opaque palette colour). Nothing for a colour with no match. */
    std::optional<juce::Colour> swappedColour (juce::Colour stored, const std::vector<juce::Colour>& oldPalette, const std::vector<juce::Colour>& newPalette);

    /** Re-colours the colours set on the component and its children (JUCE keeps them as
        "jcclr_" properties) and the text of text editors, then repaints. */
    void swapColours (juce::Component& component, const std::vector<juce::Colour>& oldPalette, const std::vector<juce::Colour>& newPalette);
} // namespace Appearance

/** A picture of the old look laid over the window, fading out over one second along
    1 - t²(3 - 2t), then deleting itself. It takes no clicks: the window under it stays usable.
*/
class PaletteFade : public juce::Component,
                    private juce::Timer
{
public:
    static constexpr double durationMs = 1000.0;

    /** clock gives milliseconds; JUCE's high-resolution counter unless a test gives its own. */
    explicit PaletteFade (juce::Image snapshot, std::function<double()> clock = {});
    ~PaletteFade() override;

    void paint (juce::Graphics&) override;

    /** One step of the fade: the opacity for the clock's time now; at the end, the timer
        stops and the fade's deletion is posted. */
    void timerCallback() override;

    float getAlpha() const noexcept { return alpha; }

    /** The opacity after elapsedMs. */
    static float opacityAfter (double elapsedMs);

private:
    juce::Image snapshot;
    std::function<double()> clock;
    double startMs;
    float alpha = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PaletteFade)
};

/** Follows the system's dark mode while the setting "Appearance" is 2: registered with the
    desktop for as long as it lives, it switches the look on each change the system reports.
    On Linux the system's look is JUCE's reading of the XSETTINGS theme name. */
class SystemAppearanceFollower : private juce::DarkModeSettingListener
{
public:
    /** mainWindow gives the window to switch (null before it exists). */
    SystemAppearanceFollower (const juce::PropertySet& settings, std::function<MainWindow*()> mainWindow);
    ~SystemAppearanceFollower() override;

    /** Applies the look when "Appearance" is 2; otherwise nothing. */
    void darkModeSettingChanged() override;

private:
    const juce::PropertySet& settings;
    std::function<MainWindow*()> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemAppearanceFollower)
};
