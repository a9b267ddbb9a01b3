// How long a MIDI message takes from a JACK client to the program: from the cycle in which a
// JACK MIDI peer sends a note to the input's callback on the MIDI layer's thread, and on to a
// call that callback posts to the message thread, as the program's receivers do. Runs on a
// private JACK server with the dummy backend (asynchronous, as a server normally runs) at each
// block size and prints the median, the 99th percentile and the worst of both delays, with the
// machine's load average.
//
//   quenora_midi_latency_bench [--messages N] [--blocks 64,256]   (1000 and 64,256 by default)

#include "bench/support/Bench.h"
#include "platform/MidiDevices.h"
#include "platform/MonotonicClock.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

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

    bool measure (int blockSize, int count)
    {
        JackServer server ({ .sampleRate = sampleRate, .blockSize = blockSize, .synchronous = false });

        if (! Bench::isRunning (server))
            return false;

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

        if (toLayer.empty())
        {
            std::printf ("block %3d: no message arrived\n", blockSize);
            return false;
        }

        const auto layer = Bench::spreadOf (toLayer);
        const auto message = Bench::spreadOf (toMessageThread);

        std::printf ("block %3d (period %.2f ms), %d messages, real-time server: %s, xruns %d, lost %d (%d of them in a cycle with an xrun)\n",
                     blockSize,
                     blockSize * 1000.0 / sampleRate,
                     count,
                     server.isRealtime() ? "yes" : "no",
                     peer.getXRuns(),
                     lost,
                     lostInXrun);
        for (const auto& [where, spread] : { std::pair ("to the layer's thread: ", layer), std::pair ("to the message thread: ", message) })
            std::printf ("  %s median %6.3f ms | 99th percentile %6.3f ms | worst %6.3f ms\n", where, spread.median * 1000.0, spread.p99 * 1000.0, spread.worst * 1000.0);
        return true;
    }
} // namespace

int main (int argc, char** argv)
{
    const auto count = juce::jlimit (10, 16384, Bench::intOption (argc, argv, "--messages", 1000, 10));
    const auto blocks = Bench::intListOption (argc, argv, "--blocks", { 64, 256 });
    Bench::Process process ({ .temporaryHome = false });

    std::printf ("load average before: %s\n", Bench::loadAverages().toRawUTF8());
    auto ok = true;

    for (auto block : blocks)
        ok = measure (block, count) && ok;

    std::printf ("load average after: %s\n", Bench::loadAverages().toRawUTF8());
    std::fflush (stdout);
    std::_Exit (ok ? 0 : 1);
}
