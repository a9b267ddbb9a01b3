// Plugin editor windows: opening them, the callbacks behind their control strip, the tempo menu,
// and the switches every open window follows (touch mode, the strip shown or not).

#include "controller/HostController.h"
#include "controller/MidiMenu.h"
#include "controller/SidechainMenu.h"

#include "base/Localisation.h"
#include "platform/MidiDevices.h"

#include <cmath>
#include <limits>

namespace
{
    /** The name of the available MIDI input with that identifier; empty when none has it. */
    juce::String midiInputName (const juce::String& identifier)
    {
        for (auto& input : MidiDevices::getAvailableInputs())
            if (input.identifier == identifier)
                return input.name;

        return {};
    }
} // namespace

// Compares ratios up to rounding, so a ratio computed in another way still matches its menu entry:
// 1.0 and the next double above it count as equal, 0.5 and 0.5001 don't. The first test covers
// values at or next to zero, where the relative tolerance shrinks to nothing. NaN matches nothing.
bool HostController::sameRatio (double a, double b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
           || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// The channel's own label comes first, then the plugin's name, then a placeholder. Only an invalid
// channel gives an empty title.
juce::String HostController::editorTitle (int channel, int pluginId) const
{
    if (! ChannelSlot::isValidIndex (channel))
        return {};

    const auto& slot = channels[(size_t) channel];

    if (slot.label.isNotEmpty())
        return slot.label;

    if (const auto* entry = findEntry (channel, pluginId); entry != nullptr && entry->component.has_value() && entry->component->name.isNotEmpty())
        return entry->component->name;

    return juce::translate ("No Plugin");
}

// Shows the window of a running plugin, and makes one when there is none yet or when the existing
// one belongs to another instance. Without a running instance, or when the plugin isn't in that
// channel, nothing happens.
void HostController::openEditor (int channel, int pluginId)
{
    auto* instance = dynamic_cast<juce::AudioPluginInstance*> (runningInstance (pluginId));

    if (instance == nullptr || findEntry (channel, pluginId) == nullptr)
        return;

    // This creates an empty place for a plugin without a window, which is why each failing path
    // below erases it again.
    auto& place = editors[pluginId];

    // The same plugin uid can run as a new instance after a restart. A window made for the former
    // instance can't serve the new one and is replaced.
    if (place == nullptr || place->editorInstance() != instance)
    {
        if (! openEditorWindow)
        {
            // Only the empty place made above is removed. If there was an older window, it stays
            // when no successor can be made.
            if (place == nullptr)
                editors.erase (pluginId);

            return;
        }

        auto window = openEditorWindow (*instance, editorTitle (channel, pluginId), makeEditorControls (channel, pluginId));

        if (window == nullptr)
        {
            if (place == nullptr)
                editors.erase (pluginId);

            return;
        }

        // The stale window goes only once its successor exists.
        std::swap (place, window);
        window.reset();
    }

    place->bringToFront();
}

// Builds the callbacks for a window's control strip. They capture ids rather than a PluginEntry
// pointer and look the entry up at each call, because the chain can be edited while the window is
// open, which would leave a stored pointer dangling. When the entry is gone, the texts come back
// empty and the switches read as off.
HostController::EditorControls HostController::makeEditorControls (int channel, int pluginId)
{
    EditorControls controls;

    controls.sidechain.available = [this, channel, pluginId]
    {
        const auto* entry = findEntry (channel, pluginId);
        return entry != nullptr && entry->sidechainCapable;
    };
    controls.sidechain.text = [this, channel, pluginId]
    {
        const auto* entry = findEntry (channel, pluginId);
        return entry != nullptr ? SidechainMenu::describe (*this, *entry) : juce::String();
    };
    controls.sidechain.showMenu = [this, channel, pluginId] (juce::Component& button)
    { SidechainMenu::show (*this, channel, pluginId, button); };

    controls.tempo.available = []
    { return true; };
    controls.tempo.text = [this, channel, pluginId]
    { return tempoText (channel, pluginId); };
    controls.tempo.showMenu = [this, channel, pluginId] (juce::Component& button)
    {
        // Checked first, because tempoMenu() returns an empty menu for a plugin that is gone.
        if (findEntry (channel, pluginId) != nullptr)
            tempoMenu (channel, pluginId).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button));
    };

    // The MIDI and bypass callbacks look the plugin up by its uid alone, without the channel the
    // window was opened for.
    controls.midi.status = [this, pluginId]
    {
        const auto* entry = entryWithUid (pluginId);

        if (entry == nullptr)
            return juce::String();

        if (! entry->midiEnabled)
            return juce::translate ("MIDI off");

        // An empty identifier stands for every input, not for a missing choice.
        if (entry->midiDevice.isEmpty())
            return juce::translate ("MIDI: all inputs");

        if (const auto name = midiInputName (entry->midiDevice); name.isNotEmpty())
            return trf ("MIDI: %1", name);

        // A chosen input that isn't available now is reported as such. The choice itself is kept,
        // so it applies again when the input returns.
        return juce::translate ("MIDI: input not connected");
    };
    controls.midi.showMenu = [this, pluginId] (juce::Component& button)
    { MidiMenu::show (*this, pluginId, button); };
    controls.midi.enabled = [this, pluginId]
    {
        const auto* entry = entryWithUid (pluginId);
        return entry != nullptr && entry->midiEnabled;
    };
    // There is one learn state for the whole controller. Comparing its plugin id makes sure that
    // only the learning plugin's window shows the prompts, while the others go on showing "Learn".
    controls.midi.learnText = [this, pluginId]
    {
        if (entryWithUid (pluginId) == nullptr)
            return juce::String();

        if (midiLearn.pluginId == pluginId && midiLearn.state == MidiLearn::State::waitingForMessage)
            return juce::translate ("Now move the control...");

        if (midiLearn.pluginId == pluginId && midiLearn.state == MidiLearn::State::waitingForParameter)
            return juce::translate ("Touch a parameter...");

        return juce::translate ("Learn");
    };
    controls.midi.learning = [this, pluginId]
    { return entryWithUid (pluginId) != nullptr && midiLearn.pluginId == pluginId && midiLearn.state != MidiLearn::State::off; };
    controls.midi.toggleLearn = [this, pluginId]
    {
        if (entryWithUid (pluginId) != nullptr)
            toggleMidiLearn (pluginId);
    };

    controls.bypass.isBypassed = [this, pluginId]
    {
        const auto* entry = entryWithUid (pluginId);
        return entry != nullptr && entry->bypass;
    };
    // The channel is found at the moment of the click, since setPluginBypass() needs the one that
    // holds the plugin now.
    controls.bypass.toggle = [this, pluginId]
    {
        const auto* entry = entryWithUid (pluginId);
        const auto* slot = channelHolding (pluginId);

        if (entry != nullptr && slot != nullptr)
            setPluginBypass (slot->index, pluginId, ! entry->bypass);
    };

    return controls;
}

