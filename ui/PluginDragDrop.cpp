// Plugins are moved and copied by dragging their cells: along the own strip a plugin changes its
// place live, dropped on another strip's cell it is put into that chain or replaces the plugin
// there, moving or (with Alt or Shift) being copied.

#include "ui/ChainLookup.h"
#include "ui/PluginCell.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "controller/PluginHistory.h"
#include "ui/AltGesture.h"
#include "ui/ChannelStripComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/DragScrollViewport.h"

#include <cstdlib>

namespace
{
    // Marks a drag as one that began on a plugin cell. readDragDescription refuses text without
    // it, so whatever else is dragged in the same container is ignored.
    const juce::String dragPrefix = "plugin:";

    /** The edit that the live moves of the current drag belong to: one undo step for the whole
        drag, holding the chain as it was when the drag began. */
    std::unique_ptr<HostController::PluginEdit> liveMoves;
    // Set and cleared together with liveMoves, so that endLiveMovesOf can tell which controller
    // the open step refers to.
    HostController* liveMovesController = nullptr;

    // Searches channel by channel, because askAboutMidi is given the plugin's id without its
    // channel. The pointer leads into a chain's own storage, so it must not be kept across a
    // change to that chain.
    const PluginEntry* findAnywhere (const HostController& controller, int pluginId)
    {
        for (auto& slot : controller.channels)
            for (auto& entry : slot.plugins)
                if (entry.uid == pluginId)
                    return &entry;
        return nullptr;
    }

    /** The entry that a drop makes of the dragged one in channel target: a new id, the same
        plugin and saved state, its settings (MIDI control only when asked) and as many of its
        Quick Control names as the target channel has room for. */
    PluginEntry entryFrom (const PluginEntry& source, bool withMidi, const ChannelSlot& target, int skip)
    {
        // The component is dereferenced here, so callers have to turn away an entry without a
        // plugin first.
        PluginEntry fresh (*source.component);

        // JUCE copies an empty block's null data with memcpy.
        if (! source.state.isEmpty())
            fresh.state = source.state;
        fresh.takeSettingsFrom (source, withMidi);
        // skip is the index in target of the entry about to be replaced; insertDragged, which
        // takes no plugin out of the target, passes -1.
        carryQuickControls (source, fresh, target, skip);
        return fresh;
    }

    /** Asks whether a copy keeps the plugin's MIDI control when there is any, then runs the
        continuation with the answer; moves and plugins without MIDI control go on at once. */
    void askAboutMidi (HostController& controller, juce::Component::SafePointer<PluginCell> cell, int pluginId, bool copy, std::function<void (bool)> then)
    {
        if (copy)
        {
            // When the id is no longer found there is no question: the continuation runs with
            // true, and its own lookup ends the drop.
            if (auto* dragged = findAnywhere (controller, pluginId); dragged != nullptr && (dragged->midiEnabled || ! dragged->midiMappings.empty()))
            {
                // The question is shown over the cell, so without the cell the copy is given up
                // instead of going ahead unasked.
                if (cell == nullptr)
                    return;
                ConfirmComponent::Options options;
                options.title = juce::translate ("Copy the MIDI control too?");
                options.message = juce::translate ("This plugin is controlled from MIDI. A copy with the same MIDI control moves its parameters along with the original's whenever those messages come.");
                options.confirmText = juce::translate ("Copy MIDI control");
                // The continuation is captured by value, as the answer can come after this
                // function has returned.
                options.onConfirm = [then]
                { then (true); };
                options.secondText = juce::translate ("Without MIDI control");
                options.onSecond = [then]
                { then (false); };
                options.danger = false;
                ConfirmComponent::show (*cell, std::move (options));
                return;
            }
        }
        then (true);
    }
} // namespace

//==============================================================================
juce::String PluginCell::dragDescription (int sourceChannel, int pluginId)
{
    return dragPrefix + juce::String (sourceChannel) + ":" + juce::String (pluginId);
}

std::optional<PluginCell::DraggedPlugin> PluginCell::readDragDescription (const juce::var& description)
{
    if (! description.isString())
        return std::nullopt;
    auto text = description.toString();
    if (! text.startsWith (dragPrefix))
        return std::nullopt;

    // Read as the C library's atoi reads: leading digits, 0 without any.
    auto number = [] (const juce::String& part)
    { return std::atoi (part.toRawUTF8()); };
    // For "plugin:3:17" the rest is "3:17": the part before its first colon gives channel 3, the
    // part after the last colon gives id 17.
    auto rest = text.substring (dragPrefix.length());
    return DraggedPlugin{ number (rest.upToFirstOccurrenceOf (":", false, false)),
                          number (text.fromLastOccurrenceOf (":", false, false)) };
}

