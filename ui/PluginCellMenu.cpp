// What clicks on a plugin cell do: a click opens the plugin's window or the plugin picker, a
// pop-up click the cell's menu; and the Quick Control sheet that the menu opens.

#include "ui/PluginCellMenu.h"
#include "ui/ChainLookup.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "controller/SidechainMenu.h"
#include "ui/ConfirmComponent.h"
#include "ui/DragScrollViewport.h"
#include "ui/PluginCell.h"
#include "ui/PluginPicker.h"
#include "ui/PopupClick.h"
#include "ui/QuickControlSheet.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

namespace
{
    /** The entry with that id when it still holds a plugin: an answer about a plugin that has
        been taken out (its place emptied, or the entry gone) finds nothing. */
    PluginEntry* findPlugin (HostController& controller, int channel, int entryId)
    {
        auto* found = findPluginById (controller, channel, entryId);
        return found != nullptr && found->component.has_value() ? found : nullptr;
    }

    // Starting counts as live too, so the menu offers Quick Control before an instance exists;
    // showQuickControlChooser() then answers with its box.
    bool isLive (const HostController& controller)
    {
        return controller.running || controller.starting;
    }

    /** "%1 on %2": a Quick Control's parameter and its plugin's name, or the name alone when
        its plugin is no longer in the channel. */
    juce::String describe (HostController& controller, int channel, const HostController::QuickRef& ref)
    {
        auto* owner = findPluginById (controller, channel, ref.pluginId);
        if (owner == nullptr)
            return ref.parameter;
        return trf ("%1 on %2", ref.parameter, owner->component.has_value() ? owner->component->name : juce::translate ("No Plugin"));
    }

    /** Asks which of the channel's two Quick Controls a third name takes the place of. */
    void askWhichToReplace (PluginCell& cell, int entryId, const juce::String& name, const std::vector<HostController::QuickRef>& refs)
    {
        auto& controller = cell.controller;
        const auto channel = cell.channel;
        // Makes the callback for one of the two buttons. It removes the old name before adding the
        // new one, because addQuickControl has just turned the third name down with both places
        // taken. It holds the controller and ids rather than the cell, so it does not depend on
        // the cell still being there.
        const auto replace = [&controller, channel, entryId, name] (HostController::QuickRef old)
        {
            return [&controller, channel, entryId, name, old]
            {
                controller.removeQuickControl (channel, old.pluginId, old.parameter);
                controller.addQuickControl (channel, entryId, name);
            };
        };

        ConfirmComponent::Options options;
        options.title = juce::translate ("Replace a Quick Control?");
        options.message = trf ("A channel has two Quick Controls: 1, %1, and 2, %2. Which one does %3 take the place of?",
                               describe (controller, channel, refs[0]),
                               describe (controller, channel, refs[1]),
                               name);
        options.confirmText = juce::translate ("Replace 2");
        // The main button stands for the second Quick Control and the other button for the first,
        // matching the numbers in the message. The caller has checked that refs holds at least
        // two.
        options.onConfirm = replace (refs[1]);
        options.secondText = juce::translate ("Replace 1");
        options.onSecond = replace (refs[0]);
        options.danger = false;
        ConfirmComponent::show (cell, std::move (options));
    }
} // namespace

