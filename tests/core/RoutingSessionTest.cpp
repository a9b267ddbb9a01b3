/*
 * Pins down the JSON text a RoutingSession writes and reads back: defaults, key order, line ends,
 * left-out keys, error texts, text encoding and the structure key. A shared sample session feeds
 * the copy, writer, round-trip and structure-key tests, so a changed value there also changes the
 * literal JSON expected from the writer. Writer tests compare against exact text or parse single
 * keys back out, while reader tests feed text to fromJSON and check both the optional result and
 * the error string. Where a value cannot survive the file, the tests build a second, corrected
 * session and compare against that. One test installs a translation through Loc and has to clear
 * it again.
 */
#include "core/RoutingSession.h"

#include "base/Localisation.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace
{
    // Expects text with bare "\n" line ends, as the literals here have. Text that already held
    // "\r\n" would come out with "\r\r\n".
    juce::String crlf (const juce::String& lines)
    {
        return lines.replace ("\n", "\r\n");
    }

    // Takes the size from the caller instead of looking for a terminator, so a blob may hold zero
    // bytes or be empty.
    juce::MemoryBlock blob (const char* bytes, size_t size)
    {
        return juce::MemoryBlock (bytes, size);
    }

    /** A session touching every key of the format, and a few values the file does not keep
        (a ratio of 1, an empty MIDI device, the right channel of a mono output). */
    RoutingSession richSession()
    {
        RoutingSession s;
        s.deviceUID = "uid";
        s.deviceName = "Interface";
        s.sampleRate = 44100.0;
        s.bufferFrames = 128;

        RoutingSession::ChannelPreset c;
        // A new channel preset already holds one plugin, so index 0 is valid. Finish using this
        // reference before the push_back into plugins below, which may move the elements.
        auto& p = c.plugins[0];
        p.componentType = 0x61756678u;
        // Above the signed 32-bit range: it has to appear in the file as 4294967294, not as -2.
        p.componentSubType = 0xfffffffeu;
        p.componentManufacturer = 1;
        p.pluginName = "Comp";
        // The four bytes 01 02 03 ff come out as the base64 text "AQID/w==".
        p.pluginStateData = blob ("\x01\x02\x03\xff", 4);
        p.bypass = true;
        p.quickControl = "gain";
        p.tempoRatio = 0.5;
        p.sidechainInput = 4;
        p.sidechainStereo = true;
        // Positional initialisation: source, param, index, name and mode, the order in which the
        // writer puts them too.
        p.midiMappings.push_back ({ "note:1:60", "", 2, "Mute", MidiMapping::Mode::momentary });
        // With a latency and an output count set but no input count, the writer fills in
        // "probedInputs": -1, so this value does not come back as unset.
        p.probedLatency = 64;
        p.probedOutputs = 2;
        c.inputChannel = 0;
        c.inputStereo = true;
        c.inputChannelRight = 3;
        c.outputChannel = 1;
        c.outputChannelRight = 9; // not stereo: never written
        c.inputTrimDb = -3.5;
        c.colour = 2;
        c.label = "Vox \"lead\"";

        RoutingSession::PluginPreset vst3;
        vst3.pluginFormat = "VST3";
        vst3.pluginIdentifier = "/x/y.vst3";
        vst3.pluginUniqueId = -12;
        vst3.pluginName = "";
        vst3.tempoRatio = 1.0;
        vst3.midiEnabled = true;
        vst3.midiDevice = "";
        vst3.recallSafe = true;
        vst3.midiOutDevice = "out";
        c.plugins.push_back (vst3);

        s.channels.push_back (c);
        // A channel left at its defaults still takes its place in the array, but is written with
        // four flags and no plugin keys.
        s.channels.push_back ({});
        s.view = RoutingSession::View{ 12, 1200, 700, 1.25 };

        RoutingSession::StoredSnapshot snap;
        snap.place = 3;
        snap.name = "Verse";
        snap.tempo = 120.5;
        // The first plugin has a bypass but no state and the second a state but no bypass, so each
        // shows one key being left out. The empty second list must still be written as [] to keep
        // the channel positions.
        snap.channels = { { SnapshotPlugin{ "k1", {}, true }, SnapshotPlugin{ "k2", blob ("ab", 2), std::nullopt } }, {} };
        s.snapshots.push_back (snap);
        // Differs from the default of 16, and the current snapshot below from its default of -1.
        // At their defaults neither key is written.
        s.snapshotCount = 17;
        s.currentSnapshot = 0;
        return s;
    }
} // namespace

