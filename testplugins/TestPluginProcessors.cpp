#include "HostRunLoop.h"
#include "TestPluginKind.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
    using BusesLayout = juce::AudioProcessor::BusesLayout;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    bool isMonoOrStereo (const juce::AudioChannelSet& set)
    {
        return set == mono || set == stereo;
    }

    //==============================================================================
    /** What every test plugin shares: a name, a generic editor, no programs, no state. By
        default the main input and output must match, mono or stereo, and audio passes through.
    */
    class TestProcessor : public juce::AudioProcessor
    {
    public:
        TestProcessor (const char* nameIn, const BusesProperties& buses)
            : juce::AudioProcessor (buses)
            , name (nameIn)
        {
        }

        const juce::String getName() const override { return name; }

        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

        bool isBusesLayoutSupported (const BusesLayout& layouts) const override
        {
            return isMonoOrStereo (layouts.getMainOutputChannelSet())
                   && layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet();
        }

        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }

        bool hasEditor() const override { return true; }
        juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }

        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}

        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

    protected:
        static BusesProperties inOut (const juce::AudioChannelSet& set)
        {
            return BusesProperties().withInput ("Input", set, true).withOutput ("Output", set, true);
        }

        static BusesProperties stereoInOut() { return inOut (stereo); }

    private:
        juce::String name;
    };

    //==============================================================================
    /** What the Gain plugin's editors share in a process, as a widely used toolkit shares one
        connection to the display between all its views: a pipe whose read end is registered with
        the host's run loop once, when the first editor is shown, and never again, and the editors
        waiting for the expose that comes through it. Message thread only. */
    struct SharedExposes
    {
        int readEnd = -1, writeEnd = -1;
        bool registered = false;
        std::vector<juce::Component*> waiting;

        static SharedExposes& get()
        {
            static SharedExposes shared;
            return shared;
        }

        /** Registers the read end with the run loop offered to editor's view, unless that was
            done before; false when the editor has no such view yet. */
        bool registerOnce (juce::AudioProcessorEditor& editor)
        {
            if (registered)
                return true;

            if (readEnd < 0)
            {
                int ends[2];

                if (::pipe2 (ends, O_NONBLOCK | O_CLOEXEC) != 0)
                    return false;

                readEnd = ends[0];
                writeEnd = ends[1];
            }

            registered = HostRunLoop::watch (editor, readEnd, []
                                             { get().deliver(); })
                         != 0;
            return registered;
        }

        void ask (juce::Component& editor)
        {
            waiting.push_back (&editor);
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (writeEnd, &byte, 1);
        }

        void forget (juce::Component& editor) { std::erase (waiting, &editor); }

        void deliver();
    };

    //==============================================================================
    /** The Gain plugin's own editor: one solid colour (0x12c4a0) that screenshots can find, with
        a slider for "Strength" (which reports its gestures to the host) in the middle. Its size
        follows "Editor size", asked of the host as a real editor asks for a resize.
        The colour is painted only once the editor's expose has come through the host's run loop
        (SharedExposes); until then the editor is black. A host that changes its run loop under
        the plugin leaves every later editor black but for its slider, which its own repaints
        draw. */
    class GainEditor final : public juce::AudioProcessorEditor
    {
    public:
        static constexpr juce::uint32 colour = 0xff12c4a0;

        GainEditor (juce::AudioProcessor& owner, juce::RangedAudioParameter& strength, juce::AudioParameterChoice& sizeIn)
            : juce::AudioProcessorEditor (owner)
            , size (sizeIn)
            , strengthAttachment (strength, slider)
            , sizeAttachment (sizeIn, [this] (float)
                              { followSize(); })
        {
            slider.setSliderStyle (juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            addAndMakeVisible (slider);
            strengthAttachment.sendInitialUpdate();
            followSize();
        }

        ~GainEditor() override { SharedExposes::get().forget (*this); }

        void paint (juce::Graphics& g) override { g.fillAll (exposed ? juce::Colour (colour) : juce::Colours::black); }

        void resized() override { slider.setBounds (getLocalBounds().withSizeKeepingCentre (juce::jmin (260, getWidth()), juce::jmin (30, getHeight()))); }

        // Shown in the host's view: ask for the expose.
        void parentHierarchyChanged() override
        {
            if (asked || getPeer() == nullptr || ! SharedExposes::get().registerOnce (*this))
                return;

            asked = true;
            SharedExposes::get().ask (*this);
        }

        void expose()
        {
            exposed = true;
            repaint();
        }

    private:
        void followSize()
        {
            static constexpr int sizes[][2] = { { 300, 200 }, { 420, 260 }, { 0, 0 }, { 9000, 7000 } };
            const auto index = juce::jlimit (0, 3, size.getIndex());
            setSize (sizes[index][0], sizes[index][1]);
        }

        juce::AudioParameterChoice& size;
        juce::Slider slider;
        juce::SliderParameterAttachment strengthAttachment;
        juce::ParameterAttachment sizeAttachment;
        bool asked = false, exposed = false;
    };

    void SharedExposes::deliver()
    {
        char bytes[64];

        while (::read (readEnd, bytes, sizeof (bytes)) > 0)
        {
        }

        for (auto* editor : std::exchange (waiting, {}))
            static_cast<GainEditor*> (editor)->expose();
    }

    class GainProcessor final : public TestProcessor
    {
    public:
        explicit GainProcessor (const char* nameIn)
            : TestProcessor (nameIn, stereoInOut())
        {
            addParameter (strength = new juce::AudioParameterFloat ({ "strength", 1 }, "Strength", { 0.0f, 2.0f }, 1.0f));
            addParameter (invalid = new juce::AudioParameterChoice ({ "invalid", 1 }, "Invalid", { "None", "NaN", "Infinity" }, 0));
            addParameter (editorSize = new juce::AudioParameterChoice ({ "editorSize", 1 }, "Editor size", { "300 x 200", "420 x 260", "0 x 0", "9000 x 7000" }, 0));
        }

        juce::AudioProcessorEditor* createEditor() override { return new GainEditor (*this, *strength, *editorSize); }

        // Unsmoothed, so that a test sees exactly the factor it set. "Invalid" spoils one sample
        // in the middle of the last channel of every block, as a broken plugin would.
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            buffer.applyGain (strength->get());

            if (const auto spoil = invalid->getIndex(); spoil != 0 && buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0)
            {
                const auto value = spoil == 1 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
                buffer.setSample (buffer.getNumChannels() - 1, buffer.getNumSamples() / 2, value);
            }
        }

    private:
        juce::AudioParameterFloat* strength = nullptr;
        juce::AudioParameterChoice* invalid = nullptr;
        juce::AudioParameterChoice* editorSize = nullptr;
    };

    //==============================================================================
    /** Delays its input by exactly the latency it reports. The latency follows the parameter
        at the next block boundary, while running, as a plugin whose look-ahead grows would. Its
        state holds the latency, and a restored state reports the new latency at once, as a plugin
        whose saved settings choose a longer look-ahead does.
    */
    class LatencyProcessor final : public TestProcessor
    {
    public:
        static constexpr int maxLatency = 48000;

        explicit LatencyProcessor (const char* nameIn)
            : TestProcessor (nameIn, stereoInOut())
        {
            addParameter (latency = new juce::AudioParameterInt ({ "latency", 1 }, "Latency", 0, maxLatency, 0));
        }

        void prepareToPlay (double, int) override
        {
            delayLine.setSize (2, maxLatency + 1);
            delayLine.clear();
            writePosition = 0;
            currentLatency = latency->get();
            setLatencySamples (currentLatency);
        }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            if (const auto wanted = latency->get(); wanted != currentLatency)
            {
                currentLatency = wanted;
                setLatencySamples (wanted);
            }

            const auto size = delayLine.getNumSamples();
            const auto channels = juce::jmin (buffer.getNumChannels(), delayLine.getNumChannels());
            auto position = writePosition;

            for (int ch = 0; ch < channels; ++ch)
            {
                auto* io = buffer.getWritePointer (ch);
                auto* line = delayLine.getWritePointer (ch);
                position = writePosition;

                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    line[position] = io[i];
                    io[i] = line[(position - currentLatency + size) % size];
                    position = (position + 1) % size;
                }
            }

            writePosition = position;
        }

        void getStateInformation (juce::MemoryBlock& destData) override
        {
            juce::MemoryOutputStream out (destData, false);
            out.write (magic, std::strlen (magic));
            out.writeInt (latency->get());
        }

        void setStateInformation (const void* data, int size) override
        {
            const auto magicSize = (int) std::strlen (magic);

            if (size < magicSize + 4 || std::memcmp (data, magic, (size_t) magicSize) != 0)
                return;

            juce::MemoryInputStream in (static_cast<const char*> (data) + magicSize, (size_t) (size - magicSize), false);
            *latency = juce::jlimit (0, maxLatency, in.readInt());
            setLatencySamples (latency->get());
        }

    private:
        static constexpr const char* magic = "QUENORA-TEST-LATENCY-1";

        juce::AudioParameterInt* latency = nullptr;
        juce::AudioBuffer<float> delayLine;
        int writePosition = 0;
        int currentLatency = 0;
    };

    //==============================================================================
    /** Adds its sidechain input, when the host enables it, to the main signal, so that a test
        can see which signal reached the sidechain.
    */
    class SidechainProcessor final : public TestProcessor
    {
    public:
        explicit SidechainProcessor (const char* nameIn)
            : TestProcessor (nameIn, stereoInOut().withInput ("Sidechain", stereo, false))
        {
        }

        bool isBusesLayoutSupported (const BusesLayout& layouts) const override
        {
            const auto side = layouts.getChannelSet (true, 1);
            return TestProcessor::isBusesLayoutSupported (layouts) && (side.isDisabled() || isMonoOrStereo (side));
        }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            auto main = getBusBuffer (buffer, false, 0);
            auto* sideBus = getBus (true, 1);

            if (sideBus == nullptr || ! sideBus->isEnabled())
                return;

            const auto side = getBusBuffer (buffer, true, 1);

            if (side.getNumChannels() == 0)
                return;

            for (int ch = 0; ch < main.getNumChannels(); ++ch)
                main.addFrom (ch, 0, side, juce::jmin (ch, side.getNumChannels() - 1), 0, main.getNumSamples());
        }
    };

    //==============================================================================
    class FixedLayoutProcessor final : public TestProcessor
    {
    public:
        FixedLayoutProcessor (const char* nameIn, const juce::AudioChannelSet& setIn)
            : TestProcessor (nameIn, inOut (setIn))
            , set (setIn)
        {
        }

        bool isBusesLayoutSupported (const BusesLayout& layouts) const override
        {
            return layouts.getMainInputChannelSet() == set && layouts.getMainOutputChannelSet() == set;
        }

    private:
        juce::AudioChannelSet set;
    };

    //==============================================================================
    /** Takes three channels in and nothing narrower, as a surround or LCR processor does, and
        shows what arrived on each: the left output is the sum of the second and third inputs,
        the right output the first. */
    class ThreeInputsProcessor final : public TestProcessor
    {
    public:
        explicit ThreeInputsProcessor (const char* nameIn)
            : TestProcessor (nameIn, BusesProperties().withInput ("Input", juce::AudioChannelSet::createLCR(), true).withOutput ("Output", stereo, true))
        {
        }

        bool isBusesLayoutSupported (const BusesLayout& layouts) const override
        {
            return layouts.getMainInputChannelSet().size() == 3 && layouts.getMainOutputChannelSet() == stereo;
        }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            if (buffer.getNumChannels() < 3)
                return;

            const auto n = buffer.getNumSamples();
            auto* left = buffer.getWritePointer (0);
            auto* right = buffer.getWritePointer (1);
            const auto* third = buffer.getReadPointer (2);

            for (int i = 0; i < n; ++i)
            {
                const auto first = left[i];
                left[i] = right[i] + third[i];
                right[i] = first;
            }
        }
    };

    //==============================================================================
    /** Plays a sine at the pitch of the last note held, silence otherwise. */
    class InstrumentProcessor final : public TestProcessor
    {
    public:
        explicit InstrumentProcessor (const char* nameIn)
            : TestProcessor (nameIn, BusesProperties().withOutput ("Output", stereo, true))
        {
        }

        bool isBusesLayoutSupported (const BusesLayout& layouts) const override
        {
            return layouts.getMainInputChannelSet().isDisabled() && isMonoOrStereo (layouts.getMainOutputChannelSet());
        }

        bool acceptsMidi() const override { return true; }

        void prepareToPlay (double newSampleRate, int) override
        {
            sampleRate = newSampleRate;
            phase = 0.0;
            note = -1;
        }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            buffer.clear();
            int start = 0;

            for (const auto metadata : midi)
            {
                render (buffer, start, metadata.samplePosition);
                start = metadata.samplePosition;
                const auto message = metadata.getMessage();

                if (message.isNoteOn())
                    note = message.getNoteNumber();
                else if ((message.isNoteOff() && message.getNoteNumber() == note) || message.isAllNotesOff())
                    note = -1;
            }

            render (buffer, start, buffer.getNumSamples());
        }

    private:
        void render (juce::AudioBuffer<float>& buffer, int from, int to)
        {
            if (note < 0)
                return;

            const auto increment = juce::MathConstants<double>::twoPi
                                   * juce::MidiMessage::getMidiNoteInHertz (note) / sampleRate;

            for (int i = from; i < to; ++i)
            {
                const auto value = (float) (0.25 * std::sin (phase));
                phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample (ch, i, value);
            }
        }

        double sampleRate = 44100.0;
        double phase = 0.0;
        int note = -1;
    };

    //==============================================================================
    /** Busy-waits on the wall clock for "Duty" times the block's real-time duration, so that a
        host's load measurement sees a known share of each block taken.
    */
    class BurnerProcessor final : public TestProcessor
    {
    public:
        explicit BurnerProcessor (const char* nameIn)
            : TestProcessor (nameIn, stereoInOut())
        {
            addParameter (duty = new juce::AudioParameterFloat ({ "duty", 1 }, "Duty", { 0.0f, 1.0f }, 0.0f));
        }

        void prepareToPlay (double newSampleRate, int) override { sampleRate = newSampleRate; }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            const auto start = juce::Time::getHighResolutionTicks();
            const auto seconds = duty->get() * buffer.getNumSamples() / sampleRate;
            const auto until = start + juce::Time::secondsToHighResolutionTicks (seconds);

            while (juce::Time::getHighResolutionTicks() < until)
                spins.store (spins.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }

    private:
        juce::AudioParameterFloat* duty = nullptr;
        double sampleRate = 44100.0;
        std::atomic<juce::uint64> spins{ 0 };
    };

    //==============================================================================
    /** Does the work of a real effect: every channel through a cascade of low-pass biquads (direct
        form I, coefficients fixed at prepare), so a host's timing sees genuine arithmetic with a
        serial dependency per sample rather than a clock-watching loop.
    */
    class FilterProcessor final : public TestProcessor
    {
    public:
        static constexpr int sections = 2;

        explicit FilterProcessor (const char* nameIn)
            : TestProcessor (nameIn, stereoInOut())
        {
            // Units the host shows beside the value (a label), and a value text that carries its
            // unit already, under a long name with a letter outside ASCII.
            addParameter (cutoff = new juce::AudioParameterFloat ({ "cutoff", 1 },
                                                                  "Cutoff",
                                                                  { 1000.0f, 8000.0f },
                                                                  4000.0f,
                                                                  juce::AudioParameterFloatAttributes()
                                                                      .withLabel ("Hz")
                                                                      .withStringFromValueFunction ([this] (float value, int)
                                                                                                    { return kiloHertz != nullptr && kiloHertz->get() ? juce::String (value / 1000.0f, 2) + " kHz"
                                                                                                                                                      : juce::String (value, 1); })));
            addParameter (trim = new juce::AudioParameterFloat ({ "trim", 1 },
                                                                juce::String::fromUTF8 ("Trim \xc3\xa9lev\xc3\xa9 of the cascade's output, in decibels"),
                                                                { -24.0f, 24.0f },
                                                                0.0f,
                                                                juce::AudioParameterFloatAttributes()
                                                                    .withLabel ("dB")
                                                                    .withStringFromValueFunction ([] (float value, int)
                                                                                                  { return juce::String (value, 1) + " DB"; })));

            // Another parameter's choice changes the cutoff's text while its value stands still.
            addParameter (kiloHertz = new juce::AudioParameterBool ({ "khz", 1 }, "Cutoff in kHz", false));
        }

        void prepareToPlay (double sampleRate, int) override
        {
            // A low-pass at the cutoff (4 kHz unless changed) with a Butterworth Q (the audio stays
            // audible and bounded).
            const auto w = juce::MathConstants<double>::twoPi * (double) cutoff->get() / sampleRate;
            const auto alpha = std::sin (w) / (2.0 * 0.7071);
            const auto a0 = 1.0 + alpha;
            b0 = (float) ((1.0 - std::cos (w)) / 2.0 / a0);
            b1 = (float) ((1.0 - std::cos (w)) / a0);
            b2 = b0;
            a1 = (float) (-2.0 * std::cos (w) / a0);
            a2 = (float) ((1.0 - alpha) / a0);
            history = {};
        }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
            {
                auto* samples = buffer.getWritePointer (c);

                for (auto& state : history[(size_t) c])
                {
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                    {
                        const auto x = samples[i];
                        const auto y = b0 * x + b1 * state.x1 + b2 * state.x2 - a1 * state.y1 - a2 * state.y2;
                        state.x2 = state.x1;
                        state.x1 = x;
                        state.y2 = state.y1;
                        state.y1 = y;
                        samples[i] = y;
                    }
                }
            }

            buffer.applyGain (juce::Decibels::decibelsToGain (trim->get()));
        }

    private:
        juce::AudioParameterFloat* cutoff = nullptr;
        juce::AudioParameterFloat* trim = nullptr;
        juce::AudioParameterBool* kiloHertz = nullptr;

        struct Section
        {
            float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        };

        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::array<std::array<Section, sections>, 2> history{};
    };

    //==============================================================================
    /** Records what the host hands it on the audio thread: each block's size, channel count,
        thread and play-head position, in a fixed ring of slots written without locks or
        allocation. Its state is a report of what it saw (see getStateInformation), which is
        how a host-side test reads it through the plugin format.
    */
    class RecorderProcessor final : public TestProcessor
    {
    public:
        explicit RecorderProcessor (const char* nameIn)
            : TestProcessor (nameIn, stereoInOut())
            , slots (std::make_unique<std::array<Slot, capacity>>())
        {
            ++liveInstances;
        }

        ~RecorderProcessor() override { --liveInstances; }

        void prepareToPlay (double sampleRate, int maximumBlockSize) override
        {
            preparedSampleRate = sampleRate;
            preparedBlockSize = maximumBlockSize;
            ++prepares;
        }

        void releaseResources() override { ++releases; }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            // Two threads in one instance at once is a host fault worth reporting.
            if (inProcess.fetch_add (1) != 0)
                ++overlaps;

            const auto index = blocks.load (std::memory_order_relaxed);
            auto& slot = (*slots)[(size_t) (index % capacity)];

            slot.sequence.store (writing, std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_release);

            const auto numSamples = buffer.getNumSamples();
            slot.numSamples.store (numSamples, std::memory_order_relaxed);
            slot.numChannels.store (buffer.getNumChannels(), std::memory_order_relaxed);
            slot.thread.store ((juce::uint64) (juce::pointer_sized_int) juce::Thread::getCurrentThreadId(),
                               std::memory_order_relaxed);
            recordPosition (slot);
            slot.sequence.store (index + 1, std::memory_order_release);

            samples.fetch_add ((juce::uint64) numSamples, std::memory_order_relaxed);

            if (index == 0 || numSamples < minBlock.load (std::memory_order_relaxed))
                minBlock.store (numSamples, std::memory_order_relaxed);

            if (numSamples > maxBlock.load (std::memory_order_relaxed))
                maxBlock.store (numSamples, std::memory_order_relaxed);

            blocks.store (index + 1, std::memory_order_release);
            inProcess.fetch_sub (1);
        }

        /** The report, as XML in JUCE's binary wrapping:
            <QuenoraRecorder liveInstances blocks samples minBlock maxBlock overlaps prepares
                             releases sampleRate blockSize stateLoads capacity>
              <Block index samples channels thread playing [ppq] [timeInSamples] [bpm]/> ...
            with the last `capacity` blocks, oldest first; a position field is left out when
            the play head did not give it.
        */
        void getStateInformation (juce::MemoryBlock& destData) override
        {
            juce::XmlElement report ("QuenoraRecorder");
            const auto total = blocks.load (std::memory_order_acquire);

            report.setAttribute ("liveInstances", liveInstances.load());
            report.setAttribute ("blocks", juce::String (total));
            report.setAttribute ("samples", juce::String (samples.load()));
            report.setAttribute ("minBlock", total > 0 ? minBlock.load() : 0);
            report.setAttribute ("maxBlock", maxBlock.load());
            report.setAttribute ("overlaps", overlaps.load());
            report.setAttribute ("prepares", prepares.load());
            report.setAttribute ("releases", releases.load());
            report.setAttribute ("sampleRate", preparedSampleRate.load());
            report.setAttribute ("blockSize", preparedBlockSize.load());
            report.setAttribute ("stateLoads", stateLoads.load());
            report.setAttribute ("capacity", (int) capacity);

            for (auto index = total > capacity ? total - capacity : 0; index < total; ++index)
                readSlot (index, report);

            copyXmlToBinary (report, destData);
        }

        // Counted only: a snapshot recall reaching the plugin is what a test wants to see.
        void setStateInformation (const void*, int) override { ++stateLoads; }

    private:
        static constexpr juce::uint64 capacity = 4096;
        static constexpr juce::uint64 writing = ~(juce::uint64) 0;

        enum PositionFlags
        {
            hasPpq = 1,
            hasTime = 2,
            hasBpm = 4,
            isPlaying = 8
        };

        /** One block's record. `sequence` is the block's index + 1 once complete, `writing`
            while the audio thread fills it; a reader keeps a slot only if it saw the same
            complete sequence before and after reading the fields.
        */
        struct Slot
        {
            std::atomic<juce::uint64> sequence{ 0 };
            std::atomic<int> numSamples{ 0 }, numChannels{ 0 }, flags{ 0 };
            std::atomic<juce::uint64> thread{ 0 };
            std::atomic<juce::int64> timeInSamples{ 0 };
            std::atomic<double> ppq{ 0.0 }, bpm{ 0.0 };
        };

        void recordPosition (Slot& slot)
        {
            int flags = 0;

            if (auto* head = getPlayHead())
            {
                if (const auto position = head->getPosition())
                {
                    if (const auto ppq = position->getPpqPosition())
                    {
                        flags |= hasPpq;
                        slot.ppq.store (*ppq, std::memory_order_relaxed);
                    }

                    if (const auto time = position->getTimeInSamples())
                    {
                        flags |= hasTime;
                        slot.timeInSamples.store (*time, std::memory_order_relaxed);
                    }

                    if (const auto bpm = position->getBpm())
                    {
                        flags |= hasBpm;
                        slot.bpm.store (*bpm, std::memory_order_relaxed);
                    }

                    if (position->getIsPlaying())
                        flags |= isPlaying;
                }
            }

            slot.flags.store (flags, std::memory_order_relaxed);
        }

        void readSlot (juce::uint64 index, juce::XmlElement& report) const
        {
            const auto& slot = (*slots)[(size_t) (index % capacity)];
            const auto before = slot.sequence.load (std::memory_order_acquire);

            if (before != index + 1)
                return;

            const auto numSamples = slot.numSamples.load (std::memory_order_relaxed);
            const auto numChannels = slot.numChannels.load (std::memory_order_relaxed);
            const auto flags = slot.flags.load (std::memory_order_relaxed);
            const auto thread = slot.thread.load (std::memory_order_relaxed);
            const auto time = slot.timeInSamples.load (std::memory_order_relaxed);
            const auto ppq = slot.ppq.load (std::memory_order_relaxed);
            const auto bpm = slot.bpm.load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

            if (slot.sequence.load (std::memory_order_relaxed) != before)
                return;

            auto* block = report.createNewChildElement ("Block");
            block->setAttribute ("index", juce::String (index));
            block->setAttribute ("samples", numSamples);
            block->setAttribute ("channels", numChannels);
            block->setAttribute ("thread", juce::String (thread));
            block->setAttribute ("playing", (flags & isPlaying) != 0 ? 1 : 0);

            if ((flags & hasPpq) != 0)
                block->setAttribute ("ppq", ppq);

            if ((flags & hasTime) != 0)
                block->setAttribute ("timeInSamples", juce::String (time));

            if ((flags & hasBpm) != 0)
                block->setAttribute ("bpm", bpm);
        }

        // Instances alive in this module (and so in the process, which loads the module once).
        static inline std::atomic<int> liveInstances{ 0 };

        std::unique_ptr<std::array<Slot, capacity>> slots;
        std::atomic<juce::uint64> blocks{ 0 }, samples{ 0 };
        std::atomic<int> minBlock{ 0 }, maxBlock{ 0 }, inProcess{ 0 }, overlaps{ 0 };
        std::atomic<int> prepares{ 0 }, releases{ 0 }, stateLoads{ 0 }, preparedBlockSize{ 0 };
        std::atomic<double> preparedSampleRate{ 0.0 };
    };

    //==============================================================================
    /** Keeps its "Value" in a blob no other plugin would write: a magic text, the value, and a
        fixed byte pattern. An unrecognised blob is ignored.
    */
    class StateProcessor final : public TestProcessor
    {
    public:
        static constexpr const char* magic = "QUENORA-TEST-STATE-1";

        explicit StateProcessor (const char* nameIn)
            : TestProcessor (nameIn, stereoInOut())
        {
            addParameter (value = new juce::AudioParameterFloat ({ "value", 1 }, "Value", { 0.0f, 1.0f }, 0.5f));
        }

        // A plugin without an editor of its own: the host has to show its parameters itself.
        bool hasEditor() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }

        void getStateInformation (juce::MemoryBlock& destData) override
        {
            juce::MemoryOutputStream out (destData, false);
            out.write (magic, std::strlen (magic));
            out.writeFloat (value->get());

            for (int i = 0; i < 256; ++i)
                out.writeByte ((char) i);
        }

        void setStateInformation (const void* data, int size) override
        {
            const auto magicSize = (int) std::strlen (magic);

            if (size < magicSize + 4 + 256 || std::memcmp (data, magic, (size_t) magicSize) != 0)
                return;

            juce::MemoryInputStream in (static_cast<const char*> (data) + magicSize, (size_t) (size - magicSize), false);
            *value = in.readFloat();
        }

    private:
        juce::AudioParameterFloat* value = nullptr;
    };

    //==============================================================================
    /** Parameters named as a host must be careful with: " STRENGTH " (another letter case,
        spaces around it; it scales the audio like the Gain plugin's), one with a blank name,
        "Hidden" that may not be automated, and "Drive", "Tone" and "Mix".
    */
    class ControlsProcessor final : public TestProcessor
    {
    public:
        explicit ControlsProcessor (const char* nameIn)
            : TestProcessor (nameIn, stereoInOut())
        {
            addParameter (strength = new juce::AudioParameterFloat ({ "strength", 1 }, " STRENGTH ", { 0.0f, 2.0f }, 1.0f));
            addParameter (new juce::AudioParameterFloat ({ "blank", 1 }, " ", { 0.0f, 1.0f }, 0.5f));
            addParameter (new juce::AudioParameterFloat ({ "hidden", 1 }, "Hidden", { 0.0f, 1.0f }, 0.5f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
            addParameter (new juce::AudioParameterFloat ({ "drive", 1 }, "Drive", { 0.0f, 1.0f }, 0.25f));
            addParameter (new juce::AudioParameterFloat ({ "tone", 1 }, "Tone", { 0.0f, 1.0f }, 0.5f));
            addParameter (new juce::AudioParameterFloat ({ "mix", 1 }, "Mix", { 0.0f, 1.0f }, 1.0f));
        }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (strength->get()); }

    private:
        juce::AudioParameterFloat* strength = nullptr;
    };

    /** Passes the audio through; it is there for its long name. */
    class PassProcessor final : public TestProcessor
    {
    public:
        explicit PassProcessor (const char* nameIn)
            : TestProcessor (nameIn, stereoInOut())
        {
        }
    };

    //==============================================================================
    /** Fails at the stage named by QUENORA_TESTPLUGIN_FAIL_AT: "create" (the default; also hit
        by a scan, which instantiates), "prepare" or "process". The crasher is only ever loaded in
        a child; the hanger also in a test that sees a plugin stuck in processBlock.
    */
    class FailingProcessor final : public TestProcessor
    {
    public:
        enum class Failure
        {
            crash,
            hang
        };

        FailingProcessor (const char* nameIn, Failure failureIn)
            : TestProcessor (nameIn, stereoInOut())
            , failure (failureIn)
        {
            failIfAt ("create");
        }

        void prepareToPlay (double, int) override { failIfAt ("prepare"); }
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override { failIfAt ("process"); }

    private:
        void failIfAt (const char* stage) const
        {
            const auto* chosen = std::getenv ("QUENORA_TESTPLUGIN_FAIL_AT");

            if (std::strcmp (chosen != nullptr && *chosen != 0 ? chosen : "create", stage) != 0)
                return;

            // QUENORA_TESTPLUGIN_HANG_WHILE may name a file: the hang then ends once it is gone,
            // so that a test can let the stuck thread go again, and "<file>.hanging" tells that
            // the hang has begun.
            if (failure == Failure::hang)
            {
                const auto* release = std::getenv ("QUENORA_TESTPLUGIN_HANG_WHILE");

                if (release != nullptr && *release != 0)
                    juce::File (juce::String::fromUTF8 (release) + ".hanging").create();

                for (;;)
                {
                    if (release != nullptr && *release != 0 && ! juce::File (juce::String::fromUTF8 (release)).exists())
                        return;

                    juce::Thread::sleep (10);
                }
            }

            // A real invalid write, as a faulty plugin would make.
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        }

        Failure failure;
    };
} // namespace

