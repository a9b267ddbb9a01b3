/*
 * Sends parameter values and texts back to MIDI controllers. The static functions shape the
 * messages: controlOf parses a mapping's source, and valueMessage and textFor build on its result.
 * A source without a control yields the empty System Exclusive, which send refuses, so a caller
 * can pass the result on unchecked. send opens outputs as they are needed and notes failed
 * attempts in lastAttempt, which canSend consults as well. Separately, rememberParameter and
 * foundParameter keep a cache of parameter lookups, checked again at each use.
 */
#include "controller/MidiFeedback.h"

#include "core/MidiTrigger.h"

#include <cmath>
#include <vector>

namespace
{
    // The manufacturer ID the MIDI standard sets aside for non-commercial use, then our own
    // two letters and the format's version.
    constexpr juce::uint8 textHeader[] = { 0xF0, 0x7D, 'Q', 'N', 0x01 };

    /** To the nearest integer, halves to even, as the mappings compute what a received
        message will be echoed as. */
    int roundHalfEven (double value)
    {
        // Relies on the default floating-point rounding mode: 62.5 becomes 62 and 63.5 becomes 64.
        return (int) std::nearbyint (value);
    }

    juce::MidiMessage emptySysEx()
    {
        const juce::uint8 bytes[] = { 0xF0, 0xF7 };
        return juce::MidiMessage (bytes, (int) sizeof (bytes));
    }
} // namespace

MidiFeedback::~MidiFeedback()
{
    // Stopped before the members go, so that no tick can call onTimer on a half-destroyed object.
    stopTimer();
}

void MidiFeedback::timerCallback()
{
    if (onTimer)
        onTimer();
}

bool MidiFeedback::send (const juce::String& outputId, const juce::MidiMessage& message)
{
    if (outputId.isEmpty() || isEmptySysEx (message))
        return false;

    if (auto open = outputs.find (outputId); open != outputs.end())
    {
        if (! open->second->isGone())
            return open->second->sendMessageNow (message);

        // An output whose device left never sends again, even when a device of that name comes
        // back: it is opened afresh, as one never opened.
        outputs.erase (open);
    }

    const auto now = juce::Time::getMillisecondCounter();

    // The unsigned subtraction stays right when the millisecond counter wraps round to 0.
    if (auto failed = lastAttempt.find (outputId); failed != lastAttempt.end() && now - failed->second < retryMs)
        return false;

    auto output = MidiDevices::openOutput (outputId);

    if (output == nullptr)
    {
        lastAttempt[outputId] = now;
        return false;
    }

    lastAttempt.erase (outputId);
    // Stored before sending, so the output stays open even when this first message is refused.
    auto& kept = outputs[outputId] = std::move (output);
    return kept->sendMessageNow (message);
}

juce::StringArray MidiFeedback::closeLeftOutputs()
{
    juce::StringArray left;

    for (auto i = outputs.begin(); i != outputs.end();)
    {
        if (i->second->isGone())
        {
            // The identifier is copied out first, because erase destroys the key along with the
            // output.
            left.add (i->first);
            i = outputs.erase (i);
        }
        else
        {
            ++i;
        }
    }

    return left;
}

bool MidiFeedback::canSend (const juce::String& outputId) const
{
    if (outputId.isEmpty())
        return false;

    if (outputs.count (outputId) > 0)
        return true;

    const auto failed = lastAttempt.find (outputId);
    return failed == lastAttempt.end() || juce::Time::getMillisecondCounter() - failed->second >= retryMs;
}

// The remembered parameters go too, so the next walk looks each one up afresh.
void MidiFeedback::clear()
{
    outputs.clear();
    lastAttempt.clear();
    found.clear();
}

juce::AudioProcessorParameter* MidiFeedback::foundParameter (juce::uint32 place, juce::AudioProcessor& instance, const MidiMapping& mapping) const
{
    if (place >= found.size())
        return nullptr;

    const auto& f = found[place];
    const auto& parameters = instance.getParameters();

    // The index is checked before it is used on the live list, and the stored pointers are only
    // compared, never followed, as what they point to may be gone. Comparing the mapping's index,
    // param and name as well catches a mapping that was edited in place or replaced by another at
    // the same address.
    if (f.mapping != &mapping || f.instance != &instance || ! juce::isPositiveAndBelow (f.index, parameters.size())
        || parameters[f.index] != f.parameter || f.mappingIndex != mapping.index || f.param != mapping.param || f.name != mapping.name)
        return nullptr;

    return f.parameter;
}

