#pragma once

#include "controller/HostController.h"
#include "tests/support/JackServer.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>
#include <optional>

/** Common ground of the controller's tests (and benchmarks) on a real JACK device with the
    test plugins: the controller's log lines, and the few steps every such test takes. */
namespace ControllerOnJack
{
    using TestLog::LogLines;

    /** The component under which an installed test plugin is hosted. */
    PluginComponent componentOf (TestPlugins::Plugin kind);

    /** Lists the devices and waits until the server's device ("JACK:system") is selected and
        the controller's buffer-range job has answered, so that no listing result arrives later
        in the test. False when that did not happen. */
    bool useServer (HostController& controller);

    /** Starts a JACK dummy server with two capture and two playback ports in server, and has
        the controller use it as useServer does. */
    ::testing::AssertionResult useStereoServer (HostController& controller, std::optional<JackServer>& server);

    /** Input and output of a channel, mono. */
    void route (HostController& controller, int channel, int input, int output);

    /** Appends an entry for the plugin to the channel's chain (filling a first empty place). */
    PluginEntry& addPlugin (HostController& controller, int channel, TestPlugins::Plugin kind);

    /** Starts and waits until the start has ended one way or the other; true when running. */
    bool startAndSettle (HostController& controller);

    /** Sets a parameter of a running plugin by name (normalised value); false when not found. */
    bool setParameter (HostController& controller, int pluginId, const juce::String& name, float normalised);
} // namespace ControllerOnJack
