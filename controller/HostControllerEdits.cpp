/*
 * Edits the channels' plugin chains and the settings of their plugins, and keeps the steps that
 * undo() takes back. An edit that changes the make-up of a chain first creates a PluginEdit, which
 * saves the chains as they were and, at the end of the scope, records them if their structure has
 * changed. Settings such as bypass, trims and sidechains are written to the channel's entry first
 * and then, while an engine graph exists, to the running plugin or strip. What the running graph
 * wasn't built for waits for the next Start. The entries are thus what gets saved, and the graph
 * follows them as far as it can.
 */
#include "controller/HostController.h"

#include "base/Localisation.h"
#include "controller/PluginCounterpart.h"
#include "plugins/PluginCatalog.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace
{
    // Asks a live instance for its present settings, which may be newer than the state stored in
    // its entry.
    juce::MemoryBlock currentState (juce::AudioProcessor& instance)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        return state;
    }

    /** A copy that never hands memcpy the null data of an empty block. */
    void copyState (juce::MemoryBlock& to, const juce::MemoryBlock& from)
    {
        if (from.getSize() > 0)
            to = from;
        else
            to.reset();
    }

    juce::String nextStartNotice()
    {
        return juce::translate ("The sidechain takes effect at the next Start.");
    }
} // namespace

//==============================================================================
HostController::PluginEdit::PluginEdit (HostController& owner, std::vector<int> channelIndexes)
    : controller (owner)
{
    // Must come before the chains are copied: it writes the running plugins' present settings into
    // the entries, so an undo brings back the sound from just before the edit and not the last
    // stored one.
    controller.captureLiveStates (channelIndexes);

    for (auto index : channelIndexes)
        if (ChannelSlot::isValidIndex (index))
            captured.chains.push_back ({ index, controller.channels[(size_t) index].plugins });
}

HostController::PluginEdit::~PluginEdit()
{
    // Runs when the edit's scope ends, so the change has to be made while the PluginEdit is alive.
    // An edit that left the structure alone adds no step, nor does one whose channel indexes were
    // all invalid, since all_of is true for an empty list.
    const auto unchanged = std::all_of (captured.chains.begin(), captured.chains.end(), [this] (const PluginHistory::Chain& chain)
                                        { return PluginHistory::sameStructure (chain.plugins, controller.channels[(size_t) chain.channel].plugins); });

    if (unchanged)
        return;

    auto& steps = controller.undoSteps;
    steps.push_back (std::move (captured));

    // Drops the oldest steps from the front, so the latest maxSteps remain.
    if (steps.size() > (size_t) PluginHistory::maxSteps)
        steps.erase (steps.begin(), steps.end() - PluginHistory::maxSteps);
}

//==============================================================================
bool HostController::canEditChains() const noexcept
{
    // Chains may be changed while the engine is stopped or in rehearsal, but never while it is
    // starting, not even in rehearsal.
    return (! running || rehearsal) && ! starting;
}

void HostController::setPlugin (int channel, int place, std::optional<PluginComponent> component)
{
    if (! ChannelSlot::isValidIndex (channel))
        return;

    // Taking a plugin out of a chain the engine plays outside rehearsal would leave the running
    // graph and the channel telling different stories until the next start.
    if (! component.has_value() && ! canEditChains())
        return;

    // Has to exist before the slot is touched, as it copies the chain as it stands now.
    PluginEdit edit (*this, { channel });

    auto& slot = channels[(size_t) channel];
    // Worked out before the component is moved away, and against the chain's size before the
    // change.
    const auto putsPlugin = component.has_value() && place >= 0 && place < (int) slot.plugins.size();

    slot.setPlugin (std::move (component), place);
    closeStaleEditors();
    changed (Change::setup);

    // The uid is read from the chain after the change, so the probe is given the plugin that now
    // holds the place.
    if (putsPlugin)
        probePlugin (channel, slot.plugins[(size_t) place].uid);
}

