#include "tests/support/ControllerOnJack.h"

#include "tests/support/DispatchUntil.h"

namespace ControllerOnJack
{
    LogLines::LogLines()
        : sink ([this] (Log::Level level, const juce::String& line)
                {
                std::lock_guard lock (mutex);
                lines.add (line);

                if (level == Log::Level::error)
                    errorLines.add (line); })
    {
    }

    juce::StringArray LogLines::errors()
    {
        std::lock_guard lock (mutex);
        return errorLines;
    }

    juce::StringArray LogLines::all()
    {
        std::lock_guard lock (mutex);
        return lines;
    }

    bool LogLines::contains (const juce::String& line)
    {
        return all().contains (line);
    }

    int LogLines::count (const juce::String& prefix)
    {
        return startingWith (prefix).size();
    }

    juce::StringArray LogLines::startingWith (const juce::String& prefix)
    {
        juce::StringArray found;

        for (auto& line : all())
            if (line.startsWith (prefix))
                found.add (line);

        return found;
    }

    juce::String LogLines::text()
    {
        return all().joinIntoString ("\n");
    }

    void LogLines::clear()
    {
        std::lock_guard lock (mutex);
        lines.clear();
        errorLines.clear();
    }

    PluginComponent componentOf (TestPlugins::Plugin kind)
    {
        const auto bundle = TestPlugins::install (kind);
        const auto descriptions = TestPlugins::describe (bundle);

        PluginComponent component;
        component.format = PluginFormat::vst3;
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

    void route (HostController& controller, int channel, int input, int output)
    {
        auto& slot = controller.channels[(size_t) channel];
        slot.inputChannel = input;
        slot.outputChannel = output;
    }

    PluginEntry& addPlugin (HostController& controller, int channel, TestPlugins::Plugin kind)
    {
        auto& chain = controller.channels[(size_t) channel].plugins;

        if (chain.size() == 1 && ! chain.front().component.has_value())
            chain.front() = PluginEntry (componentOf (kind));
        else
            chain.push_back (PluginEntry (componentOf (kind)));

        return chain.back();
    }

    bool startAndSettle (HostController& controller)
    {
        controller.start (false);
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

        parameter->setValueNotifyingHost (normalised);
        return true;
    }
} // namespace ControllerOnJack
