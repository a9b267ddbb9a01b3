#include "core/RoutingEngine.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <thread>

#include <cstring>
#include <dlfcn.h>

// Every heap allocation through operator new in this program passes here; only those made on a
// thread that marked itself as the audio thread, by code outside the hosted plugins' own
// libraries, are counted. The replacement is of operator
// new and delete alone (not malloc), so it lives alongside the address sanitizer's own
// allocator, which still serves the memory.
// GCC takes free() in a replaced operator delete for a mismatch; here it is the pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
    thread_local bool countAllocations = false;
    std::atomic<int> audioThreadAllocations{ 0 };

    // The strip workers run the strips' chains beside the audio thread: their allocations count
    // too. Set before the counting starts, while the workers sleep.
    constexpr int maxWorkers = 16;
    std::array<std::atomic<pthread_t>, maxWorkers> workerThreads{};
    std::atomic<int> numWorkerThreads{ 0 };
    std::atomic<bool> countWorkers{ false };

    bool isWorkerThread()
    {
        if (! countWorkers.load (std::memory_order_relaxed))
            return false;

        const auto self = pthread_self();

        for (int i = 0; i < numWorkerThreads.load (std::memory_order_relaxed); ++i)
            if (pthread_equal (workerThreads[(size_t) i].load (std::memory_order_relaxed), self))
                return true;

        return false;
    }

    /** Whether code inside a hosted plugin's own library asked for the memory: what a plugin
        does in its processing is its own affair (JUCE's VST3 wrapper, for one, allocates there). */
    bool isInsidePlugin (void* caller)
    {
        Dl_info info{};
        return dladdr (caller, &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, ".vst3/") != nullptr;
    }

    __attribute__ ((noinline)) void* allocate (std::size_t size, void* caller)
    {
        if ((countAllocations || isWorkerThread()) && ! isInsidePlugin (caller))
            audioThreadAllocations.fetch_add (1, std::memory_order_relaxed);

        return std::malloc (size == 0 ? 1 : size);
    }
} // namespace

void* operator new (std::size_t size)
{
    if (auto* p = allocate (size, __builtin_return_address (0)))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    if (auto* p = allocate (size, __builtin_return_address (0)))
        return p;

    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, __builtin_return_address (0)); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, __builtin_return_address (0)); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

namespace
{
    /** Marks the calling thread as the audio thread, and counts on the workers, while it exists. */
    struct CountingScope
    {
        CountingScope()
        {
            countAllocations = true;
            countWorkers = true;
        }

        ~CountingScope()
        {
            countWorkers = false;
            countAllocations = false;
        }
    };
} // namespace

TEST (AudioThreadAllocationTest, CallbackAllocatesNothingAfterWarmUp)
{
    TempHome home;
    LevelStore levels;
    TestGraph::Listener listener;
    RoutingEngine engine (levels, listener);

    // Everything the audio path does: width changes both ways, a sidechain from a tap and from
    // a device input, a hand-over to the strip below, a compensation delay, trims and a fade.
    auto graph = TestGraph::make (48000.0, 256);
    auto head = TestGraph::deviceRoute (0, 0, false, 0, false);
    head.writesOutput = false;
    head.feedsNext = true;
    auto below = TestGraph::deviceRoute (1, 0, false, 1, true);
    below.inputFromAbove = true;

    auto& headStrip = TestGraph::addStrip (*graph, head);
    auto& belowStrip = TestGraph::addStrip (*graph, below);
    auto& stereo = TestGraph::addStrip (*graph, TestGraph::deviceRoute (2, 0, true, 0, false));
    headStrip.below = &belowStrip;
    belowStrip.above = &headStrip;

    auto* source = TestGraph::addPlugin (*graph, headStrip, TestPlugins::Plugin::gain);
    auto* mono = TestGraph::addPlugin (*graph, belowStrip, TestPlugins::Plugin::monoOnly);
    auto* tapConsumer = TestGraph::addPlugin (*graph, stereo, TestPlugins::Plugin::sidechain);
    auto* inputConsumer = TestGraph::addPlugin (*graph, stereo, TestPlugins::Plugin::sidechain);
    auto* latency = TestGraph::addPlugin (*graph, stereo, TestPlugins::Plugin::latency);
    ASSERT_TRUE (source && mono && tapConsumer && inputConsumer && latency);
    ASSERT_TRUE (tapConsumer->instance->getBus (true, 1)->enable());
    ASSERT_TRUE (inputConsumer->instance->getBus (true, 1)->enable());
    tapConsumer->sidechainInput = -2;
    inputConsumer->sidechainInput = 1;

    TestGraph::prepare (*graph, { { tapConsumer->uid, source->uid } });
    engine.installGraph (std::move (graph));
    engine.graph->strips[2]->delay = 480;
    engine.audioDeviceAboutToStart (nullptr);

    // As many workers as the machine gives a three-strip graph (none on a single core).
    engine.startWorkers ({}, 48000.0, 600);
    ASSERT_LE (engine.workers.workers.size(), (size_t) maxWorkers);

    for (auto& worker : engine.workers.workers)
    {
        // The thread id is set as the thread starts.
        while (worker->getThreadId() == nullptr)
            juce::Thread::yield();

        workerThreads[(size_t) numWorkerThreads.load()] = (pthread_t) (juce::pointer_sized_uint) worker->getThreadId();
        ++numWorkerThreads;
    }

    juce::AudioBuffer<float> input (2, 600), output (2, 600);
    juce::Random random (7);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 600; ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);

    const auto callback = [&]
    {
        engine.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2, 600, {});
    };

    int counted = -1, probe = -1;

    std::thread audioThread ([&]
                             {
        for (int i = 0; i < 64; ++i)
            callback();

        {
            CountingScope scope;

            for (int i = 0; i < 400; ++i)
            {
                engine.graph->strips[i % 3]->inputGain.store (i % 2 == 0 ? 0.5f : 1.0f);

                if (i == 200)
                    engine.fadeState = RoutingEngine::fadingOut;

                callback();
            }

            counted = audioThreadAllocations.load();

            // The counter itself works on this thread (a std::vector whose allocation the
            // compiler cannot leave out).
            std::vector<int> sample (1 + (size_t) (counted & 1));
            probe = audioThreadAllocations.load() - counted;
            sample[0] = probe;
        } });

    audioThread.join();
    EXPECT_EQ (probe, 1);
    EXPECT_EQ (counted, 0);
    EXPECT_EQ (engine.fadeState.load(), RoutingEngine::silent);
}
