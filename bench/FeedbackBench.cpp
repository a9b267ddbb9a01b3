// The message thread's time for one MIDI feedback tick on a full setup, on a real JACK device:
// 48 strips of 4 plugins, each with MIDI control and feedback on and 8 mappings, every plugin's
// feedback going to one JACK MIDI port of an outside client. Measured with the values standing
// still (the tick that runs every 33 ms most of the time) and with every value changing before
// each tick (a value and a value text out per mapping).

#include "bench/support/Bench.h"
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <vector>

using namespace ControllerOnJack;

namespace
{
    constexpr int numStrips = 48, pluginsPerStrip = 4, mappingsPerPlugin = 8, ticks = 200;

    /** An outside JACK client whose MIDI input counts what arrives. */
    class MidiSink
    {
    public:
        MidiSink()
        {
            client = jack_client_open ("feedback-sink", JackNoStartServer, nullptr);

            if (client == nullptr)
                return;

            port = jack_port_register (client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            jack_set_process_callback (client, process, this);
            jack_activate (client);
        }

        ~MidiSink()
        {
            if (client != nullptr)
                jack_client_close (client);
        }

        bool isOpen() const { return client != nullptr && port != nullptr; }
        juce::String identifier() const { return "jack:" + juce::String (jack_get_client_name (client)) + ":in"; }

        std::atomic<long> received{ 0 };

    private:
        static int process (jack_nframes_t frames, void* arg)
        {
            auto& sink = *static_cast<MidiSink*> (arg);
            auto* buffer = jack_port_get_buffer (sink.port, frames);
            sink.received.fetch_add ((long) jack_midi_get_event_count (buffer), std::memory_order_relaxed);
            return 0;
        }

        jack_client_t* client = nullptr;
        jack_port_t* port = nullptr;
    };

    /** Every plugin's "Value" set to the same value. */
    void setAll (HostController& controller, const std::vector<int>& uids, float value)
    {
        for (auto uid : uids)
            setParameter (controller, uid, "Value", value);
    }
} // namespace

int main()
{
    Bench::Process process;
    JackServer server ({ .numInputs = numStrips, .numOutputs = numStrips });

    if (! Bench::isRunning (server))
        return 1;

    MidiSink sink;

    if (! sink.isOpen())
    {
        std::printf ("the MIDI sink did not open\n");
        return 1;
    }

    HostController controller;
    const auto feedsTheSink = [&sink] (PluginEntry& entry, int strip, int p)
    {
        entry.midiEnabled = true;
        entry.midiFeedback = true;
        entry.midiOutDevice = sink.identifier();

        // Eight controls on one parameter: each mapping is looked up and sent on its own.
        for (int m = 0; m < mappingsPerPlugin; ++m)
        {
            MidiMapping mapping;
            mapping.source = "cc:" + juce::String (p * 4 + m / 2 + 1) + ":" + juce::String (strip + 48 * (m % 2));
            mapping.param = "value";
            mapping.index = 0;
            mapping.name = "Value";
            entry.midiMappings.push_back (mapping);
        }
    };
    const auto ids = Bench::playStrips (controller, numStrips, pluginsPerStrip, TestPlugins::Plugin::state, feedsTheSink);

    if (! ids)
        return 1;

    const auto& uids = *ids;

    // The bench runs the ticks itself, so that each is timed alone.
    controller.updateMidiFeedback();
    controller.midiFeedback.stopTimer();

    const auto tick = [&controller]
    {
        const auto start = juce::Time::getHighResolutionTicks();
        controller.midiFeedback.onTimer();
        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0;
    };

    // The first tick sends everything; let the layer's queue drain before measuring.
    setAll (controller, uids, 0.5f);
    auto first = tick();

    for (int i = 0; i < 20; ++i)
    {
        dispatchFor (50);
        tick();
    }

    const auto receivedBefore = sink.received.load();
    std::vector<double> still, changing;

    for (int i = 0; i < ticks; ++i)
    {
        dispatchFor (33);
        still.push_back (tick());
    }

    const auto receivedStill = sink.received.load() - receivedBefore;

    for (int i = 0; i < ticks; ++i)
    {
        setAll (controller, uids, i % 2 == 0 ? 0.25f : 0.75f);
        dispatchFor (33);
        changing.push_back (tick());
    }

    // Where a still tick's time goes: finding the running instances, then the mapped parameters.
    std::vector<double> instancesOnly, lookupsOnly, valuesOnly, textsOnly;

    for (int i = 0; i < 50; ++i)
    {
        auto start = juce::Time::getHighResolutionTicks();
        std::vector<juce::AudioProcessor*> instances;

        for (auto uid : uids)
            instances.push_back (controller.runningInstance (uid));

        instancesOnly.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);
        start = juce::Time::getHighResolutionTicks();
        auto found = 0;

        for (size_t p = 0; p < uids.size(); ++p)
            for (auto& mapping : controller.channels[p / pluginsPerStrip].plugins[p % pluginsPerStrip].midiMappings)
                found += HostController::findMappedParameter (*instances[p], mapping) != nullptr ? 1 : 0;

        lookupsOnly.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);

