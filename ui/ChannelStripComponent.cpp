/*
 * Shows one channel as a row: badge, label, plugin cells, input and output controls, bypass and
 * clear. The controller's channel data is the master copy: refresh() reads it into the controls,
 * paint() reads it again while drawing, and clicks write to it rather than to the row. refresh()
 * gives each plugin a cell and decides whether a layout is due; resized() carves the fixed parts
 * off the row and layOutCells() shares out the rest. A channel may take its input from the one
 * above, and then the two rows look and partly act as one.
 */
#include "ui/ChannelStripComponent.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "ui/AltGesture.h"
#include "ui/ConfirmComponent.h"
#include "ui/DragScrollViewport.h"
#include "ui/PluginCell.h"
#include "ui/PluginPicker.h"
#include "ui/PopupClick.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The eight strip colours, night and day palettes.
    constexpr juce::uint32 stripHues[]{ 0xFFD6C69C, 0xFF6099E0, 0xFF42B5A4, 0xFF7EB057, 0xFFEA8835, 0xFFAF74AF, 0xFFCF5B50, 0xFF8A97AA };
    constexpr juce::uint32 stripHuesDay[]{ 0xFFA8915A, 0xFF3F78C8, 0xFF1F9486, 0xFF5A9A35, 0xFFD06A10, 0xFF9A5A9A, 0xFFBD3F35, 0xFF66758A };

    bool holdsPlugin (const PluginEntry& entry)
    {
        return entry.component.has_value();
    }

    /** The rectangle as a path whose top or bottom corners alone are rounded. */
    juce::Path roundedPath (juce::Rectangle<float> r, float corner, bool roundTop, bool roundBottom)
    {
        juce::Path path;
        path.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner, roundTop, roundTop, roundBottom, roundBottom);
        return path;
    }

    /** A slice taken off the area's right end, and a box of that size centred in it. */
    juce::Rectangle<int> centredIn (juce::Rectangle<int> taken, int width, int height)
    {
        return taken.withSizeKeepingCentre (width, height);
    }
} // namespace

//==============================================================================
int ChannelStripComponent::draggedPluginUid = 0;

float ChannelStripComponent::heightFactor() noexcept
{
    constexpr float factors[]{ 0.85f, 1.0f, 1.3f };
    return factors[juce::jlimit (0, 2, Theme::stripStep)];
}

int ChannelStripComponent::scaled (int base) noexcept
{
    // nearbyint rounds exact halves to the even neighbour (30 × 0.85 = 25.5 gives 26).
    return (int) std::nearbyint ((double) base * (double) heightFactor());
}

int ChannelStripComponent::rowHeight() noexcept
{
    return (int) std::lround (51.0 * (double) heightFactor());
}

juce::Colour ChannelStripComponent::hueOf (int colour) noexcept
{
    // Valid colours are 1 to 8, one above the table index. 0 stands for no colour and the callers
    // here test for it first, since the limit would turn it into 1.
    const auto index = (size_t) juce::jlimit (1, 8, colour) - 1;
    return juce::Colour (Theme::dayMode ? stripHuesDay[index] : stripHues[index]);
}

int ChannelStripComponent::colourSource() const
{
    // A linked strip shows the colour stored for the channel directly above, one step up and no
    // further. Channel 0 has none above it, hence the first test.
    return channel > 0 && controller.channels[(size_t) channel].inputFromAbove ? channel - 1 : channel;
}

int ChannelStripComponent::compensationChannel() const
{
    // In a linked pair the lower channel's setting counts for both, so the upper strip's ring,
    // tooltip and click all refer to channel + 1. The limit of 46 keeps that index at 47 or below.
    const auto below = channel <= 46 && controller.channels[(size_t) channel + 1].inputFromAbove;
    return below ? channel + 1 : channel;
}

