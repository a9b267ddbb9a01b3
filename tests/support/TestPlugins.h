#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

/** The VST3 plugins built for the tests, installed like third-party plugins and hosted through
    JUCE's VST3 format. Use them under a TempHome: install() writes into ~/.vst3. Instances
    are created on the message thread. The crashing and hanging plugins must only be loaded
    through probeInChild().
*/
namespace TestPlugins
{
    enum class Plugin
    {
        gain,       // "Strength" (0..2, default 1) scales the audio; "Invalid" (None, NaN, Infinity) spoils one sample a block;
                    // its own editor is solid 0x12c4a0 with a Strength slider, sized by "Editor size" (300 x 200, 420 x 260, 0 x 0, 9000 x 7000);
                    // black but for the slider until an expose reaches it through the run loop it registered with, once a process
        latency,    // "Latency" (0..48000 samples) delays the audio and is reported as latency
        sidechain,  // main + sidechain (a stereo input bus, off by default) to the output
        monoOnly,   // mono in and out, nothing else
        stereoOnly, // stereo in and out, nothing else
        instrument, // a synth: no input, a sine while a note is held
        burner,     // spins for "Duty" (0..1) of each block's real-time duration
        recorder,   // records blocks, threads and play-head positions; see RecorderReport
        state,      // "Value" kept in a distinctive state blob; no editor of its own
        crasher,    // crashes while loading (QUENORA_TESTPLUGIN_FAIL_AT = prepare / process: later)
        hanger,     // never returns while loading (same variable)
        refuser,    // its module entry refuses: no factory, no types
        filter,     // a cascade of low-pass biquads: real arithmetic, a few microseconds a block; "Cutoff" (Hz,
                    // read at prepare), a trim in dB whose text ends "DB" under a long name with a non-ASCII letter
        controls,   // " STRENGTH " (0..2, default 1) scales the audio; a blank-named parameter, "Hidden" (not
                    // automatable), "Drive" (default 0.25), "Tone" and "Mix"
        longName,   // passes audio through under the name "Quenora Test Plugin With A Name Far Too Long For Any Cell"
        threeInputs // a three-channel main input only, stereo out: left = inputs 2 + 3, right = input 1
    };

    constexpr const char* manufacturer = "Quenora Tests";

    /** The bundle's file name without ".vst3", e.g. "QuenoraTestGain". */
    juce::String bundleName (Plugin);

    /** The name the plugin reports, e.g. "Quenora Test Gain". */
    juce::String pluginName (Plugin);

    /** The bundle as built, below QUENORA_TESTPLUGINS_DIR. */
    juce::File builtBundle (Plugin);

    /** ~/.vst3, where JUCE looks for a user's VST3 plugins on Linux. */
    juce::File userVst3Folder();

    /** Copies the built bundle into ~/.vst3 and returns the installed bundle. */
    juce::File install (Plugin);

    /** The descriptions JUCE's VST3 format gives for a bundle (empty if it cannot load it). */
    juce::OwnedArray<juce::PluginDescription> describe (const juce::File& bundle);

    /** Installs the plugin and creates an instance through JUCE's plugin format manager;
        nullptr if that fails.
    */
    std::unique_ptr<juce::AudioPluginInstance> create (Plugin, double sampleRate = 48000.0, int blockSize = 512);

    /** A parameter by its name, or nullptr. */
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor&, const juce::String& name);

    /** The plugin's own state blob, taken out of the host's state of a VST3 instance (which
        wraps it with the edit controller's state and JUCE's private data).
    */
    juce::MemoryBlock pluginState (juce::AudioPluginInstance&);

    //==============================================================================
    /** What the recorder plugin saw, read through its state. */
    struct RecorderReport
    {
        struct Block
        {
            juce::uint64 index = 0;
            int samples = 0;
            int channels = 0;
            juce::uint64 thread = 0;
            bool playing = false;
            std::optional<double> ppq;
            std::optional<juce::int64> timeInSamples;
            std::optional<double> bpm;
        };

        int liveInstances = 0;  // recorder instances alive in the process
        juce::int64 blocks = 0; // blocks processed by this instance
        juce::int64 samples = 0;
        int minBlock = 0, maxBlock = 0;
        int overlaps = 0; // processBlock calls that overlapped another on this instance
        int prepares = 0, releases = 0, stateLoads = 0;
        double sampleRate = 0.0;
        int blockSize = 0;         // as given to prepareToPlay
        std::vector<Block> recent; // the last blocks (up to a few thousand), oldest first

        static std::optional<RecorderReport> read (juce::AudioPluginInstance& recorder);

        /** The thread id the recorder records for the calling thread. */
        static juce::uint64 currentThread();
    };

    //==============================================================================
    /** What a child process reported after loading a bundle (see quenora_plugin_probe). */
    struct ProbeResult
    {
        enum class Outcome
        {
            loaded,  // described, instantiated, prepared and processed
            failed,  // the host reported a failure
            crashed, // the child ended without a result
            timedOut // the child did not finish in time and was killed
        };

        Outcome outcome = Outcome::crashed;
        juce::StringArray types; // names of the plugin types the child listed before the end
        juce::String reason;     // the failure the host reported
        juce::String output;     // everything the child wrote on stdout
    };

    /** Loads a bundle in a child process and waits at most timeoutMs for it. failAt, if not
        empty, is given to the child as QUENORA_TESTPLUGIN_FAIL_AT.
    */
    ProbeResult probeInChild (const juce::File& bundle, int timeoutMs, const juce::String& failAt = {});

    juce::String toString (ProbeResult::Outcome);
} // namespace TestPlugins
