/*
 * Pins down how RoutingSession::fromJSON reads a document, one value rule at a time. A table row
 * names a place in a fixed document, the pairs to insert there, a field to look at and the text it
 * must give. documentWith builds the document, fromJSON reads it, and an extractor looked up by
 * the field's name turns that part of the session into text, so values of unlike types share one
 * comparison. A refused document yields a marker text instead. The second test passes whole texts
 * that are malformed, too deep or oddly escaped, and compares the first label or the exact error
 * message.
 */
#include "core/RoutingSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
    // Where a case's key/value pairs go in the one document every case is read from.
    enum class Slot
    {
        // Pairs for the root go in after its own keys, so a row can replace a whole part of the
        // document, such as the channels list or the view.
        root,
        channel,    // the first channel object: its own keys and its first plugin's
        mapping,    // a mapping of that plugin (the document gives it no source)
        snapshot,   // a second stored snapshot (the document gives it no place)
        snapPlugin, // the plugin of the first stored snapshot
        view
    };

    // Builds a document that reads without error when pairs is empty, so an outcome can be put
    // down to the pairs. They are JSON members without a leading comma. A key that the document
    // already has then occurs twice, and the rows rely on the later one winning: 96000 for
    // sampleRate stands after the fixed 48000 and is the value expected.
    juce::String documentWith (Slot slot, const juce::String& pairs)
    {
        // Each insertion point follows an existing member, so the comma belongs in front of the
        // pairs. With no pairs it must go as well, since JSON does not allow a comma before a
        // closing brace.
        const auto extra = pairs.isEmpty() ? juce::String() : ", " + pairs;
        // Gives the pairs at the chosen place and nothing at the others, so one expression can
        // serve all places.
        auto at = [&] (Slot s)
        { return s == slot ? extra : juce::String(); };

        // The second snapshot is a whole object and not just an insertion. It is there only for
        // Slot::snapshot, and then even without pairs, which is how a row can test a snapshot that
        // has a name but no place. Rows for the other slots see a single snapshot.
        return "{\"sampleRate\": 48000, \"bufferFrames\": 256,"
               " \"channels\": [{\"midiMappings\": [{\"param\": \"p\""
               + at (Slot::mapping) + "}]" + at (Slot::channel) + "}],"
                                                                  " \"snapshots\": [{\"place\": 5, \"channels\": [[{\"key\": \"k\""
               + at (Slot::snapPlugin) + "}]]}"
               + (slot == Slot::snapshot ? ", {\"name\": \"S\"" + extra + "}" : juce::String()) + "],"
                                                                                                  " \"view\": {\"zoom\": 1.5"
               + at (Slot::view) + "}" + at (Slot::root) + "}";
    }

    // Each type has its own overload so that the text keeps the type's meaning: a flag reads true
    // and not 1, and an unsigned 4294967295 does not turn into -1. The overloads must stay above
    // the template for std::optional, because its calls for built-in types see only what is
    // declared before it.
    juce::String describe (bool value) { return value ? "true" : "false"; }
    juce::String describe (int value) { return juce::String (value); }
    juce::String describe (uint32_t value) { return juce::String (value); }
    // Whole values come out without a decimal point, so 4.41e4 is expected as 44100, and very
    // large ones in exponent form, as 1e+20.
    juce::String describe (double value) { return juce::String (value); }
    // The quotes keep an empty string, shown as two quotes, apart from a value that is absent.
    juce::String describe (const juce::String& value) { return "'" + value + "'"; }
    // Encodes the bytes again, so a row can compare the state with the Base64 text it put in. A
    // state that was not accepted shows as an empty blob.
    juce::String describe (const juce::MemoryBlock& value) { return "blob'" + juce::Base64::toBase64 (value.getData(), value.getSize()) + "'"; }
    // Prints the enumerator's number, so the mode rows depend on the order of MidiMapping::Mode.
    // Reordering that enum means changing their expected values.
    juce::String describe (MidiMapping::Mode value) { return juce::String ((int) value); }

    // Keeps a missing value apart from a zero, false or empty one. A tempoRatio of 0, for example,
    // must be read as absent and not stored as 0.
    template <typename T>
    juce::String describe (const std::optional<T>& value)
    {
        return value.has_value() ? describe (*value) : juce::String ("absent");
    }

    using Extract = std::function<juce::String (const RoutingSession&)>;

    // Uses at, which throws when the list is empty, so a reader that loses the channel fails the
    // test and does not read past the end.
    const RoutingSession::ChannelPreset& channel0 (const RoutingSession& s) { return s.channels.at (0); }
    // The first plugin's keys sit in the channel object itself, and a channel has one plugin even
    // when its element is no object: a channels list of just 5 is expected to give one channel
    // with one plugin.
    const RoutingSession::PluginPreset& plugin0 (const RoutingSession& s) { return channel0 (s).plugins.at (0); }

    // Turns a reader of one mapping into a reader of a session. The returned function holds its
    // own copy of f, because it is stored in the static map and outlives this call.
    Extract ofMapping (std::function<juce::String (const MidiMapping&)> f)
    {
        return [f] (const RoutingSession& s) -> juce::String
        {
            auto& mappings = plugin0 (s).midiMappings;
            // The document holds one mapping at most, so the front one is the one under test. An
            // empty list means that the reader left it out, as it must when the source is missing
            // or empty.
            return mappings.empty() ? juce::String ("dropped") : f (mappings.front());
        };
    }

    // The counterpart for stored snapshots, with the same need to copy f.
    Extract ofSnapshot (std::function<juce::String (const RoutingSession::StoredSnapshot&)> f)
    {
        return [f] (const RoutingSession& s) -> juce::String
        {
            // Index 0 is the fixed snapshot at place 5 and index 1 the row's own. Fewer than two
            // means that the row's snapshot was left out, as for place 200, while 199 is still
            // kept.
            return s.snapshots.size() < 2 ? juce::String ("dropped") : f (s.snapshots[1]);
        };
    }

    // Maps the field names used in the table to their extractors. The map is built on the first
    // call and lives until the program ends, so the returned reference stays valid. Some entries
    // join several values into one text: bypass gives the channel's flag and then the first
    // plugin's, so "false absent" means that the channel is not bypassed and the plugin stores no
    // flag.
    const std::map<juce::String, Extract>& fields()
    {
        using S = const RoutingSession&;
        // clang-format off
    static const std::map<juce::String, Extract> map {
        { "deviceUID", [] (S s) { return describe (s.deviceUID); } },
        { "sampleRate", [] (S s) { return describe (s.sampleRate); } },
        { "bufferFrames", [] (S s) { return describe (s.bufferFrames); } },
        { "snapshotCount", [] (S s) { return describe (s.snapshotCount); } },
        { "currentSnapshot", [] (S s) { return describe (s.currentSnapshot); } },
        { "channelCount", [] (S s) { return describe ((int) s.channels.size()); } },
        { "view", [] (S s) { return s.view ? juce::String::formatted ("%d %d %d ", s.view->channelsPerPage, s.view->windowWidth, s.view->windowHeight) + describe (s.view->zoom)
                          : juce::String ("absent"); } },
        { "inputChannel", [] (S s) { return describe (channel0 (s).inputChannel); } },
        { "inputChannelRight", [] (S s) { return describe (channel0 (s).inputChannelRight); } },
        { "outputChannelRight", [] (S s) { return describe (channel0 (s).outputChannelRight); } },
        { "inputTrimDb", [] (S s) { return describe (channel0 (s).inputTrimDb); } },
        { "compensated", [] (S s) { return describe (channel0 (s).compensated); } },
        { "colour", [] (S s) { return describe (channel0 (s).colour); } },
        { "label", [] (S s) { return describe (channel0 (s).label); } },
        { "bypass", [] (S s) { return describe (channel0 (s).bypass) + " " + describe (plugin0 (s).bypass); } },
        { "pluginCount", [] (S s) { return describe ((int) channel0 (s).plugins.size()); } },
        { "secondPluginEmpty", [] (S s) { return describe (channel0 (s).plugins.at (1) == RoutingSession::PluginPreset()); } },
        { "componentType", [] (S s) { return describe (plugin0 (s).componentType); } },
        { "pluginName", [] (S s) { return describe (plugin0 (s).pluginName); } },
        { "pluginUniqueId", [] (S s) { return describe (plugin0 (s).pluginUniqueId); } },
        { "pluginStateData", [] (S s) { return describe (plugin0 (s).pluginStateData) + " " + describe (plugin0 (s).pluginName); } },
        { "sidechainInput", [] (S s) { return describe (plugin0 (s).sidechainInput); } },
        { "noQuickControl", [] (S s) { return describe (plugin0 (s).noQuickControl); } },
        { "tempoRatio", [] (S s) { return describe (plugin0 (s).tempoRatio); } },
        { "tempoSource", [] (S s) { return describe (plugin0 (s).tempoSource); } },
        { "mappingCount", [] (S s) { return describe ((int) plugin0 (s).midiMappings.size()); } },
        { "mapping.source", ofMapping ([] (const MidiMapping& m)
                                       { return describe (m.source); }) },
        { "mapping.index", ofMapping ([] (const MidiMapping& m)
                                      { return describe (m.index); }) },
        { "mapping.mode", ofMapping ([] (const MidiMapping& m)
                                     { return describe (m.mode); }) },
        { "snapshot.place", ofSnapshot ([] (const RoutingSession::StoredSnapshot& x)
                                        { return describe (x.place); }) },
        { "snapshot.name", ofSnapshot ([] (const RoutingSession::StoredSnapshot& x)
                                       { return describe (x.name); }) },
        { "snapshot.tempo", ofSnapshot ([] (const RoutingSession::StoredSnapshot& x)
                                        { return describe (x.tempo); }) },
        { "snapshot.channels", ofSnapshot ([] (const RoutingSession::StoredSnapshot& x)
                                           {
                                           // Lists the length of each chain and so shows that
                                           // positions are kept. From the channels 5, a list of
                                           // two elements and an empty list comes [0,2,0]: the 5
                                           // is no list but still takes its place as an empty
                                           // chain, and the plain 1 inside the second counts as a
                                           // plugin.
                                           juce::StringArray sizes;
                                           for (auto& chain : x.channels)
                                               sizes.add (juce::String ((int) chain.size()));
                                           return "[" + sizes.joinIntoString (",") + "]"; }) },
        { "snapPlugin", [] (S s)
          {
              // Reads the fixed first snapshot. The three values are shown together because a bad
              // one must not disturb the others: a key of 5 becomes empty while the state beside
              // it is still read. Here a bypass of 0 is stored as false, whereas the channel's
              // first plugin leaves it absent.
              auto& p = s.snapshots.at (0).channels.at (0).at (0);
              return describe (p.key) + " " + describe (p.state) + " " + describe (p.bypass);
          } },
    };
        // clang-format on

        return map;
    }

    // One row of the table, filled by position. Integer fields drop the fraction towards zero, so
    // 2.9 gives 2 and -2.9 gives -2. A number outside the type's range counts as not given and is
    // neither wrapped nor cut to the limit: 2147483647 is kept as inputChannel, 2147483648 leaves
    // it absent. snapshotCount and colour are then limited as well, so a colour of 12 becomes 8.
    struct ReadCase
    {
        // The same key can follow another rule in another place, as bypass does in a channel and
        // in a snapshot's plugin, so a row has to name the place.
        Slot slot;
        // May hold several pairs when one key depends on another: inputChannelRight is kept only
        // if inputStereo is true. For such flags a number other than 0 counts as true, but a
        // string does not, not even "true".
        const char* pairs;
        // Must be a name known to fields(). It need not be the key in pairs, because the effect
        // may show elsewhere, as when channels is replaced and pluginCount is looked at.
        const char* field;
        // Numbers are judged by value and not by how long they are written: 5e0000000000000000001
        // gives 50, and 1234567890123456789012.5e-19 is about 123.46, which gives 123. Where a
        // double would become infinite, as with 1e400, inputTrimDb and zoom give 0, while
        // sampleRate makes the whole file refused.
        const char* expected;
    };

    // The error results of a case: the file is refused.
    constexpr auto notASession = "not a session";

    // clang-format off
