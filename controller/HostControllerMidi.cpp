// Plugin MIDI on the message thread: every note, controller and pitch-bend message the plugin
// receiver posts ends here. It learns the tap trigger, completes a parameter learn, taps the
// tempo, or plays the mapped parameters of the running plugins.

#include "controller/HostController.h"

#include "base/Localisation.h"

#include <cmath>
#include <optional>

namespace
{
    /** A received message as MIDI control reads it. */
    struct ControlMessage
    {
        MidiTrigger trigger;
        bool presses = false; // a note on with velocity, or a controller at 64 or above
        bool noteOff = false; // a note off, or a note on with velocity 0
        int value = 0;        // controller value, or the 14-bit pitch-bend value
    };

    /** Note, controller and pitch-bend messages with proper data bytes; nothing else moves a
        control. */
    std::optional<ControlMessage> readControl (const juce::MidiMessage& message)
    {
        ControlMessage read;
        read.trigger = MidiTrigger::fromMessage (message);

        if (read.trigger.type != MidiTrigger::note && read.trigger.type != MidiTrigger::controller
            && read.trigger.type != MidiTrigger::pitchBend)
            return std::nullopt;

        // A status byte where a data byte belongs is a broken message, not a value of 0..127.
        const auto* bytes = message.getRawData();
        const auto first = (int) bytes[1];
        const auto second = (int) bytes[2];

        if (first > 127 || second > 127)
            return std::nullopt;

        switch (read.trigger.type)
        {
            case MidiTrigger::note:
                read.presses = message.isNoteOn(); // a note on with velocity 0 is a note off
                read.noteOff = ! read.presses;
                read.value = second;
                break;

            case MidiTrigger::controller:
                read.presses = second >= 64;
                read.value = second;
                break;

            default:
                read.value = (second << 7) | first;
                break;
        }

        return read;
    }

    /** A parameter's identifier: the hosted plugin's own, or the one a JUCE parameter carries;
        empty for a plugin whose parameters have none. */
    juce::String idOf (juce::AudioProcessorParameter& parameter)
    {
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
            return hosted->getParameterID();

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&parameter))
            return withId->paramID;

        return {};
    }

    constexpr int nameLength = 64;       // what a mapping keeps of a parameter's name
    constexpr float pickupReach = 0.02f; // a control this near the parameter catches it
    constexpr float pickupDrift = 0.03f; // a parameter moved further than this must be caught again
    constexpr float relativeStep = 0.01f;

    /** A parameter's name as a mapping keeps it; hosted plugins may ignore the length asked for. */
    juce::String nameOf (juce::AudioProcessorParameter& parameter)
    {
        return parameter.getName (nameLength).substring (0, nameLength);
    }

    /** The value feedback would send for a parameter value: on/off for a note, 14 bits for the
        pitch wheel, 7 for a controller; halves go to the even neighbour. */
    int feedbackValueOf (const juce::String& source, float value)
    {
        const auto f = (double) juce::jlimit (0.0f, 1.0f, value);

        if (source.startsWith ("note:"))
            return f >= 0.5 ? 1 : 0;

        if (source.startsWith ("pitch:"))
            return (int) std::nearbyint (f * 16383.0);

        return (int) std::nearbyint (f * 127.0);
    }

    /** Where a mapping takes its parameter for one message, or nothing when it leaves it. */
    std::optional<float> mappedValue (MidiMapping& mapping, const ControlMessage& message, float current)
    {
        const auto& trigger = message.trigger;
        const auto incoming = trigger.type == MidiTrigger::pitchBend    ? (float) message.value / 16383.0f
                              : trigger.type == MidiTrigger::controller ? (float) message.value / 127.0f
                                                                        : 0.0f;

        switch (mapping.mode)
        {
            case MidiMapping::Mode::jump:
                return incoming;

            case MidiMapping::Mode::pickup:
            {
                // Caught once the control has crossed or touched the parameter since its last
                // message; lost when something else moved the parameter away from what we wrote.
                const auto keeps = mapping.pickedUp
                                   && (mapping.lastApplied < 0.0f || std::abs (current - mapping.lastApplied) <= pickupDrift);

                mapping.pickedUp = keeps
                                   || (mapping.lastIncoming >= 0.0f && (mapping.lastIncoming - current) * (incoming - current) <= 0.0f)
                                   || std::abs (incoming - current) <= pickupReach;
                mapping.lastIncoming = incoming;

                if (! mapping.pickedUp)
                    return std::nullopt;

                mapping.lastApplied = incoming;
                return incoming;
            }

            case MidiMapping::Mode::relative:
            {
                // An endless encoder: 1..63 up, 65..127 down (two's complement); 0 and 64 rest.
                if (trigger.type != MidiTrigger::controller || message.value == 0 || message.value == 64)
                    return std::nullopt;

                const auto step = message.value < 64 ? message.value : message.value - 128;
                return juce::jlimit (0.0f, 1.0f, current + (float) step * relativeStep);
            }

            case MidiMapping::Mode::toggle:
                if (trigger.type != MidiTrigger::note || ! message.presses)
                    return std::nullopt;

                return current > 0.5f ? 0.0f : 1.0f;

            case MidiMapping::Mode::momentary:
                if (trigger.type != MidiTrigger::note)
                    return std::nullopt;

                return message.presses ? 1.0f : 0.0f;
        }

        return std::nullopt; // a mode value of no known kind
    }

    /** Every mapping of a running plugin listening to that input whose source is the message's
        control moves its parameter; one message may move several, in several plugins. */
    void playMappings (HostController& controller, const juce::String& inputId, const ControlMessage& message)
    {
        const auto text = message.trigger.toString();

        for (auto& slot : controller.channels)
        {
            for (auto& entry : slot.plugins)
            {
                if (! entry.midiEnabled || entry.midiMappings.empty())
                    continue;

                if (entry.midiDevice.isNotEmpty() && entry.midiDevice != inputId)
                    continue;

                auto* instance = controller.runningInstance (entry.uid);

                if (instance == nullptr)
                    continue;

                for (auto& mapping : entry.midiMappings)
                {
                    if (mapping.source != text)
                        continue;

                    auto* parameter = HostController::findMappedParameter (*instance, mapping);

                    if (parameter == nullptr)
                        continue;

                    const auto value = mappedValue (mapping, message, parameter->getValue());

                    if (! value.has_value())
                        continue;

                    parameter->setValueNotifyingHost (*value);

                    // What feedback would send now: it does not echo back what the control just sent.
                    mapping.lastSent = feedbackValueOf (mapping.source, parameter->getValue());
                }
            }
        }
    }
} // namespace