//==============================================================================
std::optional<PluginCellMenu::Menu> PluginCellMenu::build (const PluginCell& cell)
{
    auto* own = cell.entry();
    if (own == nullptr)
        return std::nullopt;

    auto& controller = cell.controller;
    const auto& slot = controller.channels[(size_t) cell.channel];
    const auto has = own->component.has_value();
    const auto editable = controller.canEditChains();
    const auto live = isLive (controller);

    Menu result;
    // The menu answers later, when the cell may show another entry. The uid taken here ties
    // removal, bypass and the like to the plugin the menu was opened for.
    result.entryId = own->uid;
    auto& menu = result.menu;
    menu.addItem (removeId, juce::translate ("Remove plugin"), has && editable);
    menu.addItem (bypassId, juce::translate ("Bypass plugin"), has, own->bypass);
    menu.addItem (quickControlId, juce::translate (juce::CharPointer_UTF8 ("Quick Control\xe2\x80\xa6")), has && live);
    // The tint belongs to the channel, not to this entry, so the tick is the same on the other
    // cells of the strip.
    menu.addItem (tintId, juce::translate ("Colour the Quick Control like the strip"), has, slot.quickTint);
    menu.addItem (recallSafeId, juce::translate ("Recall safe"), has, has && (own->recallSafe || slot.excludedFromSnapshots));

    // While a rehearsal runs, a click on a filled cell opens the plugin's window, so this item is
    // the way to the picker. With the engine stopped the click itself opens it.
    if (live && controller.rehearsal)
        menu.addItem (chooseAnotherId, juce::translate (juce::CharPointer_UTF8 ("Choose another plugin\xe2\x80\xa6")), editable);

    if (has)
    {
        result.counterpart = controller.counterpartOf (*own->component);
        if (result.counterpart.has_value())
        {
            menu.addItem (switchFormatId,
                          own->component->format == PluginFormat::vst3 ? juce::translate ("Switch to the Audio Unit version")
                                                                       : juce::translate ("Switch to the VST3 version"),
                          editable);
        }

        if (own->sidechainCapable)
            menu.addSubMenu (juce::translate ("Sidechain input"), SidechainMenu::build (controller, cell.channel, *own));
    }
    return result;
}

void PluginCellMenu::handle (juce::Component::SafePointer<PluginCell> cell, int entryId, const std::optional<PluginComponent>& counterpart, int result)
{
    // 0 is a menu closed without a choice; the pointer is null when the cell was deleted while the
    // menu was open.
    if (result == 0 || cell == nullptr)
        return;

    auto& controller = cell->controller;
    const auto channel = cell->channel;
    // setPlugin takes a place in the chain, not an id, so the place is looked up at the moment of
    // the removal.
    int index = -1;

    switch (result)
    {
        case removeId:
            if (findPluginById (controller, channel, entryId, &index) != nullptr)
                controller.setPlugin (channel, index, std::nullopt);
            return;

        case quickControlId:
            cell->showQuickControlChooser();
            return;

        case bypassId:
            // Toggles the state as it is now, not as the menu showed it. findPlugin leaves an
            // emptied place alone.
            if (auto* own = findPlugin (controller, channel, entryId))
                controller.setPluginBypass (channel, entryId, ! own->bypass);
            return;

        case chooseAnotherId:
            cell->openPicker();
            return;

        case switchFormatId:
        {
            // Checked again because the chain may have changed or been locked since build()
            // offered the item.
            if (! counterpart.has_value() || ! controller.canEditChains() || findPlugin (controller, channel, entryId) == nullptr)
                return;

            // edit is created before the first change and lives to the end of this block, past
            // changed and probePlugin. The entry is looked up after that, not taken from the check
            // above.
            HostController::PluginEdit edit (controller, { channel });
            if (auto* own = findPluginById (controller, channel, entryId))
            {
                own->component = *counterpart;
                // The entry keeps its uid, its Quick Control names and its sidechain settings;
                // only the saved state and the probed figures go with the old component. At -1
                // getTooltip() leaves the latency out until a new figure is there, which is why
                // the probe is asked for last, with the new component stored.
                own->state.reset();
                own->probedLatency = -1;
                own->probedInputs = -1;
                own->probedOutputs = -1;
            }
            controller.closeStaleEditors();
            controller.changed (HostController::Change::setup);
            controller.probePlugin (channel, entryId);
            return;
        }

        case tintId:
            controller.channels[(size_t) channel].quickTint = ! controller.channels[(size_t) channel].quickTint;
            controller.changed (HostController::Change::setup);
            // Recolours this cell at once; the others of the strip follow with their next
            // refreshQuickControl().
            cell->updateQuickColour();
            return;

        case recallSafeId:
            toggleRecallSafe (controller, channel, entryId);
            cell->repaint();
            return;

        // Whatever is not handled above goes to the sidechain submenu, so its ids have to differ
        // from 0 and from the cases here.
        default:
            // The sidechain submenu's ids, applied against the chains as they are now.
            SidechainMenu::apply (controller, channel, entryId, result);
            return;
    }
}