        // Reading every mapped parameter's value, then its name and value text.
        std::vector<juce::AudioProcessorParameter*> parameters;

        for (size_t p = 0; p < uids.size(); ++p)
            for (auto& mapping : controller.channels[p / pluginsPerStrip].plugins[p % pluginsPerStrip].midiMappings)
                parameters.push_back (HostController::findMappedParameter (*instances[p], mapping));

        start = juce::Time::getHighResolutionTicks();
        auto sum = 0.0f;

        for (auto* parameter : parameters)
            sum += parameter->getValue();

        valuesOnly.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);
        start = juce::Time::getHighResolutionTicks();
        auto length = 0;

        for (auto* parameter : parameters)
            length += parameter->getName (32).length() + parameter->getCurrentValueAsText().length() + parameter->getLabel().length();

        textsOnly.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);

        if (sum < 0.0f || length == 0)
            std::printf ("nothing was read\n");

        if (found != numStrips * pluginsPerStrip * mappingsPerPlugin)
            std::printf ("a mapped parameter was not found\n");
    }

    dispatchFor (500);
    const auto receivedChanging = sink.received.load() - receivedBefore - receivedStill;
    const auto s = Bench::spreadOf (still), c = Bench::spreadOf (changing);

    std::printf ("%d strips x %d plugins x %d mappings = %d mappings, %d ticks each, buffer %d\n",
                 numStrips,
                 pluginsPerStrip,
                 mappingsPerPlugin,
                 numStrips * pluginsPerStrip * mappingsPerPlugin,
                 ticks,
                 controller.runningBufferSize.value_or (0));
    std::printf ("first tick (everything sent): %.3f ms\n", first);
    std::printf ("values standing still: median %.3f ms, 99th percentile %.3f ms, worst %.3f ms; %ld messages out\n",
                 s.median,
                 s.p99,
                 s.worst,
                 receivedStill);
    std::printf ("every value changing:  median %.3f ms, 99th percentile %.3f ms, worst %.3f ms; %ld messages out (%d expected)\n",
                 c.median,
                 c.p99,
                 c.worst,
                 receivedChanging,
                 ticks * numStrips * pluginsPerStrip * mappingsPerPlugin * 2);
    std::printf ("of a still tick: the running instances %.3f ms, the mapped parameters %.3f ms, their values %.3f ms (medians)\n",
                 Bench::spreadOf (instancesOnly).median,
                 Bench::spreadOf (lookupsOnly).median,
                 Bench::spreadOf (valuesOnly).median);
    std::printf ("every mapped parameter's name, value text and label: %.3f ms (a still tick reads 1/%d of them)\n",
                 Bench::spreadOf (textsOnly).median,
                 MidiFeedback::textRefreshTicks);
    std::printf ("load average (1, 5, 15 min, running/total tasks): %s\n", Bench::loadAverages().toRawUTF8());
    return 0;
}
