/*
 * Finds, installs and hosts the test VST3 bundles, and reads back what they report. One table ties
 * each enum value to its bundle file and plugin name, and the path and name helpers go through it.
 * Creating an instance copies the bundle into the user's VST3 folder, has JUCE describe it there
 * and instantiates the single type found. The recorder's report is unpacked from the saved state
 * of such an instance. Bundles that may crash or hang go through a separate probe process instead,
 * whose printed lines are turned into a result.
 */
#include "tests/support/TestPlugins.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <cstdlib>

namespace TestPlugins
{
    namespace
    {
        // One row of the table below. The bundle text is the file name without its extension, and
        // the name text is what addPlugin in TestGraph gives a component as its name.
        struct Entry
        {
            Plugin plugin;
            const char* bundle;
            const char* name;
        };

        // Must match testplugins/CMakeLists.txt.
        const Entry entries[]{
            { Plugin::gain, "QuenoraTestGain", "Quenora Test Gain" },
            { Plugin::latency, "QuenoraTestLatency", "Quenora Test Latency" },
            { Plugin::sidechain, "QuenoraTestSidechain", "Quenora Test Sidechain" },
            { Plugin::monoOnly, "QuenoraTestMono", "Quenora Test Mono" },
            { Plugin::stereoOnly, "QuenoraTestStereo", "Quenora Test Stereo" },
            { Plugin::instrument, "QuenoraTestInstrument", "Quenora Test Instrument" },
            { Plugin::burner, "QuenoraTestBurner", "Quenora Test Burner" },
            { Plugin::recorder, "QuenoraTestRecorder", "Quenora Test Recorder" },
            { Plugin::state, "QuenoraTestState", "Quenora Test State" },
            { Plugin::crasher, "QuenoraTestCrash", "Quenora Test Crash" },
            { Plugin::hanger, "QuenoraTestHang", "Quenora Test Hang" },
            { Plugin::refuser, "QuenoraTestRefuse", "Quenora Test Refuse" },
            { Plugin::filter, "QuenoraTestFilter", "Quenora Test Filter" },
            { Plugin::controls, "QuenoraTestControls", "Quenora Test Controls" },
            { Plugin::longName, "QuenoraTestLongName", "Quenora Test Plugin With A Name Far Too Long For Any Cell" },
            { Plugin::threeInputs, "QuenoraTestThreeInputs", "Quenora Test Three Inputs" },
        };

        // Rows are found by their enum value, so their order in the table does not matter. A value
        // without a row stops at the assertion in a debug build and otherwise gets the first row,
        // the gain plugin.
        const Entry& entryFor (Plugin plugin)
        {
            for (auto& entry : entries)
                if (entry.plugin == plugin)
                    return entry;

            jassertfalse;
            return entries[0];
        }

        juce::File builtFolder()
        {
            return juce::File (QUENORA_TESTPLUGINS_DIR);
        }

        // Keeps "not reported" apart from a reported zero: a missing attribute gives nullopt,
        // while ppq="0" gives 0.0.
        template <typename Value>
        std::optional<Value> optionalAttribute (const juce::XmlElement& element, const char* name)
        {
            if (! element.hasAttribute (name))
                return std::nullopt;

            // Integers are parsed from the attribute's text because getIntAttribute would give
            // only 32 bits, too few for a long sample position.
            if constexpr (std::is_same_v<Value, double>)
                return element.getDoubleAttribute (name);
            else
                return (Value) element.getStringAttribute (name).getLargeIntValue();
        }
    } // namespace

    juce::String bundleName (Plugin plugin)
    {
        return entryFor (plugin).bundle;
    }

    juce::String pluginName (Plugin plugin)
    {
        return entryFor (plugin).name;
    }

    juce::File builtBundle (Plugin plugin)
    {
        return builtFolder().getChildFile (bundleName (plugin) + ".vst3");
    }

