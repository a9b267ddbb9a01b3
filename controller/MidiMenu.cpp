/*
 * Turns one plugin's MIDI settings and learnt mappings into a popup menu whose items change them
 * through the controller. Ticks and greyed items are a snapshot taken while the menu is built,
 * whereas the actions run later, when the user picks something. The actions therefore capture the
 * controller's address and the plugin's id by value, not the entry pointer used for building.
 */
#include "controller/MidiMenu.h"

#include "controller/HostController.h"

#include "base/Localisation.h"
#include "core/MidiTrigger.h"
#include "platform/MidiDevices.h"

namespace
{
    // Searches the channels in order and returns a pointer into the controller's own containers.
    // The pointer is good only until those containers change, so use it at once and never keep it
    // in a menu action.
    const PluginEntry* entryOf (const HostController& controller, int pluginId)
    {
        for (auto& slot : controller.channels)
            for (auto& entry : slot.plugins)
                if (entry.uid == pluginId)
                    return &entry;

        return nullptr;
    }

    // NEEDS_TRANS only marks the text for translation and returns it unchanged; the caller passes
    // the label through juce::translate.
    const char* modeLabel (MidiMapping::Mode mode)
    {
        switch (mode)
        {
            case MidiMapping::Mode::jump:
                return NEEDS_TRANS ("Jump");
            case MidiMapping::Mode::pickup:
                return NEEDS_TRANS ("Pickup");
            case MidiMapping::Mode::relative:
                return NEEDS_TRANS ("Endless encoder");
            case MidiMapping::Mode::toggle:
                return NEEDS_TRANS ("Toggle");
            case MidiMapping::Mode::momentary:
                return NEEDS_TRANS ("While held");
        }

        return "";
    }
} // namespace

juce::PopupMenu MidiMenu::build (HostController& controller, int pluginId)
{
    juce::PopupMenu menu;
    const auto* entry = entryOf (controller, pluginId);

    if (entry == nullptr)
        return menu;

    // Copied into the actions as a plain pointer, so the controller must outlive the open menu.
    auto* c = &controller;
    const auto on = entry->midiEnabled;

    // The action flips the state found at the time of the click, not the captured tick, which may
    // be out of date by then.
    menu.addItem (juce::translate ("MIDI control"), true, on, [c, pluginId]
                  {
                      if (const auto* now = entryOf (*c, pluginId))
                          c->setPluginMidiEnabled (pluginId, ! now->midiEnabled); });

    juce::PopupMenu input;
    input.addItem (juce::translate ("None"), true, ! on, [c, pluginId]
                   { c->setPluginMidiEnabled (pluginId, false); });
    input.addSeparator();

    // Returns an action holding its own copy of the identifier, because the parameter is a
    // reference that ends with this call. The device is set before MIDI is enabled, so the old
    // input is not switched on first.
    const auto listenTo = [c, pluginId] (const juce::String& identifier)
    {
        return [c, pluginId, identifier]
        {
            if (entryOf (*c, pluginId) == nullptr)
                return;

            c->setPluginMidiDevice (pluginId, identifier);
            c->setPluginMidiEnabled (pluginId, true);
        };
    };

    // An empty identifier stands for all inputs. While MIDI is off, neither this item nor a device
    // is ticked; "None" is.
    input.addItem (juce::translate ("All inputs"), true, on && entry->midiDevice.isEmpty(), listenTo ({}));

    for (auto& device : MidiDevices::getAvailableInputs())
        input.addItem (device.name, true, on && entry->midiDevice == device.identifier, listenTo (device.identifier));

    menu.addSubMenu (juce::translate ("Input"), input, true);

    // Greyed while MIDI is off, but the tick still shows the stored feedback setting.
    menu.addItem (juce::translate ("Send parameter changes back to the controller"), on, entry->midiFeedback, [c, pluginId]
                  {
                      if (const auto* now = entryOf (*c, pluginId))
                          c->setPluginMidiFeedback (pluginId, ! now->midiFeedback); });

    juce::PopupMenu output;
    const auto sendTo = [c, pluginId] (const juce::String& identifier)
    {
        return [c, pluginId, identifier]
        { c->setPluginMidiOutput (pluginId, identifier); };
    };

    // An empty output identifier means that feedback follows the input.
    output.addItem (juce::translate ("Same as the input"), true, entry->midiOutDevice.isEmpty(), sendTo ({}));
    output.addSeparator();

    for (auto& device : MidiDevices::getAvailableOutputs())
        output.addItem (device.name, true, entry->midiOutDevice == device.identifier, sendTo (device.identifier));

    menu.addSubMenu (juce::translate ("Output"), output, on);
    menu.addSeparator();

    // Without mappings the menu ends with a disabled hint, and "Remove all" is left out.
    if (entry->midiMappings.empty())
    {
        menu.addItem (juce::translate ("Press Learn, touch a parameter in the plugin, then move the control"), false, false, nullptr);
        return menu;
    }

    for (size_t k = 0; k < entry->midiMappings.size(); ++k)
    {
        const auto& mapping = entry->midiMappings[k];
        // Carries source, param and name along with the index, since the index alone could point
        // at a different mapping if the list changes while the menu is open.
        const HostController::MappingRef ref{ (int) k, mapping.source, mapping.param, mapping.name };

        juce::PopupMenu modes;
        // A source starting with "note:" gets the two on/off modes, any other source the three
        // continuous ones. A stored mode outside the offered list leaves nothing ticked.
        const auto offered = mapping.source.startsWith ("note:")
                                 ? std::vector<MidiMapping::Mode>{ MidiMapping::Mode::toggle, MidiMapping::Mode::momentary }
                                 : std::vector<MidiMapping::Mode>{ MidiMapping::Mode::jump, MidiMapping::Mode::pickup, MidiMapping::Mode::relative };

        for (auto mode : offered)
            modes.addItem (juce::translate (modeLabel (mode)), true, mapping.mode == mode, [c, pluginId, ref, mode]
                           { c->setMappingMode (pluginId, ref, mode); });

        modes.addSeparator();
        modes.addItem (juce::translate ("Remove"), [c, pluginId, ref]
                       { c->removeMapping (pluginId, ref); });

        menu.addSubMenu (mapping.name + juce::String (juce::CharPointer_UTF8 ("  \xe2\x86\x90  ")) + MidiTrigger::fromString (mapping.source).describe(), modes);
    }

    menu.addSeparator();
    menu.addItem (juce::translate ("Remove all"), [c, pluginId]
                  { c->removeAllMappings (pluginId); });
    return menu;
}

void MidiMenu::show (HostController& controller, int pluginId, juce::Component& target)
{
    if (entryOf (controller, pluginId) == nullptr)
        return;

    // Returns at once; the chosen action runs later from the message loop.
    build (controller, pluginId).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target));
}