juce::Rectangle<float> ChannelStripComponent::badgeBounds() const
{
    const auto f = heightFactor();
    const auto h = (float) getHeight();
    const auto side = 32.0f * f;
    const auto top = (h - side) * 0.5f;
    const auto linkedAbove = controller.channels[(size_t) channel].inputFromAbove;
    const auto linkedBelow = channel <= 46 && controller.channels[(size_t) channel + 1].inputFromAbove;

    // With height 51 and factor 1 the square is 32 high and starts at 9.5. Linked above, the badge
    // runs from the top edge down to 41.5; linked below, from 9.5 to the bottom edge, so the
    // badges of two touching strips join up.
    if (linkedAbove)
        return { 10.0f, 0.0f, 32.0f, side + top };

    if (linkedBelow)
        return { 10.0f, top, 32.0f, h - top };

    return { 10.0f, top, 32.0f, side };
}

bool ChannelStripComponent::editable() const
{
    return (! controller.running || controller.rehearsal) && ! controller.starting;
}

//==============================================================================
ChannelStripComponent::ChannelStripComponent (HostController& c, int channelIndex)
    : controller (c)
    , channel (channelIndex)
{
    setUpLabel();

    // Four is the most plugins a channel shows. The cells are made once and start hidden;
    // refresh() hands them out.
    for (int i = 0; i < 4; ++i)
        addChildComponent (cells.add (new PluginCell (controller, channel)));

    addButton.semibold = true;
    addButton.setTooltip (TRANS ("Add a plugin after the last one, in series"));
    addButton.setTitle (trf ("Add plugin to channel %1", channel + 1));
    addButton.onClick = [this]
    { addPluginClicked(); };
    addAndMakeVisible (addButton);

    // Needed before refresh() below: that can lead to resized(), which places both sides' meters.
    setUpSide (inputSide, true);
    setUpSide (outputSide, false);

    bypassSwitch.setName (TRANS ("Plugin active"));
    bypassSwitch.setTooltip (TRANS ("Turns the plugin on or off (off = bypassed). Hold Alt or Shift to do it to every channel"));
    bypassSwitch.onClick = [this]
    { bypassClicked (AltGesture::isHeldNow()); };
    addAndMakeVisible (bypassSwitch);

    // A function, so the colour is read from the palette when asked for and follows a switch of
    // the look.
    clearButton.symbolColour = []
    { return Theme::textTertiary; };
    clearButton.setTooltip (TRANS ("Clear the channel: remove its plugins and its label. Hold Alt or Shift to clear every channel"));
    clearButton.setTitle (TRANS ("Clear channel"));
    clearButton.onClick = [this]
    { clearClicked (AltGesture::isHeldNow()); };
    addAndMakeVisible (clearButton);

    refresh();
}

ChannelStripComponent::~ChannelStripComponent()
{
    // The editor keeps plain pointers to labelActivity, so both are taken back before the members
    // are destroyed.
    labelEditor.removeKeyListener (&labelActivity);
    labelEditor.removeMouseListener (&labelActivity);
}