// Checks the defaults twice, in the fields and in the text, because the reader and the "left out"
// rules of the writer both lean on them.
TEST (RoutingSession, DefaultsAreTheDocumentedOnes)
{
    RoutingSession s;
    EXPECT_FALSE (s.view.has_value());
    EXPECT_FALSE (s.deviceUID.has_value());
    EXPECT_FALSE (s.deviceName.has_value());
    EXPECT_EQ (s.sampleRate, 48000.0);
    EXPECT_EQ (s.bufferFrames, 256u);
    EXPECT_TRUE (s.channels.empty());
    EXPECT_TRUE (s.snapshots.empty());
    EXPECT_EQ (s.snapshotCount, 16);
    EXPECT_EQ (s.currentSnapshot, -1);

    RoutingSession::ChannelPreset c;
    ASSERT_EQ (c.plugins.size(), 1u);
    EXPECT_EQ (c.plugins[0], RoutingSession::PluginPreset());
    // These are optionals, so the test is for being unset: a bypass holding false would count as
    // true here and fail.
    EXPECT_FALSE (c.plugins[0].componentType || c.plugins[0].pluginName || c.plugins[0].bypass || c.plugins[0].tempoRatio);
    EXPECT_TRUE (c.compensated);
    // The channel numbers are optionals as well. Channel 0 is a real value that gets written, so
    // unset must stay distinct from 0.
    EXPECT_FALSE (c.bypass || c.inputStereo || c.outputStereo || c.inputChannel || c.outputChannel);
    EXPECT_EQ (c.colour, 0);
    EXPECT_TRUE (c.label.isEmpty());

    // The smallest file: rate, buffer size and an empty channel list. View, snapshots and their
    // two counters are absent at their defaults.
    EXPECT_EQ (s.toJSON(), crlf ("{\n"
                                 "  \"sampleRate\": 48000.0,\n"
                                 "  \"bufferFrames\": 256,\n"
                                 "  \"channels\": []\n"
                                 "}"));
}

// Guards the copy constructor and assignment. Changes deep inside a copy, to a plugin state and a
// snapshot key, must not reach the source, which is compared with a freshly built session.
TEST (RoutingSession, CopiesShareNothingAndAssignOverAnyContent)
{
    auto rich = richSession();
    RoutingSession copy (rich);
    copy.channels[0].plugins[0].pluginStateData = blob ("x", 1);
    copy.snapshots[0].channels[0][0].key = "other";
    EXPECT_EQ (rich, richSession());

    // Assigning empty states over full ones and back.
    RoutingSession target = rich;
    // Given as many channels and snapshots as the rich session, so assignment can go over
    // existing, filled elements. Old texts, states or optionals left behind would then show up in
    // the comparison.
    RoutingSession empty;
    empty.channels.resize (2);
    empty.snapshots.push_back ({});
    empty.snapshots[0].channels = { { SnapshotPlugin() } };
    target = empty;
    EXPECT_EQ (target, empty);
    target = rich;
    EXPECT_EQ (target, rich);
}