// The middle half of the cell's width, over its full height, means replace; the outer quarters
// mean insert. A cell 100 wide has half 50 and margin 25, so x from 25 to 74 replaces.
bool PluginCell::inReplaceZone (juce::Point<int> point) const
{
    auto half = getWidth() / 2;
    auto margin = (getWidth() - half) / 2;
    return point.x >= margin && point.x < margin + half && point.y >= 0 && point.y < getHeight();
}

//==============================================================================
void PluginCell::mouseDrag (const juce::MouseEvent& e)
{
    if (! controller.canEditChains())
        return;
    // Up to 3 pixels of movement still count as a click.
    if (e.getDistanceFromDragStart() <= 3)
        return;

    // The larger component decides the direction; equal ones, such as 10 across and 10 down, count
    // as horizontal and start a drag without the wait.
    auto offset = e.getOffsetFromDragStart();
    if (std::abs (offset.y) > std::abs (offset.x))
    {
        // Mostly vertical: the strips' scrolling takes it, unless the press was held still
        // for a quarter second first.
        if (e.getLengthOfMousePress() < 250 || DragScrollViewport::scrolling)
            return;
        DragScrollViewport::controlHasGesture = true;
    }

    auto* own = entry();
    if (own == nullptr || ! own->component.has_value())
        return;

    // Drag events keep coming while a drag runs. Leaving here when one is active prevents a second
    // start and also keeps endLiveMoves below from closing the running drag's undo step halfway.
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr || container->isDragAndDropActive())
        return;

    // A step left from an earlier drag ends here, so that the first live move of this drag opens
    // its own. Clearing lastFollowX likewise lets that first move happen without the 12 pixel wait
    // in followDraggedPlugin.
    endLiveMoves();
    ChannelStripComponent::draggedPluginUid = own->uid;
    if (auto* strip = findParentComponentOfClass<ChannelStripComponent>())
        strip->lastFollowX.reset();

    // The description carries the channel and id rather than a pointer, since the live moves shift
    // entries during the drag. With an empty image JUCE drags a snapshot of the cell.
    container->startDragging (dragDescription (channel, own->uid), this, juce::ScaledImage(), false, nullptr, &e.source);
}

void PluginCell::endLiveMoves()
{
    liveMoves.reset();
    liveMovesController = nullptr;
}

void PluginCell::endLiveMovesOf (HostController& owner)
{
    // The step must not outlive its controller, which goes after the window's cells.
    if (liveMovesController == &owner)
        endLiveMoves();
}

// Accepts the own channel, for the live moves, and a filled cell even in a full chain, because its
// middle can replace. Otherwise the chain needs room or an empty place at this position.
bool PluginCell::isInterestedInDragSource (const SourceDetails& details)
{
    if (! controller.canEditChains())
        return false;
    auto dragged = readDragDescription (details.description);
    if (! dragged.has_value())
        return false;

    auto* own = entry();
    if ((own != nullptr && own->component.has_value()) || dragged->channel == channel)
        return true;

    // position is limited to the chain's last index, so a cell beyond the end is judged by the
    // last entry; with 3 entries, position 5 looks at index 2.
    auto& plugins = controller.channels[(size_t) channel].plugins;
    auto n = (int) plugins.size();
    if (n == 0)
        return false;
    return n < ChannelSlot::maxPlugins || ! plugins[(size_t) juce::jlimit (0, n - 1, position)].component.has_value();
}

// The point is converted to the strip's coordinates, the ones cellSlots is measured in.
// lastFollowX lives in the strip because the drag passes from cell to cell and the distance must
// be counted across them.
void PluginCell::followOwnStrip (int draggedId, juce::Point<int> point)
{
    if (auto* strip = findParentComponentOfClass<ChannelStripComponent>())
        followDraggedPlugin (controller, channel, strip->cellSlots, strip->lastFollowX, draggedId, strip->getLocalPoint (this, point).x);
}

void PluginCell::itemDragEnter (const SourceDetails& details)
{
    auto dragged = readDragDescription (details.description);
    if (! dragged.has_value())
        return;

    // Within the own strip the plugin moves at once, so no drop highlight is set.
    if (dragged->channel == channel)
    {
        followOwnStrip (dragged->pluginId, details.localPosition);
        return;
    }

    auto* own = entry();
    dragHover = true;
    dropReplaces = own != nullptr && own->component.has_value() && inReplaceZone (details.localPosition);
    repaint();
}

