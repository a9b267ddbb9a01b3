#pragma once

namespace juce
{
    class AudioProcessor;
}

/** What a test plugin does; each plugin module is built for one of these. */
enum class TestPluginKind
{
    gain,       // "Strength" scales the audio; "Invalid" spoils a sample with NaN or infinity
    latency,    // delays the audio by its "Latency" parameter and reports that latency
    sidechain,  // adds a sidechain input (off by default) to its main input
    monoOnly,   // accepts mono in and out only
    stereoOnly, // accepts stereo in and out only
    instrument, // a synth: no audio input, plays a tone while a note is held
    burner,     // spins for its "Duty" fraction of each block's real-time duration
    recorder,   // records block sizes, threads and play-head positions; reports them as its state
    state,      // keeps a distinctive state blob that round-trips
    crasher,    // crashes while loading (or later, see QUENORA_TESTPLUGIN_FAIL_AT)
    hanger,     // never returns while loading (or later, see QUENORA_TESTPLUGIN_FAIL_AT)
    filter,     // real arithmetic: a cascade of low-pass biquads, a few microseconds per 128 samples
    controls,   // " STRENGTH " scales the audio, beside a blank-named, a non-automatable and three named parameters
    longName,   // passes audio through; only its long name matters
    threeInputs // a three-channel main input only (LCR), stereo out: left = inputs 2 + 3, right = input 1
};

/** Creates the processor of a test plugin; the plugin's VST3 wrapper owns the result. */
juce::AudioProcessor* createTestPluginProcessor (TestPluginKind kind, const char* name);