//==============================================================================
void ChannelStripComponent::refresh()
{
    // Works out the whole row from the controller's state, and compares it with what was kept from
    // the last run to see whether a layout is needed. The label and the switch are set without
    // notification, so that showing a value does not count as an edit.
    const auto c = channel;
    auto& slot = controller.channels[(size_t) c];
    const auto canEdit = editable();

    // 1. Link state.
    const auto link = (slot.inputFromAbove ? 1 : 0) + (c <= 46 && controller.channels[(size_t) c + 1].inputFromAbove ? 2 : 0);

    // Bit 1: this channel is fed from above; bit 2: the one below is fed from here; so 3 is the
    // middle of a chain.
    if (link != linkState)
    {
        linkState = link;
        repaint();
    }

    // 2. Routing boxes.
    for (auto* side : { &inputSide, &outputSide })
        if (side->route.isEnabled() != canEdit)
            side->route.setEnabled (canEdit);

    // 3. Label background from the colour source.
    const auto colour = controller.channels[(size_t) colourSource()].colour;

    // The mix, 22% of the hue over the panel colour, is not a palette colour, so a switch of the
    // look cannot exchange it and has to run refresh() again. Without a colour the editor goes
    // back to the look-and-feel's background.
    if (colour != 0)
        labelEditor.setColour (juce::TextEditor::backgroundColourId, Theme::panelElevated.interpolatedWith (hueOf (colour), 0.22f));
    else
        labelEditor.removeColour (juce::TextEditor::backgroundColourId);

    // 4. Label text, unless it is being typed.
    if (! labelEditor.hasKeyboardFocus (true) && labelEditor.getText() != slot.label)
        labelEditor.setText (slot.label, juce::dontSendNotification);

    // 5. Counts.
    const auto n = (int) slot.plugins.size();
    // The button gives up its room at four plugins or when editing is closed. The cells get that
    // room, so a change here needs a full layout just as a change in the count does.
    const auto addShown = n <= 3 && canEdit;
    const auto relayout = n != lastEntryCount || addShown != lastAddShown;
    lastEntryCount = n;
    lastAddShown = addShown;

    // 6.-7. Cells follow their plugins by id.
    std::vector<int> oldIds;

    for (auto* cell : shownCells)
        oldIds.push_back (cell->pluginId);

    shownCells.clear();

    for (const auto& entry : slot.plugins)
    {
        PluginCell* chosen = nullptr;

        // Cells stay with their plugin id, so that a reorder can slide them: with ids 5, 7, 9
        // turned into 9, 5, 7 the third cell comes first. A cell already handed out is passed
        // over.
        for (auto* cell : cells)
            if (cell->pluginId == entry.uid && std::find (shownCells.begin(), shownCells.end(), cell) == shownCells.end())
            {
                chosen = cell;
                break;
            }

        if (chosen == nullptr)
            for (auto* cell : cells)
                if (std::find (shownCells.begin(), shownCells.end(), cell) == shownCells.end())
                {
                    chosen = cell;
                    break;
                }

        if (chosen == nullptr)
            break;

        shownCells.push_back (chosen);
    }

    // 8. Visibility.
    for (auto* cell : cells)
    {
        const auto shown = std::find (shownCells.begin(), shownCells.end(), cell) != shownCells.end();

        if (cell->isVisible() != shown)
            cell->setVisible (shown);
    }

    // 9. Each shown cell.
    for (size_t i = 0; i < shownCells.size(); ++i)
    {
        auto* cell = shownCells[i];
        cell->position = (int) i;

        if ((int) i < n)
            cell->pluginId = slot.plugins[i].uid;

        const auto& entry = slot.plugins[i];
        const auto name = holdsPlugin (entry) ? entry.component->name : TRANS ("No Plugin");
        const auto running = controller.runningInstance (entry.uid) != nullptr;

        cell->setTitle (trf ("Plugin %1 for channel %2", (int) i + 1, c + 1));
        cell->setDescription (running ? name + TRANS (" - click to open its window") : name);

        const auto params = cell->quickParameters();
        // How many quick controls the plugin offers. This also decides the cell's share of the
        // width in layOutCells(), so it must be set before that runs.
        cell->quickCount = (int) params.size();

        for (size_t k = 0; k < cell->quick.size(); ++k)
            cell->quick[k].label = k < params.size() ? Loc::toUpper (params[k]->getName (64).trim()) : juce::String();

        cell->compact = n >= 2 && cell->quickCount == 0;

        for (int k = 0; k < (int) cell->quick.size(); ++k)
        {
            if (auto& slider = cell->quick[(size_t) k].slider)
            {
                const auto bounds = cell->quickBounds (k);
                slider->setVisible (cell->quickCount > k && bounds.getWidth() > 0 && bounds.getHeight() > 0);
            }
        }

        cell->refreshQuickControl();
        cell->resized();
        cell->repaint();
    }

    // 10. A reorder: the same plugins in another order.
    std::vector<int> newIds;

    for (auto* cell : shownCells)
        newIds.push_back (cell->pluginId);

    // The sizes are compared first, because is_permutation reads as many old ids as there are new
    // ones. 5, 7 to 7, 5 is a reorder; 5, 7 to 5, 8 is not, as a plugin was replaced.
    const auto reordered = newIds.size() == oldIds.size() && newIds != oldIds && std::is_permutation (newIds.begin(), newIds.end(), oldIds.begin());

    // 11. The add button.
    addButton.setVisible (addShown);
    // An entry without a plugin disables the button and makes it transparent, but it stays visible
    // and keeps its room, so the cells do not shift for that reason.
    const auto addEnabled = n <= 3 && std::all_of (slot.plugins.begin(), slot.plugins.end(), holdsPlugin);
    addButton.setEnabled (addEnabled);
    const auto alpha = addEnabled ? 1.0f : 0.0f;

    if (addButton.getAlpha() != alpha)
        addButton.setAlpha (alpha);

    // 12.-13. Sides and meters.
    refreshSide (inputSide, true);
    refreshSide (outputSide, false);

    for (auto* side : { &inputSide, &outputSide })
        if (side->meter != nullptr)
            side->meter->refreshFromController();

    // 14.-15. Bypass and clear.
    bypassSwitch.setToggleState (! slot.bypass, juce::dontSendNotification);
    const auto anyPlugin = std::any_of (slot.plugins.begin(), slot.plugins.end(), holdsPlugin);
    // Plugins can be removed only while editing is open, but the label can be cleared during a run
    // too, so a label is enough on its own.
    clearButton.setEnabled ((anyPlugin && canEdit) || slot.label.isNotEmpty());

    // 16.
    repaint();

    // 17.-18. Lay out only when the row or the cells' shares changed.
    int mask = 0;

    // One bit per cell with quick controls, by place: the first and third give 1 + 4 = 5. A
    // different mask means that the widths must be shared out anew even with the same count.
    for (size_t i = 0; i < shownCells.size(); ++i)
        if (shownCells[i]->quickCount >= 1)
            mask |= 1 << i;

    const auto previousMask = quickMask;
    quickMask = mask;

    // resized() puts everything in place at once; if just the shares or the order changed, the
    // cells alone glide to their new places.
    if (relayout)
        resized();
    else if (mask != previousMask || reordered)
        layOutCells (true);
}