// Fills the clipboard with copies that don't depend on the channel, so later edits there leave
// them as they are. Copying a channel without plugins empties the clipboard, after which a paste
// does nothing.
void HostController::copyPlugins (int channel)
{
    if (! ChannelSlot::isValidIndex (channel))
        return;

    pluginClipboard.clear();

    for (auto& entry : channels[(size_t) channel].plugins)
    {
        if (! entry.component.has_value())
            continue;

        PluginEntry copy (*entry.component);
        copy.quickControl = entry.quickControl;
        copy.quickControl2 = entry.quickControl2;
        copy.noQuickControl = entry.noQuickControl;
        copy.bypass = entry.bypass;

        // A running instance is asked for its settings, since the user may have moved controls
        // since the entry's state was stored. Otherwise the stored state is copied.
        if (auto* instance = runningInstance (entry.uid))
            copy.state = currentState (*instance);
        else
            copyState (copy.state, entry.state);

        // The MIDI settings always go into the clipboard; whether they are used is decided by
        // pastePlugins() through withMidi.
        copy.takeSettingsFrom (entry, true);
        pluginClipboard.push_back (std::move (copy));
    }
}

void HostController::pastePlugins (int channel, bool withMidi)
{
    // A paste replaces the chain: outside rehearsal the running graph would go on playing the
    // old one while the strip and the autosave showed the new one.
    if (! ChannelSlot::isValidIndex (channel) || pluginClipboard.empty() || ! canEditChains())
        return;

    // The new chain is built completely before the PluginEdit is made and the old chain replaced.
    // The clipboard is only read, so it can be pasted again.
    std::vector<PluginEntry> entries;

    for (auto& source : pluginClipboard)
    {
        // A chain holds at most maxPlugins; anything beyond that in the clipboard is left out.
        if (entries.size() == (size_t) ChannelSlot::maxPlugins)
            break;

        PluginEntry entry; // a new uid: the copy must not be taken for the original
        entry.component = source.component;
        copyState (entry.state, source.state);
        entry.quickControl = source.quickControl;
        entry.quickControl2 = source.quickControl2;
        entry.noQuickControl = source.noQuickControl;
        entry.bypass = source.bypass;
        entry.takeSettingsFrom (source, withMidi);
        entries.push_back (std::move (entry));
    }

    PluginEdit edit (*this, { channel });
    channels[(size_t) channel].replacePlugins (std::move (entries));
    closeStaleEditors();
    changed (Change::setup);
}

// Clears the labels in any case, but the chains only when they may be edited. Labels are no part
// of an undo step, so a call that clears just the labels records none, and an undo brings back the
// plugins without their labels.
void HostController::clearAllChannels()
{
    std::vector<int> all ((size_t) channelCount);
    std::iota (all.begin(), all.end(), 0);

    PluginEdit edit (*this, std::move (all));

    const auto editable = canEditChains();

    for (auto& slot : channels)
    {
        // Asked once before the loop, so that all channels are treated alike.
        if (editable)
            slot.replacePlugins ({});

        slot.label = {};
    }

    closeStaleEditors();
    changed (Change::setup);
}

// Takes back the latest step by putting its saved chains in place whole, with the plugin states
// captured then. It makes no PluginEdit, so an undo isn't recorded as a step of its own and can't
// be undone.
void HostController::undo()
{
    if (! canEditChains() || undoSteps.empty())
        return;

    auto step = std::move (undoSteps.back());
    undoSteps.pop_back();

    for (auto& chain : step.chains)
        if (ChannelSlot::isValidIndex (chain.channel))
            channels[(size_t) chain.channel].replacePlugins (std::move (chain.plugins));

    closeStaleEditors();
    changed (Change::setup);
}

//==============================================================================
std::vector<HostController::QuickRef> HostController::quickControls (int channel) const
{
    // Collects the controls in chain order, each plugin's first before its second.
    // addQuickControl() relies on the number of entries for its limit.
    std::vector<QuickRef> refs;

    if (! ChannelSlot::isValidIndex (channel))
        return refs;

    for (auto& entry : channels[(size_t) channel].plugins)
    {
        if (! entry.component.has_value())
            continue;

        if (entry.quickControl.isNotEmpty())
            refs.push_back ({ entry.uid, entry.quickControl });

        if (entry.quickControl2.isNotEmpty())
            refs.push_back ({ entry.uid, entry.quickControl2 });
    }

    return refs;
}