// Compares the whole text, so a moved key, another number format or a changed indent fails, even
// if the JSON still means the same.
TEST (RoutingSession, WriterPutsEveryKeyInItsOrderWithCrLf)
{
    // The first plugin's keys sit directly in the channel object and further plugins go into
    // "morePlugins". "bypass" holds the channel's value, false here, yet stands after
    // "quickControl" because the plugin is bypassed; the plugin's own true follows as
    // "pluginBypass", written since the two differ. The right output 9 is missing because the
    // output is mono, and the second plugin's ratio of 1 and empty MIDI device are missing too.
    const auto expected = crlf (R"({
  "deviceUID": "uid",
  "deviceName": "Interface",
  "sampleRate": 44100.0,
  "bufferFrames": 128,
  "channels": [
    {
      "componentType": 1635083896,
      "componentSubType": 4294967294,
      "componentManufacturer": 1,
      "pluginName": "Comp",
      "pluginStateData": "AQID/w==",
      "quickControl": "gain",
      "bypass": false,
      "sidechainInput": 4,
      "sidechainStereo": true,
      "tempoRatio": 0.5,
      "midiMappings": [
        {
          "source": "note:1:60",
          "param": "",
          "index": 2,
          "name": "Mute",
          "mode": "momentary"
        }
      ],
      "probedLatency": 64,
      "probedInputs": -1,
      "probedOutputs": 2,
      "inputChannel": 0,
      "outputChannel": 1,
      "inputStereo": true,
      "outputStereo": false,
      "inputChannelRight": 3,
      "inputTrimDb": -3.5,
      "pluginBypass": true,
      "compensated": true,
      "colour": 2,
      "label": "Vox \"lead\"",
      "morePlugins": [
        {
          "pluginName": "",
          "pluginFormat": "VST3",
          "pluginIdentifier": "/x/y.vst3",
          "pluginUniqueId": -12,
          "midiEnabled": true,
          "recallSafe": true,
          "midiOutDevice": "out"
        }
      ]
    },
    {
      "inputStereo": false,
      "outputStereo": false,
      "bypass": false,
      "compensated": true
    }
  ],
  "view": {
    "channelsPerPage": 12,
    "windowWidth": 1200,
    "windowHeight": 700,
    "zoom": 1.25
  },
  "snapshots": [
    {
      "place": 3,
      "name": "Verse",
      "tempo": 120.5,
      "channels": [
        [
          {
            "key": "k1",
            "bypass": true
          },
          {
            "key": "k2",
            "state": "YWI="
          }
        ],
        []
      ]
    }
  ],
  "snapshotCount": 17,
  "currentSnapshot": 0
})");

    const auto text = richSession().toJSON();
    EXPECT_EQ (text, expected);
    // containsAnyOf looks for either character by itself, so once the pairs are removed a lone
    // "\r" or a lone "\n" would be found.
    EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n"));
}

// A channel and its first plugin bypassed alike share one "bypass", where the plugin's keys
// put it when the plugin is bypassed: such files are what they always were.
TEST (RoutingSession, AChannelAndItsFirstPluginBypassedAlikeShareOneKey)
{
    for (const auto bypassed : { true, false })
    {
        RoutingSession session;
        auto& channel = session.channels.emplace_back();
        channel.plugins[0].pluginName = "Gate";
        // Not bypassed is held as unset, not as false, the form a plugin has by default.
        channel.plugins[0].bypass = bypassed ? std::optional<bool> (true) : std::nullopt;
        channel.plugins[0].quickControl2 = "Range";
        channel.bypass = bypassed;

        // The two texts differ in the value and also in the place: true comes after
        // "quickControl2", before the channel's keys, and false comes after "outputStereo".
        const auto expected = bypassed ? crlf (R"({
  "sampleRate": 48000.0,
  "bufferFrames": 256,
  "channels": [
    {
      "pluginName": "Gate",
      "quickControl2": "Range",
      "bypass": true,
      "inputStereo": false,
      "outputStereo": false,
      "compensated": true
    }
  ]
})")
                                       : crlf (R"({
  "sampleRate": 48000.0,
  "bufferFrames": 256,
  "channels": [
    {
      "pluginName": "Gate",
      "quickControl2": "Range",
      "inputStereo": false,
      "outputStereo": false,
      "bypass": false,
      "compensated": true
    }
  ]
})");

        EXPECT_EQ (session.toJSON(), expected) << bypassed;
    }
}

