#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <array>

using TestPlugins::Plugin;

namespace
{
    constexpr int numChannels = 4, blockSize = 256;

    // Far more than the test plays: the run is stopped when the changes are done.
    constexpr int runFrames = 48000 * 30;

    using Levels = std::array<float, numChannels>;
    constexpr Levels played{ 0.1f, 0.2f, 0.3f, 0.4f };

    const juce::String program = JackTestClient::programClientName;

    juce::String programPort (const char* kind, int channel)
    {
        return program + ":" + kind + juce::String (channel + 1);
    }

    /** The outside world patched by hand while the program plays: every channel i of the
        program is fed play_i at level played[i], and its output i is recorded on record_i.
        Each change of the patch notes where the recording stood when it was asked for and
        what every record port must hear from then on. */
    class Patchbay
    {
    public:
        Patchbay()
            : outside (numChannels, numChannels)
        {
        }

        JackTestClient outside;

        /** The program's ports hear the test alone: its device connects them to the server's
            own ports when it opens, and these connections are undone here. */
        bool connectAll (std::initializer_list<int> skippedInputs = {}, std::initializer_list<int> skippedOutputs = {})
        {
            for (int i = 0; i < numChannels; ++i)
            {
                const auto skipIn = std::find (skippedInputs.begin(), skippedInputs.end(), i) != skippedInputs.end();
                const auto skipOut = std::find (skippedOutputs.begin(), skippedOutputs.end(), i) != skippedOutputs.end();

                if (! (skipIn ? outside.disconnect ("system:capture_" + juce::String (i + 1), programPort ("in_", i))
                              : outside.feed (i, programPort ("in_", i)))
                    || ! outside.disconnect (programPort ("out_", i), "system:playback_" + juce::String (i + 1))
                    || ! (skipOut || outside.listen (programPort ("out_", i), i)))
                    return false;

                inputConnected[(size_t) i] = ! skipIn;
                outputConnected[(size_t) i] = ! skipOut;
                heard[(size_t) i] = skipIn || skipOut ? 0.0f : played[(size_t) i];
            }

            return true;
        }

        /** Starts recording what the program plays; the levels play throughout. */
        bool startRun()
        {
            juce::AudioBuffer<float> levels (numChannels, runFrames);

            for (int i = 0; i < numChannels; ++i)
                juce::FloatVectorOperations::fill (levels.getWritePointer (i), played[(size_t) i], runFrames);

            changes.clear();
            changes.push_back ({ 0, heard, "the run's start" });
            return outside.start (levels, runFrames);
        }

        enum class Side
        {
            input,
            output
        };

        bool patch (Side side, int channel, bool connect)
        {
            const auto from = side == Side::input ? outside.getPlayPortName (channel) : programPort ("out_", channel);
            const auto to = side == Side::input ? programPort ("in_", channel) : outside.getRecordPortName (channel);
            const auto mark = outside.getRecordedFrames();

            if (! (connect ? outside.connect (from, to) : outside.disconnect (from, to)))
                return false;

            (side == Side::input ? inputConnected : outputConnected)[(size_t) channel] = connect;
            heard[(size_t) channel] = inputConnected[(size_t) channel] && outputConnected[(size_t) channel] ? played[(size_t) channel] : 0.0f;
            changes.push_back ({ mark, heard, juce::String (connect ? "connecting " : "disconnecting ") + from + " -> " + to });
            return true;
        }

        /** Waits until the last change is heard and has played for a while. */
        bool settle()
        {
            return dispatchUntil ([this]
                                  {
                                      const auto frames = outside.getRecordedFrames();
                                      return frames >= changes.back().mark + 8 * blockSize && frameIs (frames - 1, heard); },
                                  60000);
        }

        /** The whole recording, sample by sample: the run's first blocks are silent until the
            levels come round through the program; from then on each stretch holds exactly what
            its change made heard, and the next change is heard from a block boundary at or
            after the moment it was asked for, never before. */
        void expectEveryChangeHeardInPlace()
        {
            const auto frames = outside.getRecordedFrames();
            int from = 0;

            while (from < frames && ! frameIs (from, changes.front().levels))
                ++from;

            ASSERT_LT (from, frames) << "the levels never arrived";
            EXPECT_EQ (from % blockSize, 0) << "first frame heard: " << from;

            for (size_t k = 0; k < changes.size(); ++k)
            {
                auto to = frames;

                if (k + 1 < changes.size())
                {
                    to = juce::jmax (from, changes[k + 1].mark);

                    while (to < frames && ! frameIs (to, changes[k + 1].levels))
                        ++to;

                    ASSERT_LT (to, frames) << changes[k + 1].what << " was never heard";
                    EXPECT_EQ (to % blockSize, 0) << changes[k + 1].what << " heard from frame " << to;
                }

                for (int f = from; f < to; ++f)
                    for (int c = 0; c < numChannels; ++c)
                        ASSERT_EQ (outside.getRecordedSample (c, f), changes[k].levels[(size_t) c])
                            << "record_" << c + 1 << ", frame " << f << ", after " << changes[k].what;

                from = to;
            }
        }