// Returns true only when the control was added. An unknown plugin, an empty name, a name the
// plugin already uses (in any mix of upper and lower case) and a channel that is full all give
// false and change nothing.
bool HostController::addQuickControl (int channel, int pluginId, const juce::String& parameterName)
{
    auto* entry = findEntry (channel, pluginId);

    if (entry == nullptr || parameterName.isEmpty())
        return false;

    if (parameterName.equalsIgnoreCase (entry->quickControl) || parameterName.equalsIgnoreCase (entry->quickControl2))
        return false;

    // The limit of two holds for the channel, not for each plugin: two controls on one plugin fill
    // it just as one on each of two plugins does.
    if (quickControls (channel).size() >= 2)
        return false;

    if (entry->quickControl.isEmpty())
        entry->quickControl = parameterName;
    else
        entry->quickControl2 = parameterName;

    // Choosing a control withdraws the plugin's mark for having none.
    entry->noQuickControl = false;
    changed (Change::setup);
    return true;
}

void HostController::removeQuickControl (int channel, int pluginId, const juce::String& parameterName)
{
    auto* entry = findEntry (channel, pluginId);

    // An empty name would "match" an unused place.
    if (entry == nullptr || parameterName.isEmpty())
        return;

    if (parameterName.equalsIgnoreCase (entry->quickControl))
    {
        // The second control moves up, so the first place is never empty while the second is used.
        // Removing "Drive" from "Drive" and "Mix" leaves "Mix" in first place.
        entry->quickControl = std::exchange (entry->quickControl2, {});
    }
    else if (parameterName.equalsIgnoreCase (entry->quickControl2))
    {
        entry->quickControl2 = {};
    }
    else
    {
        return;
    }

    changed (Change::setup);
}

//==============================================================================
std::optional<PluginComponent> HostController::counterpartOf (const PluginComponent& plugin) const
{
    auto& catalog = PluginCatalog::shared();

    // The search goes across formats: an Audio Unit is matched against the VST3 effects, anything
    // else against the Audio Units.
    if (plugin.format == PluginFormat::audioUnit)
    {
        catalog.withEffects (PluginFormat::vst3, [] (const std::vector<PluginComponent>&) {});
        return PluginCounterpart::find (plugin, catalog.vst3Effects);
    }

    // No Audio Unit scan is started just for this: the menu asks while it opens.
    if (! catalog.auReady)
        return std::nullopt;

    return PluginCounterpart::find (plugin, catalog.auEffects);
}

//==============================================================================
void HostController::setPluginBypass (int channel, int pluginId, bool bypassed)
{
    auto* entry = findEntry (channel, pluginId);

    if (entry == nullptr)
        return;

    // The entry is changed even when nothing runs, so the setting is there at the next start.
    entry->bypass = bypassed;
    parameterTouched.store (true);

    if (engine.graph != nullptr)
    {
        // The flag is an atomic of its own with no other data depending on it, so relaxed order is
        // enough.
        if (auto* plugin = findRunning (pluginId))
            plugin->bypass.store (bypassed, std::memory_order_relaxed);

        // A bypassed plugin's latency stops counting, so the other strips stop waiting for it.
        updateEngineDelayCompensation();
    }

    refreshEditorHeaders();
    changed (Change::setup);
}

void HostController::setChannelBypass (int channel, bool bypassed)
{
    // -1 addresses all channels at once; any other index outside the list is ignored.
    const auto every = channel == -1;

    if (! every && ! juce::isPositiveAndBelow (channel, (int) channels.size()))
        return;

    for (size_t c = 0; c < channels.size(); ++c)
        if (every || (int) c == channel)
            channels[c].bypass = bypassed;

    if (engine.graph != nullptr)
    {
        // Strips are matched by the slot in their route and not by their place in the graph, as
        // the two needn't agree.
        for (auto& strip : engine.graph->strips)
            if (every || strip->route.slot == channel)
                strip->bypass.exchange (bypassed);

        updateEngineDelayCompensation();
    }

    changed (Change::setup);
}

