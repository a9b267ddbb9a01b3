/*
 * Smooths the engine's level readings and draws them as meter bars. On a tick, followLevels takes
 * the readings into the controller's shownLevels; after that, refreshFromController hands a meter
 * its side's two values, and show stores them and decides whether a repaint is worth it. paint
 * works from the stored copies alone. followLevels empties the table as it reads, so a second call
 * in the same tick would find the readings gone and decay the values once more.
 */
#include "ui/LevelMeterComponent.h"

#include "controller/HostController.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
    bool same (LevelReading::Values a, LevelReading::Values b) noexcept
    {
        return a.peak == b.peak && a.rms == b.rms;
    }

    // Snaps to 0 below 0.005, so a silent meter comes to rest instead of changing by ever smaller
    // amounts. From 1.0 that takes 86 ticks.
    float decay (float value) noexcept
    {
        const auto lower = value * 0.94f;
        return lower < 0.005f ? 0.0f : lower;
    }

    /** What a bar shows of a reading on a bar this long (pixels): where the level ends and
        the peak mark stands, and their colours. */
    struct BarLook
    {
        float level = 0.0f, peak = 0.0f;
        int levelColour = 0;
        bool peakShown = false, peakRed = false;

        /** Drawn alike: the same colours and marks, and both ends less than a quarter of a
            pixel apart. */
        bool alike (const BarLook& other) const noexcept
        {
            return levelColour == other.levelColour && peakShown == other.peakShown && peakRed == other.peakRed
                   && std::abs (level - other.level) < 0.25f && std::abs (peak - other.peak) < 0.25f;
        }
    };

    // The thresholds 0.7 and 1.0 have to match those in drawBar. If they differed, show could take
    // a colour change for an unseen one and leave the old colour standing.
    BarLook lookOf (LevelReading::Values reading, float length) noexcept
    {
        BarLook look;
        look.level = LevelMeterComponent::scalePosition (reading.rms) * length;
        look.peak = LevelMeterComponent::scalePosition (reading.peak) * length;
        look.levelColour = reading.rms >= 1.0f ? 2 : reading.rms >= 0.7f ? 1
                                                                         : 0;
        look.peakShown = reading.peak > 0.0f;
        look.peakRed = reading.peak >= 1.0f;
        return look;
    }

    // A plugin that blew up can leave an infinity in the table: shown as full scale for the
    // tick it came in, it decays like any other reading instead of holding the meter at full.
    float usable (float taken) noexcept
    {
        return std::isfinite (taken) ? taken : 1.0f;
    }
} // namespace

LevelMeterComponent::LevelMeterComponent (HostController& c, int channelIndex, bool inputSide)
    : controller (c)
    , channel (channelIndex)
    , input (inputSide)
{
    setInterceptsMouseClicks (false, false);
}

LevelMeterComponent::~LevelMeterComponent() = default;

float LevelMeterComponent::scalePosition (float v) noexcept
{
    // Written as a negation so that a NaN gives 0 too; it also keeps zero away from the logarithm.
    if (! (v > 0.0f))
        return 0.0f;

    // For 0.5, about -6 dB, the linear part gives 0.333 and the decibel part 0.9 / 3 = 0.3,
    // together about 0.63. For 0.1, at -20 dB, it is about 0.29, so quiet levels remain visible.
    const auto decibels = 20.0f * std::log10 (v);
    return juce::jmin (v, 1.0f) * 0.6666666f + juce::jlimit (0.0f, 1.0f, (decibels + 60.0f) / 60.0f) * 0.33333334f;
}

void LevelMeterComponent::drawBar (juce::Graphics& g, juce::Rectangle<float> area, LevelReading::Values reading, bool vertical)
{
    const auto thickness = vertical ? area.getWidth() : area.getHeight();
    const auto corner = juce::jmin (thickness / 2.0f, 2.0f);
    const auto level = scalePosition (reading.rms);
    const auto peak = scalePosition (reading.peak);

    g.setColour (Theme::meterTrack);
    g.fillRoundedRectangle (area, corner);

    g.setColour (reading.rms >= 1.0f ? Theme::meterRed : reading.rms >= 0.7f ? Theme::meterYellow
                                                                             : Theme::meterGreen);

    if (vertical)
    {
        const auto height = juce::jmax (0.0f, level * area.getHeight());
        g.fillRoundedRectangle (area.withTop (area.getBottom() - height), corner);
    }
    else
    {
        g.fillRoundedRectangle (area.withWidth (juce::jmax (0.0f, level * area.getWidth())), corner);
    }

    if (peak > 0.0f)
    {
        g.setColour (reading.peak >= 1.0f ? Theme::meterRed : Theme::textPrimary);

        if (vertical)
        {
            // The mark is 1.5 pixels thick and would stand above the bar at full scale, so it is
            // held at the top edge.
            const auto y = juce::jmax (area.getY(), area.getBottom() - peak * area.getHeight() - 1.5f);
            g.fillRoundedRectangle ({ area.getX(), y, area.getWidth(), 1.5f }, corner);
        }
        else
        {
            const auto x = juce::jmin (area.getRight() - 1.5f, area.getX() + peak * area.getWidth());
            g.fillRoundedRectangle ({ x, area.getY(), 1.5f, area.getHeight() }, corner);
        }
    }
}