//==============================================================================
void HostController::handlePluginMidi (const juce::String& inputId, const juce::MidiMessage& message)
{
    const auto read = readControl (message);

    if (! read.has_value())
        return;

    if (learningTapTrigger)
    {
        learnTapTrigger (read->trigger, read->presses);
        return;
    }

    const auto isTapTrigger = tapTrigger.type != MidiTrigger::none && read->trigger == tapTrigger;

    // Waiting for the control to map, any message but a note off is taken for it; the tap
    // trigger too, which learn then refuses as taken rather than tapping behind the user's back.
    // A message from an input the plugin does not listen to is not the learn's: it taps and
    // moves its mapped parameters as usual, so that the other controllers keep working.
    if (midiLearn.state == MidiLearn::State::waitingForMessage && ! read->noteOff && learnMapping (inputId, read->trigger))
        return;

    // The tap trigger taps and does nothing else: it never reaches a mapping.
    if (isTapTrigger)
    {
        if (read->trigger.type == MidiTrigger::note)
        {
            if (read->presses)
                tapTempo();
        }
        else if (read->trigger.type == MidiTrigger::controller)
        {
            // One tap each time the controller rises through 64.
            const auto key = read->trigger.channel * 128 + read->trigger.number;

            if (read->value < 64)
                heldTapControllers.erase (key);
            else if (heldTapControllers.insert (key).second)
                tapTempo();
        }

        return;
    }

    // A note off during learn goes on to the mappings, and learn keeps waiting.
    if (running)
        playMappings (*this, inputId, *read);
}

void HostController::learnTapTrigger (const MidiTrigger& trigger, bool presses)
{
    if (trigger.type == MidiTrigger::pitchBend || ! presses)
        return;

    learningTapTrigger = false;

    const auto text = trigger.toString();
    auto taken = midiTakenBySnapshots (trigger);

    for (auto& slot : channels)
        for (auto& entry : slot.plugins)
            for (auto& mapping : entry.midiMappings)
                taken = taken || mapping.source == text;

    if (taken)
    {
        changed (Change::display);

        if (showNotice)
            showNotice (juce::translate ("That message is taken"),
                        trf ("%1 is already used by a snapshot or by a plugin's parameter. Choose another message for the tempo, or take it off first.",
                             trigger.describe()));
        return;
    }

    setTapTempoTrigger (trigger);
}