void HostController::setChannelTrims (int channel, float inputDb, float outputDb)
{
    if (! juce::isPositiveAndBelow (channel, (int) channels.size()))
        return;

    auto& slot = channels[(size_t) channel];
    slot.inputTrimDb = inputDb;
    slot.outputTrimDb = outputDb;

    // Turns decibels into a factor: 0 dB gives exactly 1, -20 dB gives 0.1 and +6 dB about 1.995.
    // The channel keeps the decibels, and only the running strip gets the factor.
    const auto gainOf = [] (float db)
    { return db == 0.0f ? 1.0f : std::pow (10.0f, db / 20.0f); };

    if (auto* graph = engine.graph.get())
        for (auto& strip : graph->strips)
            if (strip->route.slot == channel)
            {
                strip->inputGain.store (gainOf (inputDb), std::memory_order_relaxed);
                strip->outputGain.store (gainOf (outputDb), std::memory_order_relaxed);
            }

    changed (Change::setup);
}

// Returns the run of neighbouring channels joined by inputFromAbove, in ascending order. If
// channels 3 and 4 take their input from above and 2 and 5 don't, then 2, 3 and 4 each give { 2,
// 3, 4 }. A channel without links gives itself, and an invalid one an empty list.
std::vector<int> HostController::linkedChannels (int channel) const
{
    const auto count = (int) channels.size();

    if (! juce::isPositiveAndBelow (channel, count))
        return {};

    auto first = channel;
    // Channel 0 has nothing above it, so the search ends there whatever its flag says.
    while (first > 0 && channels[(size_t) first].inputFromAbove)
        --first;

    auto last = channel;
    while (last + 1 < count && channels[(size_t) last + 1].inputFromAbove)
        ++last;

    std::vector<int> run;
    for (auto c = first; c <= last; ++c)
        run.push_back (c);

    return run;
}

void HostController::toggleRecallSafe (int channel, int pluginId)
{
    auto* own = findEntry (channel, pluginId);

    if (own == nullptr || ! own->component.has_value())
        return;

    // In a channel marked as a whole, each plugin counts as safe whatever its own flag says, so
    // the toggle can only mean off. This has to be read before the loop below clears the mark.
    const auto turnOn = channels[(size_t) channel].excludedFromSnapshots ? false : ! own->recallSafe;
    const auto run = linkedChannels (channel);

    // A channel marked as a whole hands its mark down to its plugins, one by one.
    for (auto c : run)
    {
        auto& slot = channels[(size_t) c];
        if (! slot.excludedFromSnapshots)
            continue;
        for (auto& entry : slot.plugins)
            entry.recallSafe = true;
        slot.excludedFromSnapshots = false;
    }

    // Set after the marks are handed down, since that loop sets the flag of every plugin, this one
    // included.
    own->recallSafe = turnOn;

    // When every plugin of the run is safe, the channels themselves carry the mark.
    auto all = true;
    // `all` starts out true, so by itself it would call a run without plugins safe; `any` rules
    // that out.
    auto any = false;
    for (auto c : run)
    {
        for (auto& entry : channels[(size_t) c].plugins)
        {
            if (! entry.component.has_value())
                continue;
            any = true;
            all = all && entry.recallSafe;
        }
    }
    // Written to each channel of the run, so linked channels never differ. With plugins A and B in
    // two linked channels and A already safe, turning B on marks both channels; turning A off
    // again clears both marks and leaves only B safe.
    for (auto c : run)
        channels[(size_t) c].excludedFromSnapshots = all && any;

    changed (Change::setup);
}

// Sets the channels' mark and their plugins' flags together, across the whole run. Switching it
// off therefore leaves no single plugin safe from an earlier toggle.
void HostController::setChannelsRecallSafe (int channel, bool safe)
{
    for (auto linked : linkedChannels (channel))
    {
        auto& slot = channels[(size_t) linked];
        slot.excludedFromSnapshots = safe;

        for (auto& entry : slot.plugins)
            entry.recallSafe = safe;
    }

    changed (Change::setup);
}

