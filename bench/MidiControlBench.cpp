// A controller moving a mapped plugin parameter, on a real JACK device: a JACK MIDI peer sends
// controller messages into the program, and a running Gain plugin's "Strength" is mapped to
// that controller. Measures, per message, the time to the running instance's parameter taking
// the new value on the message thread (the plugin's audio takes it at the start of its next
// block), counted two ways:
// - from the send call: the message leaves at the peer's next cycle, so this includes a wait of
//   up to one period before it leaves;
// - from the message's time stamp: the MIDI layer stamps each event with its frame's time,
//   carried over from JACK's clock to the monotonic one; exact only as far as that carrying
//   over is.
//
//     quenora_midi_control_bench [--messages N]

#include "bench/support/Bench.h"
#include "controller/HostController.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <optional>

namespace
{
    struct Figures
    {
        Bench::Spread fromSend, fromStamp;
        int messages = 0, lost = 0, xruns = 0;
    };

    /** Notes the time the parameter took a new value. */
    struct ValueWatch : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { changedAt = HostController::now(); }
        void parameterGestureChanged (int, bool) override {}

        std::optional<double> changedAt;
    };

    std::optional<Figures> measure (int blockSize, int messages)
    {
        JackServer server ({ .blockSize = blockSize, .numInputs = 2, .numOutputs = 2, .synchronous = false });

        if (! Bench::isRunning (server))
            return std::nullopt;

        JackMidiPeer peer (1, 0, "controller-peer");

        if (! peer.isOpen())
        {
            std::fprintf (stderr, "JACK MIDI peer: %s\n", peer.getError().toRawUTF8());
            return std::nullopt;
        }

        HostController controller;
        controller.requestedBufferSize = blockSize;
        const auto ids = Bench::playStrips (controller,
                                            1,
                                            1,
                                            TestPlugins::Plugin::gain,
                                            [] (PluginEntry& entry, int, int)
                                            {
                                                MidiMapping mapping;
                                                mapping.source = "cc:1:7";
                                                mapping.name = "Strength";
                                                entry.midiEnabled = true;
                                                entry.midiMappings = { mapping };
                                            });

        if (! ids || controller.runningBufferSize != blockSize)
        {
            std::fprintf (stderr, "start at %d samples: %s\n", blockSize, controller.statusMessage.toRawUTF8());
            return std::nullopt;
        }

        const auto gainId = ids->front();

        // A plugin with MIDI control and a mapping keeps the inputs open.
        const auto input = peer.outputIdentifier (0);

        if (! dispatchUntil ([&]
                             { return controller.pluginMidi.inputIds.contains (input); }))
        {
            std::fprintf (stderr, "the peer's port was not opened\n");
            return std::nullopt;
        }

        // The departure time each message carries, seen as it reaches the dispatcher.
        double stamp = 0.0;
        auto dispatch = controller.pluginMidi.onChannelMessage;
        controller.pluginMidi.onChannelMessage = [&stamp, dispatch] (const juce::String& id, const juce::MidiMessage& message)
        {
            stamp = message.getTimeStamp();
            dispatch (id, message);
        };

        auto* strength = TestPlugins::findParameter (*controller.runningInstance (gainId), "Strength");
        ValueWatch watch;
        strength->addListener (&watch);

        std::vector<double> fromSend, fromStamp;
        auto lost = 0;

        for (int i = 0; i < messages; ++i)
        {
            watch.changedAt.reset();
            const auto value = (juce::uint8) (i % 2 == 0 ? 100 : 20); // every message moves it
            const auto sentAt = HostController::now();

            const auto sent = peer.send (0, { 0xb0, 7, value });

            if (sent < 0)
            {
                std::fprintf (stderr, "the peer refused message %d\n", i);
                break;
            }

            // A message in a cycle the program's client missed (an xrun of the loaded machine
            // in asynchronous mode) is lost in JACK: counted, and the run goes on.
            if (! dispatchUntil ([&]
                                 { return watch.changedAt.has_value(); },
                                 1000))
            {
                ++lost;
                continue;
            }

            fromSend.push_back ((*watch.changedAt - sentAt) * 1000.0);
            fromStamp.push_back ((*watch.changedAt - stamp) * 1000.0);

            // The next message leaves at a different point of the cycle.
            dispatchFor (1 + i % 7);
        }

        strength->removeListener (&watch);
        controller.pluginMidi.onChannelMessage = dispatch;
        controller.stop();

        if (fromSend.empty())
            return std::nullopt;

        return Figures{ Bench::spreadOf (fromSend), Bench::spreadOf (fromStamp), (int) fromSend.size(), lost, peer.getXRuns() };
    }
} // namespace

int main (int argc, char** argv)
{
    const auto messages = Bench::intOption (argc, argv, "--messages", 500, 1);
    Bench::Process process;

    std::printf ("controller message leaving the JACK MIDI peer -> mapped parameter's new value in the running plugin\n");
    std::printf ("load average before: %.2f\n", Bench::loadAverage());

    auto failed = false;

    for (auto blockSize : { 64, 256 })
    {
        const auto figures = measure (blockSize, messages);

        if (! figures.has_value())
        {
            failed = true;
            continue;
        }

        std::printf ("%3d samples (%.2f ms period), %d messages arrived, %d lost, %d xruns seen by the peer\n",
                     blockSize,
                     blockSize * 1000.0 / 48000.0,
                     figures->messages,
                     figures->lost,
                     figures->xruns);

        for (const auto& [what, spread] : { std::pair ("from the send call", figures->fromSend), std::pair ("from the time stamp", figures->fromStamp) })
            std::printf ("    %-20s median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", what, spread.median, spread.p99, spread.worst);
    }

    std::printf ("load average after: %.2f\n", Bench::loadAverage());
    return failed ? 1 : 0;
}