//==============================================================================
void ChannelStripComponent::addPluginClicked()
{
    // A click that arrives while the list is being drag-scrolled belongs to the scrolling and is
    // dropped.
    if (DragScrollViewport::scrolling)
        return;

    // The picker and the confirmation answer later, when this strip may be gone, so both answers
    // test the pointer first.
    juce::Component::SafePointer<ChannelStripComponent> safe (this);

    PluginPickerComponent::show (addButton, std::nullopt, [safe] (std::optional<PluginComponent> chosen)
                                 {
                                     if (safe == nullptr || ! chosen.has_value())
                                         return;

                                     PluginPickerComponent::confirmThen (safe->addButton, chosen, [safe, component = *chosen]
                                                                         {
                                                                             if (safe != nullptr)
                                                                                 safe->appendPlugin (component); }); });
}

void ChannelStripComponent::appendPlugin (const PluginComponent& component)
{
    HostController::PluginEdit edit (controller, { channel });
    auto& plugins = controller.channels[(size_t) channel].plugins;

    // Tested again, since the chain may have changed while the picker was open.
    if (plugins.size() <= 3 && std::all_of (plugins.begin(), plugins.end(), holdsPlugin))
        plugins.emplace_back (component);

    controller.changed (HostController::Change::setup);

    if (! plugins.empty())
        controller.probePlugin (channel, plugins.back().uid);
}

void ChannelStripComponent::bypassClicked (bool allChannels)
{
    if (DragScrollViewport::scrolling)
    {
        // The switch has already flipped by the time of the click, so flipping it back cancels it.
        bypassSwitch.setToggleState (! bypassSwitch.getToggleState(), juce::dontSendNotification);
        return;
    }

    // -1 stands for every channel, and then they all get this switch's new state: switched off,
    // the toggle is false and bypass becomes true.
    controller.setChannelBypass (allChannels ? -1 : channel, ! bypassSwitch.getToggleState());
}

