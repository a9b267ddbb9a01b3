/*
 * Draws the load meter and decides when it has to be redrawn. A change message from the monitor
 * repaints at most the CPU bar; one from the controller repaints everything and starts or stops
 * the timer, which polls the engine's figures between messages. To tell whether a repaint is
 * worthwhile, the figures are reduced to what is visible on screen and compared with shownCpu and
 * shownLook. paint() and cpuBarArea() walk the same Row steps, and engineLook() repeats paint()'s
 * choices, so a change to one needs the same change in the other. Monitor and controller must
 * outlive the meter, which removes itself from both when destroyed.
 */
#include "ui/CpuMeterComponent.h"

#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "ui/Theme.h"

#include <cmath>
#include <numeric>

namespace
{
    constexpr int barWidth = 58;
    constexpr int barHeight = 18;
    constexpr int pad = 12;
    constexpr int rowTop = 6;

    int textWidth (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (font.getStringWidthFloat (text));
    }

    // Both limits are inclusive: 0.75 is already amber and 0.9 already red.
    juce::Colour loadColour (double load)
    {
        if (load >= 0.9)
            return Theme::meterRed;

        if (load >= 0.75)
            return Theme::warning;

        return Theme::meterGreen;
    }

    /** The ink of the "P/P" tag: near-black by day, white at night, at the given alpha. */
    juce::Colour ink (juce::uint8 alpha)
    {
        // The literals have no alpha byte and would be fully transparent by themselves; withAlpha
        // makes them visible.
        return juce::Colour (Theme::dayMode ? 0x111110u : 0xffffffu).withAlpha (alpha);
    }

    /** Lays out the meter's row from the left: each item takes its gap, then its width, out of
        what is left, never more. */
    struct Row
    {
        int x = pad;
        int room = 0;

        // Returns where the item starts and leaves x at its end, so callers get the width really
        // granted as row.x minus the start. With x = 12 and room = 276, take (8, 58) returns 20
        // and leaves x = 78, room = 210. Once room is used up, items get width 0 at the same x.
        int take (int gap, int width)
        {
            const auto g = juce::jmin (gap, room);
            room -= g;
            x += g;
            const auto w = juce::jmin (width, room);
            const auto start = x;
            room -= w;
            x += w;
            return start;
        }
    };

    /** A bar's value at the eighth of a pixel it is drawn to. */
    int barEighths (double value)
    {
        // Half load gives 0.5 * 58 * 8 = 232 and full load 464. Values beyond 0 to 1 are clamped,
        // so they look the same as the nearest end.
        return (int) std::lround (juce::jlimit (0.0, 1.0, value) * barWidth * 8.0);
    }

    double machineLoad (const SystemLoadMonitor& monitor)
    {
        const auto& loads = monitor.coreLoads;
        // The mean over the cores, brought from 0-100 to 0-1: loads of 20, 40, 60 and 80 give 200
        // / 4 / 100 = 0.5. An empty list gives 0 instead of a division by zero.
        return loads.empty() ? 0.0 : std::accumulate (loads.begin(), loads.end(), 0.0) / (double) loads.size() / 100.0;
    }

    void drawBar (juce::Graphics& g, int slotX, int rh, double value)
    {
        const auto bar = juce::Rectangle<float> ((float) slotX, (float) (rowTop + (rh - barHeight) / 2), (float) barWidth, (float) barHeight);
        g.setColour (Theme::meterTrack);
        g.fillRoundedRectangle (bar, 3.0f);

        const auto v = juce::jlimit (0.0, 1.0, value);

        if (v > 0.0)
        {
            g.setColour (loadColour (value));
            // A load above zero shows at least 2 px: 0.01 would otherwise be 0.58 px wide and
            // hardly visible.
            g.fillRoundedRectangle (bar.withWidth ((float) juce::jmax (2.0, v * barWidth)), 3.0f);
        }
    }
} // namespace

CpuMeterComponent::CpuMeterComponent (SystemLoadMonitor& m, HostController& c)
    : monitor (m)
    , controller (c)
{
    resetButton.semibold = true;
    monitor.addChangeListener (this);
    controller.addChangeListener (this);

    resetButton.setTooltip (TRANS ("Reset the dropout counter and the worst DSP reading"));
    resetButton.setTitle (TRANS ("Reset dropout counter"));
    resetButton.onClick = [this]
    { controller.resetLoadStatistics(); };
    addAndMakeVisible (resetButton);
    updateResetButton();
    // An engine that is already running may send no change message soon, so the timer is started
    // from here if needed.
    followRunning();

    tip = TRANS ("CPU is the load of the machine as a whole, across all its cores - not just this app. DSP is what matters for the audio: the share of each block's time the processing takes, so 100% is the point at which the next block is late. The thin mark is the worst block; it turns amber, never red, because a long block is not yet a broken sound. Dropouts counts the deadline misses the audio device reports while a signal was passing, after the first seconds of a run; the light flashes on a fresh one and the count stays red until it is reset. Resetting also clears the worst DSP reading. P/P beside the DSP bar means the channels are processed in parallel, on several threads.");
}