void PluginCell::itemDragMove (const SourceDetails& details)
{
    auto dragged = readDragDescription (details.description);
    if (! dragged.has_value())
        return;

    if (dragged->channel == channel)
    {
        followOwnStrip (dragged->pluginId, details.localPosition);
        return;
    }

    if (! dragHover)
        return;
    // Worked out again on each move, as the pointer can pass between the middle and the edges
    // without leaving the cell. Repainting waits for an actual change.
    auto* own = entry();
    auto replaces = own != nullptr && own->component.has_value() && inReplaceZone (details.localPosition);
    if (replaces != dropReplaces)
    {
        dropReplaces = replaces;
        repaint();
    }
}

void PluginCell::itemDragExit (const SourceDetails&)
{
    dragHover = false;
    repaint();
}

void PluginCell::itemDropped (const SourceDetails& details)
{
    dragHover = false;
    repaint();

    // A drop on the own channel needs nothing more: followDraggedPlugin has already put the plugin
    // in its place.
    auto dragged = readDragDescription (details.description);
    if (! dragged.has_value() || dragged->channel == channel)
        return;

    // Read at the moment of the drop, so letting go of the key while a question is open does not
    // turn a copy into a move.
    auto copy = AltGesture::isHeldNow();
    juce::Component::SafePointer<PluginCell> safe (this);
    auto& host = controller;
    auto source = dragged->channel;
    auto draggedId = dragged->pluginId;
    auto target = channel;

    auto* own = entry();
    if (own != nullptr && own->component.has_value() && inReplaceZone (details.localPosition))
    {
        // Needed for the name in the question. The pointer is not passed on; replaceWithDragged
        // looks both plugins up again by id once the answer is there.
        auto* sourceEntry = findPluginById (host, source, draggedId);
        if (sourceEntry == nullptr)
            return;

        auto targetName = own->component->name;
        auto sourceName = sourceEntry->component.has_value() ? sourceEntry->component->name : juce::translate ("No Plugin");
        auto replacedId = own->uid;
        auto message = copy ? trf ("%1 takes the place of %2 on channel %3. %2 is taken out of the chain.", sourceName, targetName, target + 1)
                            : trf ("%1 takes the place of %2 on channel %3, and leaves channel %4. %2 is taken out of the chain.", sourceName, targetName, target + 1, source + 1);

        // Two questions can follow each other: first whether to replace, then, for a copy with
        // MIDI control, whether to keep that. Nothing in either chain changes before the last
        // answer.
        ConfirmComponent::show (*this, trf ("Replace %1?", targetName), message, juce::translate ("Replace"), [&host, safe, source, draggedId, target, replacedId, copy]
                                { askAboutMidi (host, safe, draggedId, copy, [&host, source, draggedId, target, replacedId, copy] (bool keepMidi)
                                                { replaceWithDragged (host, source, draggedId, target, replacedId, copy, keepMidi); }); });
        return;
    }

    auto place = position;
    askAboutMidi (host, safe, draggedId, copy, [&host, source, draggedId, target, place, copy] (bool keepMidi)
                  { insertDragged (host, source, draggedId, target, place, copy, keepMidi); });
}

//==============================================================================
bool PluginCell::followDraggedPlugin (HostController& controller, int channel, const std::vector<juce::Rectangle<int>>& cellSlots, std::optional<int>& lastFollowX, int pluginId, int x)
{
    // i receives the plugin's present index in the chain, which the comparisons below are made
    // against.
    int i = -1;
    if (findPluginById (controller, channel, pluginId, &i) == nullptr || cellSlots.empty())
        return false;

    // The slot nearest to x; the first of equally near ones.
    int c = 0;
    int best = std::numeric_limits<int>::max();
    for (size_t k = 0; k < cellSlots.size(); ++k)
    {
        auto& slot = cellSlots[k];
        auto distance = x < slot.getX() ? slot.getX() - x : std::max (0, x - slot.getX() - slot.getWidth());
        if (distance < best)
        {
            best = distance;
            c = (int) k;
        }
    }
    if (c == i)
        return false;

    // The pointer has to pass the middle of a slot before the plugin moves there. The last term
    // allows for the gap the plugin leaves when it goes right. With slots 100 wide from x 0 and
    // the plugin at i = 0, x = 140 gives 1 + 0 - 1 = 0 and it stays; x = 160 gives 1 + 1 - 1 = 1
    // and it moves.
    auto target = c + (x >= cellSlots[(size_t) c].getX() + cellSlots[(size_t) c].getWidth() / 2 ? 1 : 0) - (i < c ? 1 : 0);
    if (target == i)
        return false;

    // After a move the pointer must travel 12 pixels before the next one, which keeps plugins from
    // swapping back and forth under a trembling hand.
    if (lastFollowX.has_value() && std::abs (x - *lastFollowX) < 12)
        return false;
    lastFollowX = x;

    if (! controller.canEditChains())
        return false;

    auto& plugins = controller.channels[(size_t) channel].plugins;
    if (target < 0 || target >= (int) plugins.size() || i >= (int) plugins.size())
        return false;

    // Every live move of one drag goes into one undo step.
    if (liveMoves == nullptr || liveMovesController != &controller)
    {
        // Created before the chain is touched, since it has to hold the order from before the
        // first move. Later moves of the drag find it open and add no step.
        liveMoves = std::make_unique<HostController::PluginEdit> (controller, std::vector<int>{ channel });
        liveMovesController = &controller;
    }

    // target already counts the chain without the moved entry, so it is valid as it stands after
    // the erase.
    auto moved = std::move (plugins[(size_t) i]);
    plugins.erase (plugins.begin() + i);
    plugins.insert (plugins.begin() + target, std::move (moved));
    controller.changed (HostController::Change::setup);
    return true;
}

