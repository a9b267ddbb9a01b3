#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class HostController;

/** The row of one of the 48 channels in the main window: its label, plugin cells, routing,
    trims, meters, bypass and clear. It owns no model data: it reads its channel from the
    controller and changes it through the controller. Message thread only.
*/
class ChannelStripComponent : public juce::Component, public juce::TooltipClient
{
public:
    ChannelStripComponent (HostController& controller, int channel);
    ~ChannelStripComponent() override;

    /** Brings the strip in line with its channel. */
    void refresh();

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;

    /** The channel-height factor: 0.85, 1.0 or 1.3 for Theme::stripStep 0, 1, 2 (clamped). */
    static float heightFactor() noexcept;

    /** The hue of strip colour n (1..8, larger values count as 8) in the current palette. */
    static juce::Colour hueOf (int colour) noexcept;

    /** The id of the plugin being dragged, 0 when none; cleared when the window's drag ends. */
    static int draggedPluginUid;

    // Set by the owner; each is called only when set.
    /** A side's trim is being looked at or changed: its meter, the trim in dB, the input side. */
    std::function<void (juce::Component& meter, float dB, bool input)> onTrimDrag;
    /** The look at or the change of a trim is over. */
    std::function<void()> onTrimDragEnd;
    /** The "Hide Routing" / "Show Routing" choice. */
    std::function<void()> onToggleRouting;
    /** A "Channel Height" choice: 0 Compact, 1 Normal, 2 Tall. */
    std::function<void (int step)> onChannelHeight;

    /** The channel's processing load, 0 = idle, 1 = the whole block. */
    float load = 0.0f;
    /** Bit 0: fed from the channel above; bit 1: the channel below is fed from this one. */
    int linkState = 0;
    std::optional<int> lastFollowX;

    HostController& controller;
    const int channel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStripComponent)
};
