/*
 * Checks the MIDI messages that show a mapped parameter's value, name and value text on a
 * controller, and the rules for sending them. A mapping's source string, such as "cc:1:7", sets
 * both the kind of message and its address, so the first tests compare raw bytes and need no
 * device. The send test works with an output that can't be opened and reads the recorded attempts.
 * The last test goes through HostController, where choosing an output, switching feedback and
 * refreshing editor windows take effect.
 */
#include "controller/MidiFeedback.h"
#include "controller/HostController.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    std::vector<int> bytesOf (const juce::MidiMessage& message)
    {
        // The pointers can't convert to int, so the braces pick the vector's range constructor and
        // copy the bytes. As ints they compare with the number lists and print as numbers.
        return { message.getRawData(), message.getRawData() + message.getRawDataSize() };
    }

    MidiMapping mappingFrom (const juce::String& source)
    {
        MidiMapping mapping;
        mapping.source = source;
        return mapping;
    }

    /** The bytes of a text message, header to end, for a text of plain letters. */
    std::vector<int> expectedTextMessage (int channelByte, int kind, int number, int text, const std::string& letters)
    {
        // 0xF0 opens a SysEx message and 0x7D is the manufacturer ID for non-commercial use. The
        // channel byte counts from 0, so channel 3 is sent as 2. In the cases below the kind is 0
        // for cc, 1 for note and 2 for pitch, and the text byte is 0 for a value and 1 for a name.
        std::vector<int> bytes{ 0xF0, 0x7D, 0x51, 0x4E, 0x01, channelByte, kind, number, text };
        // One char becomes one int, which holds for ASCII only: where char is signed, a byte above
        // 127 would turn negative and match nothing.
        bytes.insert (bytes.end(), letters.begin(), letters.end());
        bytes.push_back (0xF7);
        return bytes;
    }
} // namespace

TEST (MidiFeedback, TextMessagesCarryTheControlAndTheCleanedText)
{
    // The longest text a message carries; the case with 40 letters is cut to this.
    const auto thirtyTwo = std::string (32, 'x');

    struct Case
    {
        const char* source;
        MidiFeedback::Text kind;
        juce::String text;
        std::vector<int> expected;
    };

    const Case cases[] = {
        // Controller 7 on channel 3, the value text "Hi".
        { "cc:3:7", MidiFeedback::Text::value, "Hi", { 0xF0, 0x7D, 0x51, 0x4E, 0x01, 0x02, 0x00, 0x07, 0x00, 0x48, 0x69, 0xF7 } },
        { "note:16:127", MidiFeedback::Text::name, "Gain", expectedTextMessage (15, 1, 127, 1, "Gain") },
        { "pitch:1:0", MidiFeedback::Text::value, "0.50", expectedTextMessage (0, 2, 0, 0, "0.50") },
        { "cc:1:0", MidiFeedback::Text::name, "  padded  ", expectedTextMessage (0, 0, 0, 1, "padded") },
        { "cc:1:0", MidiFeedback::Text::name, "", expectedTextMessage (0, 0, 0, 1, "") },
        { "cc:1:0", MidiFeedback::Text::name, juce::String (std::string (40, 'x')), expectedTextMessage (0, 0, 0, 1, thirtyTwo) },
        // A degree sign, an accented letter, a tab inside and a character beyond 16 bits.
        { "cc:2:1", MidiFeedback::Text::value, juce::String::fromUTF8 ("20\xc2\xb0 C\xc3\xa9\t\xf0\x9f\x8e\xb5!"), expectedTextMessage (1, 0, 1, 0, "20? C??\?!") },
        // The cut comes after trimming, so leading blanks never take places.
        { "cc:1:0", MidiFeedback::Text::name, "   " + juce::String (std::string (33, 'y')), expectedTextMessage (0, 0, 0, 1, std::string (32, 'y')) },
    };

    for (auto& c : cases)
        EXPECT_EQ (bytesOf (MidiFeedback::textFor (mappingFrom (c.source), c.kind, c.text)), c.expected) << c.source << " " << c.text;
}