    // Looked up again on each call, so it follows the HOME that a TempHome has set at that moment.
    // A path kept from an earlier test would point into a deleted folder.
    juce::File userVst3Folder()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    }

    juce::File install (Plugin plugin)
    {
        const auto source = builtBundle (plugin);
        const auto target = userVst3Folder().getChildFile (source.getFileName());
        jassert (source.isDirectory());

        // A bundle already in place is left alone, so repeated installs under one HOME cost a
        // single copy. It also means that a bundle rebuilt in the meantime is not refreshed there.
        if (! target.isDirectory())
        {
            userVst3Folder().createDirectory();
            source.copyDirectoryTo (target);
        }

        return target;
    }

    juce::OwnedArray<juce::PluginDescription> describe (const juce::File& bundle)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        juce::VST3PluginFormat().findAllTypesForFile (types, bundle.getFullPathName());
        return types;
    }

    // The crashing and hanging plugins are ruled out because loading happens in this process and
    // would take the whole test run with it. The check is an assertion, so it acts in debug builds
    // only.
    std::unique_ptr<juce::AudioPluginInstance> create (Plugin plugin, double sampleRate, int blockSize)
    {
        jassert (plugin != Plugin::crasher && plugin != Plugin::hanger);

        const auto types = describe (install (plugin));

        // The instance is made from the first description, so a bundle must describe exactly one
        // type. An empty list, as from a bundle that JUCE cannot load, ends here too.
        if (types.size() != 1)
            return nullptr;

        juce::AudioPluginFormatManager formats;
        // The manager takes ownership of the format. Both go at the end of this function, while
        // the instance lives on with the caller.
        formats.addFormat (new juce::VST3PluginFormat());

        juce::String error;
        return formats.createPluginInstance (*types.getFirst(), sampleRate, blockSize, error);
    }

    // The match is exact, including case and spaces: the controls plugin's " STRENGTH " is not
    // found as "Strength". Of several parameters with the same name the first wins, and the
    // pointer belongs to the processor.
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
    {
        // getName shortens a name to the length given, so a generous 1024 keeps long names whole
        // for the comparison.
        for (auto* parameter : processor.getParameters())
            if (parameter->getName (1024) == name)
                return parameter;

        return nullptr;
    }

    juce::MemoryBlock pluginState (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);

        juce::MemoryBlock component;

        // JUCE stores a VST3 instance's state as binary XML, with the plugin's own part as base64
        // text in an IComponent element. If the XML or that element is missing, the block returned
        // is empty.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* element = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (element->getAllSubText());

        return component;
    }

    //==============================================================================
    std::optional<RecorderReport> RecorderReport::read (juce::AudioPluginInstance& recorder)
    {
        // Two layers come off here: pluginState removes the host's wrapping, and the recorder's
        // own blob inside is again XML in JUCE's binary form.
        const auto state = pluginState (recorder);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

        // The tag check turns away the state of another plugin, so a wrong instance gives nullopt
        // instead of a report full of zeros.
        if (xml == nullptr || ! xml->hasTagName ("QuenoraRecorder"))
            return std::nullopt;

        RecorderReport report;
        report.liveInstances = xml->getIntAttribute ("liveInstances");
        // The running totals are read as 64-bit text, like the sample positions, since they could
        // outgrow an int.
        report.blocks = xml->getStringAttribute ("blocks").getLargeIntValue();
        report.samples = xml->getStringAttribute ("samples").getLargeIntValue();
        report.minBlock = xml->getIntAttribute ("minBlock");
        report.maxBlock = xml->getIntAttribute ("maxBlock");
        report.overlaps = xml->getIntAttribute ("overlaps");
        report.prepares = xml->getIntAttribute ("prepares");
        report.releases = xml->getIntAttribute ("releases");
        report.stateLoads = xml->getIntAttribute ("stateLoads");
        report.sampleRate = xml->getDoubleAttribute ("sampleRate");
        report.blockSize = xml->getIntAttribute ("blockSize");

        // Children are visited in document order, so the list keeps the order in which the
        // recorder wrote its blocks.
        for (auto* element : xml->getChildWithTagNameIterator ("Block"))
        {
            Block block;
            block.index = (juce::uint64) element->getStringAttribute ("index").getLargeIntValue();
            block.samples = element->getIntAttribute ("samples");
            block.channels = element->getIntAttribute ("channels");
            block.thread = (juce::uint64) element->getStringAttribute ("thread").getLargeIntValue();
            block.playing = element->getBoolAttribute ("playing");
            block.ppq = optionalAttribute<double> (*element, "ppq");
            block.timeInSamples = optionalAttribute<juce::int64> (*element, "timeInSamples");
            block.bpm = optionalAttribute<double> (*element, "bpm");
            report.recent.push_back (block);
        }

        return report;
    }

    juce::uint64 RecorderReport::currentThread()
    {
        // The thread id is an opaque pointer type, so it passes through an integer of pointer size
        // before being widened. The result can be compared directly with Block::thread.
        return (juce::uint64) (juce::pointer_sized_int) juce::Thread::getCurrentThreadId();
    }

    //==============================================================================
    ProbeResult probeInChild (const juce::File& bundle, int timeoutMs, const juce::String& failAt)
    {
        const auto probe = builtFolder().getChildFile ("quenora_plugin_probe");
        jassert (probe.existsAsFile());

        ProbeResult result;
        juce::ChildProcess child;

        {
            // The child inherits the environment as it is when it starts.
            const ScopedEnvironmentVariable stage ("QUENORA_TESTPLUGIN_FAIL_AT", failAt.isEmpty() ? std::nullopt : std::optional<juce::String> (failAt));

            // The variable has to be set before the start and may go right after it, since the
            // child then has its own copy of the environment. This scope restores it on the early
            // return as well.
            if (! child.start (juce::StringArray{ probe.getFullPathName(), bundle.getFullPathName() },
                               juce::ChildProcess::wantStdOut))
            {
                result.outcome = ProbeResult::Outcome::failed;
                result.reason = "the probe did not start";
                return result;
            }
        }

        const auto finished = child.waitForProcessToFinish (timeoutMs);

        // A child that is still running must be killed before its output is read, because that
        // read goes on until the pipe closes and a hanging child would keep it open. The second
        // wait gives the killed process time to end.
        if (! finished)
        {
            child.kill();
            child.waitForProcessToFinish (10000);
        }

        result.output = child.readAllProcessOutput();

        // Stays empty until a result line is seen. A child that finishes without one counts as
        // crashed, and one that overran its time counts as timed out even if it had already
        // printed a result.
        std::optional<ProbeResult::Outcome> reported;

        for (const auto& line : juce::StringArray::fromLines (result.output))
        {
            // A line such as "type Quenora Test Gain|more" adds "Quenora Test Gain". Types printed
            // before a crash are kept, which shows how far the child got.
            if (line.startsWith ("type "))
                result.types.add (line.fromFirstOccurrenceOf ("type ", false, false).upToFirstOccurrenceOf ("|", false, false));
            else if (line == "result loaded")
                reported = ProbeResult::Outcome::loaded;
            else if (line.startsWith ("result failed"))
            {
                // The text after the marker becomes the reason: "result failed no factory" gives
                // "no factory".
                reported = ProbeResult::Outcome::failed;
                result.reason = line.fromFirstOccurrenceOf ("result failed ", false, false);
            }
        }

        // The exit code proves nothing: a child killed by a signal reads as 0 here.
        if (! finished)
            result.outcome = ProbeResult::Outcome::timedOut;
        else
            result.outcome = reported.value_or (ProbeResult::Outcome::crashed);

        return result;
    }

    juce::String toString (ProbeResult::Outcome outcome)
    {
        // Without a default case, a compiler can warn here when an outcome is added to the enum
        // but not named.
        switch (outcome)
        {
            case ProbeResult::Outcome::loaded:
                return "loaded";
            case ProbeResult::Outcome::failed:
                return "failed";
            case ProbeResult::Outcome::crashed:
                return "crashed";
            case ProbeResult::Outcome::timedOut:
                return "timed out";
        }

        return {};
    }
} // namespace TestPlugins
