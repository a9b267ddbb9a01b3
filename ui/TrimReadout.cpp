/*
 * Places, fills and fades a small value box laid over a parent component. A call to show() cancels
 * a pending wait or fade, sets both texts and the bounds, and brings the box to the front;
 * startHideTimer() then begins the countdown whose timerCallback() hides it. Without that second
 * call the box stays up.
 */
#include "ui/TrimReadout.h"

#include "ui/Theme.h"

#include <algorithm>

TrimReadout::TrimReadout()
{
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

TrimReadout::~TrimReadout()
{
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
}

juce::String TrimReadout::formatValue (float dB)
{
    return (dB > 0.0f ? "+" : "") + juce::String (dB, 1) + " dB";
}

void TrimReadout::show (juce::Component& parent, juce::Rectangle<int> area, float dB, bool input)
{
    const auto title = input ? juce::translate ("Input trim") : juce::translate ("Output trim");

    // A wait still running would hide the box again, and a fade left running would end by setting
    // its alpha to 0.
    stopTimer();
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
    setAlpha (1.0f);

    valueText = formatValue (dB);
    captionText = title;

    const auto width = std::min (boxWidth, parent.getWidth());
    const auto height = std::min (boxHeight, parent.getHeight());
    // Centred under the area, then clamped: an area at x 10, 20 wide, gives 10 + 10 - 52 = -32,
    // which becomes 0.
    auto x = area.getX() + area.getWidth() / 2 - boxWidth / 2;
    auto y = area.getBottom() + 4;
    x = std::max (0, std::min (x, parent.getWidth() - boxWidth));
    y = std::max (0, std::min (y, parent.getHeight() - boxHeight));
    setBounds (x, y, width, height);

    setVisible (true);
    toFront (false);
    repaint();
}

void TrimReadout::startHideTimer()
{
    startTimer (hideDelayMs);
}

void TrimReadout::timerCallback()
{
    stopTimer();

    // The fade plays on JUCE's proxy image, so the component itself can be hidden at once.
    if (isShowing())
        juce::Desktop::getInstance().getAnimator().fadeOut (this, fadeMs);

    setVisible (false);
}

void TrimReadout::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto r = getLocalBounds().reduced (1).toFloat();

    g.setColour (Theme::background.withAlpha ((juce::uint8) 0xf0));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (Theme::accent.withAlpha ((juce::uint8) 0xcc));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    // At the full height of 42, the caption gets 13 pixels and the value 42 - 6 - 13 = 23.
    const auto c = std::min (h - 6, 13);
    const auto innerWidth = std::max (w - 4, 0);

    g.setColour (Theme::accent.withAlpha ((juce::uint8) 0xbf));
    g.setFont (Theme::font (9.5f));
    g.drawText (captionText, 2, 3, innerWidth, std::max (c, 0), juce::Justification::centred, true);

    g.setColour (Theme::accent);
    g.setFont (Theme::font (16.0f, true));
    g.drawText (valueText, 2, 3 + c, innerWidth, std::max (h - 6 - c, 0), juce::Justification::centred, true);
}