// Makes the short text for the tempo button. On the app tempo it is the ratio's full label; with
// another source it is the source's name, followed by the ratio only when that isn't 1.
juce::String HostController::tempoText (int channel, int pluginId) const
{
    const auto* entry = findEntry (channel, pluginId);

    if (entry == nullptr)
        return {};

    const auto ratios = tempoRatios();
    // The first ratio's label stands in when the stored ratio matches none of the listed ones. The
    // list must therefore never be empty.
    auto label = ratios.front().second;

    for (auto& [value, text] : ratios)
        if (sameRatio (value, entry->tempoRatio))
            label = text;

    if (entry->tempoSource.isEmpty())
        return label;

    juce::String source;

    // "prolink" is the one source that isn't a MIDI input identifier; any other text is looked up
    // among the inputs.
    if (entry->tempoSource == "prolink")
        source = "ProLink";
    else if (source = midiInputName (entry->tempoSource); source.isEmpty())
        source = juce::translate ("MIDI input not found");

    if (sameRatio (entry->tempoRatio, 1.0))
        return source;

    // Only the label's first word is kept, to leave room for the source's name. A label without a
    // space is used whole.
    return source + " " + label.upToFirstOccurrenceOf (" ", false, false);
}

juce::PopupMenu HostController::tempoMenu (int channel, int pluginId)
{
    juce::PopupMenu menu;
    const auto* entry = findEntry (channel, pluginId);

    if (entry == nullptr)
        return menu;

    const auto source = entry->tempoSource;
    const auto ratio = entry->tempoRatio;
    // Makes the action for one source. It carries the ids and the chosen source by value, because
    // the menu is shown asynchronously and its action runs after this method has returned.
    const auto setSource = [this, channel, pluginId] (const juce::String& chosen)
    {
        return [this, channel, pluginId, chosen]
        { setPluginTempoSource (channel, pluginId, chosen); };
    };

    menu.addSectionHeader (juce::translate ("Tempo from"));
    menu.addItem (juce::translate ("App tempo"), true, source.isEmpty(), setSource ({}));
    menu.addItem ("ProLink", true, source == "prolink", setSource ("prolink"));

    for (auto& input : MidiDevices::getAvailableInputs())
        menu.addItem (trf ("MIDI clock: %1", input.name), true, source == input.identifier, setSource (input.identifier));

    menu.addSeparator();
    menu.addSectionHeader (juce::translate ("Against that"));

    // The tick is set by sameRatio(), so a stored ratio that differs only by rounding still shows
    // as chosen, and one that isn't listed leaves all of them without a tick.
    for (auto& [value, label] : tempoRatios())
        menu.addItem (label, true, sameRatio (value, ratio), [this, channel, pluginId, value = value]
                      { setPluginTempoRatio (channel, pluginId, value); });

    return menu;
}

