/*
 * Decides by the component under the mouse whether its tooltip may appear; the base class still
 * supplies the text.
 */
#include "ui/HelpTooltips.h"

#include "ui/ChannelStripComponent.h"
#include "ui/PluginCell.h"
#include "ui/QuickSlider.h"
#include "ui/Theme.h"

HelpTooltips::HelpTooltips (juce::Component* parent, int delayMs)
    : juce::TooltipWindow (parent, delayMs)
{
}

HelpTooltips::~HelpTooltips() = default;

juce::String HelpTooltips::getTipFor (juce::Component& c)
{
    if (hoverHelpEnabled)
        return juce::TooltipWindow::getTipFor (c);

    // Comes before the walk up the parents, which would let through a slider lying in a plugin
    // cell.
    if (dynamic_cast<QuickSlider*> (&c) != nullptr)
        return {};

    // Only the strip itself passes here, not its children.
    if (dynamic_cast<ChannelStripComponent*> (&c) != nullptr)
        return juce::TooltipWindow::getTipFor (c);

    for (auto* in = &c; in != nullptr; in = in->getParentComponent())
        if (dynamic_cast<PluginCell*> (in) != nullptr)
            return juce::TooltipWindow::getTipFor (c);

    return {};
}