juce::AudioProcessor* createTestPluginProcessor (TestPluginKind kind, const char* name)
{
    switch (kind)
    {
        case TestPluginKind::gain:
            return new GainProcessor (name);
        case TestPluginKind::latency:
            return new LatencyProcessor (name);
        case TestPluginKind::sidechain:
            return new SidechainProcessor (name);
        case TestPluginKind::monoOnly:
            return new FixedLayoutProcessor (name, mono);
        case TestPluginKind::stereoOnly:
            return new FixedLayoutProcessor (name, stereo);
        case TestPluginKind::instrument:
            return new InstrumentProcessor (name);
        case TestPluginKind::burner:
            return new BurnerProcessor (name);
        case TestPluginKind::recorder:
            return new RecorderProcessor (name);
        case TestPluginKind::state:
            return new StateProcessor (name);
        case TestPluginKind::crasher:
            return new FailingProcessor (name, FailingProcessor::Failure::crash);
        case TestPluginKind::hanger:
            return new FailingProcessor (name, FailingProcessor::Failure::hang);
        case TestPluginKind::filter:
            return new FilterProcessor (name);
        case TestPluginKind::controls:
            return new ControlsProcessor (name);
        case TestPluginKind::longName:
            return new PassProcessor (name);
        case TestPluginKind::threeInputs:
            return new ThreeInputsProcessor (name);
    }

    jassertfalse;
    return nullptr;
}
