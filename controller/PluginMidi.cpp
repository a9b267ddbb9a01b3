/*
 * Receives MIDI on the MIDI layer's thread and passes results to the message thread. A timer poll
 * keeps two parallel lists, the open inputs and their identifiers, matched to the devices present.
 * A clock pulse is timed in place, by its input's own tracker and by the one app clock, while an
 * accepted channel message is copied and posted. The lock covers the clock state only, and posted
 * calls check a shared token before touching the object.
 */
#include "controller/PluginMidi.h"

#include "platform/MonotonicClock.h"

#include <cmath>

PluginMidi::~PluginMidi()
{
    // Calls already posted find the token false and do nothing.
    *alive = false;
    stopTimer();
    closeInputs();
}

double PluginMidi::nowMs() noexcept
{
    return MonotonicClock::seconds() * 1000.0;
}

double PluginMidi::roundedTempo (double bpm) noexcept
{
    return std::round (bpm * 10.0) / 10.0;
}

//==============================================================================
juce::StringArray PluginMidi::availableIds()
{
    juce::StringArray ids;

    for (const auto& device : MidiDevices::getAvailableInputs())
        ids.add (device.identifier);

    return ids;
}

bool PluginMidi::open (const juce::String& identifier)
{
    auto input = MidiDevices::openInput (identifier, this);

    // A failed input enters neither list, so followDevices finds its identifier missing and tries
    // again at the next poll.
    if (input == nullptr)
        return false;

    input->start();
    inputIds.add (identifier);
    inputs.push_back (std::move (input));
    return true;
}

void PluginMidi::openInputs()
{
    closeInputs();

    for (const auto& id : availableIds())
        open (id);
}

void PluginMidi::closeInputs()
{
    while (! inputs.empty())
        inputs.pop_back();

    inputIds.clear();
}

void PluginMidi::followDevices()
{
    const auto available = availableIds();

    // Walks backwards so that an erase shifts only entries already checked; both lists lose the
    // same index and stay paired.
    for (auto i = (int) inputs.size(); --i >= 0;)
    {
        if (! available.contains (inputIds[i]))
        {
            inputs.erase (inputs.begin() + i);
            inputIds.remove (i);
        }
    }

    for (const auto& id : available)
        if (! inputIds.contains (id))
            open (id);
}

void PluginMidi::timerCallback()
{
    followDevices();
}

//==============================================================================
void PluginMidi::handleIncomingMidiMessage (MidiDevices::Input& input, const juce::MidiMessage& message)
{
    const auto size = message.getRawDataSize();

    if (size < 1)
        return;

    const auto status = (int) message.getRawData()[0];

    // Tested on the full status byte, because the mask below would reduce 0xf8 to 0xf0 and the
    // pulse would be dropped.
    if (status == 0xf8)
    {
        if (size == 1)
            handleClock (input.getIdentifier(), message.getTimeStamp());

        return;
    }

    const auto kind = status & 0xf0;

    // Notes (note-ons of velocity 0 included), controllers and pitch bend, whole and well
    // formed; nothing else.
    if ((kind != 0x80 && kind != 0x90 && kind != 0xb0 && kind != 0xe0) || size != 3)
        return;

    if (((message.getRawData()[1] | message.getRawData()[2]) & 0x80) != 0)
        return;

    // The call runs after this callback has returned, so the identifier and the message are
    // captured by value; the shared token outlives the receiver and can still be read then.
    juce::MessageManager::callAsync ([this, token = alive, id = input.getIdentifier(), copy = message]
                                     {
                                         if (*token && onChannelMessage != nullptr)
                                             onChannelMessage (id, copy); });
}

void PluginMidi::handleClock (const juce::String& inputId, double t)
{
    const auto now = nowMs();
    std::optional<double> sourceTempo, appTempo;

    {
        std::lock_guard guard (lock);
        const auto found = inputClocks.find (inputId);

        // Only every sixth tempo the tracker yields is posted. At 24 pulses a quarter note, 120
        // BPM is 48 pulses a second, so at most 8 posts a second reach the message thread.
        if (found != inputClocks.end())
            if (const auto bpm = found->second.tracker.pulse (t))
                if (++found->second.count % 6 == 0)
                    sourceTempo = roundedTempo (*bpm);
    }

    if (sourceTempo.has_value())
        juce::MessageManager::callAsync ([this, token = alive, inputId, bpm = *sourceTempo]
                                         {
                                             if (*token && onSourceTempo != nullptr)
                                                 onSourceTempo (inputId, bpm); });

    {
        std::lock_guard guard (lock);

        if (! appClockFromMidi || (appClockInput.isNotEmpty() && appClockInput != inputId))
            return;

        if (inputId != appClockCurrent)
        {
            // Another input drives the app clock while it keeps pulsing.
            if (appClockCurrent.isNotEmpty() && now - lastAppPulseMs.load() < clockHoldMs)
                return;

            appClockCurrent = inputId;
            appClock.clear();
            appClockCount = 0;
        }

        // Reached only by the input that drives the app clock, so a rival's pulses cannot prolong
        // the hold: the rival is refused at 999 ms of silence and takes over at 1000.
        lastAppPulseMs.store (now);

        if (const auto bpm = appClock.pulse (t))
            if (++appClockCount % 6 == 0)
                appTempo = roundedTempo (*bpm);
    }

    if (appTempo.has_value())
        juce::MessageManager::callAsync ([this, token = alive, bpm = *appTempo]
                                         {
                                             if (*token && onAppTempo != nullptr)
                                                 onAppTempo (bpm); });
}

void PluginMidi::setClockInputs (const std::set<juce::String>& inputIdsFollowed)
{
    std::lock_guard guard (lock);

    // erase returns the following iterator, so the loop must not advance again after a removal.
    for (auto it = inputClocks.begin(); it != inputClocks.end();)
        it = inputIdsFollowed.count (it->first) == 0 ? inputClocks.erase (it) : std::next (it);

    for (const auto& id : inputIdsFollowed)
        inputClocks.try_emplace (id);
}

void PluginMidi::setAppClock (bool fromMidi, const juce::String& input)
{
    std::lock_guard guard (lock);
    appClockFromMidi = fromMidi;
    appClockInput = input;
    // With no current input, the next accepted pulse takes over at once, without waiting out the
    // hold.
    appClockCurrent = {};
    appClock.clear();
    appClockCount = 0;
}

bool PluginMidi::appClockRuns() const noexcept
{
    // The initial pulse time lies far in the past, so this is false until a first pulse arrives.
    return nowMs() - lastAppPulseMs.load() < clockHoldMs;
}