void PluginCell::insertDragged (HostController& controller, int source, int pluginId, int target, int place, bool copy, bool keepMidi)
{
    // Checked again although the cell accepted the drag, because a question may have been open in
    // between and the chains may have changed.
    if (! controller.canEditChains() || source == target || ! ChannelSlot::isValidIndex (target))
        return;

    int j = -1;
    auto* dragged = findPluginById (controller, source, pluginId, &j);
    if (dragged == nullptr || ! dragged->component.has_value())
        return;

    auto& targetPlugins = controller.channels[(size_t) target].plugins;
    auto n = (int) targetPlugins.size();
    if (n == 0)
        return;
    // An occupied place needs room for one more entry; an empty one is filled, which works in a
    // full chain too.
    auto k = juce::jlimit (0, n - 1, place);
    if (targetPlugins[(size_t) k].component.has_value() && n >= ChannelSlot::maxPlugins)
        return;

    // Both chains belong to one edit, so a move is undone as a whole. It must exist before either
    // chain changes, and the plugin is looked up once more so that the pointer and j are current.
    HostController::PluginEdit edit (controller, { source, target });
    dragged = findPluginById (controller, source, pluginId, &j);
    if (dragged == nullptr)
        return;
    // A move takes the MIDI control along whatever keepMidi says; the answer matters for a copy.
    auto fresh = entryFrom (*dragged, keepMidi || ! copy, controller.channels[(size_t) target], -1);

    if (targetPlugins[(size_t) k].component.has_value())
    {
        if ((int) targetPlugins.size() >= ChannelSlot::maxPlugins)
            return;
        targetPlugins.insert (targetPlugins.begin() + k, std::move (fresh));
    }
    else
    {
        targetPlugins[(size_t) k] = std::move (fresh);
    }

    // Inserting into the target cannot have shifted j, since source and target are different
    // channels.
    if (! copy)
        controller.channels[(size_t) source].setPlugin (std::nullopt, j);

    controller.closeStaleEditors();
    controller.changed (HostController::Change::setup);
}

void PluginCell::replaceWithDragged (HostController& controller, int source, int pluginId, int target, int replacedId, bool copy, bool keepMidi)
{
    int i = -1;
    // The plugin to be replaced is found by id, not by the cell's position. If it has left the
    // chain, nothing is replaced, rather than whichever plugin stands there now.
    if (findPluginById (controller, target, replacedId, &i) == nullptr)
        return;
    if (! controller.canEditChains() || source == target)
        return;

    int j = -1;
    auto* dragged = findPluginById (controller, source, pluginId, &j);
    if (dragged == nullptr || ! dragged->component.has_value())
        return;

    HostController::PluginEdit edit (controller, { source, target });
    dragged = findPluginById (controller, source, pluginId, &j);
    if (dragged == nullptr)
        return;
    auto& slot = controller.channels[(size_t) target];
    // The new entry is built in full before it overwrites place i. The target's length stays the
    // same, so there is no check against maxPlugins.
    slot.plugins[(size_t) i] = entryFrom (*dragged, keepMidi || ! copy, slot, i);

    if (! copy)
        controller.channels[(size_t) source].setPlugin (std::nullopt, j);

    controller.closeStaleEditors();
    controller.changed (HostController::Change::setup);
}