TEST (MidiFeedback, SourcesNoMessageCanMatchHaveNoFeedback)
{
    // A message with no content between its start and end bytes stands for "nothing to send".
    const std::vector<int> emptySysEx{ 0xF0, 0xF7 };

    // Channels run from 1 to 16 and numbers from 0 to 127, and the spelling must be exact:
    // "cc:01:7" is refused for its leading zero and "CC:1:7" for its capitals. A part too few or
    // too many is refused as well.
    for (auto* source : { "", "foo", "cc:x:y", "cc:1:999", "cc:0:7", "cc:17:7", "cc:01:7", "cc:1", "cc:1:2:3", "program:1:5", "none:1:0", "CC:1:7", "cc:1:-1" })
    {
        EXPECT_FALSE (MidiFeedback::controlOf (source).has_value()) << source;
        EXPECT_EQ (bytesOf (MidiFeedback::textFor (mappingFrom (source), MidiFeedback::Text::name, "Gain")), emptySysEx) << source;
        EXPECT_EQ (bytesOf (MidiFeedback::valueMessage (source, 64)), emptySysEx) << source;
        EXPECT_TRUE (MidiFeedback::isEmptySysEx (MidiFeedback::valueMessage (source, 64))) << source;
    }
}

TEST (MidiFeedback, ValueMessagesFollowTheSourceKind)
{
    struct Case
    {
        const char* source;
        float parameter;
        int value;
        std::vector<int> expected;
    };

    // The parameter is clamped to 0..1 and scaled to 127 for a controller or 16383 for pitch, with
    // ties going to the even number. A note is just on or off, split at 0.5, and goes out with
    // velocity 127 or as a note-off. Pitch puts its low 7 bits first: 8192 is 64 * 128 + 0, hence
    // the bytes 0, 64.
    const Case cases[] = {
        { "cc:1:7", 0.5f, 64, { 0xB0, 7, 64 } }, // 63.5 rounds to the even 64
        { "cc:1:7", 1.0f, 127, { 0xB0, 7, 127 } },
        { "cc:1:7", 1.5f, 127, { 0xB0, 7, 127 } },
        { "cc:1:7", -0.2f, 0, { 0xB0, 7, 0 } },
        { "cc:16:0", 0.25f, 32, { 0xBF, 0, 32 } }, // 31.75
        { "note:3:60", 0.5f, 1, { 0x92, 60, 127 } },
        { "note:3:60", 0.49f, 0, { 0x82, 60, 0 } },
        { "pitch:2:0", 0.5f, 8192, { 0xE1, 0, 64 } }, // 8191.5 rounds to the even 8192
        { "pitch:2:0", 1.0f, 16383, { 0xE1, 0x7F, 0x7F } },
        { "pitch:2:0", 0.0f, 0, { 0xE1, 0, 0 } },
    };

    for (auto& c : cases)
    {
        // The result is passed on to valueMessage, so the two must agree on the range of each
        // kind.
        const auto value = MidiFeedback::valueFor (c.source, c.parameter);
        EXPECT_EQ (value, c.value) << c.source << " at " << c.parameter;
        EXPECT_EQ (bytesOf (MidiFeedback::valueMessage (c.source, value)), c.expected) << c.source << " at " << c.parameter;
    }

    // A source of no known kind is valued as a controller, and its message is refused.
    EXPECT_EQ (MidiFeedback::valueFor ("foo", 0.5f), 64);
}

TEST (MidiFeedback, ValueTextsGetTheirLabelOnce)
{
    // Text and label are trimmed before they are joined by a space, and a label already there is
    // found whatever its case. A blank label adds nothing, not even the space, while an empty text
    // still gets the space and its label.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "-6.0", "dB", "-6.0 dB" },
        { "-6.0 dB", "dB", "-6.0 dB" },
        { "-6.0 DB", "dB", "-6.0 DB" },
        { " 440 ", " Hz ", "440 Hz" },
        { "0.50", "", "0.50" },
        { "0.50", "   ", "0.50" },
        { "", "ms", " ms" },
    };

    for (auto& [text, label, expected] : cases)
        EXPECT_EQ (MidiFeedback::valueTextWithLabel (text, label), juce::String (expected)) << text << "|" << label;
}

