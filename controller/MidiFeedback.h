#pragma once

#include "core/MidiMapping.h"
#include "platform/MidiDevices.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

/** Feedback to MIDI controllers with motorised faders, LED rings or displays: the outputs it
    writes to, the 33 ms tick that the controller's feedback sender runs on, and the shape of the
    messages.

    The outputs are opened on demand by send and kept open until feedback stops altogether
    (clear) or their device leaves; an output that failed to open is not tried again for retryMs. Message thread only.
*/
class MidiFeedback : public juce::Timer
{
public:
    /** Which text a text message carries. */
    enum class Text
    {
        value = 0, // the parameter's value as text
        name = 1   // the parameter's name
    };

    /** A mapping source split into what feedback needs: the kind of control, the channel 1..16
        and the number 0..127 (0 for pitch bend). */
    struct Control
    {
        enum class Kind
        {
            controller = 0,
            note = 1,
            pitch = 2
        };

        Kind kind = Kind::controller;
        int channel = 1;
        int number = 0;
    };

    static constexpr int tickMs = 33;
    static constexpr juce::uint32 retryMs = 3000;
    static constexpr int maxTextLength = 32;

    /** A parameter's name is read again when its value moves, and otherwise once in this many
        ticks (about a second), a share of the mappings on each tick: reading it from a hosted
        plugin costs far more than its value. The value text is read at every tick. */
    static constexpr int textRefreshTicks = 30;

    ~MidiFeedback() override;

    /** Runs onTimer when it is set. */
    void timerCallback() override;

    /** Sends through the output with that identifier, opening it first when it is not open
        yet, or when the device of the open one has left. False when nothing went out: an empty identifier, the empty System Exclusive F0 F7,
        an output that did not open (or failed less than retryMs ago), or a refused send. */
    bool send (const juce::String& outputId, const juce::MidiMessage& message);

    /** Closes the outputs whose device has left and returns their identifiers: what went to
        them last may have been lost with them, so their plugins send everything again once
        the device is back. */
    juce::StringArray closeLeftOutputs();

    /** Whether send could reach the output now: it is open, or not waiting after a failed open. */
    bool canSend (const juce::String& outputId) const;

    /** Closes every output and forgets the failed attempts: feedback has stopped. */
    void clear();

    /** The control a mapping's source names, when the source is exactly the text form of a
        note, controller or pitch-bend trigger ("cc:3:7"): the only sources a received message
        can match, and so the only ones with a control to send feedback to. */
    static std::optional<Control> controlOf (const juce::String& source);

    /** The value feedback sends for a parameter value (limited to 0..1 first): for a note 1 at
        0.5 or more, else 0; for pitch bend value * 16383, for a controller (and anything else)
        value * 127, rounded to the nearest integer with halves to even. */
    static int valueFor (const juce::String& source, float parameterValue);

    /** The message that shows the value v (from valueFor) on the mapping's control: a note on
        with velocity 127 or a note off, a control change, or a pitch bend; the empty System
        Exclusive for a source with no control. */
    static juce::MidiMessage valueMessage (const juce::String& source, int v);

    /** The System Exclusive that carries a text for the mapping's control: F0 7D "QN" 01, the
        channel - 1, the kind (0 controller, 1 note, 2 pitch bend), the number, the Text value,
        the text trimmed and cut to maxTextLength characters, each outside 32..126 sent as "?",
        and F7. The empty System Exclusive F0 F7 for a source with no control. */
    static juce::MidiMessage textFor (const MidiMapping& mapping, Text kind, const juce::String& text);

    /** A parameter's value text as feedback shows it: the text trimmed, with one space and the
        label appended when the label is not empty and the text does not end with it already
        (letter case ignored). */
    static juce::String valueTextWithLabel (const juce::String& text, const juce::String& label);

    /** The parameter found for the mapping at that place of the tick's walk, when the mapping,
        its instance and the parameter at the found index are all still the ones it was found
        with; else null (and the caller looks it up). Only pointers into the live instance's own
        parameter list are handed out, so a remembered parameter of a freed instance never is. */
    juce::AudioProcessorParameter* foundParameter (juce::uint32 place, juce::AudioProcessor& instance, const MidiMapping& mapping) const;

    /** Keeps a looked-up parameter for foundParameter. */
    void rememberParameter (juce::uint32 place, juce::AudioProcessor& instance, const MidiMapping& mapping, juce::AudioProcessorParameter& parameter);

    /** Whether the message is the empty System Exclusive F0 F7, which send refuses. */
    static bool isEmptySysEx (const juce::MidiMessage& message);

    /** A mapping's parameter as last looked up, by the mapping's place in the tick's walk: a
        lookup compares identifiers and names, far dearer than the tick's other work. */
    struct FoundParameter
    {
        const MidiMapping* mapping = nullptr;
        juce::String param, name;
        int mappingIndex = -1;
        const juce::AudioProcessor* instance = nullptr;
        int index = -1;
        juce::AudioProcessorParameter* parameter = nullptr;
    };

    std::function<void()> onTimer;
    std::vector<FoundParameter> found;
    juce::uint32 ticks = 0;                                               // counted by the feedback sender, for the texts' refresh
    std::map<juce::String, std::unique_ptr<MidiDevices::Output>> outputs; // by identifier
    std::map<juce::String, juce::uint32> lastAttempt;                     // failed opens: the millisecond counter then
};