void ChannelStripComponent::clearClicked (bool allChannels)
{
    if (DragScrollViewport::scrolling)
        return;

    // The answers capture the controller and the channel number, not this strip, which may be gone
    // when the user confirms. The controller has to outlive the dialog.
    auto& ctrl = controller;

    if (allChannels)
    {
        ConfirmComponent::show (*this,
                                trf ("Clear all %1 channels?", HostController::channelCount),
                                TRANS ("This removes the plugins and labels of every channel, on every page. Their inputs and outputs stay as they are."),
                                TRANS ("Clear all channels"),
                                [&ctrl]
                                { ctrl.clearAllChannels(); });
        return;
    }

    const auto& label = controller.channels[(size_t) channel].label;
    const auto name = label.isNotEmpty() ? label : trf ("channel %1", channel + 1);
    const auto c = channel;

    ConfirmComponent::show (*this,
                            trf ("Clear %1?", name),
                            TRANS ("This removes the channel's plugins and its label. Its inputs and outputs stay as they are."),
                            TRANS ("Clear channel"),
                            [&ctrl, c]
                            {
                                HostController::PluginEdit edit (ctrl, { c });
                                auto& slot = ctrl.channels[(size_t) c];

                                // Same test as editable(), made when the user confirms: if a run
                                // has begun meanwhile, the plugins stay and the label alone is
                                // cleared.
                                if ((! ctrl.running || ctrl.rehearsal) && ! ctrl.starting)
                                    slot.replacePlugins ({});

                                slot.label.clear();
                                ctrl.closeStaleEditors();
                                ctrl.changed (HostController::Change::setup);
                            });
}

//==============================================================================
void ChannelStripComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    auto area = juce::Rectangle<int> (10, 10, juce::jmax (w - 20, 0), juce::jmax (h - 20, 0));

    area.removeFromLeft (50); // the badge column, painted
    labelEditor.setBounds (centredIn (area.removeFromLeft (72), 72, scaled (28)));
    area.removeFromLeft (12);

    clearButton.setBounds (centredIn (area.removeFromRight (18), 18, 18));
    area.removeFromRight (12);
    bypassSwitch.setBounds (centredIn (area.removeFromRight (62), 62, scaled (22)));
    area.removeFromRight (12);

    const auto row = scaled (32);
    const auto controlH = scaled (22);

    // Slices come off the right end, so the output goes first and ends up to the right of the
    // input.
    for (auto* side : { &outputSide, &inputSide })
    {
        const auto y = area.getY() + (area.getHeight() - row) / 2;

        if (Theme::showRouting)
        {
            const auto x = centredIn (area.removeFromRight (105), 105, 0).getX();
            const auto ch = juce::jmin (row, controlH);
            side->trim.setBounds (x, y, 22, ch);
            // Trim 22, gap 2 and route 81 fill the 105. The meter's box below them is scaled(4)
            // high with 2 pixels added above and below: at factor 1 it starts at y + 22 + 6 - 2 =
            // y + 26 and is 8 high.
            side->route.setBounds (x + 24, y, 81, ch);
            side->meter->setBounds (x, y + ch + scaled (6) - 2, 105, scaled (4) + 4);
        }
        else
        {
            const auto x = centredIn (area.removeFromRight (36), 36, 0).getX();
            side->trim.setBounds (x, y, 22, row);
            side->meter->setBounds (x + 24, y, 14, juce::jmax (row, 0));
        }

        area.removeFromRight (12);
    }

    if (addButton.isVisible())
    {
        addButton.setBounds (centredIn (area.removeFromRight (22), 22, scaled (26)));
        area.removeFromRight (12);
    }

    // Kept so that layOutCells() can run again without a full layout. With a width of 1000, the
    // routing shown and the add button visible, 980 - 134 - 104 - 234 - 34 leaves 474 for the
    // cells.
    cellsArea = area;
    layOutCells (false);
}

