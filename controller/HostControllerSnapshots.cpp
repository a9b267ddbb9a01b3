/*
 * Captures the plugin states, bypasses and tempo of the channels into numbered places and puts
 * them back on recall. Storing and recalling walk channels and plugins in the same order, so a
 * stored element is found by position and then confirmed by its key. Recalls by step or by MIDI
 * message arrive through the hooks on snapshotMidi and end in recallSnapshot. An edit after a
 * store or recall shows up in parameterTouched, which updateSnapshotModifiedMark turns into the
 * modified mark unless the quiet time is still running.
 */
#include "controller/HostController.h"

#include "base/Localisation.h"

#include <algorithm>

namespace
{
    juce::String defaultSnapshotName (int place)
    {
        // Not translated: the name is stored in the session and shown on the console.
        return "Snapshot " + juce::String (place + 1);
    }

    // Relies on the order of the enum: a type outside note to pitchBend counts as no trigger, and
    // assigning it clears the place's trigger.
    bool holdsTrigger (const MidiTrigger& trigger)
    {
        return trigger.type >= MidiTrigger::note && trigger.type <= MidiTrigger::pitchBend;
    }

} // namespace

// With force, a snapshot can be stored while the engine is not running; the states then come from
// the entries where no instance runs. The snapshot is built aside and moved in at the end, because
// the previous content of the place is still read on the way.
void HostController::storeSnapshot (int place, bool force)
{
    if (! juce::isPositiveAndBelow (place, (int) snapshots.size()) || (! force && ! running))
        return;

    Snapshot snapshot;

    // Storing over a filled place replaces the sound but keeps its name, notes and trigger.
    if (const auto& previous = snapshots[(size_t) place])
    {
        snapshot.name = previous->name;
        snapshot.notes = previous->notes;
        snapshot.midi = previous->midi;
    }
    else
    {
        snapshot.name = defaultSnapshotName (place);
    }

    snapshot.channels.reserve (channels.size());

    for (auto& slot : channels)
    {
        auto& stored = snapshot.channels.emplace_back();

        for (auto& entry : slot.plugins)
        {
            // An entry without a component takes no position. For plugins A, none, B the keys of A
            // and B lie at 0 and 1, and recallSnapshot must count the same way.
            if (! entry.component.has_value())
                continue;

            auto key = Snapshot::keyOf (*entry.component);

            if (slot.excludedFromSnapshots || entry.recallSafe)
            {
                // The key alone keeps the positions of the plugins after it.
                stored.emplace_back (std::move (key), juce::MemoryBlock(), std::nullopt);
                continue;
            }

            juce::MemoryBlock state;

            // A running instance holds the latest values; entry.state is what was last kept for
            // it.
            if (auto* instance = runningInstance (entry.uid))
                instance->getStateInformation (state);
            else
                state = juce::MemoryBlock (entry.state); // constructed: copy-assigning an empty block is unsafe

            stored.emplace_back (std::move (key), std::move (state), entry.bypass);
        }
    }

    snapshot.tempo = appTempo();
    snapshots[(size_t) place] = std::move (snapshot);

    currentSnapshot = place;
    snapshotModified = false;
    parameterTouched = false;
    changed (Change::setup);
}

// Does nothing for an empty place or while the engine is stopped or starting. Channels are matched
// by index, and those beyond the shorter of the two lists stay as they are.
void HostController::recallSnapshot (int place)
{
    if (! juce::isPositiveAndBelow (place, (int) snapshots.size()) || ! snapshots[(size_t) place].has_value()
        || ! running || starting)
        return;

    const auto& snapshot = *snapshots[(size_t) place];

    for (size_t c = 0; c < channels.size() && c < snapshot.channels.size(); ++c)
    {
        auto& slot = channels[c];
        const auto& stored = snapshot.channels[c];
        size_t k = 0;

        for (auto& entry : slot.plugins)
        {
            if (! entry.component.has_value())
                continue;

            // Counted before any test that skips the plugin, since storeSnapshot writes an element
            // for excluded and recall-safe plugins too. Counting later would shift the plugins
            // that follow.
            const auto position = k++;

            // A different key means another plugin now sits at this position. It is left alone,
            // while later plugins can still match at their own positions.
            if (slot.excludedFromSnapshots || entry.recallSafe || position >= stored.size()
                || stored[position].key != Snapshot::keyOf (*entry.component))
                continue;

            const auto& element = stored[position];

            if (element.bypass.has_value() && *element.bypass != entry.bypass)
                applySnapshotBypass (entry, *element.bypass);

            // An empty state means nothing was captured, so the plugin keeps its current one. The
            // bypass above has already been applied by then.
            if (element.state.isEmpty())
                continue;

            // The entry is updated even without a running instance, so its kept state agrees with
            // the recall.
            entry.state.replaceAll (element.state.getData(), element.state.getSize());

            if (auto* instance = runningInstance (entry.uid))
                instance->setStateInformation (element.state.getData(), (int) element.state.getSize());
        }
    }

    if (snapshot.tempo.has_value() && ! tempoDrivenElsewhere())
        setTempo (*snapshot.tempo);

    // An open plugin window shows the recalled bypass, and its button acts from there.
    refreshEditorHeaders();

    currentSnapshot = place;
    snapshotModified = false;
    parameterTouched = false;

    // The plugins report the recalled values back as parameter changes: those are no edits.
    snapshotQuietUntil = now() + 0.8;
    changed (Change::setup);
}