void MidiFeedback::rememberParameter (juce::uint32 place, juce::AudioProcessor& instance, const MidiMapping& mapping, juce::AudioProcessorParameter& parameter)
{
    // Places skipped by the resize hold a null mapping, which matches no real one, so
    // foundParameter returns null for them.
    if (place >= found.size())
        found.resize (place + 1);

    auto& f = found[place];
    f.mapping = &mapping;
    f.param = mapping.param;
    f.name = mapping.name;
    f.mappingIndex = mapping.index;
    f.instance = &instance;
    f.index = parameter.getParameterIndex();
    f.parameter = &parameter;
}

std::optional<MidiFeedback::Control> MidiFeedback::controlOf (const juce::String& source)
{
    const auto trigger = MidiTrigger::fromString (source);

    // Anything that does not read back as itself ("cc:x:y", "cc:1:999", "cc:01:7") is matched
    // by no received message: it has no control of its own to show a value on.
    if (trigger.toString() != source)
        return std::nullopt;

    Control control;
    control.channel = juce::jlimit (1, 16, trigger.channel);
    control.number = juce::jlimit (0, 127, trigger.number);

    switch (trigger.type)
    {
        case MidiTrigger::controller:
            control.kind = Control::Kind::controller;
            return control;
        case MidiTrigger::note:
            control.kind = Control::Kind::note;
            return control;
        case MidiTrigger::pitchBend:
            control.kind = Control::Kind::pitch;
            // Pitch bend has one control per channel, so the number is fixed at 0.
            control.number = 0;
            return control;
        default:
            return std::nullopt;
    }
}

int MidiFeedback::valueFor (const juce::String& source, float parameterValue)
{
    const auto value = (double) juce::jlimit (0.0f, 1.0f, parameterValue);

    if (source.startsWith ("note:"))
        return value >= 0.5 ? 1 : 0;

    // The middle of the range lands on the wheel's centre: 0.5 * 16383 = 8191.5, which rounds to
    // the even 8192.
    if (source.startsWith ("pitch:"))
        return roundHalfEven (value * 16383.0);

    return roundHalfEven (value * 127.0);
}

juce::MidiMessage MidiFeedback::valueMessage (const juce::String& source, int v)
{
    const auto control = controlOf (source);

    if (! control.has_value())
        return emptySysEx();

    const auto channel = control->channel;

    switch (control->kind)
    {
        case Control::Kind::note:
            // Only 1 switches the note on; any other value sends the note off.
            return v == 1 ? juce::MidiMessage::noteOn (channel, control->number, (juce::uint8) 127)
                          : juce::MidiMessage::noteOff (channel, control->number, (juce::uint8) 0);
        case Control::Kind::pitch:
            return juce::MidiMessage::pitchWheel (channel, juce::jlimit (0, 16383, v));
        case Control::Kind::controller:
        default:
            return juce::MidiMessage::controllerEvent (channel, control->number, juce::jlimit (0, 127, v));
    }
}

juce::MidiMessage MidiFeedback::textFor (const MidiMapping& mapping, Text kind, const juce::String& text)
{
    const auto control = controlOf (mapping.source);

    if (! control.has_value())
        return emptySysEx();

    // Bytes between F0 and F7 must stay below 0x80. The limits set in controlOf and the character
    // filter below see to that, with the channel sent as 0..15.
    std::vector<juce::uint8> bytes (std::begin (textHeader), std::end (textHeader));
    bytes.push_back ((juce::uint8) (control->channel - 1));
    bytes.push_back ((juce::uint8) control->kind);
    bytes.push_back ((juce::uint8) control->number);
    bytes.push_back ((juce::uint8) kind);

    const auto trimmed = text.trim();
    auto characters = trimmed.getCharPointer();

    // Counts characters rather than UTF-8 bytes, so an accented letter becomes a single "?". The
    // longest message is 5 + 4 + 32 + 1 = 42 bytes.
    for (int i = 0; i < maxTextLength && ! characters.isEmpty(); ++i)
    {
        const auto c = characters.getAndAdvance();
        bytes.push_back (c >= 32 && c <= 126 ? (juce::uint8) c : (juce::uint8) '?');
    }

    bytes.push_back (0xF7);
    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}

juce::String MidiFeedback::valueTextWithLabel (const juce::String& text, const juce::String& label)
{
    const auto trimmed = text.trim();
    const auto unit = label.trim();

    // With the label "dB", "-6" becomes "-6 dB", while "-6 db" is left as it is.
    if (unit.isEmpty() || trimmed.endsWithIgnoreCase (unit))
        return trimmed;

    return trimmed + " " + unit;
}

bool MidiFeedback::isEmptySysEx (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    // The size is tested first, so the two bytes are read only when they exist.
    return message.getRawDataSize() == 2 && data[0] == 0xF0 && data[1] == 0xF7;
}