void ChannelStripComponent::layOutCells (bool animate)
{
    const auto k = (int) shownCells.size();
    const auto q = (int) std::count_if (shownCells.begin(), shownCells.end(), [] (const PluginCell* cell)
                                        { return cell->quickCount > 0; });
    // At least 1, so that an empty chain does not divide by zero.
    const auto b = juce::jmax (k, 1);
    const auto usable = cellsArea.getWidth() - 6 * (b - 1);
    const auto equal = usable / b;
    auto withQuick = equal, withoutQuick = equal;

    if (q > 0 && b - q > 0)
    {
        // Cells without quick controls shrink to a preferred width and the others get the gain.
        // With three cells, one of them with quick controls, in a width of 474: usable is 462,
        // equal 154 and pref 462 - 2 × 104 = 254, so the widths are 254 and twice 104. When room
        // is short, jmax keeps at least the equal share for the cells with quick controls.
        const auto preferred = k < 4 ? 104 : 84;
        const auto pref = (usable - (b - q) * preferred) / q;
        withQuick = juce::jmax (equal, pref);
        withoutQuick = (usable - q * withQuick) / (b - q);
    }

    cellSlots.clear();
    auto x = cellsArea.getX();
    auto left = cellsArea.getWidth();
    const auto ch = scaled (30);
    auto& animator = juce::Desktop::getInstance().getAnimator();

    for (auto* cell : shownCells)
    {
        const auto cw = cell->quickCount > 0 ? withQuick : withoutQuick;
        const auto taken = juce::jmin (left, cw);
        const juce::Rectangle<int> bounds (x + (taken - cw) / 2, cellsArea.getY() + (cellsArea.getHeight() - ch) / 2, cw, ch);
        cellSlots.push_back (bounds);
        left -= taken;
        const auto gap = juce::jmin (left, 6);
        left -= gap;
        x += taken + gap;

        if (animate)
        {
            animator.animateComponent (cell, bounds, 1.0f, 180, false, 1.0, 1.0);
        }
        else
        {
            // An animation still running would go on moving the cell after setBounds(). The false
            // stops it where it is, without a jump to its old target.
            animator.cancelAnimation (cell, false);
            cell->setBounds (bounds);
        }
    }
}