// Each row changes one default channel and looks at one key. The tempo ratio rows fix how close to
// 1 counts as 1: a distance of 2^-52 above or 2^-53 below is dropped, while 2^-51 below is written
// as 0.9999999999999996. An infinite ratio is still written, as null. Other rows fix dependencies:
// the sidechain channel needs its plugin place, the probe counts need a latency of 0 or more, and
// a right channel needs its stereo flag.
TEST (RoutingSession, WriterLeavesOutKeysWhoseConditionFails)
{
    using Channel = RoutingSession::ChannelPreset;
    using Mode = MidiMapping::Mode;

    struct Case
    {
        const char* what;
        // Applied to a channel holding one untouched plugin, unless the row clears the plugins
        // itself.
        std::function<void (Channel&)> change;
        // Not always the key of the changed field: the bypass rows set flags on the plugin, the
        // channel or both and then look at "pluginBypass", which appears only when the two differ
        // and a plugin exists.
        const char* key;
        const char* written; // the value as one-line JSON, or nullptr when the key is not written
    };

    // clang-format off
    const Case cases[] = {
        { "ratio of exactly 1",              [] (Channel& c) { c.plugins[0].tempoRatio = 1.0; }, "tempoRatio", nullptr },
        { "ratio 1 + 2^-52",                 [] (Channel& c) { c.plugins[0].tempoRatio = 1.0 + std::ldexp (1.0, -52); }, "tempoRatio", nullptr },
        { "ratio 1 - 2^-53",                 [] (Channel& c) { c.plugins[0].tempoRatio = 1.0 - std::ldexp (1.0, -53); }, "tempoRatio", nullptr },
        { "ratio 1 - 2^-51",                 [] (Channel& c) { c.plugins[0].tempoRatio = 1.0 - std::ldexp (1.0, -51); }, "tempoRatio", "0.9999999999999996" },
        { "ratio 2",                         [] (Channel& c) { c.plugins[0].tempoRatio = 2.0; }, "tempoRatio", "2.0" },
        { "ratio not finite",                [] (Channel& c) { c.plugins[0].tempoRatio = std::numeric_limits<double>::infinity(); }, "tempoRatio", "null" },
        { "negative sidechain input",        [] (Channel& c) { c.plugins[0].sidechainInput = -1; c.plugins[0].sidechainStereo = true; }, "sidechainInput", nullptr },
        { "stereo without an input",         [] (Channel& c) { c.plugins[0].sidechainStereo = true; }, "sidechainStereo", nullptr },
        { "sidechain channel alone",         [] (Channel& c) { c.plugins[0].sidechainFromChannel = 2; }, "sidechainFromChannel", nullptr },
        { "sidechain channel and place",     [] (Channel& c) { c.plugins[0].sidechainFromChannel = 2; c.plugins[0].sidechainFromPlugin = 0; }, "sidechainFromPlugin", "0" },
        { "probe results without latency",   [] (Channel& c) { c.plugins[0].probedInputs = 2; c.plugins[0].probedOutputs = 2; }, "probedInputs", nullptr },
        { "negative latency",                [] (Channel& c) { c.plugins[0].probedLatency = -1; c.plugins[0].probedInputs = 2; }, "probedLatency", nullptr },
        { "latency without outputs",         [] (Channel& c) { c.plugins[0].probedLatency = 0; }, "probedOutputs", "-1" },
        { "no quick control false",          [] (Channel& c) { c.plugins[0].noQuickControl = false; }, "noQuickControl", nullptr },
        { "no quick control true",           [] (Channel& c) { c.plugins[0].noQuickControl = true; }, "noQuickControl", "true" },
        { "capable false",                   [] (Channel& c) { c.plugins[0].sidechainCapable = false; }, "sidechainCapable", nullptr },
        { "empty tempo source",              [] (Channel& c) { c.plugins[0].tempoSource = ""; }, "tempoSource", nullptr },
        { "feedback false",                  [] (Channel& c) { c.plugins[0].midiFeedback = false; }, "midiFeedback", nullptr },
        { "empty feedback output",           [] (Channel& c) { c.plugins[0].midiOutDevice = ""; }, "midiOutDevice", nullptr },
        { "empty state",                     [] (Channel& c) { c.plugins[0].pluginName = "P"; }, "pluginStateData", nullptr },
        { "mode number out of range",        [] (Channel& c) { c.plugins[0].midiMappings.push_back ({ "cc:1:7", "p", 3, "n", (Mode) 7 }); }, "midiMappings", R"([{"source": "cc:1:7", "param": "p", "index": 3, "name": "n", "mode": "jump"}])" },
        { "plugin bypassed, channel too",    [] (Channel& c) { c.plugins[0].bypass = true; c.bypass = true; }, "bypass", "true" },
        { "both bypassed: one key",          [] (Channel& c) { c.plugins[0].bypass = true; c.bypass = true; }, "pluginBypass", nullptr },
        { "neither bypassed: one key",       [] (Channel& c) { c.plugins[0].bypass = false; }, "pluginBypass", nullptr },
        { "plugin bypassed alone",           [] (Channel& c) { c.plugins[0].bypass = true; }, "pluginBypass", "true" },
        { "channel bypassed alone",          [] (Channel& c) { c.bypass = true; }, "pluginBypass", "false" },
        { "channel bypassed, no plugin",     [] (Channel& c) { c.plugins.clear(); c.bypass = true; }, "pluginBypass", nullptr },
        { "input from above",                [] (Channel& c) { c.inputFromAbove = true; }, "inputFromAbove", "true" },
        { "right input of a mono input",     [] (Channel& c) { c.inputChannel = 1; c.inputChannelRight = 4; }, "inputChannelRight", nullptr },
        { "stereo without right output",     [] (Channel& c) { c.outputStereo = true; }, "outputChannelRight", nullptr },
        { "excluded true",                   [] (Channel& c) { c.excludedFromSnapshots = true; }, "excludedFromSnapshots", "true" },
        { "quick tint",                      [] (Channel& c) { c.quickTint = true; }, "quickTint", "true" },
        { "not compensated",                 [] (Channel& c) { c.compensated = false; }, "compensated", "false" },
        { "output trim",                     [] (Channel& c) { c.outputTrimDb = 6.0; }, "outputTrimDb", "6.0" },
        { "no plugin at all",                [] (Channel& c) { c.plugins.clear(); c.bypass = true; }, "bypass", "true" },
        { "not from above",                  [] (Channel&) {}, "inputFromAbove", nullptr },
        { "excluded false",                  [] (Channel&) {}, "excludedFromSnapshots", nullptr },
        { "no output trim",                  [] (Channel&) {}, "outputTrimDb", nullptr },
        { "single plugin",                   [] (Channel&) {}, "morePlugins", nullptr },
    };
    // clang-format on

    for (auto& c : cases)
    {
        RoutingSession session;
        session.channels.emplace_back();
        c.change (session.channels[0]);

        const auto written = juce::JSON::parse (session.toJSON())["channels"][0];
        auto* object = written.getDynamicObject();
        // Ends the whole test on failure, since the pointer is used right below, so later rows
        // would not run.
        ASSERT_NE (object, nullptr) << c.what;

        // Asks whether the key exists instead of comparing its value, because a key written as
        // null is a different outcome from a missing key.
        if (c.written == nullptr)
            EXPECT_FALSE (object->hasProperty (c.key)) << c.what;
        else
            EXPECT_EQ (juce::JSON::toString (object->getProperty (c.key), true), juce::String (c.written)) << c.what;
    }
}