void LevelMeterComponent::paint (juce::Graphics& g)
{
    const auto vertical = ! Theme::showRouting;
    const auto bounds = getLocalBounds().toFloat();
    // The inset across the bar leaves 2 pixels on both sides, over which the trim mark, drawn on
    // the full bounds, sticks out.
    auto area = vertical ? bounds.reduced (2.0f, 0.0f) : bounds.reduced (0.0f, 2.0f);
    area.setSize (juce::jmax (0.0f, area.getWidth()), juce::jmax (0.0f, area.getHeight()));

    if (! stereo)
    {
        drawBar (g, area, first, vertical);
    }
    else if (vertical)
    {
        const auto w = area.getWidth();
        // Two equal bars with a pixel between them: a width of 21 gives 10, 1 and 10. The second
        // bar gets what the first and the gap leave.
        const auto a = juce::jmin (w, (w - 1.0f) / 2.0f);
        const auto rest = w - a;
        const auto gap = juce::jmin (rest, 1.0f);
        drawBar (g, area.withWidth (a), first, true);
        drawBar (g, area.withX (area.getX() + a + gap).withWidth (rest - gap), second, true);
    }
    else
    {
        const auto h = area.getHeight();
        const auto a = juce::jmin (h, (h - 1.0f) / 2.0f);
        const auto rest = h - a;
        const auto gap = juce::jmin (rest, 1.0f);
        drawBar (g, area.withHeight (a), first, false);
        drawBar (g, area.withY (area.getY() + a + gap).withHeight (rest - gap), second, false);
    }

    if (trim != 0.0f)
    {
        // Maps -12 to +12 dB onto 0 to 1, so +6 dB gives 0.75. The mark's own 3 pixels are taken
        // off the travel below, which keeps it inside the bounds at both ends of that range.
        const auto t = (trim + 12.0f) / 24.0f;
        const auto w = bounds.getWidth();
        const auto h = bounds.getHeight();
        g.setColour (Theme::accent);

        if (vertical)
            g.fillRoundedRectangle ({ 0.0f, (h - 3.0f) * (1.0f - t), w, 3.0f }, 1.0f);
        else
            g.fillRoundedRectangle ({ (w - 3.0f) * t, 0.0f, 3.0f, h }, 1.0f);
    }
}

bool LevelMeterComponent::show (LevelReading::Values left, LevelReading::Values right, bool isStereo, float trimDb)
{
    if (same (first, left) && same (second, right) && stereo == isStereo && trim == trimDb)
        return false;

    // On a meter that is laid out, a change too small to move anything on the screen since the
    // last repaint waits until it adds up to one that does.
    const auto length = (float) (Theme::showRouting ? getWidth() : getHeight());
    // Compared with the values of the last repaint, not with the previous ones: of two steps of
    // 0.2 pixel the second makes 0.4 and is drawn. The second bar counts only in stereo, as mono
    // does not draw it.
    const auto unseen = length > 0.0f && getWidth() > 0 && getHeight() > 0 && stereo == isStereo && trim == trimDb
                        && lookOf (drawnFirst, length).alike (lookOf (left, length))
                        && (! isStereo || lookOf (drawnSecond, length).alike (lookOf (right, length)));

    // Stored even when the change is unseen, so a repaint asked for elsewhere draws the newest
    // values.
    first = left;
    second = right;
    stereo = isStereo;
    trim = trimDb;

    if (unseen)
        return false;

    drawnFirst = left;
    drawnSecond = right;
    ++repaintsAsked;
    repaint();
    return true;
}

bool LevelMeterComponent::refreshFromController()
{
    if (! ChannelSlot::isValidIndex (channel) || (size_t) channel >= controller.shownLevels.size())
        return false;

    // A channel's four display values are the input's left and right at 0 and 1, then the output's
    // at 2 and 3.
    const auto& shown = controller.shownLevels[(size_t) channel];
    const auto& slot = controller.channels[(size_t) channel];

    if (input)
        return show (shown[0], shown[1], slot.inputStereo, slot.inputTrimDb);

    return show (shown[2], shown[3], slot.outputStereo, slot.outputTrimDb);
}

bool LevelMeterComponent::followLevels (HostController& controller)
{
    // The request is cleared as it is read, so one request makes one call return true even if no
    // value moved.
    auto changed = controller.metersNeedClearing;
    controller.metersNeedClearing = false;

    auto& store = controller.levels;
    // The smaller count, so that neither table is read past its end if their sizes differ.
    const auto channels = juce::jmin (store.channels, (int) controller.shownLevels.size());

    for (int c = 0; c < channels; ++c)
    {
        auto& shown = controller.shownLevels[(size_t) c];

        for (int k = 0; k < 4; ++k)
        {
            // The table holds one run of channels for each of the four values, in the order
            // shownLevels uses. The stride is the store's own channel count, not the limited one:
            // with 16 channels, value 2 of channel 3 is at 2 * 16 + 3 = 35.
            const auto taken = store.take (k * store.channels + c);
            const auto peak = usable (taken.peak);
            const auto rms = usable (taken.rms);
            auto& value = shown[(size_t) k];
            const auto before = value;

            value.peak = juce::jmax (decay (value.peak), peak);
            // From 0 towards a steady 1.0 the level goes 0.6, 0.84, 0.936. A lower reading does
            // not pull it down faster than the decay.
            value.rms = rms > value.rms ? value.rms + 0.6f * (rms - value.rms) : decay (value.rms);

            // Compared after smoothing, so bars still falling count as changed without new sound;
            // values resting at 0 do not.
            if (! same (before, value))
                changed = true;
        }
    }

    return changed;
}