bool HostController::learnMapping (const juce::String& inputId, const MidiTrigger& trigger)
{
    auto* entry = entryWithUid (midiLearn.pluginId);
    auto* instance = entry != nullptr ? runningInstance (midiLearn.pluginId) : nullptr;
    auto* parameter = instance != nullptr && juce::isPositiveAndBelow (midiLearn.parameterIndex, instance->getParameters().size())
                          ? instance->getParameters()[midiLearn.parameterIndex]
                          : nullptr;

    if (parameter == nullptr)
    {
        midiLearn.state = MidiLearn::State::off;
        midiLearn.pluginId = 0;
        refreshEditorHeaders();
        changed (Change::display);
        return true;
    }

    // A plugin that listens to one input learns only from it.
    if (entry->midiDevice.isNotEmpty() && entry->midiDevice != inputId)
        return false;

    midiLearn.state = MidiLearn::State::off;
    midiLearn.pluginId = 0;

    if (midiTakenBySnapshots (trigger) || (tapTrigger.type != MidiTrigger::none && tapTrigger == trigger))
    {
        refreshEditorHeaders();
        changed (Change::display);

        if (showNotice)
            showNotice (juce::translate ("That message is taken"),
                        trf ("%1 already recalls or steps snapshots, or taps the tempo. Choose another message, or take it off first.",
                             trigger.describe()));
        return true;
    }

    MidiMapping mapping;
    mapping.source = trigger.toString();
    mapping.param = idOf (*parameter);
    mapping.index = midiLearn.parameterIndex;
    mapping.name = nameOf (*parameter);
    mapping.mode = MidiMapping::defaultModeFor (mapping.source);

    // A parameter has one control: learning it again replaces its mapping. A control may drive
    // several parameters, so mappings of other parameters with the same source stay.
    auto& mappings = entry->midiMappings;
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(), [&mapping] (const MidiMapping& other)
                                    { return other.index == mapping.index && other.name == mapping.name; }),
                    mappings.end());
    mappings.push_back (std::move (mapping));

    refreshEditorHeaders();
    changed (Change::setup);
    return true;
}

juce::AudioProcessorParameter* HostController::findMappedParameter (juce::AudioProcessor& instance, const MidiMapping& mapping)
{
    const auto& parameters = instance.getParameters();
    auto* atIndex = (unsigned int) mapping.index < (unsigned int) parameters.size() ? parameters[mapping.index] : nullptr;

    const auto firstWhere = [&parameters] (auto&& matches) -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : parameters)
            if (matches (*parameter))
                return parameter;

        return nullptr;
    };

    const auto nameMatches = [&mapping] (juce::AudioProcessorParameter& parameter)
    { return nameOf (parameter) == mapping.name; };

    if (mapping.param.isNotEmpty())
    {
        // By identifier first: a plugin may rename a parameter, or number them anew.
        const auto idMatches = [&mapping] (juce::AudioProcessorParameter& parameter)
        { return idOf (parameter) == mapping.param; };

        if (atIndex != nullptr && idMatches (*atIndex))
            return atIndex;

        if (auto* parameter = firstWhere (idMatches))
            return parameter;

        return firstWhere (nameMatches);
    }

    if (atIndex != nullptr && nameMatches (*atIndex))
        return atIndex;

    return firstWhere (nameMatches);
}

bool HostController::midiTakenBySnapshots (const MidiTrigger& trigger) const
{
    const auto text = trigger.toString();

    for (auto& place : snapshots)
        if (place.has_value() && place->midi == text)
            return true;

    return trigger.type != MidiTrigger::none
           && (trigger == snapshotMidi.previousTrigger || trigger == snapshotMidi.nextTrigger);
}

//==============================================================================
void HostController::toggleMidiLearn (int pluginId)
{
    learningTapTrigger = false;

    if (midiLearn.state != MidiLearn::State::off && midiLearn.pluginId == pluginId)
    {
        midiLearn.state = MidiLearn::State::off;
        midiLearn.pluginId = 0;
    }
    else
    {
        // Only a parameter touched from now on is taken.
        midiLearn.pluginId = pluginId;
        midiLearn.parameterIndex = -1;
        midiLearn.gestureSeen = parameterWatcher.touches.load();
        midiLearn.state = MidiLearn::State::waitingForParameter;
    }

    refreshEditorHeaders();
    changed (Change::display);
}

void HostController::refreshEditorHeaders()
{
    for (auto& [uid, window] : editors)
        if (window != nullptr)
            window->refreshHeader();
}
