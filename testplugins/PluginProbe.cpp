// Loads one VST3 bundle as a host does (describe, instantiate, prepare, process a few blocks)
// and reports on stdout, one line each:
//     type <name>|<manufacturer>|<instrument 0/1>|<inputs>|<outputs>
//     result loaded
//     result failed <reason>
// A run that ends without a result line crashed: the parent must not trust the exit code,
// since a signal (or a sanitizer's handler) decides it.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
    void report (const juce::String& line)
    {
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

    int fail (const juce::String& reason)
    {
        report ("result failed " + reason);
        return 2;
    }

    int probe (const juce::String& bundle)
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());

        juce::OwnedArray<juce::PluginDescription> types;
        formats.getFormat (0)->findAllTypesForFile (types, bundle);

        for (auto* type : types)
            report ("type " + juce::StringArray{ type->name, type->manufacturerName, type->isInstrument ? "1" : "0", juce::String (type->numInputChannels), juce::String (type->numOutputChannels) }.joinIntoString ("|"));

        if (types.isEmpty())
            return fail ("no plugin types");

        constexpr double sampleRate = 48000.0;
        constexpr int blockSize = 256;

        juce::String error;
        auto instance = formats.createPluginInstance (*types.getFirst(), sampleRate, blockSize, error);

        if (instance == nullptr)
            return fail (error.isNotEmpty() ? error : "no instance");

        instance->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(),
                                                     instance->getTotalNumOutputChannels()),
                                         blockSize);
        juce::MidiBuffer midi;

        for (int i = 0; i < 4; ++i)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
        }

        instance->releaseResources();
        instance.reset();

        report ("result loaded");
        return 0;
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: quenora_plugin_probe <bundle.vst3>\n");
        return 64;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return probe (juce::String::fromUTF8 (argv[1]));
}