const ReadCase readCases[] = {
    // The four root checks; a flag or a string is not a number
    { Slot::root, R"("sampleRate": "48000")", "sampleRate", notASession },
    { Slot::root, R"("sampleRate": true)", "sampleRate", notASession },
    { Slot::root, R"("bufferFrames": true)", "bufferFrames", notASession },
    { Slot::root, R"("bufferFrames": "256")", "bufferFrames", notASession },
    { Slot::root, R"("channels": {})", "channelCount", notASession },
    { Slot::root, R"("sampleRate": 1e400)", "sampleRate", notASession }, // infinite: could not be written back
    { Slot::root, R"("sampleRate": 1e5000)", "sampleRate", notASession },
    { Slot::root, R"("sampleRate": 4.41e4)", "sampleRate", "44100" },
    { Slot::root, R"("sampleRate": 44100.5)", "sampleRate", "44100.5" },
    { Slot::root, R"("sampleRate": 96000)", "sampleRate", "96000" },
    { Slot::root, R"("sampleRate": 99999999999999999999)", "sampleRate", "1e+20" },

    // bufferFrames: u32 rule, 256 when that gives nothing
    { Slot::root, R"("bufferFrames": -1)", "bufferFrames", "256" },
    { Slot::root, R"("bufferFrames": 5000000000)", "bufferFrames", "256" },
    { Slot::root, R"("bufferFrames": 4294967295)", "bufferFrames", "4294967295" },
    { Slot::root, R"("bufferFrames": 0)", "bufferFrames", "0" },
    { Slot::root, R"("bufferFrames": 256.9)", "bufferFrames", "256" },
    { Slot::root, R"("bufferFrames": -0.5)", "bufferFrames", "0" },
    { Slot::root, R"("bufferFrames": 1e20)", "bufferFrames", "256" },
    { Slot::root, R"("bufferFrames": 123456789012345678901234)", "bufferFrames", "256" },

    { Slot::root, R"("deviceUID": "dev")", "deviceUID", "'dev'" },
    { Slot::root, R"("deviceUID": 5)", "deviceUID", "absent" },

    // snapshotCount: always 16 to 200
    { Slot::root, "", "snapshotCount", "16" },
    { Slot::root, R"("snapshotCount": 3)", "snapshotCount", "16" },
    { Slot::root, R"("snapshotCount": 16)", "snapshotCount", "16" },
    { Slot::root, R"("snapshotCount": 17)", "snapshotCount", "17" },
    { Slot::root, R"("snapshotCount": 200)", "snapshotCount", "200" },
    { Slot::root, R"("snapshotCount": 1000)", "snapshotCount", "200" },
    { Slot::root, R"("snapshotCount": "40")", "snapshotCount", "16" },
    { Slot::root, R"("snapshotCount": 1e20)", "snapshotCount", "16" },
    { Slot::root, R"("snapshotCount": 4294967313)", "snapshotCount", "16" }, // would wrap to 17

    // currentSnapshot: no range check
    { Slot::root, "", "currentSnapshot", "-1" },
    { Slot::root, R"("currentSnapshot": 500)", "currentSnapshot", "500" },
    { Slot::root, R"("currentSnapshot": -7)", "currentSnapshot", "-7" },
    { Slot::root, R"("currentSnapshot": 2.7)", "currentSnapshot", "2" },
    { Slot::root, R"("currentSnapshot": -1e20)", "currentSnapshot", "-1" },
    { Slot::root, R"("currentSnapshot": false)", "currentSnapshot", "-1" },

    // view: an object or an array, every value 0 when not a number
    { Slot::view, R"("channelsPerPage": 12, "windowWidth": 900.7, "windowHeight": "600")", "view", "12 900 0 1.5" },
    { Slot::view, R"("zoom": "2")", "view", "0 0 0 0" },
    { Slot::view, R"("zoom": 1e400)", "view", "0 0 0 0" },
    { Slot::root, R"("view": [])", "view", "0 0 0 0" },
    { Slot::root, R"("view": 5)", "view", "absent" },

    // Channel elements that are not objects still count, as default channels
    { Slot::root, R"("channels": [5, "x", [], null])", "channelCount", "4" },
    { Slot::root, R"("channels": [5])", "compensated", "true" },
    { Slot::root, R"("channels": [5])", "pluginCount", "1" },

    // Channel keys
    { Slot::channel, R"("inputChannel": 2.9)", "inputChannel", "2" },
    { Slot::channel, R"("inputChannel": -2.9)", "inputChannel", "-2" },
    { Slot::channel, R"("inputChannel": 2147483647)", "inputChannel", "2147483647" },
    { Slot::channel, R"("inputChannel": 2147483648)", "inputChannel", "absent" },
    { Slot::channel, R"("inputChannel": -2147483649)", "inputChannel", "absent" },
    { Slot::channel, R"("inputChannel": 1e20)", "inputChannel", "absent" },
    { Slot::channel, R"("inputChannel": -1e20)", "inputChannel", "absent" },
    { Slot::channel, R"("inputChannel": -99999999999999999999)", "inputChannel", "absent" },
    { Slot::channel, R"("inputChannel": 1234567890123456789012.5e-19)", "inputChannel", "123" },
    { Slot::channel, R"("inputChannel": -0000000000000000000000000000007)", "inputChannel", "-7" },
    { Slot::channel, R"("inputChannel": 5e0000000000000000001)", "inputChannel", "50" },
    { Slot::channel, R"("inputChannel": 1e-99999999999)", "inputChannel", "0" },
    { Slot::channel, R"("inputTrimDb": 1e99999999999)", "inputTrimDb", "0" },
    { Slot::channel, R"("inputChannel": "2")", "inputChannel", "absent" },
    { Slot::channel, R"("inputChannel": null)", "inputChannel", "absent" },
    { Slot::channel, R"("inputChannelRight": 5)", "inputChannelRight", "absent" },
    { Slot::channel, R"("inputStereo": false, "inputChannelRight": 5)", "inputChannelRight", "absent" },
    { Slot::channel, R"("inputStereo": true, "inputChannelRight": 5)", "inputChannelRight", "5" },
    { Slot::channel, R"("inputStereo": 1, "inputChannelRight": 5)", "inputChannelRight", "5" },
    { Slot::channel, R"("inputStereo": "true", "inputChannelRight": 5)", "inputChannelRight", "absent" },
    { Slot::channel, R"("outputStereo": true, "outputChannelRight": 3)", "outputChannelRight", "3" },
    { Slot::channel, R"("inputTrimDb": -6.5)", "inputTrimDb", "-6.5" },
    { Slot::channel, R"("inputTrimDb": "3")", "inputTrimDb", "0" },
    { Slot::channel, R"("inputTrimDb": 1e400)", "inputTrimDb", "0" },
    { Slot::channel, R"("inputTrimDb": -1e4000)", "inputTrimDb", "0" },
    { Slot::channel, R"("inputTrimDb": 1e-4000)", "inputTrimDb", "0" },
    { Slot::channel, "", "compensated", "true" },
    { Slot::channel, R"("compensated": "yes")", "compensated", "false" },
    { Slot::channel, R"("compensated": 0)", "compensated", "false" },
    { Slot::channel, R"("compensated": true)", "compensated", "true" },
    { Slot::channel, R"("colour": -3)", "colour", "0" },
    { Slot::channel, R"("colour": 12)", "colour", "8" },
    { Slot::channel, R"("colour": "3")", "colour", "0" },
    { Slot::channel, R"("colour": 3)", "colour", "3" },
    { Slot::channel, R"("colour": 1e20)", "colour", "0" },
    { Slot::channel, R"("label": 5)", "label", "''" },
    { Slot::channel, R"("label": "x99999999999999999999 1e99999999999")", "label", "'x99999999999999999999 1e99999999999'" },

    // The shared "bypass": channel's and first plugin's
    { Slot::channel, R"("bypass": true)", "bypass", "true true" },
    { Slot::channel, R"("bypass": 2)", "bypass", "true true" },
    { Slot::channel, R"("bypass": false)", "bypass", "false absent" },
    { Slot::channel, R"("bypass": 1e400)",               "bypass",        "true true" },
    { Slot::channel, R"("bypass": "true")", "bypass", "false absent" },
    // and the first plugin's own, where it differs
    { Slot::channel, R"("bypass": false, "pluginBypass": true)", "bypass", "false true" },
    { Slot::channel, R"("bypass": true, "pluginBypass": false)", "bypass", "true absent" },
    { Slot::channel, R"("bypass": true, "pluginBypass": 0)", "bypass", "true absent" },
    { Slot::channel, R"("bypass": true, "pluginBypass": "no")", "bypass", "true absent" },
    { Slot::channel, R"("pluginBypass": 1)", "bypass", "false true" },

    // First plugin's keys, read from the channel object
    { Slot::channel, R"("componentType": 4294967295)", "componentType", "4294967295" },
    { Slot::channel, R"("componentType": 4294967296)", "componentType", "absent" },
    { Slot::channel, R"("componentType": -1)", "componentType", "absent" },
    { Slot::channel, R"("componentType": 1.5)", "componentType", "1" },
    { Slot::channel, R"("componentType": "1")", "componentType", "absent" },
    { Slot::channel, R"("componentType": true)", "componentType", "absent" },
    { Slot::channel, R"("pluginName": "")", "pluginName", "''" },
    { Slot::channel, R"("pluginName": 5)", "pluginName", "absent" },
    { Slot::channel, R"("pluginUniqueId": -5)", "pluginUniqueId", "-5" },
    { Slot::channel, R"("pluginUniqueId": 3000000000)", "pluginUniqueId", "absent" },
    { Slot::channel, R"("sidechainInput": -3)", "sidechainInput", "-3" },
    { Slot::channel, R"("noQuickControl": false)", "noQuickControl", "absent" },
    { Slot::channel, R"("noQuickControl": 2)", "noQuickControl", "true" },
    { Slot::channel, R"("tempoRatio": 0)", "tempoRatio", "absent" },
    { Slot::channel, R"("tempoRatio": -1)", "tempoRatio", "absent" },
    { Slot::channel, R"("tempoRatio": 4.5)", "tempoRatio", "absent" },
    { Slot::channel, R"("tempoRatio": 4)", "tempoRatio", "4" },
    { Slot::channel, R"("tempoRatio": 0.5)", "tempoRatio", "0.5" },
    { Slot::channel, R"("tempoRatio": "2")", "tempoRatio", "absent" },
    { Slot::channel, R"("tempoSource": "")", "tempoSource", "absent" },
    { Slot::channel, R"("tempoSource": "prolink")", "tempoSource", "'prolink'" },
    { Slot::channel, R"("tempoSource": 5)", "tempoSource", "absent" },
    { Slot::channel, R"("pluginName": "P", "pluginStateData": "QUJD")", "pluginStateData", "blob'QUJD' 'P'" },
    { Slot::channel, R"("pluginName": "P", "pluginStateData": "QUJ D")", "pluginStateData", "blob'' 'P'" },
    { Slot::channel, R"("pluginName": "P", "pluginStateData": "QU\nJD")", "pluginStateData", "blob'' 'P'" },
    { Slot::channel, R"("pluginName": "P", "pluginStateData": "QUJD!")", "pluginStateData", "blob'' 'P'" },
    { Slot::channel, R"("pluginName": "P", "pluginStateData": "QUJ")", "pluginStateData", "blob'' 'P'" },
    { Slot::channel, R"("pluginName": "P", "pluginStateData": 7)", "pluginStateData", "blob'' 'P'" },
    { Slot::channel, R"("midiMappings": 5)", "mappingCount", "0" },
    { Slot::channel, R"("morePlugins": [5])", "pluginCount", "2" },
    { Slot::channel, R"("morePlugins": [5])", "secondPluginEmpty", "true" },
    { Slot::channel, R"("morePlugins": {"pluginName": "P"})", "pluginCount", "1" },

    // Mappings (the document's mapping has no source of its own)
    { Slot::mapping, "", "mappingCount", "0" },
    { Slot::mapping, R"("source": "")", "mappingCount", "0" },
    { Slot::mapping, R"("source": 12)", "mapping.source", "'12'" },
    { Slot::mapping, R"("source": "cc:1:7")", "mapping.index", "-1" },
    { Slot::mapping, R"("source": "cc:1:7", "index": 7.9)", "mapping.index", "7" },
    { Slot::mapping, R"("source": "cc:1:7", "index": "42abc")", "mapping.index", "42" },
    { Slot::mapping, R"("source": "cc:1:7", "index": " -2147483648")", "mapping.index", "-2147483648" },
    { Slot::mapping, R"("source": "cc:1:7", "index": "99999999999")", "mapping.index", "-1" },
    { Slot::mapping, R"("source": "cc:1:7", "index": null)", "mapping.index", "0" },
    { Slot::mapping, R"("source": "cc:1:7", "index": true)", "mapping.index", "1" },
    { Slot::mapping, R"("source": "cc:1:7", "index": 1e20)", "mapping.index", "-1" },
    { Slot::mapping, R"("source": "cc:1:7", "index": 5000000000)", "mapping.index", "-1" },
    { Slot::mapping, R"("source": "note:1:60", "mode": "Jump")", "mapping.mode", "3" },
    { Slot::mapping, R"("source": "cc:1:7", "mode": "Jump")", "mapping.mode", "0" },
    { Slot::mapping, R"("source": "note:1:60")", "mapping.mode", "3" },
    { Slot::mapping, R"("source": "note:1:60", "mode": "jump")", "mapping.mode", "0" },
    { Slot::mapping, R"("source": "cc:1:7", "mode": "momentary")", "mapping.mode", "4" },
    { Slot::mapping, R"("source": "cc:1:7", "mode": 2)", "mapping.mode", "0" },

    // Stored snapshots (the document's second snapshot has no place of its own)
    { Slot::snapshot, "", "snapshot.place", "dropped" },
    { Slot::snapshot, R"("place": 200)", "snapshot.place", "dropped" },
    { Slot::snapshot, R"("place": -1)", "snapshot.place", "dropped" },
    { Slot::snapshot, R"("place": "3")", "snapshot.place", "dropped" },
    { Slot::snapshot, R"("place": 4294967296)", "snapshot.place", "dropped" }, // would wrap to 0
    { Slot::snapshot, R"("place": 199)", "snapshot.place", "199" },
    { Slot::snapshot, R"("place": 0)", "snapshot.place", "0" },
    { Slot::snapshot, R"("place": 0, "name": 5)", "snapshot.name", "''" },
    { Slot::snapshot, R"("place": 0, "tempo": 29.9)", "snapshot.tempo", "absent" },
    { Slot::snapshot, R"("place": 0, "tempo": 30)", "snapshot.tempo", "30" },
    { Slot::snapshot, R"("place": 0, "tempo": 300)", "snapshot.tempo", "300" },
    { Slot::snapshot, R"("place": 0, "tempo": 300.1)", "snapshot.tempo", "absent" },
    { Slot::snapshot, R"("place": 0, "channels": [5, [1, {"key": "a"}], []])", "snapshot.channels", "[0,2,0]" },
    { Slot::snapshot, R"("place": 0, "channels": 5)", "snapshot.channels", "[]" },

    { Slot::snapPlugin, R"("bypass": true)", "snapPlugin", "'k' blob'' true" },
    { Slot::snapPlugin, R"("bypass": 0)", "snapPlugin", "'k' blob'' false" },
    { Slot::snapPlugin, R"("bypass": "x")", "snapPlugin", "'k' blob'' absent" },
    { Slot::snapPlugin, R"("key": 5, "state": "QUJD")", "snapPlugin", "'' blob'QUJD' absent" },
    { Slot::snapPlugin, R"("state": "QUJD\r\n")", "snapPlugin", "'k' blob'' absent" },
};
    // clang-format on
} // namespace