//==============================================================================
void ChannelStripComponent::paint (juce::Graphics& g)
{
    const auto& slot = controller.channels[(size_t) channel];
    const auto f = heightFactor();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto l = slot.inputFromAbove;
    const auto m = channel <= 46 && controller.channels[(size_t) channel + 1].inputFromAbove;
    const auto colourIndex = controller.channels[(size_t) colourSource()].colour;
    const auto stripHue = colourIndex != 0 ? hueOf (colourIndex) : Theme::accent;

    // 1. Background and outline.
    if (l || m)
    {
        g.setColour (Theme::panel);
        g.fillPath (roundedPath ({ 0.0f, 0.0f, w, h }, 9.0f, ! l, ! m));

        // Lines run on half pixels, so that a stroke 1 wide fills one row of pixels instead of
        // blurring over two: a width of 800 puts the right edge at 799.5. The outline is open at
        // the bottom when the channel below is fed from here, otherwise at the top.
        const auto r = juce::jmax (w - 1.0f, 0.0f) + 0.5f;
        juce::Path outline;

        if (m)
        {
            outline.startNewSubPath (0.5f, h);
            outline.lineTo (0.5f, 9.5f);
            outline.quadraticTo (0.5f, 0.5f, 9.5f, 0.5f);
            outline.lineTo (r - 9.0f, 0.5f);
            outline.quadraticTo (r, 0.5f, r, 9.5f);
            outline.lineTo (r, h);
        }
        else
        {
            const auto b = juce::jmax (h - 1.0f, 0.0f) + 0.5f;
            outline.startNewSubPath (0.5f, 0.0f);
            outline.lineTo (0.5f, b - 9.0f);
            outline.quadraticTo (0.5f, b, 9.5f, b);
            outline.lineTo (r - 9.0f, b);
            outline.quadraticTo (r, b, r, b - 9.0f);
            outline.lineTo (r, 0.0f);
        }

        g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x8c));
        g.strokePath (outline, juce::PathStrokeType (1.0f));
    }
    else
    {
        g.setColour (Theme::panel);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 9.0f);
        g.setColour (Theme::strokeSubtle);
        g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 9.0f, 1.0f);
    }

    // 2. Recall safe.
    if (slot.excludedFromSnapshots)
        drawSnapshotEdge (g, { 0.0f, 0.0f, w, h }, ! l, ! m, Theme::danger.withAlpha ((juce::uint8) 0xe6), 9.0f);

    // 3. Badge fill.
    const auto badge = badgeBounds();
    g.setColour (colourIndex != 0 ? Theme::panel.interpolatedWith (stripHue, 0.28f) : Theme::accent.withAlpha ((juce::uint8) 0x24));
    g.fillPath (roundedPath (badge, 5.0f, ! l, ! m));

    // 4. Badge content: the arrow of a strip fed from above, else the channel number.
    const auto side = 32.0f * f;
    // The middle square, not the whole badge: the content stays at the strip's mid-height when the
    // badge is drawn out to an edge.
    const auto top = (h - side) * 0.5f;
    g.setColour (stripHue);

    if (l)
    {
        const juce::Point<float> centre (26.0f, top + side / 2.0f);
        juce::Path arrow;
        arrow.startNewSubPath (centre.x - 7.0f, centre.y - 8.0f);
        arrow.lineTo (centre.x - 7.0f, centre.y + 4.0f);
        arrow.lineTo (centre.x + 3.0f, centre.y + 4.0f);
        g.strokePath (arrow, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        juce::Path head;
        head.addTriangle (centre.x + 2.0f, centre.y, centre.x + 2.0f, centre.y + 8.0f, centre.x + 8.5f, centre.y + 4.0f);
        g.fillPath (head);
    }
    else
    {
        g.setFont (Theme::font (13.0f, true));
        g.drawText (juce::String (channel + 1), juce::Rectangle<float> (10.0f, top, 32.0f, side), juce::Justification::centred, true);
    }

    // 5. Delay-compensation ring.
    const auto s = compensationChannel();

    if (controller.engine.compensationOn && controller.channels[(size_t) s].compensated)
    {
        auto ring = Theme::warning;

        // The graph can be null, and its strips are matched by their slot, not by position. The
        // danger colour marks the slowest strip; without a match the ring stays in the warning
        // colour.
        if (auto* graph = controller.engine.graph.get())
            for (auto& strip : graph->strips)
                if (strip->route.slot == s)
                    ring = strip->slowest.load() ? Theme::danger : Theme::warning;

        g.setColour (ring.withAlpha ((juce::uint8) 0xd9));
        const auto rx = badge.getX() + 1.25f;
        const auto ry = badge.getY() + 1.25f;
        const auto rw = 29.5f;
        const auto rh = juce::jmax (badge.getHeight() - 2.5f, 0.0f);

        if (l || m)
        {
            juce::Path path;

            if (m)
            {
                path.startNewSubPath (rx, ry + rh);
                path.lineTo (rx, ry + 5.0f);
                path.quadraticTo (rx, ry, rx + 5.0f, ry);
                path.lineTo (rx + 24.5f, ry);
                path.quadraticTo (rx + rw, ry, rx + rw, ry + 5.0f);
                path.lineTo (rx + rw, ry + rh);
            }
            else
            {
                path.startNewSubPath (rx, ry);
                path.lineTo (rx, ry + rh - 5.0f);
                path.quadraticTo (rx, ry + rh, rx + 5.0f, ry + rh);
                path.lineTo (rx + 24.5f, ry + rh);
                path.quadraticTo (rx + rw, ry + rh, rx + rw, ry + rh - 5.0f);
                path.lineTo (rx + rw, ry);
            }

            g.strokePath (path, juce::PathStrokeType (2.5f));
        }
        else
        {
            g.drawRoundedRectangle (rx, ry, rw, rh, 5.0f, 2.5f);
        }
    }

    // 6. Load bar.
    const auto barH = 28.0f * f;
    const auto y0 = (h - barH) * 0.5f;
    g.setColour (Theme::meterTrack);
    g.fillRoundedRectangle (49.0f, y0, 4.0f, barH, 2.0f);
    const auto v = juce::jlimit (0.0f, 1.0f, load);

    if (v > 0.0f)
    {
        // Fills from the bottom: with barH 28 in a height of 51, a load of 0.25 starts at 11.5 +
        // 21 = 32.5 and is 7 high. The colour goes by the load itself: yellow from 0.7, red from
        // 1.
        g.setColour (load >= 1.0f ? Theme::meterRed : load >= 0.7f ? Theme::meterYellow
                                                                   : Theme::meterGreen);
        g.fillRoundedRectangle (49.0f, y0 + (1.0f - v) * barH, 4.0f, v * barH, 2.0f);
    }

    // 7. Bypassed.
    if (slot.bypass)
    {
        const auto box = bypassSwitch.getBounds();
        g.setColour (Theme::textSecondary);
        g.setFont (Theme::font (8.0f, true, 0.6f));
        g.drawText (TRANS ("BYPASSED"), juce::Rectangle<int> (box.getX(), box.getBottom() + 1, box.getWidth(), 10), juce::Justification::centredRight, true);
    }
}