// Two kinds of refusal: text the parser rejects gives its message with line and column, and valid
// JSON of the wrong shape gives a fixed message. Syntax is judged over the whole text first, so
// "42 garbage" fails as bad JSON at column 4, while "5" parses and fails as not being a session.
TEST (RoutingSession, ReadingRefusesOnlyTextThatIsNotJsonOrNotASession)
{
    // Columns count from 1 and the end of input counts as one more: the first text has 14
    // characters, so its error is at 1:15. An object lacking "channels", or having it but lacking
    // "sampleRate", is refused as well.
    const std::pair<const char*, const char*> cases[] = {
        { "{\"channels\": [", "The file isn't valid JSON (1:15: error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal)." },
        { "{\"channels\": [] x}", "The file isn't valid JSON (1:17: error: syntax error while parsing object - invalid literal; last read: '\"channels\": [] x'; expected '}')." },
        { "x", "The file isn't valid JSON (1:1: error: syntax error while parsing value - invalid literal; last read: 'x')." },
        { "", "The file isn't valid JSON (1:1: error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal)." },
        { "42 garbage", "The file isn't valid JSON (1:4: error: syntax error while parsing value - invalid literal; last read: '42 g'; expected end of input)." },
        { "{\"channels\": [], \"sampleRate\": 48000, \"bufferFrames\": 256} {}", "The file isn't valid JSON (1:60: error: syntax error while parsing value - unexpected '{'; expected end of input)." },
        { "5", "The file isn't a QUENORA session." },
        { " \"text\"", "The file isn't a QUENORA session." },
        { "true", "The file isn't a QUENORA session." },
        { "null", "The file isn't a QUENORA session." },
        { "[{\"channels\": []}]", "The file isn't a QUENORA session." },
        { "{\"sampleRate\": 48000, \"bufferFrames\": 256}", "The file isn't a QUENORA session." },
        { "{\"channels\": [], \"bufferFrames\": 256}", "The file isn't a QUENORA session." },
    };

    for (auto& [text, message] : cases)
    {
        // Starts filled to prove that a failure replaces the old text instead of adding to it.
        juce::String error = "before";
        EXPECT_FALSE (RoutingSession::fromJSON (text, error).has_value()) << text;
        EXPECT_EQ (error, juce::String (message)) << text;
    }

    // On success the error argument is left as it was, so callers must go by the returned optional
    // and not by the error text.
    juce::String error = "untouched";
    auto session = RoutingSession::fromJSON (R"({"channels": [], "sampleRate": 48000, "bufferFrames": 256})", error);
    ASSERT_TRUE (session.has_value());
    EXPECT_EQ (error, "untouched");
    // Rates written as whole numbers are accepted: 48000 reads as 48000.0, and with 256 frames the
    // result equals a default session.
    EXPECT_EQ (*session, RoutingSession());
}