void HostController::applySnapshotBypass (PluginEntry& entry, bool bypassed)
{
    entry.bypass = bypassed;
    // During a recall this is cleared again at the end of recallSnapshot, so it leaves no modified
    // mark.
    parameterTouched = true;

    if (engine.graph != nullptr)
    {
        if (auto* plugin = findRunning (entry.uid))
            plugin->bypass.store (bypassed, std::memory_order_relaxed);

        // A bypassed plugin's latency no longer counts.
        updateEngineDelayCompensation();
    }
}

// Here to is a gap between places, counted before the removal, so it may equal the number of
// places to mean the end.
void HostController::moveSnapshotPlace (int from, int to)
{
    const auto count = (int) snapshots.size();

    if (to > count || to < 0 || ! juce::isPositiveAndBelow (from, count))
        return;

    // Removing the place shifts later gaps down by one. With five places, moving 1 to gap 4
    // inserts at 3, and moving 1 to gap 2 changes nothing.
    if (from < to)
        --to;

    if (to == from)
        return;

    auto moved = std::move (snapshots[(size_t) from]);
    snapshots.erase (snapshots.begin() + from);
    snapshots.insert (snapshots.begin() + to, std::move (moved));

    // Indexes that name a place follow it: the current place, and a place whose trigger is
    // being learnt, which must not hand the trigger to whatever moved into its position.
    const auto follow = [from, to] (int place)
    {
        // With from 1 and to 3, place 1 becomes 3, 2 becomes 1, 3 becomes 2, and 0 and 4 stay. A
        // current place of -1, meaning none, also passes through unchanged.
        if (place == from)
            return to;

        if (from < place && to >= place)
            return place - 1;

        if (place < from && to <= place)
            return place + 1;

        return place;
    };

    currentSnapshot = follow (currentSnapshot);

    if (auto& learning = snapshotMidi.learnPlace; learning.has_value())
        learning = follow (*learning);

    changed (Change::setup);
}

// A name of only spaces falls back to the default for the place's present position, so place 2
// becomes "Snapshot 3".
void HostController::renameSnapshot (int place, const juce::String& name)
{
    if (! juce::isPositiveAndBelow (place, (int) snapshots.size()) || ! snapshots[(size_t) place].has_value())
        return;

    const auto trimmed = name.trim();
    snapshots[(size_t) place]->name = trimmed.isNotEmpty() ? trimmed : defaultSnapshotName (place);
    changed (Change::setup);
}

// A trigger that holds no message leaves text empty, which removes the place's trigger and touches
// no other.
void HostController::setSnapshotMidiTrigger (int place, const MidiTrigger& trigger)
{
    if (! juce::isPositiveAndBelow (place, (int) snapshots.size()) || ! snapshots[(size_t) place].has_value())
        return;

    juce::String text;

    if (holdsTrigger (trigger))
    {
        text = trigger.toString();

        // One message recalls one place, and then steps no more.
        for (size_t other = 0; other < snapshots.size(); ++other)
            if (other != (size_t) place && snapshots[other].has_value() && snapshots[other]->midi == text)
                snapshots[other]->midi = {};

        if (trigger == snapshotMidi.previousTrigger)
            snapshotMidi.setTrigger (SnapshotMidi::Target::previous, {});

        if (trigger == snapshotMidi.nextTrigger)
            snapshotMidi.setTrigger (SnapshotMidi::Target::next, {});
    }

    snapshots[(size_t) place]->midi = text;
    changed (Change::setup);
}

bool HostController::addSnapshotPlace()
{
    if ((int) snapshots.size() >= maxSnapshotPlaces)
        return false;

    snapshots.emplace_back();
    changed (Change::setup);
    return true;
}

void HostController::clearSnapshotPlace (int place)
{
    if (! juce::isPositiveAndBelow (place, (int) snapshots.size()))
        return;

    // Only the content goes: the place stays in the list, so the indexes of the others do not
    // move.
    snapshots[(size_t) place].reset();

    if (currentSnapshot == place)
    {
        currentSnapshot = -1;
        snapshotModified = false;
    }

    changed (Change::setup);
}

