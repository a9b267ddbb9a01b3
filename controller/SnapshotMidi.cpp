#include "controller/SnapshotMidi.h"

#include <set>

namespace
{
    /** Note-ons that sound, control changes and program changes: the messages that can recall
        or step snapshots. Checks the length too, so that a cut-off message is never read past
        its end. */
    bool isSnapshotMessage (const juce::MidiMessage& message)
    {
        const auto size = message.getRawDataSize();

        if (size < 2)
            return false;

        switch (message.getRawData()[0] & 0xF0)
        {
            case 0x90:
                return size >= 3 && message.getRawData()[2] > 0;
            case 0xB0:
                return size >= 3;
            case 0xC0:
                return true;
            default:
                return false;
        }
    }

    std::set<juce::String> asSet (const juce::StringArray& identifiers)
    {
        return { identifiers.begin(), identifiers.end() };
    }
} // namespace

SnapshotMidi::~SnapshotMidi()
{
    // Messages already posted find the token false and do nothing.
    *alive = false;
    stopTimer();
    closeInputs();
}

juce::StringArray SnapshotMidi::matchingInputs() const
{
    juce::StringArray identifiers;

    for (auto& device : MidiDevices::getAvailableInputs())
        if (deviceIdentifier.isEmpty() || device.identifier == deviceIdentifier)
            identifiers.add (device.identifier);

    return identifiers;
}

bool SnapshotMidi::open (const juce::String& identifier)
{
    auto input = MidiDevices::openInput (identifier, this);

    if (input == nullptr)
        return false;

    input->start();
    openIdentifiers.add (identifier);
    inputs.push_back (std::move (input));
    return true;
}

void SnapshotMidi::openInputs()
{
    closeInputs();
    listedAtOpening = matchingInputs();

    for (auto& identifier : listedAtOpening)
        open (identifier);
}

void SnapshotMidi::closeInputs()
{
    // Destroying an input stops its callbacks before it returns.
    inputs.clear();
    openIdentifiers.clear();
}

void SnapshotMidi::setTrigger (Target target, const MidiTrigger& trigger)
{
    (target == Target::previous ? previousTrigger : nextTrigger) = trigger;

    if (onSettingsChanged)
        onSettingsChanged();

    sendChangeMessage();
}

void SnapshotMidi::timerCallback()
{
    const auto listed = matchingInputs();
    const auto before = asSet (openIdentifiers);

    // An input whose device left hears nothing more, even from a device of that name that came
    // back: it counts as one that failed.
    for (size_t i = inputs.size(); i-- > 0;)
    {
        if (inputs[i]->isGone())
        {
            openIdentifiers.removeString (inputs[i]->getIdentifier());
            inputs.erase (inputs.begin() + (long) i);
        }
    }

    if (listed == listedAtOpening)
    {
        // Reopening would close the working inputs and lose what they carry meanwhile: only
        // the inputs that failed are tried again.
        for (auto& identifier : listed)
            if (! openIdentifiers.contains (identifier))
                open (identifier);
    }
    else
    {
        openInputs();
    }

    if (asSet (openIdentifiers) != before)
        sendChangeMessage();
}

void SnapshotMidi::handleIncomingMidiMessage (MidiDevices::Input&, const juce::MidiMessage& message)
{
    if (! isSnapshotMessage (message))
        return;

    juce::MessageManager::callAsync ([this, token = alive, copy = message]
                                     {
                                         if (*token)
                                             handle (copy); });
}

void SnapshotMidi::handle (const juce::MidiMessage& message)
{
    if (! enabled)
        return;

    const auto trigger = MidiTrigger::fromMessage (message);

    if (trigger.type == MidiTrigger::controller)
    {
        // A controller fires once each time it rises through 64.
        const auto value = message.getRawData()[2] & 0x7F;
        const auto key = trigger.channel * 128 + trigger.number;
        const auto previous = controllerValues.find (key);
        const auto wasBelow = previous == controllerValues.end() || previous->second < 64;
        controllerValues[key] = value;

        if (value < 64 || ! wasBelow)
            return;
    }

    const auto learning = learnPlace.has_value() || learnStep.has_value();

    if (learning && isTaken && isTaken (trigger))
    {
        learnPlace.reset();
        learnStep.reset();
        sendChangeMessage();

        if (onTaken)
            onTaken (trigger);

        return;
    }

    if (learnPlace.has_value())
    {
        const auto place = *learnPlace;
        learnPlace.reset();

        // One message does one thing: a place's trigger steps no more.
        if (trigger == previousTrigger)
            previousTrigger = {};

        if (trigger == nextTrigger)
            nextTrigger = {};

        if (onLearnt)
            onLearnt (trigger, place);
    }
    else if (learnStep.has_value())
    {
        const auto target = *learnStep;
        learnStep.reset();

        if (onLearnt)
            onLearnt (trigger, -1);

        (target == Target::previous ? previousTrigger : nextTrigger) = trigger;
    }

    if (learning)
    {
        if (onSettingsChanged)
            onSettingsChanged();

        sendChangeMessage();
        return;
    }

    if (onRecall && onRecall (trigger))
        return;

    if (trigger == previousTrigger)
    {
        if (onStep)
            onStep (-1);
    }
    else if (trigger == nextTrigger)
    {
        if (onStep)
            onStep (1);
    }
}
