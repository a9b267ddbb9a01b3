/*
 * Converts a session to JSON text and back, and derives a comparison key from the same text.
 * Writing goes from the root down through channels, plugins and snapshots and leaves out many
 * values that reading restores by itself. Reading refuses a text only when the root, its channel
 * list, the sample rate or the buffer size has the wrong form; below that a bad value becomes
 * absent, a default or a dropped entry. The write and read functions mirror each other key by key,
 * so a new field needs a change in both, and in the preset's comparison if it belongs to a plugin.
 */
#include "core/RoutingSession.h"

#include "base/Localisation.h"
#include "core/JsonText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace
{
    //==============================================================================
    // Reading values. A number is an int, int64 or double var; a JSON flag comes back as a bool
    // var and never counts as one.

    const juce::DynamicObject* objectOf (const juce::var& value)
    {
        // juce::var::isObject() is also true for arrays; only a real object has keys.
        return value.getDynamicObject();
    }

    const juce::var& valueOf (const juce::var& object, const juce::Identifier& key)
    {
        // Gives the function something to return by reference when the value is no object. Callers
        // see a void var then, the same as for a missing key, so they need no check of their own.
        static const juce::var none;

        if (auto* o = objectOf (object))
            return o->getProperty (key);

        return none;
    }

    // Tells a key that is present with a null value from one that is missing, which valueOf can't.
    // The reader needs this where a missing key has a meaning of its own, as with "compensated".
    bool hasKey (const juce::var& object, const juce::Identifier& key)
    {
        auto* o = objectOf (object);
        return o != nullptr && o->hasProperty (key);
    }

    bool isNumber (const juce::var& value)
    {
        // A double is only non-finite when its exponent overflowed ("1e400"); the writer could
        // not write such a value back (JSON has no infinity), so it is not taken as a number.
        return value.isInt() || value.isInt64() || (value.isDouble() && std::isfinite ((double) value));
    }

    /** The integer part (cut toward zero) of a number, when it lies within [low, high].
        juce::var casts a double straight to an int, which is undefined for values out of range,
        and wraps an int64; a value that does not fit is treated as no value at all. */
    std::optional<juce::int64> integerPart (const juce::var& value, juce::int64 low, juce::int64 high)
    {
        juce::int64 result = 0;

        if (value.isInt() || value.isInt64())
        {
            result = (juce::int64) value;
        }
        else if (value.isDouble())
        {
            // Cut before the range test, so that -0.5 becomes 0 and passes a lower limit of 0,
            // while -1.0 fails it.
            auto d = std::trunc ((double) value);

            // The test comes before the cast, which is undefined for infinity, NaN and values
            // outside the target. The limits passed in here span at most 32 bits, so they convert
            // to double exactly.
            if (! std::isfinite (d) || d < (double) low || d > (double) high)
                return {};

            result = (juce::int64) d;
        }
        else
        {
            return {};
        }

        // The only range test for the integer branch, which has taken the value over unchecked.
        if (result < low || result > high)
            return {};

        return result;
    }

    // 2147483648 gives no value here instead of wrapping round to -2147483648.
    std::optional<int> intFromNumber (const juce::var& value)
    {
        if (auto i = integerPart (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
            return (int) *i;

        return {};
    }

    // Takes real strings only: a number under the key counts as absent and isn't turned into text.
    // The mapping fields in readPlugin use toString() instead and do accept numbers.
    std::optional<juce::String> readString (const juce::var& object, const juce::Identifier& key)
    {
        auto value = valueOf (object, key);

        if (value.isString())
            return value.toString();

        return {};
    }

    // Values above 2147483647 arrive as int64 vars, so the range is tested in 64 bits before
    // narrowing. A negative number gives no value.
    std::optional<uint32_t> readUInt32 (const juce::var& object, const juce::Identifier& key)
    {
        if (auto i = integerPart (valueOf (object, key), 0, std::numeric_limits<uint32_t>::max()))
            return (uint32_t) *i;

        return {};
    }

    std::optional<int> readInt (const juce::var& object, const juce::Identifier& key)
    {
        return intFromNumber (valueOf (object, key));
    }

    // Missing keys, null, strings and objects all give false, so the text "true" doesn't set a
    // flag, while the numbers 1 and 2 do.
    bool readBool (const juce::var& object, const juce::Identifier& key)
    {
        auto value = valueOf (object, key);

        // Any number counts as a flag, an overflowed one too: it is only compared with zero.
        if (value.isBool() || value.isInt() || value.isInt64() || value.isDouble())
            return (bool) value;

        return false;
    }

    // Whole numbers are accepted as well as doubles, since a value such as 48000 may come back
    // from the parser as an int.
    std::optional<double> readNumber (const juce::var& object, const juce::Identifier& key)
    {
        auto value = valueOf (object, key);

        if (isNumber (value))
            return (double) value;

        return {};
    }

    // For fields where zero is a usable fallback. Use readNumber where a missing value must be
    // told apart from a stored 0.
    double readDouble (const juce::var& object, const juce::Identifier& key)
    {
        return readNumber (object, key).value_or (0.0);
    }

    // A missing key, a value that isn't a string and a text that can't be decoded all give an
    // empty block, which the writer then leaves out.
    juce::MemoryBlock readData (const juce::var& object, const juce::Identifier& key)
    {
        auto value = valueOf (object, key);

        if (! value.isString())
            return {};

        // The decoder refuses any character outside the Base64 alphabet and a broken length;
        // a part-decoded state would be worse than none, so a refusal gives an empty blob.
        juce::MemoryOutputStream decoded;

        if (! juce::Base64::convertFromBase64 (decoded, value.toString()))
            return {};

        return decoded.getMemoryBlock();
    }

    /** Present and true when the flag rule gives true, otherwise absent: the writer only writes
        these flags when they are true. */
    std::optional<bool> readTrueFlag (const juce::var& object, const juce::Identifier& key)
    {
        // A stored false reads like a missing key. The optional therefore never holds false after
        // loading, which matters because the preset's comparison treats an absent flag and a false
        // one as different.
        if (readBool (object, key))
            return true;

        return {};
    }

    // Matches the writer, which leaves these texts out when they are empty: an empty string in the
    // file comes back as absent.
    std::optional<juce::String> readNonEmptyString (const juce::var& object, const juce::Identifier& key)
    {
        auto text = readString (object, key);

        if (text.has_value() && text->isNotEmpty())
            return text;

        return {};
    }

    /** A string's leading integer as juce::String::getIntValue reads it, without its overflow:
        a number beyond the int range gives no value. */
    std::optional<int> leadingInt (const juce::String& text)
    {
        auto s = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *s == '-';

        if (negative)
            ++s;

        // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
        // The negation is done in 64 bits because the int minimum has no positive int counterpart.
        const juce::int64 limit = negative ? -(juce::int64) std::numeric_limits<int>::min()
                                           : (juce::int64) std::numeric_limits<int>::max();
        juce::int64 magnitude = 0;

        for (auto c = *s; c >= '0' && c <= '9'; c = *++s)
        {
            // Testing after every digit keeps the magnitude below about ten times the limit, so a
            // text of any length can't overflow the 64-bit value.
            magnitude = magnitude * 10 + (c - '0');

            if (magnitude > limit)
                return {};
        }

        // A text without leading digits ends here with 0, and one such as "12x" gives 12.
        return (int) (negative ? -magnitude : magnitude);
    }

    /** A value converted to an int as juce::var converts it (a string for its leading number,
        null to 0), except that a number that does not fit gives no value. */
    std::optional<int> toIntLikeVar (const juce::var& value)
    {
        if (value.isInt() || value.isInt64() || value.isDouble())
            return intFromNumber (value);

        if (value.isString())
            return leadingInt (value.toString());

        // Reached by null, flags and the remaining types, none of which can be out of range: true
        // gives 1, null gives 0.
        return (int) value;
    }

    //==============================================================================
    // Writing

    bool isUnity (double ratio)
    {
        // The framework's approximate equality with its default tolerances.
        if (! std::isfinite (ratio))
            return false;

        // Close to 1 the relative tolerance is about 2.2e-16, so only 1.0 and the doubles right
        // beside it pass. A ratio of 1.0001 is still written.
        const auto distance = std::abs (ratio - 1.0);
        return distance <= std::numeric_limits<double>::min()
               || distance <= std::numeric_limits<double>::epsilon() * std::max (1.0, std::abs (ratio));
    }

    // These texts are the file format, and modeFromText compares against them too. Changing one
    // makes files with the old text fall back to the source's default mode.
    const char* modeText (MidiMapping::Mode mode)
    {
        switch (mode)
        {
            case MidiMapping::Mode::pickup:
                return "pickup";
            case MidiMapping::Mode::relative:
                return "relative";
            case MidiMapping::Mode::toggle:
                return "toggle";
            case MidiMapping::Mode::momentary:
                return "momentary";
            // Shares its branch with default, so a value outside the enum is written as "jump" as
            // well.
            case MidiMapping::Mode::jump:
            default:
                return "jump";
        }
    }

    // Tries each mode's own text, so the spelling stands in modeText alone. A mode added to the
    // enum must join this list, or it can be written but not read back. Missing or unknown text
    // gives the default for the mapping's source.
    MidiMapping::Mode modeFromText (const juce::String& text, const juce::String& source)
    {
        using Mode = MidiMapping::Mode;

        for (auto mode : { Mode::jump, Mode::pickup, Mode::relative, Mode::toggle, Mode::momentary })
            if (text == modeText (mode))
                return mode;

        return MidiMapping::defaultModeFor (source);
    }

    juce::var base64 (const juce::MemoryBlock& block)
    {
        return juce::Base64::toBase64 (block.getData(), block.getSize());
    }

    // Widened to 64 bits so that a value above 2147483647 stays positive in the file: 4294967295
    // is written as it is and not as -1.
    juce::var code (uint32_t value)
    {
        return (juce::int64) value;
    }

    // Writes into an object the caller supplies. That lets the first plugin's keys lie directly in
    // the channel's object, while each further plugin gets an object of its own.
    void writePlugin (juce::DynamicObject& object, const RoutingSession::PluginPreset& plugin)
    {
        auto set = [&object] (const char* key, const juce::var& value)
        { object.setProperty (key, value); };

        if (plugin.componentType)
            set ("componentType", code (*plugin.componentType));
        if (plugin.componentSubType)
            set ("componentSubType", code (*plugin.componentSubType));
        if (plugin.componentManufacturer)
            set ("componentManufacturer", code (*plugin.componentManufacturer));
        if (plugin.pluginName)
            set ("pluginName", *plugin.pluginName);
        if (! plugin.pluginStateData.isEmpty())
            set ("pluginStateData", base64 (plugin.pluginStateData));
        if (plugin.pluginFormat)
            set ("pluginFormat", *plugin.pluginFormat);
        if (plugin.pluginIdentifier)
            set ("pluginIdentifier", *plugin.pluginIdentifier);
        if (plugin.pluginUniqueId)
            set ("pluginUniqueId", *plugin.pluginUniqueId);
        if (plugin.quickControl)
            set ("quickControl", *plugin.quickControl);
        if (plugin.quickControl2)
            set ("quickControl2", *plugin.quickControl2);
        if (plugin.noQuickControl.value_or (false))
            set ("noQuickControl", true);
        if (plugin.bypass.value_or (false))
            set ("bypass", true);

        // An absent input and a negative one are treated alike. The stereo flag is written only
        // beside a valid input, as it says nothing without one.
        if (plugin.sidechainInput.value_or (-1) >= 0)
        {
            set ("sidechainInput", *plugin.sidechainInput);

            if (plugin.sidechainStereo.value_or (false))
                set ("sidechainStereo", true);
        }

        // The two numbers name one source together, so half a reference is never written.
        if (plugin.sidechainFromChannel && plugin.sidechainFromPlugin)
        {
            set ("sidechainFromChannel", *plugin.sidechainFromChannel);
            set ("sidechainFromPlugin", *plugin.sidechainFromPlugin);
        }

        if (plugin.sidechainCapable.value_or (false))
            set ("sidechainCapable", true);
        // A ratio of 1 is left out and comes back as absent, so an explicit 1.0 doesn't survive a
        // save and load as a stored value.
        if (plugin.tempoRatio && ! isUnity (*plugin.tempoRatio))
            set ("tempoRatio", *plugin.tempoRatio);
        if (plugin.tempoSource && plugin.tempoSource->isNotEmpty())
            set ("tempoSource", *plugin.tempoSource);
        if (plugin.midiEnabled.value_or (false))
            set ("midiEnabled", true);
        if (plugin.midiDevice && plugin.midiDevice->isNotEmpty())
            set ("midiDevice", *plugin.midiDevice);
        if (plugin.midiFeedback.value_or (false))
            set ("midiFeedback", true);
        if (plugin.recallSafe.value_or (false))
            set ("recallSafe", true);
        if (plugin.midiOutDevice && plugin.midiOutDevice->isNotEmpty())
            set ("midiOutDevice", *plugin.midiOutDevice);

        if (! plugin.midiMappings.empty())
        {
            juce::Array<juce::var> mappings;

            for (auto& mapping : plugin.midiMappings)
            {
                auto m = juce::DynamicObject::Ptr (new juce::DynamicObject());
                m->setProperty ("source", mapping.source);
                m->setProperty ("param", mapping.param);
                m->setProperty ("index", mapping.index);
                m->setProperty ("name", mapping.name);
                m->setProperty ("mode", modeText (mapping.mode));
                // The var takes its own reference to the object, so it outlives the local pointer
                // at the end of the loop body.
                mappings.add (m.get());
            }

            set ("midiMappings", mappings);
        }

        // The latency decides for all three values. With a latency of 64 and no counts the file
        // gets 64, -1 and -1; with an absent or negative latency none of them is written, even if
        // the counts are known.
        if (plugin.probedLatency.value_or (-1) >= 0)
        {
            set ("probedLatency", *plugin.probedLatency);
            set ("probedInputs", plugin.probedInputs.value_or (-1));
            set ("probedOutputs", plugin.probedOutputs.value_or (-1));
        }
    }

    juce::var writeChannel (const RoutingSession::ChannelPreset& channel)
    {
        auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
        auto set = [&object] (const char* key, const juce::var& value)
        { object->setProperty (key, value); };

        // Must come before the channel's own keys: both go into one object, and for a shared key
        // the later write wins.
        if (! channel.plugins.empty())
            writePlugin (*object, channel.plugins.front());

        if (channel.inputChannel)
            set ("inputChannel", *channel.inputChannel);
        if (channel.inputFromAbove)
            set ("inputFromAbove", true);
        if (channel.outputChannel)
            set ("outputChannel", *channel.outputChannel);
        set ("inputStereo", channel.inputStereo);
        set ("outputStereo", channel.outputStereo);
        // The right channel is written only for a pair. One still held by a channel now set to
        // mono is dropped on saving.
        if (channel.inputStereo && channel.inputChannelRight)
            set ("inputChannelRight", *channel.inputChannelRight);
        if (channel.outputStereo && channel.outputChannelRight)
            set ("outputChannelRight", *channel.outputChannelRight);
        if (channel.inputTrimDb != 0.0)
            set ("inputTrimDb", channel.inputTrimDb);
        if (channel.outputTrimDb != 0.0)
            set ("outputTrimDb", channel.outputTrimDb);

        // The channel and its first plugin share this key: setting it replaces the plugin's
        // value where it stands. Where the two differ, the plugin's own bypass follows under a
        // key of its own; where they agree, the file is what it always was.
        set ("bypass", channel.bypass);

        // With the channel bypassed and its plugin not, the file holds "bypass" true and
        // "pluginBypass" false. With both the same, only "bypass" is written.
        if (! channel.plugins.empty())
            if (const auto pluginBypass = channel.plugins.front().bypass.value_or (false); pluginBypass != channel.bypass)
                set ("pluginBypass", pluginBypass);

        // Written even when true or false alike, because the reader takes a missing key as true.
        set ("compensated", channel.compensated);
        if (channel.excludedFromSnapshots)
            set ("excludedFromSnapshots", true);
        if (channel.colour != 0)
            set ("colour", channel.colour);
        if (channel.quickTint)
            set ("quickTint", true);
        if (channel.label.isNotEmpty())
            set ("label", channel.label);

        // Starts at index 1, since the first plugin already lies in the channel's object. The
        // order in the array is the order of the chain.
        if (channel.plugins.size() > 1)
        {
            juce::Array<juce::var> more;

            for (size_t i = 1; i < channel.plugins.size(); ++i)
            {
                auto plugin = juce::DynamicObject::Ptr (new juce::DynamicObject());
                writePlugin (*plugin, channel.plugins[i]);
                more.add (plugin.get());
            }

            set ("morePlugins", more);
        }

        // The returned var takes a reference before the local pointer lets go of its own, so the
        // object stays alive.
        return object.get();
    }

    juce::var writeSnapshot (const RoutingSession::StoredSnapshot& snapshot)
    {
        auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
        object->setProperty ("place", snapshot.place);
        object->setProperty ("name", snapshot.name);

        if (snapshot.notes.isNotEmpty())
            object->setProperty ("notes", snapshot.notes);
        if (snapshot.midi.isNotEmpty())
            object->setProperty ("midi", snapshot.midi);
        if (snapshot.tempo)
            object->setProperty ("tempo", *snapshot.tempo);

        // Channels and plugins are identified by their position in nested arrays. An empty chain
        // is still added as an empty array, otherwise the later channels would move up by one.
        juce::Array<juce::var> channels;

        for (auto& chain : snapshot.channels)
        {
            juce::Array<juce::var> plugins;

            for (auto& plugin : chain)
            {
                auto p = juce::DynamicObject::Ptr (new juce::DynamicObject());
                p->setProperty ("key", plugin.key);

                if (! plugin.state.isEmpty())
                    p->setProperty ("state", base64 (plugin.state));

                // Unlike a preset's bypass, a false is written too: here absent, false and true
                // are three different states.
                if (plugin.bypass)
                    p->setProperty ("bypass", *plugin.bypass);

                plugins.add (p.get());
            }

            channels.add (plugins);
        }

        object->setProperty ("channels", channels);
        return object.get();
    }

    //==============================================================================
    RoutingSession::PluginPreset readPlugin (const juce::var& object)
    {
        // Also accepts a value that is no object: every lookup then finds nothing, and the result
        // is a preset without stored fields. An odd element in "morePlugins" thus keeps its place
        // in the chain.
        RoutingSession::PluginPreset plugin;

        plugin.componentType = readUInt32 (object, "componentType");
        plugin.componentSubType = readUInt32 (object, "componentSubType");
        plugin.componentManufacturer = readUInt32 (object, "componentManufacturer");
        plugin.pluginName = readString (object, "pluginName");
        plugin.pluginStateData = readData (object, "pluginStateData");
        plugin.pluginFormat = readString (object, "pluginFormat");
        plugin.pluginIdentifier = readString (object, "pluginIdentifier");
        plugin.pluginUniqueId = readInt (object, "pluginUniqueId");
        plugin.quickControl = readString (object, "quickControl");
        plugin.quickControl2 = readString (object, "quickControl2");
        plugin.noQuickControl = readTrueFlag (object, "noQuickControl");
        plugin.bypass = readTrueFlag (object, "bypass");
        plugin.sidechainInput = readInt (object, "sidechainInput");
        plugin.sidechainStereo = readTrueFlag (object, "sidechainStereo");
        plugin.sidechainFromChannel = readInt (object, "sidechainFromChannel");
        plugin.sidechainFromPlugin = readInt (object, "sidechainFromPlugin");
        plugin.sidechainCapable = readTrueFlag (object, "sidechainCapable");

        // A ratio must be above 0 and at most 4. With 0 or 5 the field stays absent, and the rest
        // of the plugin is still read.
        if (auto ratio = readNumber (object, "tempoRatio"); ratio && *ratio > 0.0 && *ratio <= 4.0)
            plugin.tempoRatio = ratio;

        plugin.tempoSource = readNonEmptyString (object, "tempoSource");
        plugin.midiEnabled = readTrueFlag (object, "midiEnabled");
        plugin.midiDevice = readNonEmptyString (object, "midiDevice");
        plugin.midiFeedback = readTrueFlag (object, "midiFeedback");
        plugin.recallSafe = readTrueFlag (object, "recallSafe");
        plugin.midiOutDevice = readNonEmptyString (object, "midiOutDevice");

        if (auto* mappings = valueOf (object, "midiMappings").getArray())
        {
            for (auto& element : *mappings)
            {
                MidiMapping mapping;
                mapping.source = valueOf (element, "source").toString();

                // A mapping without a source is skipped whole, and the ones after it move up.
                if (mapping.source.isEmpty())
                    continue;

                mapping.param = valueOf (element, "param").toString();
                // A missing index and one too large for an int both give -1. A null index gives 0,
                // and the text "12" gives 12.
                mapping.index = hasKey (element, "index") ? toIntLikeVar (valueOf (element, "index")).value_or (-1) : -1;
                mapping.name = valueOf (element, "name").toString();
                // Needs the source set above, since the fallback mode depends on it.
                mapping.mode = modeFromText (valueOf (element, "mode").toString(), mapping.source);
                plugin.midiMappings.push_back (std::move (mapping));
            }
        }

        plugin.probedLatency = readInt (object, "probedLatency");
        plugin.probedInputs = readInt (object, "probedInputs");
        plugin.probedOutputs = readInt (object, "probedOutputs");
        return plugin;
    }

    RoutingSession::ChannelPreset readChannel (const juce::var& object)
    {
        RoutingSession::ChannelPreset channel;

        // An element that is no object still gives a default channel, so the channels after it
        // keep their positions.
        if (objectOf (object) == nullptr)
            return channel;

        // Drops whatever a default channel starts with, so that the plugin from the file is the
        // first. One entry is added even if the object has no plugin keys, which the front() call
        // below relies on.
        channel.plugins.clear();
        channel.plugins.push_back (readPlugin (object));

        // The first plugin's own bypass, where it differs from the channel's; a file without it
        // gives the plugin the channel's, as files always did.
        if (hasKey (object, "pluginBypass"))
            channel.plugins.front().bypass = readTrueFlag (object, "pluginBypass");

        if (auto* more = valueOf (object, "morePlugins").getArray())
            for (auto& element : *more)
                channel.plugins.push_back (readPlugin (element));

        channel.inputChannel = readInt (object, "inputChannel");
        channel.inputFromAbove = readBool (object, "inputFromAbove");
        channel.outputChannel = readInt (object, "outputChannel");
        channel.inputStereo = readBool (object, "inputStereo");
        channel.outputStereo = readBool (object, "outputStereo");

        // A right channel stored beside a mono side is ignored, as the writer never puts one
        // there.
        if (channel.inputStereo)
            channel.inputChannelRight = readInt (object, "inputChannelRight");

        if (channel.outputStereo)
            channel.outputChannelRight = readInt (object, "outputChannelRight");

        channel.inputTrimDb = readDouble (object, "inputTrimDb");
        channel.outputTrimDb = readDouble (object, "outputTrimDb");
        channel.bypass = readBool (object, "bypass");
        // Files without the key count as compensated. readBool alone would give false for them, so
        // the presence of the key is tested first.
        channel.compensated = hasKey (object, "compensated") ? readBool (object, "compensated") : true;
        channel.excludedFromSnapshots = readBool (object, "excludedFromSnapshots");
        // Keeps the colour within 0 to 8: 12 becomes 8, -3 becomes 0, and a missing or unusable
        // value becomes 0.
        channel.colour = std::clamp (readInt (object, "colour").value_or (0), 0, 8);
        channel.quickTint = readBool (object, "quickTint");
        channel.label = readString (object, "label").value_or (juce::String());
        return channel;
    }

    SnapshotPlugin readSnapshotPlugin (const juce::var& object)
    {
        SnapshotPlugin plugin;
        plugin.key = readString (object, "key").value_or (juce::String());
        plugin.state = readData (object, "state");

        // Tests the type itself instead of using readTrueFlag, which would turn a stored false
        // into absent and lose the third state.
        if (auto bypass = valueOf (object, "bypass"); bypass.isBool() || bypass.isInt() || bypass.isInt64() || bypass.isDouble())
            plugin.bypass = (bool) bypass;

        return plugin;
    }

    std::optional<RoutingSession::StoredSnapshot> readSnapshot (const juce::var& object)
    {
        RoutingSession::StoredSnapshot snapshot;
        // A missing place becomes -1 and so fails the range test below like any other bad number.
        snapshot.place = readInt (object, "place").value_or (-1);

        // Without a place from 0 to 199 the snapshot can't be assigned, so all of it is dropped:
        // 199 is kept, 200 is not.
        if (snapshot.place < 0 || snapshot.place > 199)
            return {};

        snapshot.name = readString (object, "name").value_or (juce::String());
        snapshot.notes = readString (object, "notes").value_or (juce::String());
        snapshot.midi = readString (object, "midi").value_or (juce::String());

        // Both ends are included. A tempo outside 30 to 300 is left absent, but the snapshot
        // itself is kept.
        if (auto tempo = readNumber (object, "tempo"); tempo && *tempo >= 30.0 && *tempo <= 300.0)
            snapshot.tempo = tempo;

        if (auto* channels = valueOf (object, "channels").getArray())
        {
            for (auto& element : *channels)
            {
                // The chain is added before its element is looked at. An element that is no array
                // leaves an empty chain, and the later ones still match their channels.
                auto& chain = snapshot.channels.emplace_back();

                if (auto* plugins = element.getArray())
                    for (auto& plugin : *plugins)
                        chain.push_back (readSnapshotPlugin (plugin));
            }
        }

        return snapshot;
    }
} // namespace

//==============================================================================
bool RoutingSession::PluginPreset::operator== (const PluginPreset& other) const
{
    // Every field but the state, which juce::MemoryBlock would compare with memcmp on null
    // pointers when both are empty.
    auto fields = [] (const PluginPreset& p)
    {
        // The tuple holds references, so nothing is copied. A field added to the preset must be
        // added here as well, or two presets that differ only in it compare as equal.
        return std::tie (p.componentType, p.componentSubType, p.componentManufacturer, p.pluginName, p.pluginFormat, p.pluginIdentifier, p.pluginUniqueId, p.quickControl, p.quickControl2, p.noQuickControl, p.sidechainInput, p.sidechainStereo, p.sidechainCapable, p.probedLatency, p.probedInputs, p.probedOutputs, p.sidechainFromChannel, p.sidechainFromPlugin, p.bypass, p.tempoRatio, p.tempoSource, p.midiEnabled, p.midiDevice, p.midiFeedback, p.midiOutDevice, p.midiMappings, p.recallSafe);
    };

    return MemoryBlocks::sameBytes (pluginStateData, other.pluginStateData) && fields (*this) == fields (other);
}

juce::String RoutingSession::toJSON() const
{
    auto root = juce::DynamicObject::Ptr (new juce::DynamicObject());

    if (deviceUID)
        root->setProperty ("deviceUID", *deviceUID);
    if (deviceName)
        root->setProperty ("deviceName", *deviceName);
    // These two and "channels" are written without a condition, because fromJSON refuses a text
    // that lacks one of them.
    root->setProperty ("sampleRate", sampleRate);
    root->setProperty ("bufferFrames", code (bufferFrames));

    juce::Array<juce::var> channelObjects;

    for (auto& channel : channels)
        channelObjects.add (writeChannel (channel));

    root->setProperty ("channels", channelObjects);

    if (view)
    {
        auto v = juce::DynamicObject::Ptr (new juce::DynamicObject());
        v->setProperty ("channelsPerPage", view->channelsPerPage);
        v->setProperty ("windowWidth", view->windowWidth);
        v->setProperty ("windowHeight", view->windowHeight);
        v->setProperty ("zoom", view->zoom);
        root->setProperty ("view", v.get());
    }

    if (! snapshots.empty())
    {
        juce::Array<juce::var> snapshotObjects;

        for (auto& snapshot : snapshots)
            snapshotObjects.add (writeSnapshot (snapshot));

        root->setProperty ("snapshots", snapshotObjects);
    }

    // Only a count other than 16 is stored, which is also the smallest count the reader accepts
    // from the file.
    if (snapshotCount != 16)
        root->setProperty ("snapshotCount", snapshotCount);

    // A negative value means that no snapshot is current. It isn't written, and the reader gives
    // -1 for the missing key.
    if (currentSnapshot >= 0)
        root->setProperty ("currentSnapshot", currentSnapshot);

    if (origin)
    {
        auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());
        o->setProperty ("file", origin->file);
        o->setProperty ("unsaved", origin->unsaved);
        root->setProperty ("autosaveOf", o.get());
    }

    // The framework's writer ends lines with CR LF.
    return JsonText::write (root.get(), false);
}

// Returns a session or sets the error to a text for the user. On success the error is left
// untouched, so callers must go by the result and not by the text.
std::optional<RoutingSession> RoutingSession::fromJSON (const juce::String& text, juce::String& error)
{
    juce::var root;

    if (auto parsed = JsonText::read (text, root); parsed.failed())
    {
        error = trf ("The file isn't valid JSON (%1).", parsed.getErrorMessage());
        return {};
    }

    // The array test also guards the loop over the channels further down, which dereferences
    // getArray() without another check. An overflowed number such as 1e400 isn't taken as a number
    // and is refused here.
    if (objectOf (root) == nullptr || ! valueOf (root, "channels").isArray()
        || ! isNumber (valueOf (root, "sampleRate")) || ! isNumber (valueOf (root, "bufferFrames")))
    {
        error = juce::translate ("The file isn't a QUENORA session.");
        return {};
    }

    RoutingSession session;
    session.deviceUID = readString (root, "deviceUID");
    session.deviceName = readString (root, "deviceName");
    session.sampleRate = readDouble (root, "sampleRate");
    // The check above only ensures a number. One outside the unsigned 32-bit range, such as -1,
    // falls back to 256.
    session.bufferFrames = readUInt32 (root, "bufferFrames").value_or (256);

    for (auto& element : *valueOf (root, "channels").getArray())
        session.channels.push_back (readChannel (element));

    // A snapshot that can't be read is left out. The rest keep the file's order, and two with the
    // same place are both kept.
    if (auto* snapshots = valueOf (root, "snapshots").getArray())
        for (auto& element : *snapshots)
            if (auto snapshot = readSnapshot (element))
                session.snapshots.push_back (std::move (*snapshot));

    // An array counts as an object without keys here, as the framework sees it.
    if (auto view = valueOf (root, "view"); view.isObject())
    {
        // A missing or unusable number in the view becomes 0, so whoever applies it must expect
        // zeros.
        session.view = View{ readInt (view, "channelsPerPage").value_or (0),
                             readInt (view, "windowWidth").value_or (0),
                             readInt (view, "windowHeight").value_or (0),
                             readDouble (view, "zoom") };
    }

    if (auto count = readInt (root, "snapshotCount"))
    {
        // Limits the count to 16 to 200: 5 becomes 16, 50 stays, and 500 becomes 200. Without the
        // key the session keeps its initial count.
        auto places = std::min (*count, 200);
        session.snapshotCount = places < 17 ? 16 : places;
    }

    session.currentSnapshot = readInt (root, "currentSnapshot").value_or (-1);

    // The origin is taken only with an absolute path. Otherwise all of it is dropped, the unsaved
    // flag included.
    if (auto origin = valueOf (root, "autosaveOf"); origin.isObject())
        if (auto file = readString (origin, "file"); file.has_value() && juce::File::isAbsolutePath (*file))
            session.origin = Origin{ *file, readBool (origin, "unsaved") };

    return session;
}

// Two sessions that differ only in view, origin or the channels' plugin states give the same text.
// Everything else that toJSON writes counts, the states inside snapshots included.
juce::String RoutingSession::structureKey() const
{
    // Works on a full copy, so the session itself keeps its states.
    auto copy = *this;
    copy.view.reset();
    copy.origin.reset();

    // An emptied state makes the writer leave out its key, so a plugin with a state and one
    // without look the same in the result.
    for (auto& channel : copy.channels)
        for (auto& plugin : channel.plugins)
            plugin.pluginStateData.reset();

    return copy.toJSON();
}
