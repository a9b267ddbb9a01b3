/*
 * Paints an on/off pill with its text from the button's toggle state, which juce::Button flips
 * itself on a click, so nothing here stores or changes it.
 */
#include "ui/SwitchButton.h"

#include "ui/Theme.h"

namespace
{
    constexpr int pillWidth = 30;
    constexpr float pillHeight = 17.0f;
    constexpr float knobDiameter = 15.0f;
} // namespace

SwitchButton::SwitchButton()
    : juce::Button ({})
{
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

SwitchButton::~SwitchButton() = default;

void SwitchButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto on = getToggleState();
    // The pill is centred in the rightmost 30 pixels, whatever the button's height.
    const auto area = getLocalBounds().removeFromRight (pillWidth).toFloat();
    const auto pill = juce::Rectangle<float> ((float) pillWidth, pillHeight).withCentre (area.getCentre());

    g.setColour (on ? Theme::accent : juce::Colour (Theme::dayMode ? 0x2e111110 : 0x2effffff));
    g.fillRoundedRectangle (pill, pillHeight / 2.0f);

    // The knob keeps a 1-pixel rim: it spans 1 to 16 of the pill's 30 pixels when off and 14 to 29
    // when on.
    const auto knobCentre = juce::Point<float> (pill.getX() + (on ? 21.5f : 8.5f), pill.getY() + 8.5f);
    g.setColour (juce::Colour (0xffffffff));
    g.fillEllipse (juce::Rectangle<float> (knobDiameter, knobDiameter).withCentre (knobCentre));

    g.setColour (Theme::textSecondary);
    g.setFont (Theme::font (11.0f));
    // The text ends 5 pixels left of the pill; its width stops at 0 on a narrow button.
    g.drawText (on ? "ON" : "OFF", juce::Rectangle<int> (0, 0, std::max (0, getWidth() - std::min (getWidth(), pillWidth) - 5), getHeight()), juce::Justification::centredRight, true);
}