CpuMeterComponent::~CpuMeterComponent()
{
    monitor.removeChangeListener (this);
    controller.removeChangeListener (this);
}

int CpuMeterComponent::preferredWidth() const
{
    const auto bold = Theme::font (12.0f, true);
    const auto plain = Theme::font (12.0f);
    // paint()'s gaps, bars, tag and light take 202 px after the 12 px left margin, so of the 258
    // there remain 44 at the right, where the 22 px reset button sits 12 px from the edge. The
    // count is given the room of four digits, so the width does not move as it grows.
    return textWidth (bold, "CPU") + textWidth (bold, "DSP") + textWidth (plain, TRANS ("dropouts")) + textWidth (plain, "8888") + 258;
}

juce::String CpuMeterComponent::getTooltip()
{
    return tip;
}

void CpuMeterComponent::resized()
{
    const auto w = getWidth(), h = getHeight();
    // From 34 px width on, the button starts at w - 34 and ends 12 px before the edge. Narrower
    // than its own 22 px, the meter keeps it centred: at w = 10 it starts at 0 - (22 - 10) / 2 =
    // -6.
    resetButton.setBounds (w - juce::jmin (w, 34) - (22 - juce::jmin (w, 22)) / 2, (h - 22) / 2, 22, 22);
}

void CpuMeterComponent::updateResetButton()
{
    resetButton.setEnabled (controller.dropoutCount > 0 || controller.shownWorstLoad > 0.0);
}

CpuMeterComponent::EngineLook CpuMeterComponent::engineLook() const
{
    EngineLook look;
    look.running = controller.running;
    // While running, the worker threads that exist decide; at rest, the thread count that is set.
    look.parallel = look.running ? ! controller.engine.workers.workers.empty() : controller.threadCount != 1;
    look.dsp = look.running ? barEighths (controller.shownLoad) : 0;
    look.worst = look.running ? barEighths (controller.shownWorstLoad) : 0;
    // Kept apart from worst because the bar value is clamped and rounded: 0.9995 and 1.2 both give
    // 464 eighths, but only the second turns the "DSP" caption amber.
    look.worstOver = controller.shownWorstLoad >= 1.0;
    look.flash = controller.dropoutFlash;
    look.dropouts = controller.dropoutCount;
    return look;
}

juce::Rectangle<int> CpuMeterComponent::cpuBarArea() const
{
    const auto rh = juce::jmax (0, getHeight() - 12);
    Row row;
    row.room = juce::jmax (0, getWidth() - 2 * pad);
    row.take (0, textWidth (Theme::font (12.0f, true), "CPU"));
    const auto x = row.take (8, barWidth);
    // The extra pixel takes in the bar's smoothed edges, which would otherwise leave traces of the
    // old value.
    return juce::Rectangle<int> (x, rowTop + (rh - barHeight) / 2, barWidth, barHeight).expanded (1).getIntersection (getLocalBounds());
}

void CpuMeterComponent::followRunning()
{
    // The engine's figures move only while it runs; at rest nothing needs a look.
    if (controller.running)
    {
        // startTimer on a running timer begins its interval anew, so change messages arriving
        // faster than every 100 ms would keep putting off the tick.
        if (! isTimerRunning())
            startTimer (100);
    }
    else
    {
        stopTimer();
    }
}

void CpuMeterComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The texts' widths follow the language and the face: the header makes room again.
    if (getWidth() != preferredWidth())
        if (auto* parent = getParentComponent())
            parent->resized();

    if (source == &monitor)
    {
        // A reading: only the CPU bar can have changed, and only when it moved on screen.
        const auto cpu = barEighths (machineLoad (monitor));

        // shownCpu starts at -1, which barEighths never returns, so the first reading always
        // repaints.
        if (cpu != shownCpu)
        {
            shownCpu = cpu;
            repaint (cpuBarArea());
        }

        return;
    }

    followRunning();
    updateResetButton();
    // Recorded along with the full repaint, so that the next timer tick does not ask for the same
    // picture again.
    shownLook = engineLook();
    repaint();
}

void CpuMeterComponent::timerCallback()
{
    // Done on each tick, outside the comparison: a worst reading just above zero enables the
    // button even when it rounds to 0 eighths and leaves the look unchanged.
    updateResetButton();

    if (const auto look = engineLook(); look != shownLook)
    {
        shownLook = look;
        repaint();
    }
}

void CpuMeterComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.setColour (Theme::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 9.0f);
    g.setColour (Theme::strokeSubtle);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 9.0f, 1.0f);

    const auto rh = juce::jmax (0, getHeight() - 12);
    Row row;
    row.room = juce::jmax (0, getWidth() - 2 * pad);

    const auto running = controller.running;
    const auto cpu = machineLoad (monitor);
    const auto dsp = running ? controller.shownLoad : 0.0;
    const auto worst = running ? controller.shownWorstLoad : 0.0;
    const auto parallel = running ? ! controller.engine.workers.workers.empty() : controller.threadCount != 1;

    const auto bold = Theme::font (12.0f, true);
    const auto plain = Theme::font (12.0f);

    // CPU
    {
        const auto width = textWidth (bold, "CPU");
        const auto x = row.take (0, width);
        g.setFont (bold);
        g.setColour (Theme::textSecondary);
        g.drawText ("CPU", x, rowTop, row.x - x, rh, juce::Justification::centredLeft, false);
        drawBar (g, row.take (8, barWidth), rh, cpu);
    }

    // DSP, with the worst block's mark
    {
        const auto width = textWidth (bold, "DSP");
        const auto x = row.take (16, width);
        g.setFont (bold);
        g.setColour (! running ? Theme::textTertiary : (controller.shownWorstLoad >= 1.0 ? Theme::warning : Theme::textSecondary));
        g.drawText ("DSP", x, rowTop, row.x - x, rh, juce::Justification::centredLeft, false);

        const auto slot = row.take (8, barWidth);
        drawBar (g, slot, rh, dsp);

        const auto mark = juce::jlimit (0.0, 1.0, worst);

        if (mark > 0.0)
        {
            // Amber at most: a long block is not yet a broken sound.
            g.setColour (worst >= 0.75 ? Theme::warning : Theme::meterGreen);
            // The mark is 2 px wide, so its start stops at 56 to keep it inside the 58 px bar; at
            // 0.5 it starts at 29.
            g.fillRoundedRectangle ((float) slot + (float) juce::jmin (56.0, mark * barWidth), (float) (rowTop + (rh - barHeight) / 2), 2.0f, (float) barHeight, 1.0f);
        }
    }

    // P/P
    {
        const auto x = row.take (8, 20);
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (Theme::font (9.0f, true), "P/P", (float) x, (float) rowTop, (float) (row.x - x), (float) rh, juce::Justification::centred, 1);
        // The letters are turned into a path because the glow, a DropShadow, is drawn from a path.
        juce::Path path;
        glyphs.createPath (path);

        if (parallel && running)
        {
            juce::DropShadow (ink (0x73), 3, {}).drawForPath (g, path);
            g.setColour (ink (0xc7));
        }
        else
        {
            // At rest the tag is half lit when parallel processing is set for the next run, and
            // faint when it is not.
            g.setColour (ink (parallel ? 0x73 : 0x33));
        }

        g.fillPath (path);
    }

    // Dropout light, caption and count
    {
        const auto slot = row.take (8, 9);
        g.setColour (controller.dropoutFlash ? Theme::meterRed : Theme::meterTrack);
        g.fillEllipse ((float) slot, (float) (rowTop + (rh - 9) / 2), 9.0f, 9.0f);

        const auto caption = TRANS ("dropouts");
        const auto x = row.take (5, textWidth (plain, caption));
        g.setFont (plain);
        g.setColour (Theme::textTertiary);
        g.drawText (caption, x, rowTop, row.x - x, rh, juce::Justification::centredLeft, false);

        const auto count = controller.dropoutCount;
        const auto text = juce::String (count);
        // Takes only the gap, so row.room is then what is left for the count, which gets the width
        // of four digits or less.
        const auto countX = row.take (4, 0);
        const auto boxWidth = juce::jmin (row.room, textWidth (plain, "8888"));

        if (count > 0)
        {
            juce::Path glow;
            glow.addRoundedRectangle ((float) countX, (float) (rowTop + (rh - 12) / 2), (float) textWidth (plain, text), 12.0f, 4.0f);
            // Only the shadow of the rectangle is drawn, never the rectangle itself, which leaves
            // a red glow behind the digits.
            juce::DropShadow (Theme::meterRed.withAlpha ((juce::uint8) 0xcc), 8, {}).drawForPath (g, glow);
        }

        g.setColour (count > 0 ? Theme::meterRed : Theme::textTertiary);
        g.drawText (text, countX, rowTop, boxWidth, rh, juce::Justification::centredLeft, false);
    }
}