//==============================================================================
juce::String ChannelStripComponent::getTooltip()
{
    if (! controller.engine.compensationOn)
        return {};

    // Rounded to a whole pixel as in mouseUp(), so that tooltip and click agree on the badge's
    // edge.
    const auto mouse = getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).roundToInt().toFloat();

    if (! badgeBounds().contains (mouse))
        return {};

    const auto s = compensationChannel();
    const RunningStrip* running = nullptr;
    juce::String text;

    if (auto* graph = controller.engine.graph.get(); graph != nullptr)
    {
        for (auto& strip : graph->strips)
            if (strip->route.slot == s)
                running = strip.get();

        if (running != nullptr && graph->sampleRate > 0.0)
        {
            const auto rate = graph->sampleRate;
            // Samples to milliseconds: a latency of 256 at a rate of 48000 gives 5.33, shown as
            // 5.3.
            text = trf ("Latency: %1 ms", juce::String ((double) RunningGraph::latencyOf (*running) * 1000.0 / rate, 1));
            const auto held = (double) running->delay.load() * 1000.0 / rate;

            if (held > 0.0)
                text += trf (", held back %1 ms", juce::String (held, 1));
        }
        else
        {
            running = nullptr;
        }
    }

    // The figures are shown even with hover help off; the explanation alone depends on it.
    if (! hoverHelpEnabled)
        return text;

    juce::String hint;

    if (controller.channels[(size_t) s].compensated)
        hint = running != nullptr && running->slowest.load()
                   ? TRANS ("This channel has the most latency: the others are held back to match it. Click to leave it out of delay compensation")
                   : TRANS ("Held back to line up with the channel with the most latency. Click to leave it out of delay compensation");
    else
        hint = TRANS ("Left out of delay compensation. Click to put it back in");

    return text.isEmpty() ? hint : text + "\n" + hint;
}

void ChannelStripComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getEventRelativeTo (this).position;

    auto sideArea = [] (const SideControls& side)
    {
        juce::Rectangle<int> area;

        // Empty bounds are left out: a control not yet placed sits at 0, 0 and would stretch the
        // area to the strip's corner. The gaps between the controls belong to the area.
        for (auto bounds : { side.trim.getBounds(), side.route.getBounds(), side.meter->getBounds() })
            if (! bounds.isEmpty())
                area = area.isEmpty() ? bounds : area.getUnion (bounds);

        return area.toFloat();
    };

    const auto overSide = sideArea (inputSide).contains (p) || sideArea (outputSide).contains (p);

    if (isPopupClick (e))
    {
        if (badgeBounds().contains (p))
            showBadgeMenu();
        else if (overSide)
            showRoutingMenu();
        else
            showViewMenu();

        return;
    }

    if (AltGesture::isHeld (e.mods) && overSide)
        showRoutingMenu();
}

void ChannelStripComponent::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || isPopupClick (e) || e.mouseWasDraggedSinceMouseDown() || ! controller.engine.compensationOn)
        return;

    const auto badge = badgeBounds();

    if (! badge.contains (e.position.roundToInt().toFloat()) || ! badge.contains (e.mouseDownPosition.roundToInt().toFloat()))
        return;

    // From either badge of a linked pair this is the lower channel, so both switch the same
    // setting.
    const auto s = compensationChannel();
    controller.setChannelCompensated (s, ! controller.channels[(size_t) s].compensated);
}