// Stores the ratio in the entry and hands it to the running plugin's play head, so it takes effect
// at once. Zero, negative, infinite and NaN values are refused, as the ratio is used as a factor
// on the tempo.
void HostController::setPluginTempoRatio (int channel, int pluginId, double ratio)
{
    auto* entry = findEntry (channel, pluginId);

    if (entry == nullptr || ! std::isfinite (ratio) || ratio <= 0.0)
        return;

    entry->tempoRatio = ratio;

    if (engine.graph != nullptr)
        if (auto* plugin = findRunning (pluginId))
            plugin->playHead->tempoFactor = ratio;

    refreshEditorHeaders();
    changed (Change::setup);
}

// Switches the feedback to the controller on or off and forgets what was last sent, so that no
// value is held back as already known. The reset has to come before updateMidiFeedback().
void HostController::setPluginMidiFeedback (int pluginId, bool on)
{
    auto* entry = entryWithUid (pluginId);

    if (entry == nullptr)
        return;

    entry->midiFeedback = on;

    // Everything goes out again on the next tick, the name too.
    for (auto& mapping : entry->midiMappings)
    {
        mapping.lastSent = -1;
        mapping.lastSentText = {};
        mapping.lastSentName = {};
        mapping.textsSentAt = -1.0f;
    }

    updateMidiFeedback();
    refreshEditorHeaders();
    changed (Change::setup);
}

namespace
{
    /** The mapping a menu showed, when it is still where the menu saw it. */
    MidiMapping* stillThere (PluginEntry* entry, const HostController::MappingRef& ref)
    {
        // A menu stays open while mappings can be learnt or removed, so a position alone could
        // point at another mapping. If a menu saw position 2 and the mapping at 0 was removed
        // since, position 2 now holds the former number 3; source, parameter or name then differ,
        // and the choice does nothing.
        if (entry == nullptr || ! juce::isPositiveAndBelow (ref.position, (int) entry->midiMappings.size()))
            return nullptr;

        auto& mapping = entry->midiMappings[(size_t) ref.position];
        return mapping.source == ref.source && mapping.param == ref.param && mapping.name == ref.name ? &mapping : nullptr;
    }
} // namespace

void HostController::setMappingMode (int pluginId, const MappingRef& ref, MidiMapping::Mode mode)
{
    if (auto* mapping = stillThere (entryWithUid (pluginId), ref))
    {
        mapping->mode = mode;
        // The control has to pick the parameter up afresh under the new mode.
        mapping->pickedUp = false;
        changed (Change::setup);
    }
}

void HostController::removeMapping (int pluginId, const MappingRef& ref)
{
    auto* entry = entryWithUid (pluginId);

    if (stillThere (entry, ref) == nullptr)
        return;

    // stillThere() has checked the position against the current size, so the iterator is valid.
    entry->midiMappings.erase (entry->midiMappings.begin() + ref.position);
    refreshEditorHeaders();
    changed (Change::setup);
}

void HostController::removeAllMappings (int pluginId)
{
    auto* entry = entryWithUid (pluginId);

    if (entry == nullptr)
        return;

    entry->midiMappings.clear();
    refreshEditorHeaders();
    changed (Change::setup);
}

void HostController::setTouchMode (bool on)
{
    // The callback gets the new mode before the windows are told, because applyTouchMode() takes
    // no argument and has to find the mode already set.
    if (onTouchMode)
        onTouchMode (on);

    for (auto& [uid, window] : editors)
        if (window != nullptr)
            window->applyTouchMode();

    changed (Change::display);
}

void HostController::setPluginMidiShown (bool shown)
{
    // Same order as in setTouchMode(): the new setting is passed on first, and then the open
    // windows refresh their headers.
    if (onPluginMidiShown)
        onPluginMidiShown (shown);

    refreshEditorHeaders();
}