    private:
        struct Change
        {
            int mark; // frames recorded when the change was asked for
            Levels levels;
            juce::String what;
        };

        bool frameIs (int frame, const Levels& levels) const
        {
            for (int c = 0; c < numChannels; ++c)
                if (outside.getRecordedSample (c, frame) != levels[(size_t) c])
                    return false;

            return true;
        }

        std::array<bool, numChannels> inputConnected{}, outputConnected{};
        Levels heard{};
        std::vector<Change> changes;
    };

    class HostControllerJackConnectionsTest : public ::testing::Test
    {
    protected:
        TempHome home;
        ControllerOnJack::LogLines log;
        HostController controller;
    };
} // namespace

TEST_F (HostControllerJackConnectionsTest, ChannelsKeepTheirPlaceWhateverIsConnected)
{
    JackServer::Options options;
    options.blockSize = blockSize;
    options.numInputs = numChannels;
    options.numOutputs = numChannels;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (ControllerOnJack::useServer (controller));

    // Channel i: input i through a plugin at unity gain to output i.
    for (int i = 0; i < numChannels; ++i)
    {
        ControllerOnJack::route (controller, i, i, i);
        ControllerOnJack::addPlugin (controller, i, Plugin::gain);
    }

    Patchbay patchbay;
    ASSERT_TRUE (patchbay.outside.isOpen()) << patchbay.outside.getError();

    const auto engineUp = [this]
    {
        return controller.running && controller.device != nullptr && controller.device->isPlaying()
               && controller.engine.fadeState.load() == RoutingEngine::FadeState::steady;
    };

    // While running: each input, then each output, taken away and given back.
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << controller.statusMessage << "\n"
                                                                << log.text();
    ASSERT_TRUE (patchbay.connectAll()) << patchbay.outside.getError();
    ASSERT_TRUE (dispatchUntil (engineUp));
    ASSERT_TRUE (patchbay.startRun());
    ASSERT_TRUE (patchbay.settle());

    for (auto side : { Patchbay::Side::input, Patchbay::Side::output })
    {
        for (int i = 0; i < numChannels; ++i)
        {
            for (auto connect : { false, true })
            {
                ASSERT_TRUE (patchbay.patch (side, i, connect)) << patchbay.outside.getError();
                ASSERT_TRUE (patchbay.settle()) << (side == Patchbay::Side::input ? "input " : "output ") << i + 1
                                                << (connect ? " connected" : " disconnected");
            }
        }
    }

    ASSERT_TRUE (patchbay.outside.stop());
    patchbay.expectEveryChangeHeardInPlace();
    EXPECT_TRUE (engineUp());

    // At start: the device is open and its plugins are being made while input 2 and output 3
    // lose their connections; the plan still counts every channel the device opened.
    controller.start (false);
    ASSERT_TRUE (controller.starting);
    ASSERT_TRUE (patchbay.connectAll ({ 1 }, { 2 })) << patchbay.outside.getError();
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.starting; },
                                60000));
    ASSERT_TRUE (controller.running) << controller.statusMessage << "\n"
                                     << log.text();
    EXPECT_EQ (controller.openedInputs, numChannels);
    EXPECT_EQ (controller.openedOutputs, numChannels);
    EXPECT_EQ (log.count ("Starting on \"system\" - 4 in / 4 out @ 48000 Hz, buffer 256, 4 active strips, 4 plugins"), 2) << log.text();
    ASSERT_TRUE (dispatchUntil (engineUp));

    ASSERT_TRUE (patchbay.startRun());
    ASSERT_TRUE (patchbay.settle());
    ASSERT_TRUE (patchbay.patch (Patchbay::Side::input, 1, true)) << patchbay.outside.getError();
    ASSERT_TRUE (patchbay.settle());
    ASSERT_TRUE (patchbay.patch (Patchbay::Side::output, 2, true)) << patchbay.outside.getError();
    ASSERT_TRUE (patchbay.settle());
    ASSERT_TRUE (patchbay.outside.stop());
    patchbay.expectEveryChangeHeardInPlace();

    EXPECT_TRUE (engineUp());
    EXPECT_EQ (log.count ("Device failure"), 0) << log.text();
    EXPECT_EQ (log.count ("Start failed"), 0) << log.text();
}