// Runs the table. A new rule needs only a new row, plus an entry in fields() if it looks at a
// value that has no name there yet.
TEST (RoutingSessionRead, EveryKeyFollowsItsValueRule)
{
    for (auto& c : readCases)
    {
        const auto text = documentWith (c.slot, c.pairs);
        // Puts the full document into the failure message, so a failing row can be reproduced
        // without building its text by hand.
        SCOPED_TRACE (text);

        // Declared inside the loop, so a message from one row cannot be taken for that of the
        // next.
        juce::String error;
        auto session = RoutingSession::fromJSON (text, error);
        // Starts as the marker and is replaced only when a session comes back. A document refused
        // by mistake then fails against the row's value, and one accepted by mistake fails against
        // the marker.
        juce::String result = notASession;

        if (session)
        {
            // Catches a misspelt field name with a clear message before at would throw. As an
            // ASSERT it ends the test, since the table itself is then wrong.
            ASSERT_TRUE (fields().count (c.field)) << c.field;
            result = fields().at (c.field) (*session);
        }
        else
        {
            // The refusals that the table expects come from the checks on the root's values, so
            // the message has to be this one and not the one for text that fails to parse.
            EXPECT_EQ (error, "The file isn't a QUENORA session.");
        }

        // An EXPECT, so one wrong rule does not hide the rows after it.
        EXPECT_EQ (result, juce::String (c.expected)) << c.field << " from " << c.pairs;
    }
}

