#pragma once

#include "plugins/PluginComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class HostController;
class PluginCell;

/** What a plugin cell's context menu offers and does: remove, bypass, the Quick Control sheet
    and tint, recall safe, another plugin during rehearsal, the same plugin in the other format,
    and the sidechain input. The menu, its answer and the sheets it opens are asynchronous: they
    hold the cell through a weak reference and find the plugin again by its entry id, and do
    nothing when either has gone. Message thread only.
*/
namespace PluginCellMenu
{
    /** The menu's own item ids; the sidechain submenu brings the ids of SidechainMenu. */
    enum ItemId
    {
        removeId = 1,
        quickControlId = 2,
        bypassId = 3,
        chooseAnotherId = 4,
        switchFormatId = 5,
        tintId = 6,
        recallSafeId = 7
    };

    /** A menu as a cell builds it, with what its answer needs: the entry's id when it opened
        and the other format's counterpart found then. */
    struct Menu
    {
        juce::PopupMenu menu;
        int entryId = 0;
        std::optional<PluginComponent> counterpart;
    };

    /** The cell's menu for its entry as it is now; none when the cell has no entry. */
    std::optional<Menu> build (const PluginCell& cell);

    /** Acts on a menu answer: result 0 (dismissed), a cell that has gone or a plugin that has
        left the chain do nothing. */
    void handle (juce::Component::SafePointer<PluginCell> cell, int entryId, const std::optional<PluginComponent>& counterpart, int result);

    /** Recall safe switched on the entry with that id: handed down from a channel marked as a
        whole, and up to the channels of its linked run when every plugin of the run is safe. */
    void toggleRecallSafe (HostController& controller, int channel, int entryId);

    /** What the Quick Control sheet of the entry with that id in the cell's channel calls for a
        click: true keeps the sheet open, false closes it (a question follows for a third name). */
    bool chooseQuickControl (juce::Component::SafePointer<PluginCell> cell, int entryId, const juce::String& name, bool on);
} // namespace PluginCellMenu
