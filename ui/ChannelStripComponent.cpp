#include "ui/ChannelStripComponent.h"

#include "controller/HostController.h"
#include "ui/Theme.h"

#include <algorithm>

namespace
{
    const juce::Colour stripHues[] = { juce::Colour (0xffd6c69c), juce::Colour (0xff6099e0), juce::Colour (0xff42b5a4), juce::Colour (0xff7eb057), juce::Colour (0xffea8835), juce::Colour (0xffaf74af), juce::Colour (0xffcf5b50), juce::Colour (0xff8a97aa) };

    const juce::Colour stripHuesDay[] = { juce::Colour (0xffa8915a), juce::Colour (0xff3f78c8), juce::Colour (0xff1f9486), juce::Colour (0xff5a9a35), juce::Colour (0xffd06a10), juce::Colour (0xff9a5a9a), juce::Colour (0xffbd3f35), juce::Colour (0xff66758a) };
} // namespace

int ChannelStripComponent::draggedPluginUid = 0;

ChannelStripComponent::ChannelStripComponent (HostController& c, int channelIndex)
    : controller (c)
    , channel (channelIndex)
{
    refresh();
}

ChannelStripComponent::~ChannelStripComponent() = default;

void ChannelStripComponent::refresh()
{
}

void ChannelStripComponent::paint (juce::Graphics&)
{
}

void ChannelStripComponent::resized()
{
}

juce::String ChannelStripComponent::getTooltip()
{
    return {};
}

float ChannelStripComponent::heightFactor() noexcept
{
    static constexpr float factors[] = { 0.85f, 1.0f, 1.3f };
    return factors[std::clamp (Theme::stripStep, 0, 2)];
}

juce::Colour ChannelStripComponent::hueOf (int colour) noexcept
{
    const auto index = (size_t) std::clamp (colour, 1, 8) - 1;
    return Theme::dayMode ? stripHuesDay[index] : stripHues[index];
}