TEST (RoutingSession, ErrorTextsAreTranslatedWithTheParserMessageFilledIn)
{
    // The left side has to match the English message exactly, with %1 still in it. The lookup
    // comes before the parser's text is filled in, otherwise no entry could match.
    Loc::installTranslation ("language: Test\n"
                             "countries: xx\n"
                             "\"The file isn't valid JSON (%1).\" = \"JSON roto: %1\"\n"
                             "\"The file isn't a QUENORA session.\" = \"Sin sesion\"\n");

    juce::String error;
    RoutingSession::fromJSON ("{", error);
    // The parentheses of the English text are gone because the translation has none. The parser's
    // own message goes in untranslated.
    EXPECT_EQ (error, "JSON roto: 1:2: error: syntax error while parsing object key - unexpected end of input; expected string literal");

    RoutingSession::fromJSON ("[]", error);
    EXPECT_EQ (error, "Sin sesion");

    // The translation is not tied to an object that would undo it, so without this call it would
    // still apply to later tests that compare English messages. The checks above are EXPECTs, so a
    // failure there does not skip it.
    Loc::clearTranslation();
}

// Saves to a real file, loads it and compares with a session corrected by hand for what the format
// drops. The moduli in the loop differ so that flags and optionals meet in many combinations.
TEST (RoutingSession, SessionSurvivesAFileRoundTripExceptForItsLossyParts)
{
    TempHome home;

    auto original = richSession();

    // A larger setup as the controller makes it: every slot present, mixed content.
    for (int i = 0; i < 46; ++i)
    {
        RoutingSession::ChannelPreset c;
        c.inputChannel = i;
        c.outputChannel = i % 8;
        c.outputStereo = (i % 3) == 0;
        // Set only beside a stereo output, since the writer drops it for a mono one. For i = 3 the
        // output is stereo with left 3 and right 4; for i = 4 it is mono and this stays unset.
        c.outputChannelRight = c.outputStereo ? std::optional<int> (i % 8 + 1) : std::nullopt;
        c.bypass = (i % 5) == 0;
        c.compensated = (i % 4) != 0;
        c.excludedFromSnapshots = (i % 7) == 0;
        c.colour = i % 9;
        c.quickTint = (i % 2) == 0;
        // Multiples of 0.25 are exact in binary, so the comparison after reading needs no
        // tolerance.
        c.outputTrimDb = -0.25 * i;
        // Two characters outside ASCII, given as UTF-8 bytes. The CharPointer_UTF8 wrapper makes
        // them decode as such.
        c.label = "Ch " + juce::String (i) + juce::String (juce::CharPointer_UTF8 (" \xc3\xa9\xe4\xb8\xad"));

        auto& p = c.plugins[0];
        p.pluginFormat = "VST3";
        p.pluginIdentifier = "/plugins/Fx" + juce::String (i) + ".vst3";
        p.pluginUniqueId = i * 1000003;
        p.pluginName = "Fx";
        // The size runs through 0 to 3: an empty state, which is not written at all, then a single
        // zero byte, then longer prefixes.
        p.pluginStateData = blob ("\0\x01\x02", (size_t) (i % 4));
        p.bypass = c.bypass ? std::optional<bool> (true) : std::nullopt; // the channel's bypass decides
        p.tempoSource = (i % 2) == 0 ? std::optional<juce::String> ("prolink") : std::nullopt;
        p.tempoRatio = (i % 3) == 0 ? std::optional<double> (0.75) : std::nullopt;
        p.midiFeedback = (i % 6) == 0 ? std::optional<bool> (true) : std::nullopt;
        // Holds for i = 1, 6, 11 and so on, so i - 1 is never negative. The plugin place below is
        // set with it because the channel alone would not be written.
        p.sidechainFromChannel = (i % 5) == 1 ? std::optional<int> (i - 1) : std::nullopt;
        p.sidechainFromPlugin = p.sidechainFromChannel ? std::optional<int> (0) : std::nullopt;
        p.probedLatency = i;
        p.probedInputs = 2;
        p.probedOutputs = -1;
        // i % 5 must stay within the modes the writer has names for: an unknown number is written
        // as "jump" and would read back as another mode.
        p.midiMappings.push_back ({ "cc:" + juce::String (i % 16 + 1) + ":7", "gain", i, "Gain", (MidiMapping::Mode) (i % 5) });

        if ((i % 4) == 0)
            c.plugins.push_back (RoutingSession::PluginPreset());

        original.channels.push_back (c);
    }

    // A first plugin's bypass apart from its channel's, both ways, beside the first channel's
    // bypassed plugin on a channel that is not.
    original.channels[1].bypass = true;
    // Index 3 is the loop's i = 1, as the two sample channels come first. That channel is not
    // bypassed because 1 % 5 is not 0, so here the plugin is bypassed alone.
    original.channels[3].plugins[0].bypass = true;

    // Copied before the values below go into the original. Taken later, the copy would expect
    // things back that the file cannot hold.
    auto expected = original;

    // What the file cannot hold: flags held as false, empty texts, the right channel of a mono
    // side and the mappings' run-time state.
    auto& first = original.channels[0];
    first.plugins[0].noQuickControl = false;
    first.plugins[0].tempoSource = "";
    // The expected session keeps the default run-time values, as a mapping read from a file starts
    // afresh.
    first.plugins[0].midiMappings[0].pickedUp = true;
    first.plugins[0].midiMappings[0].lastIncoming = 0.5f;
    first.plugins[0].midiMappings[0].lastApplied = 0.25f;
    first.plugins[0].midiMappings[0].lastSent = 100;
    first.plugins[0].midiMappings[0].lastSentText = "-3 dB";
    first.plugins[0].midiMappings[0].lastSentName = "Gain";

    auto& expectedFirst = expected.channels[0];
    expectedFirst.outputChannelRight.reset();    // output is mono
    expectedFirst.plugins[1].tempoRatio.reset(); // a ratio of 1
    expectedFirst.plugins[1].midiDevice.reset(); // empty
    expectedFirst.plugins[0].probedInputs = -1;  // written as -1 beside a latency

    auto file = home.folder().getChildFile ("Show.json");
    // The two false arguments ask for neither UTF-16 nor a byte order mark, and the null line
    // ending leaves the "\r\n" pairs as the writer made them.
    ASSERT_TRUE (file.replaceWithText (original.toJSON(), false, false, nullptr));

    juce::String error;
    auto read = RoutingSession::fromJSON (file.loadFileAsString(), error);
    ASSERT_TRUE (read.has_value()) << error;
    EXPECT_TRUE (error.isEmpty());

    // 2 sample channels plus 46 from the loop. An ASSERT, because the loop below indexes the read
    // channels by the expected count.
    ASSERT_EQ (read->channels.size(), 48u);
    // Compared one by one first so that a failure names its channel; the comparison of whole
    // sessions after it covers the rest.
    for (size_t i = 0; i < expected.channels.size(); ++i)
        EXPECT_EQ (read->channels[i], expected.channels[i]) << "channel " << i;

    EXPECT_EQ (*read, expected);

    // What was read survives another round unchanged.
    auto again = RoutingSession::fromJSON (read->toJSON(), error);
    // All losses happen in the first round, so a session that came from a file must come back
    // equal from a second one.
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (*again, *read);
}

