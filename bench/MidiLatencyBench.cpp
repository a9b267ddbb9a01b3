// How long a MIDI message takes from a JACK client to the program: from the cycle in which a
// JACK MIDI peer sends a note to the input's callback on the MIDI layer's thread, and on to a
// call that callback posts to the message thread, as the program's receivers do. Runs on a
// private JACK server with the dummy backend (asynchronous, as a server normally runs) at each
// block size and prints the median, the 99th percentile and the worst of both delays, with the
// machine's load average.
//
//   quenora_midi_latency_bench [--messages N] [--blocks 64,256]   (1000 and 64,256 by default)

#include "base/AppVariant.h"
#include "platform/JackAudio.h"
#include "platform/MidiDevices.h"
#include "platform/MonotonicClock.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    juce::String loadAverage()
    {
        return juce::File ("/proc/loadavg").loadFileAsString().trim();
    }

    /** Stamps each message on the layer's thread, and again on the message thread. */
    struct Stamping : MidiDevices::InputCallback,
                      std::enable_shared_from_this<Stamping>
    {
        explicit Stamping (int count)
            : onLayer ((size_t) count, -1.0)
            , onMessageThread ((size_t) count, -1.0)
        {
        }

        void handleIncomingMidiMessage (MidiDevices::Input&, const juce::MidiMessage& message) override
        {
            const auto now = MonotonicClock::seconds();
            const auto index = (size_t) (message.getRawData()[1] * 128 + message.getRawData()[2]);

            if (index >= onLayer.size())
                return;

            onLayer[index] = now;
            juce::MessageManager::callAsync ([self = shared_from_this(), index]
                                             {
                self->onMessageThread[index] = MonotonicClock::seconds();
                self->arrived.fetch_add (1); });
        }

        std::vector<double> onLayer, onMessageThread;
        std::atomic<int> arrived{ 0 };
    };

    struct Figures
    {
        double median, p99, worst;
    };

    Figures figuresOf (std::vector<double> delays)
    {
        std::sort (delays.begin(), delays.end());
        const auto at = [&] (double fraction)
        { return delays[(size_t) std::min ((double) delays.size() - 1, fraction * (double) delays.size())] * 1000.0; };
        return { at (0.5), at (0.99), delays.back() * 1000.0 };
    }

    bool measure (int blockSize, int count)
    {
        JackServer::Options options;
        options.sampleRate = sampleRate;
        options.blockSize = blockSize;
        options.synchronous = false;
        JackServer server (options);

        if (! server.isRunning())
        {
            std::printf ("no JACK server at block %d: %s\n", blockSize, server.getError().toRawUTF8());
            return false;
        }

        JackMidiPeer peer (1, 0);
        auto shared = std::make_shared<Stamping> (count);
        auto& stamping = *shared;
        auto input = peer.isOpen() ? MidiDevices::openInput (peer.outputIdentifier (0), &stamping) : nullptr;

        if (input == nullptr)
        {
            std::printf ("the peer's port did not open: %s\n", peer.getError().toRawUTF8());
            return false;
        }

        input->start();
        std::vector<double> toLayer, toMessageThread;
        juce::Random random (1);
        int lost = 0, lostInXrun = 0;

        for (int i = 0; i < count; ++i)
        {
            const auto xruns = peer.getXRuns();
            const auto schedule = peer.send (0, { 0x90, (juce::uint8) (i >> 7), (juce::uint8) (i & 0x7f) });

            // A cycle the server could not finish in time loses what was sent in it.
            if (! dispatchUntil ([&]
                                 { return stamping.onMessageThread[(size_t) i] >= 0.0; },
                                 1000))
            {
                ++lost;
                lostInXrun += peer.getXRuns() > xruns ? 1 : 0;
                continue;
            }

            const auto left = peer.startedAt (schedule);
            toLayer.push_back (stamping.onLayer[(size_t) i] - left);
            toMessageThread.push_back (stamping.onMessageThread[(size_t) i] - left);

            // The next one at another point of the cycle.
            juce::Thread::sleep (1 + random.nextInt (2 * blockSize * 1000 / (int) sampleRate + 1));
        }

        const auto layer = figuresOf (toLayer);
        const auto message = figuresOf (toMessageThread);
        if (toLayer.empty())
        {
            std::printf ("block %3d: no message arrived\n", blockSize);
            return false;
        }

        std::printf ("block %3d (period %.2f ms), %d messages, real-time server: %s, xruns %d, lost %d (%d of them in a cycle with an xrun)\n",
                     blockSize,
                     blockSize * 1000.0 / sampleRate,
                     count,
                     server.isRealtime() ? "yes" : "no",
                     peer.getXRuns(),
                     lost,
                     lostInXrun);
        std::printf ("  to the layer's thread:  median %6.3f ms | 99th percentile %6.3f ms | worst %6.3f ms\n", layer.median, layer.p99, layer.worst);
        std::printf ("  to the message thread:  median %6.3f ms | 99th percentile %6.3f ms | worst %6.3f ms\n", message.median, message.p99, message.worst);
        return true;
    }
} // namespace

int main (int argc, char** argv)
{
    JackServer::isolateSharedMemory();
    JackAudio::setClientName (AppVariant::audioClientName);
    juce::ScopedJuceInitialiser_GUI juce;

    int count = 1000;
    juce::Array<int> blocks{ 64, 256 };

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--messages")
            count = juce::jlimit (10, 16384, value.getIntValue());
        else if (option == "--blocks")
        {
            blocks.clear();

            for (auto& block : juce::StringArray::fromTokens (value, ",", {}))
                blocks.add (block.getIntValue());
        }
    }

    std::printf ("load average before: %s\n", loadAverage().toRawUTF8());
    auto ok = true;

    for (auto block : blocks)
        ok = measure (block, count) && ok;

    std::printf ("load average after: %s\n", loadAverage().toRawUTF8());
    std::fflush (stdout);
    std::_Exit (ok ? 0 : 1);
}
