/*
 * Puts a controller on a JACK dummy server and drives it by running the message loop, because its
 * device listing, buffer-range query and start all finish after the call that began them. A test
 * first gets the server's device selected, then fills channels with routes and plugins, and then
 * starts; parameters can be set once a plugin has a running instance. No state is held here: it
 * lives in the controller and in the server object the caller passes in.
 */
#include "tests/support/ControllerOnJack.h"

#include "tests/support/DispatchUntil.h"

namespace ControllerOnJack
{
    PluginComponent componentOf (TestPlugins::Plugin kind)
    {
        const auto bundle = TestPlugins::install (kind);
        const auto descriptions = TestPlugins::describe (bundle);

        PluginComponent component;
        component.format = PluginFormat::vst3;
        // A bundle that yields no description is no error here: its path, the id 4711 and the
        // expected name fill the component, so the caller gets one either way.
        component.identifier = descriptions.isEmpty() ? bundle.getFullPathName() : descriptions[0]->fileOrIdentifier;
        component.uniqueId = descriptions.isEmpty() ? 4711 : descriptions[0]->uniqueId;
        component.name = descriptions.isEmpty() ? TestPlugins::pluginName (kind) : descriptions[0]->name;
        component.manufacturerName = TestPlugins::manufacturer;
        return component;
    }

    bool useServer (HostController& controller)
    {
        auto done = false;
        controller.refreshDevicesThen ([&done]
                                       { done = true; });

        if (! dispatchUntil ([&done]
                             { return done; },
                             60000))
            return false;

        if (! controller.selectedDevice.has_value() || controller.selectedDevice->uid != "JACK:system")
            return false;

        return dispatchUntil ([&controller]
                              { return controller.supportedBufferRange.has_value(); },
                              60000);
    }

    ::testing::AssertionResult useStereoServer (HostController& controller, std::optional<JackServer>& server)
    {
        JackServer::Options options;
        options.numInputs = 2;
        options.numOutputs = 2;
        // emplace ends a server already held before it makes the new one. One that fails to run
        // stays in place, so that its error can be read below.
        server.emplace (options);

        if (! server->isRunning())
            return ::testing::AssertionFailure() << server->getError();

        if (! useServer (controller))
            return ::testing::AssertionFailure() << "the controller did not take the server's device";

        return ::testing::AssertionSuccess();
    }

    void route (HostController& controller, int channel, int input, int output)
    {
        auto& slot = controller.channels[(size_t) channel];
        slot.inputChannel = input;
        slot.outputChannel = output;
    }

    PluginEntry& addPlugin (HostController& controller, int channel, TestPlugins::Plugin kind)
    {
        auto& chain = controller.channels[(size_t) channel].plugins;

        // A chain of one entry without a component counts as empty. The first plugin replaces that
        // entry and the chain stays at one; the second makes it two. The reference returned is to
        // the entry in the chain, not to a copy.
        if (chain.size() == 1 && ! chain.front().component.has_value())
            chain.front() = PluginEntry (componentOf (kind));
        else
            chain.push_back (PluginEntry (componentOf (kind)));

        return chain.back();
    }

    bool startAndSettle (HostController& controller)
    {
        controller.start (false);
        // The wait is on starting and not on running: a start that fails would leave running false
        // and use up the whole minute.
        return dispatchUntil ([&controller]
                              { return ! controller.starting; },
                              60000)
               && controller.running;
    }

    bool setParameter (HostController& controller, int pluginId, const juce::String& name, float normalised)
    {
        auto* instance = controller.runningInstance (pluginId);
        auto* parameter = instance != nullptr ? TestPlugins::findParameter (*instance, name) : nullptr;

        if (parameter == nullptr)
            return false;

        // Notifying the host makes the parameter's listeners hear of the change, which a plain
        // setValue would not do.
        parameter->setValueNotifyingHost (normalised);
        return true;
    }
} // namespace ControllerOnJack
