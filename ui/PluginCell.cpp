/*
 * Draws one entry of a channel's plugin chain as a rounded box and keeps up to two parameter
 * sliders in step with the running plugin. entry() finds the entry in the controller, and
 * painting, tooltip and sliders start from it. quickParameters() turns the entry's stored names
 * into live parameters; the slider callbacks write to them and refreshQuickControl() reads them
 * back. For the layout, quickBounds() leaves room for the name, and quickValueArea() and
 * nameArea() are measured from its result. quickCount and the shown name feed that layout, so
 * resized() has to run again when either changes.
 */
#include "ui/PluginCell.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "controller/SidechainMenu.h"
#include "platform/Native.h"
#include "ui/ChannelStripComponent.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
    const juce::String ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    /** Milliseconds with two decimals below 10, else one. */
    juce::String millisecondsText (double ms)
    {
        // The limit is tested before rounding: 5.333 gives 5.33 and 21.33 gives 21.3, while 9.996
        // still counts as below 10 and prints as 10.00.
        return juce::String (ms, ms < 10.0 ? 2 : 1);
    }

    juce::String displayName (const PluginEntry& entry)
    {
        return entry.component.has_value() ? entry.component->name : juce::translate ("No Plugin");
    }

    /** The entry's sidechain is fed from an input, or from an entry of some chain. */
    bool hasSidechain (const HostController& controller, const PluginEntry& entry)
    {
        if (entry.sidechainInput >= 0)
            return true;
        if (entry.sidechainSourceUid == 0)
            return false;
        // The source may sit in another channel, so the search covers all chains. A uid left over
        // from an entry that has been taken out matches nothing and counts as no sidechain.
        for (auto& slot : controller.channels)
            for (auto& other : slot.plugins)
                if (other.uid == entry.sidechainSourceUid)
                    return true;
        return false;
    }
} // namespace

