#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The main window's tooltip window. With hover help off (hoverHelpEnabled, Theme.h) it keeps
    only the tips of the channel strips and of the plugin cells and what lies in them, except the
    Quick Control sliders'. Message thread only. */
class HelpTooltips : public juce::TooltipWindow
{
public:
    HelpTooltips (juce::Component* parent, int delayMs);
    ~HelpTooltips() override;

    juce::String getTipFor (juce::Component&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpTooltips)
};