// Feeds a plugin's sidechain from a device input, or from nothing when the input is negative. The
// entry takes the choice at once; the running plugin takes it only if its prepared width allows.
void HostController::setPluginSidechain (int channel, int pluginId, int input, bool stereo)
{
    auto* entry = findEntry (channel, pluginId);

    if (entry == nullptr)
        return;

    input = juce::jmax (SidechainInput::none, input);
    // Read before the entry is changed, because the notice below depends on whether the width
    // differs.
    const auto before = entry->sidechainWidth();

    entry->sidechainInput = input;
    entry->sidechainStereo = stereo && input >= 0;
    // A sidechain has one source, either an input or another plugin. Choosing one clears the
    // other, here and in setPluginSidechainSource().
    entry->sidechainSourceUid = 0;

    if (running)
    {
        // The width in channels: 0 without an input, 1 for mono, 2 for stereo. For a plugin
        // prepared with 1, another mono input or none goes live at once, while a stereo input
        // makes 2 and brings up the notice.
        const auto after = input < 0 ? 0 : (stereo ? 2 : 1);
        auto* plugin = findRunning (pluginId);

        // The instance was prepared with its sidechain width; another width needs a new graph.
        if (plugin != nullptr && plugin->sidechainChannels > 0 && (input < 0 || after == plugin->sidechainChannels))
            plugin->sidechainInput.store (input, std::memory_order_relaxed);
        else if (! rehearsal && (before != after || (plugin != nullptr && plugin->sidechainChannels == 0 && input >= 0)))
            deviceNotice = nextStartNotice();
    }

    refreshEditorHeaders();
    changed (Change::setup);
}

void HostController::setPluginSidechainSource (int channel, int pluginId, int sourcePluginId)
{
    auto* entry = findEntry (channel, pluginId);

    // A plugin can't be its own source, and the source has to be an entry that exists, though it
    // may sit in another channel.
    if (entry == nullptr || sourcePluginId == pluginId)
        return;

    if (entryWithUid (sourcePluginId) == nullptr)
        return;

    // Kept as a uid and not as a pointer, so it can be looked up again in a later graph.
    entry->sidechainSourceUid = sourcePluginId;
    entry->sidechainInput = SidechainInput::none;
    entry->sidechainStereo = false;

    if (running)
    {
        auto* plugin = findRunning (pluginId);
        auto* source = findRunning (sourcePluginId);

        // Taps are made only when a graph is built: live, a sidechain can only go back to the
        // connection it was built with.
        if (plugin != nullptr && source != nullptr && plugin->sidechainChannels > 0
            && source->tap != nullptr && plugin->sidechainSource == source->tap.get())
            plugin->sidechainInput.store (SidechainInput::fromTap, std::memory_order_relaxed);
        else if (! rehearsal)
            deviceNotice = nextStartNotice();
    }

    refreshEditorHeaders();
    changed (Change::setup);
}

//==============================================================================
PluginEntry* HostController::findEntry (int channel, int pluginId)
{
    // Shares the search with the const version. Removing the const is allowed here, because this
    // overload is only reached through a controller that isn't const.
    return const_cast<PluginEntry*> (std::as_const (*this).findEntry (channel, pluginId));
}

// Looks only in the given channel, and gives null for an invalid channel or an unknown uid. The
// pointer leads into the channel's chain, so it must not be kept across an edit of that chain.
const PluginEntry* HostController::findEntry (int channel, int pluginId) const
{
    if (! ChannelSlot::isValidIndex (channel))
        return nullptr;

    for (auto& entry : channels[(size_t) channel].plugins)
        if (entry.uid == pluginId)
            return &entry;

    return nullptr;
}

// Null both when no graph exists and when the graph doesn't hold the plugin, for instance one
// added since the start.
RunningPlugin* HostController::findRunning (int pluginId) const
{
    return engine.graph != nullptr ? engine.graph->pluginWithUid (pluginId) : nullptr;
}

// Writes the running plugins' present settings into their entries. With the engine stopped, the
// entries keep the state they have, and so does an entry that has no running instance.
void HostController::captureLiveStates (const std::vector<int>& channelIndexes)
{
    if (! running || engine.graph == nullptr)
        return;

    // The audio thread goes on processing these instances meanwhile: hosts read a plugin's
    // state while it plays, and nothing is paused for it.
    for (auto index : channelIndexes)
    {
        if (! ChannelSlot::isValidIndex (index))
            continue;

        for (auto& entry : channels[(size_t) index].plugins)
            if (auto* instance = runningInstance (entry.uid))
                entry.state = currentState (*instance);
    }
}