// Builds the left edge as one open path from top to bottom and strokes it twice, the second time
// mirrored. The fade at rounded corners comes from a vertical gradient, not from the path.
void drawSnapshotEdge (juce::Graphics& g, juce::Rectangle<float> area, bool roundTop, bool roundBottom, juce::Colour colour, float r)
{
    auto w = area.getWidth();
    auto h = area.getHeight();
    // The stroke is 3 px wide and centred on the path, so a path 1.5 px inside the area keeps the
    // line's outer side on the edge. The corner arc shrinks by the same amount: radius 3.5 for r =
    // 5.
    auto inner = r - 1.5f;
    constexpr float x = 1.5f;

    juce::Path path;
    if (roundTop)
    {
        // theta is measured from straight up and runs from 9 to 90 degrees: the arc starts just
        // left of the corner's topmost point and ends at (1.5, r), where the straight part begins.
        for (int step = 0; step <= 10; ++step)
        {
            auto theta = juce::degreesToRadians (9.0f + 8.1f * (float) step);
            juce::Point<float> p (r - inner * std::sin (theta), r - inner * std::cos (theta));
            if (step == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
    }
    else
    {
        path.startNewSubPath (x, 0.0f);
    }

    if (roundBottom)
    {
        path.lineTo (x, h - r);
        for (int step = 1; step <= 10; ++step)
        {
            auto theta = juce::degreesToRadians (90.0f - 8.1f * (float) step);
            path.lineTo (r - inner * std::sin (theta), h - r + inner * std::cos (theta));
        }
    }
    else
    {
        path.lineTo (x, h);
    }

    // 0.98769 is the cosine of 9 degrees, so these are the heights of the path's two ends: 1.54
    // and 26.46 for r = 5 and h = 28. If the 9 degrees above change, this factor has to follow.
    auto firstY = roundTop ? r - 0.98769f * inner : 0.0f;
    auto lastY = roundBottom ? h - r + 0.98769f * inner : h;
    auto span = std::max (1.0f, lastY - firstY);

    // Both ends start transparent, and the solid colour goes in where a corner meets the straight
    // part: for r = 5 and h = 28 at 3.46 / 24.91 = 0.14 and 21.46 / 24.91 = 0.86. A square end has
    // no fade, so its end stop itself becomes solid.
    juce::ColourGradient gradient (colour.withAlpha (0.0f), 0.0f, firstY, colour.withAlpha (0.0f), 0.0f, lastY, false);
    if (roundTop)
        gradient.addColour (juce::jlimit (0.0, 1.0, (double) ((r - firstY) / span)), colour);
    else
        gradient.setColour (0, colour);
    if (roundBottom)
        gradient.addColour (juce::jlimit (0.0, 1.0, (double) (((h - r) - firstY) / span)), colour);
    else
        gradient.setColour (gradient.getNumColours() - 1, colour);

    juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setGradientFill (gradient);
    g.strokePath (path, stroke);
    // x becomes w - x, which puts the same line on the right edge; the gradient is vertical and
    // suits both.
    g.strokePath (path, stroke, juce::AffineTransform (-1.0f, 0.0f, w, 0.0f, 1.0f, 0.0f));
}

//==============================================================================
PluginCell::PluginCell (HostController& controllerToUse, int channelIndex)
    : controller (controllerToUse)
    , channel (channelIndex)
{
    for (int k = 0; k < 2; ++k)
    {
        auto slider = std::make_unique<QuickSlider>();
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider->setRange (0.0, 1.0, 0.0);
        slider->setColour (juce::Slider::backgroundColourId, Theme::meterTrack);
        slider->setColour (juce::Slider::trackColourId, Theme::accent);
        slider->setColour (juce::Slider::thumbColourId, Theme::accent);
        slider->setTooltip (juce::translate ("A plugin parameter, without opening its window. Right-click the name to choose which ones"));
        slider->setTitle (juce::translate ("Quick control"));
        slider->setMouseCursor (juce::MouseCursor::NormalCursor);

        // The callbacks keep the row number instead of a parameter pointer and look the parameter
        // up when called, because the entry, its names or the running instance can change while
        // the slider lives on. A row without a parameter does nothing.
        slider->onDragStart = [this, k]
        {
            auto params = quickParameters();
            if (k < (int) params.size() && params[(size_t) k] != nullptr)
                params[(size_t) k]->beginChangeGesture();
        };
        slider->onDragEnd = [this, k]
        {
            auto params = quickParameters();
            if (k < (int) params.size() && params[(size_t) k] != nullptr)
                params[(size_t) k]->endChangeGesture();
        };
        // The text is read back from the parameter, so the plugin's own wording is shown. The cell
        // draws that text, not the slider, and so has to repaint the area itself.
        slider->onValueChange = [this, k]
        {
            auto params = quickParameters();
            if (k >= (int) params.size() || params[(size_t) k] == nullptr)
                return;
            auto* param = params[(size_t) k];
            param->setValueNotifyingHost ((float) quick[(size_t) k].slider->getValue());
            auto text = param->getCurrentValueAsText();
            if (text != quick[(size_t) k].valueText)
            {
                quick[(size_t) k].valueText = text;
                repaint (quickValueArea (k).getIntersection (getLocalBounds()));
            }
        };

        addChildComponent (*slider);
        quick[(size_t) k].slider = std::move (slider);
    }

    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

PluginCell::~PluginCell()
{
    // Closes an undo step of live moves that belongs to this controller, since the mouseUp that
    // would end it no longer reaches a deleted cell.
    endLiveMovesOf (controller);
    messageBox.close();
    // The slider callbacks use this cell, so the sliders go while its members still exist.
    for (auto& item : quick)
        item.slider.reset();
}

float PluginCell::heightFactor() noexcept
{
    switch (juce::jlimit (0, 2, Theme::stripStep))
    {
        case 0:
            return 0.85f;
        case 2:
            return 1.3f;
        default:
            return 1.0f;
    }
}

// The pointer leads into the controller's own chain, so look it up again rather than keep it over
// an edit. A non-null result also proves that channel is a valid index into controller.channels,
// which paint and the menu rely on.
PluginEntry* PluginCell::entry() const
{
    if (! ChannelSlot::isValidIndex (channel) || (size_t) channel >= controller.channels.size())
        return nullptr;

    auto& plugins = controller.channels[(size_t) channel].plugins;
    // The id is tried first, so the cell stays with its plugin when the chain is reordered;
    // position serves once the id is gone.
    for (auto& candidate : plugins)
        if (candidate.uid == pluginId)
            return &candidate;
    if (position >= 0 && position < (int) plugins.size())
        return &plugins[(size_t) position];
    return nullptr;
}

//==============================================================================
std::vector<juce::AudioProcessorParameter*> PluginCell::quickParameters() const
{
    std::vector<juce::AudioProcessorParameter*> result;
    auto* own = entry();
    if (own == nullptr)
        return result;
    auto* instance = controller.runningInstance (own->uid);
    if (instance == nullptr)
        return result;

    juce::StringArray names;
    if (own->quickControl.isNotEmpty())
        names.add (own->quickControl);
    if (own->quickControl2.isNotEmpty())
        names.add (own->quickControl2);

    // The second test looks at the whole channel: a name stored on another plugin is enough to
    // switch the default off.
    if (names.isEmpty() && controller.quickControls (channel).empty())
    {
        // No plugin of the channel has a Quick Control: the first one with a "Strength"
        // parameter gets that one.
        for (auto& candidate : controller.channels[(size_t) channel].plugins)
        {
            if (candidate.noQuickControl)
                continue;
            auto* candidateInstance = controller.runningInstance (candidate.uid);
            if (candidateInstance == nullptr)
                continue;
            bool hasStrength = false;
            for (auto* param : candidateInstance->getParameters())
                if (param->getName (64).trim().equalsIgnoreCase ("Strength"))
                    hasStrength = true;
            if (! hasStrength)
                continue;
            if (candidate.uid == own->uid)
                names.add ("Strength");
            // The search ends at the first plugin that qualifies, whether it is this one or not,
            // so a later plugin with a "Strength" gets nothing. Plugins that do not run or have
            // noQuickControl set are passed over and leave the default to the next.
            break;
        }
    }

    // A name without an automatable match is skipped and leaves no gap: with "Drive" missing and
    // "Mix" found, "Mix" moves up to row 0. The index counts found parameters, not stored names.
    for (auto& name : names)
    {
        for (auto* param : instance->getParameters())
        {
            auto paramName = param->getName (64).trim();
            if (param->isAutomatable() && paramName.isNotEmpty() && paramName.equalsIgnoreCase (name))
            {
                result.push_back (param);
                break;
            }
        }
    }
    return result;
}

// Width 300 with a name 50 px wide: the name's budget is min (102, 68) = 68, so the sliders start
// at 70 and 220 px remain of the inner 290. One row gets 220 - 37 = 183. Two rows get 104 each, 67
// once the value text is taken off, at x = 70 and 186.
juce::Rectangle<int> PluginCell::quickBounds (int k) const
{
    if (k < 0 || k >= quickCount)
        return {};

    auto width = getWidth();
    auto height = getHeight();
    auto budget = juce::jlimit (60, 112, juce::roundToInt (0.34 * width));
    if (auto* own = entry())
    {
        // The name takes no more than it needs. Text plus 18, plus the 2 below, puts the slider at
        // text + 20; with a 10 px inset nameArea() then ends at text + 16 and has 6 px to spare.
        auto textWidth = (int) std::ceil (Theme::font (13.0f).getStringWidthFloat (displayName (*own)));
        budget = std::min (budget, std::max (textWidth, 18) + 18);
    }

    auto free = width >= 11 ? width - 10 : 0;
    auto left = std::min (free, budget + 2);
    auto rest = free - left;
    if (quickCount >= 2)
    {
        auto half = (rest - 12) / 2;
        if (k == 0)
        {
            rest = std::max (0, half);
        }
        else
        {
            left = left + half + 12;
            rest = std::max (0, rest - half - 12);
        }
    }
    // 37 is the 3 px gap and 34 px text of quickValueArea(), so the two have to change together.
    // Under 60 px the row is not shown.
    rest -= std::min (rest, 37);
    if (rest < 60)
        return {};

    auto f = heightFactor();
    return { left, (height - juce::roundToInt (28.0f * f)) / 2, rest, std::max (0, juce::roundToInt (18.0f * f)) };
}

juce::Rectangle<int> PluginCell::quickValueArea (int k) const
{
    auto q = quickBounds (k);
    return { q.getRight() + 3, q.getY(), 34, q.getHeight() };
}

void PluginCell::resized()
{
    for (int k = 0; k < 2; ++k)
    {
        auto bounds = quickBounds (k);
        auto& slider = *quick[(size_t) k].slider;
        slider.setBounds (bounds);
        slider.setVisible (quickCount > k && bounds.getWidth() > 0 && bounds.getHeight() != 0);
    }
}

void PluginCell::refreshQuickControl()
{
    updateQuickColour();
    if (quickCount == 0)
        return;

    auto params = quickParameters();
    for (int k = 0; k < quickCount && k < (int) params.size(); ++k)
    {
        auto& item = quick[(size_t) k];
        auto* param = params[(size_t) k];
        const auto value = param->getValue();
        // A slider held with the mouse keeps the user's position. dontSendNotification stops a
        // value that came from the plugin from going back to it through onValueChange.
        if (! item.slider->isMouseButtonDown (false))
            item.slider->setValue (value, juce::dontSendNotification);

        // Asking a plugin for its text costs a call into it and a string: only after a move.
        if (param == item.textParameter && value == item.textValue)
            continue;
        // The parameter is remembered beside the value because another plugin in the cell can have
        // the same value with a different text.
        item.textParameter = param;
        item.textValue = value;

        auto text = param->getCurrentValueAsText();
        if (text != item.valueText)
        {
            item.valueText = text;
            repaint (quickValueArea (k).getIntersection (getLocalBounds()));
        }
    }
}

void PluginCell::updateQuickColour()
{
    auto colour = Theme::accent;
    if (ChannelSlot::isValidIndex (channel) && (size_t) channel < controller.channels.size())
    {
        auto& slot = controller.channels[(size_t) channel];
        if (slot.quickTint)
        {
            // With inputFromAbove the hue comes from the channel directly above; channel 0 has
            // none and uses its own. A colour of 0 leaves the accent in place.
            auto& source = (channel > 0 && slot.inputFromAbove) ? controller.channels[(size_t) channel - 1] : slot;
            if (source.colour != 0)
                colour = ChannelStripComponent::hueOf (source.colour);
        }
    }

    if (colour == quickColour)
        return;
    quickColour = colour;
    for (auto& item : quick)
    {
        item.slider->setColour (juce::Slider::trackColourId, colour);
        item.slider->setColour (juce::Slider::thumbColourId, colour);
        item.slider->repaint();
    }
}

//==============================================================================
void PluginCell::paint (juce::Graphics& g)
{
    auto* own = entry();
    if (own == nullptr)
        return;

    auto f = heightFactor();
    juce::Rectangle<float> box (0.0f, ((float) getHeight() - 28.0f * f) / 2.0f, (float) getWidth(), 28.0f * f);
    auto outlined = [&g, &box] (juce::Colour colour)
    {
        auto inset = box.withSizeKeepingCentre (std::max (0.0f, box.getWidth() - 1.0f), std::max (0.0f, box.getHeight() - 1.0f));
        g.setColour (colour);
        g.drawRoundedRectangle (inset, 5.0f, 1.5f);
    };

    // Background: lifted while this plugin is dragged.
    auto lifted = ChannelStripComponent::draggedPluginUid != 0 && ChannelStripComponent::draggedPluginUid == pluginId;
    auto fill = Theme::panelElevated;
    if (lifted)
    {
        juce::Path shape;
        shape.addRoundedRectangle (box.toNearestInt().toFloat(), 5.0f);
        juce::DropShadow (Theme::accent.withAlpha ((juce::uint8) 0x80), 10, {}).drawForPath (g, shape);
        auto brighten = [] (juce::uint8 c)
        { return (juce::uint8) juce::roundToInt (255.0f - 0.8f * (255.0f - (float) c)); };
        fill = juce::Colour (brighten (fill.getRed()), brighten (fill.getGreen()), brighten (fill.getBlue()), fill.getAlpha());
    }
    g.setColour (fill);
    g.fillRoundedRectangle (box, 5.0f);

    // Drop target.
    if (dragHover)
    {
        auto colour = dropReplaces ? Theme::warning : Theme::accent;
        g.setColour (colour.withAlpha ((juce::uint8) (dropReplaces ? 0x33 : 0x2E)));
        g.fillRoundedRectangle (box, 5.0f);
        outlined (colour);
    }

    if (lifted)
        outlined (Theme::accent);

    auto& slot = controller.channels[(size_t) channel];
    // A channel with excludedFromSnapshots shows no marker on its cells, though
    // PluginCellMenu::build() still ticks "Recall safe" for their plugins.
    if (! slot.excludedFromSnapshots && own->recallSafe)
    {
        // setOrigin takes whole pixels, so the fraction of the box's position is added as a
        // transform: y = 2.1 becomes an origin of 2 and a shift of 0.1. The saved state undoes
        // both afterwards.
        juce::Graphics::ScopedSaveState saved (g);
        g.setOrigin (box.getPosition().toInt());
        g.addTransform (juce::AffineTransform::translation (box.getX() - std::floor (box.getX()), box.getY() - std::floor (box.getY())));
        drawSnapshotEdge (g, { box.getWidth(), box.getHeight() }, true, true, Theme::danger.withAlpha ((juce::uint8) 0xE6), 5.0f);
    }

    auto area = nameArea();
    if (! controller.running)
    {
        // nameArea() leaves this room free using the same inset and symbol width; the two have to
        // agree, or name and chevron overlap.
        auto inset = compact ? 7.0f : 10.0f;
        auto full = std::max (0.0f, box.getWidth() - 2.0f * inset);
        auto s = std::min (full, compact ? 10.0f : 12.0f);
        Native::drawSymbol (g, "chevron.down", { inset + full - s, box.getY(), s, box.getHeight() }, compact ? 8.0f : 9.0f, Theme::textTertiary, true);
    }

    for (int k = 0; k < quickCount && k < 2; ++k)
    {
        auto q = quickBounds (k);
        if (q.isEmpty())
            continue;
        auto& item = quick[(size_t) k];
        g.setColour (Theme::textTertiary);
        g.setFont (Theme::font (8.0f, true, 0.5f));
        g.drawText (item.label, juce::Rectangle<int> (q.getX(), q.getBottom() - 1, q.getWidth(), juce::roundToInt (9.0f * f) + 1), juce::Justification::centred, true);
        g.setColour (Theme::textSecondary);
        g.setFont (Theme::font (10.0f));
        g.drawText (item.valueText, quickValueArea (k), juce::Justification::centredRight, false);
    }

    auto probing = controller.probeIds.count (own->uid) > 0;
    auto colour = (own->bypass || probing) ? Theme::textTertiary : Theme::textPrimary;
    auto nameFont = Theme::font (13.0f);
    auto text = fittedName (displayName (*own), nameFont, area.getWidth());
    g.setColour (colour);
    g.setFont (nameFont);
    g.drawText (text, area, juce::Justification::centredLeft, false);

    if (hasSidechain (controller, *own))
    {
        colour = own->bypass ? Theme::accent.withAlpha ((juce::uint8) 0x73) : Theme::accent;
        juce::Path arrow;
        arrow.addArrow ({ area.getX() + 1.0f, box.getY() + 4.0f, area.getX() + 13.0f, box.getY() + 4.0f }, 1.6f, 6.5f, 5.5f);
        g.setColour (colour);
        g.fillPath (arrow);
    }

    if (probing)
    {
        colour = Theme::textSecondary;
        g.setColour (colour);
        g.setFont (Theme::font (10.0f));
        g.drawText (juce::translate (juce::CharPointer_UTF8 ("loading\xe2\x80\xa6")), area, juce::Justification::centredRight, false);
    }

    if (own->bypass)
    {
        // colour is what the blocks above left in it: textSecondary while loading, else the dimmed
        // accent with a sidechain, else textTertiary. The line is as long as the shortened text,
        // not the full name.
        g.setColour (colour);
        g.fillRect (area.getX(), box.getY() + box.getHeight() / 2.0f, std::min (area.getWidth(), nameFont.getStringWidthFloat (text)), 1.0f);
    }
}

juce::Rectangle<float> PluginCell::nameArea() const
{
    auto f = heightFactor();
    auto boxY = ((float) getHeight() - 28.0f * f) / 2.0f;
    auto inset = compact ? 7.0f : 10.0f;
    juce::Rectangle<float> area (inset, boxY, std::max (0.0f, (float) getWidth() - 2.0f * inset), 28.0f * f);

    // This costs 18 px, or 13 when compact: a cell 200 px wide leaves 200 - 20 - 18 = 162 for the
    // name, or 200 - 14 - 13 = 173.
    if (! controller.running)
    {
        // Room for the chevron and its gap.
        area.setWidth (area.getWidth() - std::min (area.getWidth(), compact ? 10.0f : 12.0f));
        area.setWidth (area.getWidth() - std::min (area.getWidth(), compact ? 3.0f : 6.0f));
    }

    // The first slider alone limits the name, since the second lies to its right.
    for (int k = 0; k < quickCount && k < 1; ++k)
        if (auto q = quickBounds (k); ! q.isEmpty())
            area.setRight (std::max (area.getX(), (float) q.getX() - 4.0f));
    return area;
}

juce::String PluginCell::fittedName (const juce::String& name, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat (name) <= width)
        return name;
    // The longest prefix is tried first, so the first fit is the answer. "Big Comp" cut after four
    // characters gives "Big…", without the space.
    for (int n = name.length() - 1; n >= 1; --n)
    {
        auto candidate = name.substring (0, n).trimEnd() + ellipsis;
        if (font.getStringWidthFloat (candidate) <= width)
            return candidate;
    }
    return ellipsis;
}

juce::String PluginCell::shownName() const
{
    auto* own = entry();
    if (own == nullptr)
        return {};
    return fittedName (displayName (*own), Theme::font (13.0f), nameArea().getWidth());
}

//==============================================================================
juce::String PluginCell::getTooltip()
{
    auto* own = entry();
    if (own == nullptr)
        return {};

    juce::String name;
    if (own->component.has_value())
        name = own->component->name + (own->component->format == PluginFormat::vst3 ? " (VST3)" : " (AU)");
    else
        name = juce::translate ("No Plugin");

    if (auto* instance = controller.runningInstance (own->uid))
    {
        auto latency = instance->getLatencySamples();
        juce::String latencyText = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));
        if (latency < 1)
        {
            latencyText += juce::translate ("no latency");
        }
        else
        {
            auto rate = controller.runningSampleRate.value_or (controller.requestedSampleRate);
            // Without a usable rate 0 ms is shown instead of dividing by zero. 256 samples at
            // 48000 give 5.33 ms.
            auto ms = rate > 0.0 ? latency / rate * 1000.0 : 0.0;
            latencyText += trf ("%1 samples of latency (%2 ms)", latency, millisecondsText (ms));
        }

        juce::String sidechainText;
        if (hasSidechain (controller, *own))
            sidechainText = "\n" + trf ("Sidechain: %1", SidechainMenu::describe (controller, *own));

        juce::String quickText;
        auto params = quickParameters();
        if (params.empty())
            quickText = juce::translate ("\nRight-click for Quick Control: up to two of its parameters, here on the strip.");
        else if (params.size() == 1)
            quickText = trf ("\nRight-click for Quick Control, which is on %1.", params[0]->getName (64).trim());
        else
            quickText = trf ("\nRight-click for Quick Control, which is on %1 and %2.", params[0]->getName (64).trim(), params[1]->getName (64).trim());

        return name + latencyText + sidechainText
               + juce::translate ("\nClick to open its window. Choosing a different plugin means stopping first.")
               + quickText;
    }

    juce::String details;
    if (controller.probeIds.count (own->uid) > 0)
    {
        details = "\n" + juce::translate (juce::CharPointer_UTF8 ("Loading\xe2\x80\xa6"));
    }
    else if (own->probedLatency >= 0)
    {
        // A negative probedLatency means that no figure is held, and the line is left out. Without
        // a requested rate 48000 is assumed, so 480 samples read as 10.0 ms.
        auto rate = controller.requestedSampleRate > 0.0 ? controller.requestedSampleRate : 48000.0;
        auto ms = own->probedLatency / rate * 1000.0;
        details = "\n" + trf ("Latency: %1 ms, %2 in / %3 out", millisecondsText (ms), own->probedInputs, own->probedOutputs);
        if (own->sidechainCapable)
            details += ", " + juce::translate ("has a sidechain");
    }

    // Dragging works while the chains may be edited, that is while this branch is taken.
    const auto dragText = own->component.has_value() ? juce::translate ("\nDrag it onto another channel to move it there; hold Alt or Shift as you drop it to copy it instead.") : juce::String();

    return name + details
           + juce::translate ("\nClick to choose a plugin.\nWith the engine running, a click opens its window and a right-click puts one of its parameters on the strip as a Quick Control.")
           + dragText;
}

//==============================================================================
// Clicks and the cell's menu: PluginCellMenu.cpp.