TEST (MidiFeedback, SendRefusesWhatCannotGoOutAndWaitsBeforeTryingAFailedOutputAgain)
{
    MidiFeedback feedback;
    const juce::String absent = "jack:nobody:here";
    const auto message = juce::MidiMessage::controllerEvent (1, 7, 64);

    EXPECT_FALSE (feedback.send ({}, message));
    // The unknown source gives the empty SysEx, which is refused before any output is opened.
    EXPECT_FALSE (feedback.send (absent, MidiFeedback::valueMessage ("foo", 1)));
    EXPECT_TRUE (feedback.lastAttempt.empty()) << "a refused message opens nothing";

    EXPECT_TRUE (feedback.canSend (absent));
    EXPECT_FALSE (feedback.canSend ({}));
    EXPECT_FALSE (feedback.send (absent, message));
    // Must hold before the next line, because operator[] would insert a zero time for a missing
    // name.
    ASSERT_EQ (feedback.lastAttempt.count (absent), 1u);
    const auto firstTry = feedback.lastAttempt[absent];
    EXPECT_FALSE (feedback.canSend (absent));

    // Within the wait, another message does not try again: the attempt keeps its time.
    ASSERT_TRUE (dispatchUntil ([firstTry]
                                { return juce::Time::getMillisecondCounter() > firstTry; }));
    // The clock has passed firstTry by now, so a second attempt would show as a later time.
    EXPECT_FALSE (feedback.send (absent, message));
    EXPECT_EQ (feedback.lastAttempt[absent], firstTry);

    // Once the wait is over the next message tries again.
    feedback.lastAttempt[absent] = firstTry - MidiFeedback::retryMs;
    // Moving the recorded time back by retryMs ends the wait without sleeping through it.
    EXPECT_TRUE (feedback.canSend (absent));
    EXPECT_FALSE (feedback.send (absent, message));
    EXPECT_GT (feedback.lastAttempt[absent], firstTry);
    // An output that failed to open leaves a time behind but no entry here.
    EXPECT_TRUE (feedback.outputs.empty());

    feedback.clear();
    EXPECT_TRUE (feedback.lastAttempt.empty());
}

namespace
{
    /** A plugin window as the controller sees one, counting the refreshes of its header. */
    struct HeaderWindow : HostController::EditorWindow
    {
        juce::AudioPluginInstance* editorInstance() const override { return nullptr; }
        bool isEditorVisible() const override { return true; }
        juce::Rectangle<int> editorBounds() const override { return {}; }
        void setEditorBounds (juce::Rectangle<int>) override {}
        void refreshHeader() override { ++refreshes; }

        int refreshes = 0;
    };
} // namespace

TEST (MidiFeedbackController, ChoosingAnOutputForgetsWhatWasSentAndEditorHeadersAreRefreshed)
{
    TempHome home;
    HostController controller;

    // A new controller must already have a plugin in this channel. The reference stays valid only
    // while that plugin list is not changed.
    auto& entry = controller.channels[3].plugins.front();
    MidiMapping mapping;
    mapping.source = "cc:1:7";
    mapping.lastSent = 64;
    mapping.lastSentName = "Gain";
    mapping.lastSentText = "0.5";
    mapping.textsSentAt = 0.5f;
    // Two copies show that the reset reaches every mapping and doesn't stop at the first.
    entry.midiMappings = { mapping, mapping };
    controller.autosaveDue = 0.0;

    controller.setPluginMidiOutput (entry.uid + 1000, "jack:elsewhere:in");
    EXPECT_EQ (entry.midiOutDevice, "");
    EXPECT_EQ (controller.autosaveDue, 0.0) << "an unknown plugin changes nothing";

    controller.setPluginMidiOutput (entry.uid, "jack:gear:in");
    EXPECT_EQ (entry.midiOutDevice, "jack:gear:in");
    EXPECT_GT (controller.autosaveDue, 0.0);

    // No real value is -1, since values and parameters start at 0, so nothing sent later can look
    // like a repeat.
    for (auto& m : entry.midiMappings)
    {
        EXPECT_EQ (m.lastSent, -1);
        EXPECT_EQ (m.lastSentName, "");
        EXPECT_EQ (m.lastSentText, "");
        EXPECT_EQ (m.textsSentAt, -1.0f);
    }

    // Feedback runs while a plugin has MIDI control and feedback on, mappings or not.
    entry.midiMappings.clear();
    entry.midiFeedback = true;
    controller.updateMidiFeedback();
    EXPECT_FALSE (controller.midiFeedback.isTimerRunning());
    entry.midiEnabled = true;
    controller.updateMidiFeedback();
    EXPECT_TRUE (controller.midiFeedback.isTimerRunning());
    EXPECT_EQ (controller.midiFeedback.getTimerInterval(), 33);
    entry.midiFeedback = false;
    // The change notice alone must stop the timer; updateMidiFeedback isn't called here directly.
    controller.changed (HostController::Change::display);
    EXPECT_FALSE (controller.midiFeedback.isTimerRunning()) << "MIDI listening follows every change and ends with feedback";

    auto first = std::make_unique<HeaderWindow>();
    auto second = std::make_unique<HeaderWindow>();
    // Taken before the moves, which leave first and second null. The pointers are good until
    // editors is cleared.
    auto* a = first.get();
    auto* b = second.get();
    controller.editors[1] = std::move (first);
    controller.editors[2] = std::move (second);
    controller.refreshEditorHeaders();
    EXPECT_EQ (a->refreshes, 1);
    EXPECT_EQ (b->refreshes, 1);
    controller.editors.clear();
}
