#include "ui/CpuMeterComponent.h"

#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "ui/Theme.h"

#include <cmath>

CpuMeterComponent::CpuMeterComponent (SystemLoadMonitor& m, HostController& c)
    : monitor (m)
    , controller (c)
{
}

CpuMeterComponent::~CpuMeterComponent() = default;

int CpuMeterComponent::preferredWidth() const
{
    const auto width = [] (const juce::Font& font, const juce::String& text)
    { return (int) std::ceil (font.getStringWidthFloat (text)); };

    const auto bold = Theme::font (12.0f, true);
    const auto plain = Theme::font (12.0f);

    return width (bold, "CPU") + width (bold, "DSP") + width (plain, juce::translate ("dropouts")) + width (plain, "8888") + 258;
}

void CpuMeterComponent::paint (juce::Graphics&)
{
}

void CpuMeterComponent::resized()
{
}

juce::String CpuMeterComponent::getTooltip()
{
    return tip;
}

void CpuMeterComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
}

void CpuMeterComponent::timerCallback()
{
}