void HostController::setSnapshotsEnabled (bool on)
{
    if (on == snapshotsEnabled)
        return;

    snapshotsEnabled = on;

    if (snapshotMidi.enabled != on)
    {
        snapshotMidi.enabled = on;

        if (on)
        {
            snapshotMidi.openInputs();
            snapshotMidi.startTimer (SnapshotMidi::pollMs);
        }
        else
        {
            // Takes down in reverse order what switching on set up: the timer first, then the
            // inputs.
            snapshotMidi.stopTimer();
            snapshotMidi.closeInputs();

            // A place's learn stays armed and acts once snapshots are on again.
            snapshotMidi.learnStep.reset();
        }
    }

    changed (Change::display);
}

void HostController::installSnapshotMidiHooks()
{
    snapshotMidi.onStep = [this] (int direction)
    { stepSnapshot (direction); };

    snapshotMidi.onRecall = [this] (const MidiTrigger& trigger)
    { return recallSnapshotByTrigger (trigger); };

    snapshotMidi.isTaken = [this] (const MidiTrigger& trigger)
    { return snapshotTriggerTaken (trigger); };

    snapshotMidi.onTaken = [this] (const MidiTrigger& trigger)
    {
        if (showNotice)
            showNotice (juce::translate ("That message is taken"),
                        trf ("%1 is already used by a plugin's parameter or by the tempo's tap. Choose another for the snapshot, or take it off first.",
                             trigger.describe()));
    };

    snapshotMidi.onLearnt = [this] (const MidiTrigger& trigger, int place)
    {
        // A negative place marks a trigger learnt for stepping rather than for a place.
        if (place >= 0)
        {
            setSnapshotMidiTrigger (place, trigger);
            return;
        }

        // A step trigger was learnt: no place recalls with it any more.
        const auto text = trigger.toString();

        for (auto& stored : snapshots)
            if (stored.has_value() && stored->midi == text)
                stored->midi = {};

        changed (Change::setup);
    };
}

void HostController::stepSnapshot (int direction)
{
    if (! snapshotsEnabled || ! running || starting)
        return;

    const auto count = (int) snapshots.size();
    // With no current place (-1), a step of 1 starts at place 0, while a step of -1 gives -2 and
    // is refused below.
    auto place = currentSnapshot + direction;

    if (! juce::isPositiveAndBelow (place, count))
        return;

    // Skips empty places in the direction of the step and stops at either end without wrapping.
    // With places 0 and 3 filled, a step of 1 from 0 recalls 3.
    while (! snapshots[(size_t) place].has_value())
    {
        if (! juce::isPositiveAndBelow (place + direction, count))
            return;

        place += direction;
    }

    recallSnapshot (place);
}

// The result tells whether the message belongs to a place, not whether a recall took place: it is
// true even while snapshots are off or the engine is not ready.
bool HostController::recallSnapshotByTrigger (const MidiTrigger& trigger)
{
    const auto text = trigger.toString();

    for (size_t place = 0; place < snapshots.size(); ++place)
    {
        if (! snapshots[place].has_value() || snapshots[place]->midi != text)
            continue;

        if (snapshotsEnabled && running && ! starting)
            recallSnapshot ((int) place);

        return true;
    }

    return false;
}

// Looks only at plugin mappings and the tempo's tap. Triggers of other places and of stepping do
// not count, because assigning a new one takes the message away from them.
bool HostController::snapshotTriggerTaken (const MidiTrigger& trigger) const
{
    const auto text = trigger.toString();

    for (auto& slot : channels)
        for (auto& entry : slot.plugins)
            for (auto& mapping : entry.midiMappings)
                if (mapping.source == text)
                    return true;

    return tapTrigger.type != MidiTrigger::none && tapTrigger == trigger;
}

void HostController::updateSnapshotModifiedMark()
{
    // Touches during the quiet time, or with no current place, are dropped rather than kept,
    // otherwise they would set the mark as soon as the quiet time ends.
    if (! juce::isPositiveAndBelow (currentSnapshot, (int) snapshots.size()) || now() < snapshotQuietUntil)
    {
        parameterTouched = false;
        return;
    }

    // The exchange reads and clears in one step, so a touch arriving in between is not lost. It
    // stands first so that the flag is cleared even when the mark is already set.
    if (parameterTouched.exchange (false) && ! snapshotModified)
    {
        snapshotModified = true;
        changed (Change::display);
    }
}

// Discards touches reported so far and ignores those of the next 1.5 on now()'s clock, longer than
// the 0.8 after a recall.
void HostController::quietSnapshotMarkAfterStart()
{
    parameterTouched = false;
    snapshotQuietUntil = now() + 1.5;
}