// Covers what the table cannot, because documentWith always builds a complete document: broken
// syntax, extreme depth, a root that is no object, and escapes that make no valid character.
TEST (RoutingSessionRead, HostileAndUnusualFilesGiveTheirOutcome)
{
    // Ends just before the label's value, with the root, the channels list and one channel still
    // open, so a complete case adds a value and closes all three. Its length of 66 characters
    // enters into the expected error columns; a change here shifts them.
    const juce::String start = R"({"sampleRate": 48000, "bufferFrames": 256, "channels": [{"label": )";
    // The expected texts go on with the line, the column and the parser's own words, so they
    // change whenever the wording of the parser does.
    const auto notJson = juce::String ("The file isn't valid JSON (");
    const auto notSessionText = juce::String ("The file isn't a QUENORA session.");
    // Far past the 64 levels allowed; a recursive reader without such a limit could run out of
    // stack. As the label, the brackets start with three levels open, so the 62nd is one too many,
    // at column 66 + 62 = 128. Under "more" only the root is open and the 64th is refused, 81
    // characters in, at column 145.
    const auto deep = juce::String::repeatedString ("[", 50000) + juce::String::repeatedString ("]", 50000);

    // In the label cases, a surrogate pair written as two escapes becomes one character, while
    // either half by itself becomes U+FFFD, the replacement character, and the rest of the label
    // is kept.
    struct Case
    {
        // Syntax is judged before content: "42 garbage" gives a parse error, while null parses and
        // is then refused as a session. Text after a complete document is an error too. With the
        // label "x" the document takes 72 characters, so the g after a space is reported at column
        // 74. A lone dash in column 73 is also reported at 74, because the parser misses a digit
        // after it.
        juce::String text;
        juce::String outcome; // the first channel's label, or the error text
    };

    // clang-format off
    const Case cases[] = {
        { start + R"("\ud83c\udfa4 Vox"}]})",        juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4 Vox") },
        { start + R"("\ud83c Vox"}]})",              juce::String::fromUTF8 ("\xef\xbf\xbd Vox") },
        { start + R"("Vox \udfa4"}]})",              juce::String::fromUTF8 ("Vox \xef\xbf\xbd") },
        { start + R"("x"}], "more": )" + deep + "}", notJson + "1:145: error: nested deeper than 64 levels)." },
        { start + deep + "}]}",                      notJson + "1:128: error: nested deeper than 64 levels)." },
        { start + R"("x"}]}-)",                       notJson + "1:74: error: syntax error while parsing value - invalid number; expected digit after '-'; last read: '-'; expected end of input)." },
        { R"({"sampleRate": -)",                      notJson + "1:17: error: syntax error while parsing value - invalid number; expected digit after '-'; last read: '-')." },
        { "-",                                        notJson + "1:2: error: syntax error while parsing value - invalid number; expected digit after '-'; last read: '-')." },
        { start + R"("x"}]} garbage)",                notJson + "1:74: error: syntax error while parsing value - invalid literal; last read: '\"x\"}]} g'; expected end of input)." },
        { "null",                                     notSessionText },
        { "42 garbage",                               notJson + "1:4: error: syntax error while parsing value - invalid literal; last read: '42 g'; expected end of input)." },
    };
    // clang-format on

    for (auto& c : cases)
    {
        juce::String error;
        auto session = RoutingSession::fromJSON (c.text, error);
        // One text stands for both outcomes, so a document that is accepted by mistake shows its
        // label where the error was expected, and the comparison fails.
        const auto outcome = session ? channel0 (*session).label : error;
        // The message shows only the first 120 characters, as the deeply nested texts are more
        // than 100000 long.
        EXPECT_EQ (outcome, c.outcome) << c.text.substring (0, 120);
    }
}
