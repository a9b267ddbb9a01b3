#include "ui/TempoComponent.h"

#include "controller/HostController.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

TempoComponent::TempoComponent (HostController& c)
    : controller (c)
{
}

TempoComponent::~TempoComponent() = default;

int TempoComponent::preferredWidth() const
{
    const auto digits = (int) std::ceil (Theme::font (15.0f, true).getStringWidthFloat ("888"));
    const auto caption = (int) std::ceil (Theme::font (9.0f, true, 0.6f).getStringWidthFloat ("BPM"));
    return std::max (digits, caption) + 20;
}

void TempoComponent::mouseDown (const juce::MouseEvent&)
{
}

void TempoComponent::paint (juce::Graphics&)
{
}

juce::String TempoComponent::getTooltip()
{
    return {};
}

void TempoComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
}

void TempoComponent::timerCallback()
{
}