void PluginCellMenu::toggleRecallSafe (HostController& controller, int channel, int entryId)
{
    controller.toggleRecallSafe (channel, entryId);
}

// Takes the choice made in the Quick Control sheet: a name is switched on or off, an empty name
// stands for None or Default. The result is false when the cell is gone or a question about
// replacing is now open, and true otherwise, including when there was nothing to change.
bool PluginCellMenu::chooseQuickControl (juce::Component::SafePointer<PluginCell> cell, int entryId, const juce::String& name, bool on)
{
    if (cell == nullptr)
        return false;

    auto& controller = cell->controller;
    const auto channel = cell->channel;

    if (name.isNotEmpty())
    {
        if (! on)
        {
            controller.removeQuickControl (channel, entryId, name);
            return true;
        }
        if (controller.addQuickControl (channel, entryId, name))
            return true;

        // Nothing to ask unless the channel's two places are taken.
        const auto refs = controller.quickControls (channel);
        // askWhichToReplace reads refs[0] and refs[1], so it must not be reached with fewer than
        // two.
        if (refs.size() < 2)
            return true;
        askWhichToReplace (*cell, entryId, name, refs);
        return false;
    }

    // None (on) or Default (off): no names either way; None also keeps the default away.
    if (auto* own = findPluginById (controller, channel, entryId))
    {
        // Choosing what is already set reports no change. An entry without names and with
        // noQuickControl false, for example, stays untouched on Default. With noQuickControl true,
        // quickParameters() passes this plugin over when it looks for a "Strength".
        const auto already = own->quickControl.isEmpty() && own->quickControl2.isEmpty() && own->noQuickControl == on;
        if (! already)
        {
            own->quickControl = {};
            own->quickControl2 = {};
            own->noQuickControl = on;
            controller.changed (HostController::Change::setup);
        }
    }
    return true;
}

//==============================================================================
void PluginCell::mouseDown (const juce::MouseEvent& e)
{
    if (isPopupClick (e))
        showMenu();
}

// The undo step is closed before the early returns below, since a press that dragged leaves
// through one of them. The pop-up click was already answered in mouseDown.
void PluginCell::mouseUp (const juce::MouseEvent& e)
{
    // The press that may have dragged this plugin along its strip is over.
    endLiveMoves();

    // The comparison of positions also rules out small shifts that JUCE does not yet count as a
    // drag.
    if (isPopupClick (e) || e.mouseWasDraggedSinceMouseDown() || e.getPosition() != e.getMouseDownPosition())
        return;
    if (e.x < 0 || e.y < 0 || e.x >= getWidth() || e.y >= getHeight())
        return;
    if (DragScrollViewport::scrolling)
        return;

    // The engine's state decides what a click means: running normally or starting gives the
    // window, stopped gives the picker, and a running rehearsal depends on the cell. While
    // starting, openSettings() shows its box if no instance is there yet.
    if (controller.running && ! controller.rehearsal)
    {
        openSettings();
    }
    else if (! controller.running && ! controller.starting)
    {
        openPicker();
    }
    else if (controller.starting)
    {
        openSettings();
    }
    else
    {
        // In a rehearsal an empty place can be filled by a click, while a plugin opens its window.
        auto* own = entry();
        if (own == nullptr || ! own->component.has_value())
            openPicker();
        else
            openSettings();
    }
}

void PluginCell::openSettings()
{
    if (auto* own = entry(); own != nullptr && controller.runningInstance (own->uid) != nullptr)
    {
        controller.openEditor (channel, own->uid);
        return;
    }

    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::InfoIcon)
                       .withTitle (juce::translate ("Nothing Running Here"))
                       .withMessage (juce::translate ("This slot has no plugin running, so there is no window to open. Stop the engine, choose a plugin, and start again."))
                       .withButton (juce::translate ("OK"))
                       .withAssociatedComponent (this);
    // Kept in the member so that the destructor can close a box that is still open.
    messageBox = ScopedMessageBox::show (options, {});
}