// The structure key is text in the file's form with the view and the plugin states taken out. Two
// sessions with equal keys may still differ in those parts, but not in names, labels, MIDI outputs
// or snapshot contents.
TEST (RoutingSession, StructureKeyIgnoresViewAndPluginStatesButNotSnapshotStates)
{
    const auto base = richSession();
    const auto key = base.structureKey();

    EXPECT_FALSE (key.contains ("\"view\""));
    EXPECT_FALSE (key.contains ("pluginStateData"));
    EXPECT_TRUE (key.contains ("\"state\": \"YWI=\""));

    // Applies one change to a fresh copy of the base, so the checks do not build on each other.
    auto sameStructure = [&] (std::function<void (RoutingSession&)> change)
    {
        auto other = base;
        change (other);
        return other.structureKey() == key;
    };

    EXPECT_TRUE (sameStructure ([] (RoutingSession& s)
                                { s.view.reset(); }));
    EXPECT_TRUE (sameStructure ([] (RoutingSession& s)
                                { s.view->zoom = 2.0; }));
    EXPECT_TRUE (sameStructure ([] (RoutingSession& s)
                                { s.channels[0].plugins[0].pluginStateData = blob ("zz", 2); }));
    // The second plugin is written under "morePlugins", so its state has to be taken out
    // separately from the first one's.
    EXPECT_TRUE (sameStructure ([] (RoutingSession& s)
                                { s.channels[0].plugins[1].pluginStateData = blob ("zz", 2); }));

    EXPECT_FALSE (sameStructure ([] (RoutingSession& s)
                                 { s.snapshots[0].channels[0][1].state = blob ("zz", 2); }));
    EXPECT_FALSE (sameStructure ([] (RoutingSession& s)
                                 { s.snapshots[0].name = "Chorus"; }));
    EXPECT_FALSE (sameStructure ([] (RoutingSession& s)
                                 { s.channels[1].label = "Bass"; }));
    EXPECT_FALSE (sameStructure ([] (RoutingSession& s)
                                 { s.channels[0].plugins[1].midiOutDevice = "other"; }));
    EXPECT_FALSE (sameStructure ([] (RoutingSession& s)
                                 { s.currentSnapshot = 1; }));

    // The key is made from a copy: the session itself keeps its view and states.
    EXPECT_TRUE (base.view.has_value());
    EXPECT_FALSE (base.channels[0].plugins[0].pluginStateData.isEmpty());
}

