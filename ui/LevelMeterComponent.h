#pragma once

#include "core/LevelStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

/** One side's level meter on a channel strip: a bar for a mono side, two for a stereo side,
    each with its level fill and a thin peak mark, and an accent mark where the side's trim
    stands.

    It holds the four values it draws and repaints only when handed ones that would be drawn
    differently from the ones of its last repaint, by a quarter of a pixel or more or in another
    colour (refreshFromController); a meter not laid out yet repaints for every different
    value. The values come from HostController::shownLevels, which the main
    window's timer keeps smoothed (followLevels). It never takes the mouse: clicks on it reach
    the strip under it. Message thread only.
*/
class LevelMeterComponent : public juce::Component
{
public:
    LevelMeterComponent (HostController& controller, int channel, bool input);
    ~LevelMeterComponent() override;

    void paint (juce::Graphics&) override;

    /** One bar over the area, horizontal (filling from the left) or vertical (from the bottom). */
    static void drawBar (juce::Graphics&, juce::Rectangle<float> area, LevelReading::Values reading, bool vertical);

    /** Where a linear value stands on the bar, 0 to 1: two thirds linear in amplitude and one
        third following the level over the top 60 dB. */
    static float scalePosition (float value) noexcept;

    /** Takes the side's display values, stereo flag and trim from the controller and stores
        them; repaints when they would be drawn differently from the values of the last repaint.
        True when it repainted. */
    bool refreshFromController();

    /** The same rule for values given directly. */
    bool show (LevelReading::Values left, LevelReading::Values right, bool isStereo, float trimDb);

    /** One tick of the meter ballistics for every channel: takes the engine's level table
        (read and cleared) into HostController::shownLevels. The peak rises at once and falls by
        the factor 0.94 a tick; the level rises by 0.6 of the way and falls like the peak. A
        reading that is not finite counts as full scale for that tick. True when any display
        value changed or the controller asked for the meters to be cleared. */
    static bool followLevels (HostController& controller);

    HostController& controller;
    const int channel;
    const bool input;
    LevelReading::Values first, second;
    bool stereo = false;
    float trim = 0.0f;

    /** The values the last repaint was asked for. */
    LevelReading::Values drawnFirst, drawnSecond;

    /** Repaints the refresh rule has asked for, counted for the benchmark and the tests. */
    int repaintsAsked = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterComponent)
};