void PluginCell::openPicker()
{
    auto* own = entry();
    if (own == nullptr)
        return;

    // The picker answers later, so its callbacks hold the uid and channel instead of the entry
    // pointer, which an edit of the chain could leave dangling.
    const auto entryId = own->uid;
    auto& owner = controller;
    const auto channelIndex = channel;
    juce::Component::SafePointer<PluginCell> safe (this);

    PluginPickerComponent::show (*this, own->component, [safe, &owner, channelIndex, entryId] (std::optional<PluginComponent> chosen)
                                 {
                                     if (safe == nullptr || findPluginById (owner, channelIndex, entryId) == nullptr)
                                         return;

                                     PluginPickerComponent::confirmThen (*safe, chosen, [&owner, channelIndex, entryId, chosen]
                                                                         {
                                                                             int index = -1;
                                                                             // Looked up once more after the confirmation,
                                                                             // because the entry may have moved or gone: opened
                                                                             // at place 1, it is at 0 once the entry before it
                                                                             // has been removed. chosen without a value means "no
                                                                             // plugin".
                                                                             if (findPluginById (owner, channelIndex, entryId, &index) != nullptr)
                                                                                 owner.setPlugin (channelIndex, index, chosen);
                                                                         }); });
}

void PluginCell::showMenu()
{
    auto built = PluginCellMenu::build (*this);
    if (! built.has_value())
        return;

    // The menu is shown asynchronously and this method returns at once, so the callback carries
    // its own copies of the entry id and counterpart, and a pointer that turns null with the cell.
    juce::Component::SafePointer<PluginCell> safe (this);
    built->menu.showMenuAsync (juce::PopupMenu::Options(), [safe, entryId = built->entryId, counterpart = built->counterpart] (int result)
                               { PluginCellMenu::handle (safe, entryId, counterpart, result); });
}

void PluginCell::showQuickControlChooser()
{
    auto* own = entry();
    if (own == nullptr)
        return;
    // The cast gives null both for a plugin that does not run and for a processor of another type,
    // so both end in the box below.
    auto* instance = dynamic_cast<juce::AudioPluginInstance*> (controller.runningInstance (own->uid));
    if (instance == nullptr)
    {
        // The parameters are known only from a running instance: a plugin of a channel without
        // an input or an output has none while the engine runs. Said, rather than nothing.
        const auto name = own->component.has_value() ? own->component->name : juce::translate ("No Plugin");
        auto options = juce::MessageBoxOptions()
                           .withIconType (juce::MessageBoxIconType::InfoIcon)
                           .withTitle (juce::translate ("No Quick Control Here"))
                           .withMessage (trf ("%1 is not running, so its parameters cannot be listed. A plugin runs while the engine runs and its channel has an input and an output.", name))
                           .withButton (juce::translate ("OK"))
                           .withAssociatedComponent (this);
        messageBox = ScopedMessageBox::show (options, {});
        return;
    }

    // Holds the stored names alone. A "Strength" that quickParameters() picks by default is not
    // among them, so the sheet gets an empty list in that case.
    juce::StringArray chosen;
    if (own->quickControl.isNotEmpty())
        chosen.add (own->quickControl);
    if (own->quickControl2.isNotEmpty())
        chosen.add (own->quickControl2);

    juce::Component::SafePointer<PluginCell> safe (this);
    auto sheet = std::make_unique<QuickControlComponent> (*instance, chosen, own->noQuickControl, [safe, entryId = own->uid] (const juce::String& name, bool on)
                                                          { return PluginCellMenu::chooseQuickControl (safe, entryId, name, on); });
    showAsSheet (*this, std::move (sheet), QuickControlComponent::sheetSize(), juce::translate ("Quick Control"), true, false);
}