// Covers characters beyond 16 bits, control characters and bytes that are not valid UTF-8, in
// session, channel, plugin and snapshot texts.
TEST (RoutingSession, EveryTextSurvivesTheFileAndTheFileIsJson)
{
    const auto emoji = juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4 Vox \xf0\x9d\x84\x9e");
    // The space after each hex escape matters: without it a following letter such as the "e" of
    // "esc" would be read as part of the number. The text ends in a real backslash and "a", which
    // must stay apart from the bell character at its start.
    const auto controls = juce::String::fromUTF8 ("bell\x07 esc\x1b tab\t nl\n cr\r \"q\" \\ del\x7f sep\xe2\x80\xa8 \\a");
    // ff never occurs in UTF-8, and ed a0 80 encodes a surrogate, which UTF-8 forbids.
    const auto brokenName = juce::String (juce::CharPointer_UTF8 ("Card \xff\xed\xa0\x80 2"));
    // Compares the raw bytes to make sure the string still holds the broken ones; otherwise the
    // writer would not be tested with them.
    ASSERT_EQ (std::string (brokenName.toRawUTF8()), "Card \xff\xed\xa0\x80 2");

    RoutingSession session;
    session.deviceName = brokenName;
    session.deviceUID = emoji;
    auto& channel = session.channels.emplace_back();
    channel.label = emoji;
    channel.plugins[0].pluginName = controls;
    channel.plugins[0].pluginFormat = "VST3";
    channel.plugins[0].pluginIdentifier = juce::String::fromUTF8 ("/home/u/.vst3/\xf0\x9f\x8e\xb8 Amp.vst3");
    auto& snapshot = session.snapshots.emplace_back();
    snapshot.name = emoji;
    snapshot.notes = controls;

    const auto text = session.toJSON();

    // Other JSON tools read the file: no "\a", no lone surrogate, nothing but ASCII.
    const std::string bytes = text.toStdString();
    // A second parser, stricter about escapes: "\a" is no JSON escape and would be refused here.
    EXPECT_TRUE (nlohmann::json::accept (bytes)) << bytes;
    EXPECT_EQ (text.indexOf ("\\a\\"), -1);
    // The cast matters where char is signed: a byte such as f0 would be negative there and pass as
    // less than 0x80.
    EXPECT_TRUE (std::all_of (bytes.begin(), bytes.end(), [] (char c)
                              { return (unsigned char) c < 0x80; }));

    juce::String error;
    auto back = RoutingSession::fromJSON (text, error);
    ASSERT_TRUE (back.has_value()) << error;

    auto expected = session;
    // One replacement character for each bad byte: one for ff and three for ed a0 80, four in all.
    // This is the one field that does not come back as it was.
    expected.deviceName = juce::String::fromUTF8 ("Card \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd 2");
    EXPECT_EQ (*back, expected);
    // The two four-byte characters count as one each, plus the five of " Vox ". Surrogate escapes
    // read back without being joined would give 9.
    EXPECT_EQ (back->channels[0].label.length(), 7);

    // Written again, the text is the same.
    EXPECT_EQ (back->toJSON(), expected.toJSON());
}
