#include "controller/HostController.h"

namespace
{
    /** The identifier of the first listed device with that name, or empty. */
    juce::String identifierNamed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name)
    {
        for (auto& device : devices)
            if (device.name == name)
                return device.identifier;

        return {};
    }

    juce::String nameOfIdentifier (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier)
    {
        for (auto& device : devices)
            if (device.identifier == identifier)
                return device.name;

        return {};
    }

    /** The device lists, read at most once a tick and only when a plugin needs them. */
    struct ListedDevices
    {
        const juce::Array<juce::MidiDeviceInfo>& inputs()
        {
            if (! inputList.has_value())
                inputList = MidiDevices::getAvailableInputs();

            return *inputList;
        }

        const juce::Array<juce::MidiDeviceInfo>& outputs()
        {
            if (! outputList.has_value())
                outputList = MidiDevices::getAvailableOutputs();

            return *outputList;
        }

        std::optional<juce::Array<juce::MidiDeviceInfo>> inputList, outputList;
    };

    /** Where a plugin's feedback goes: its chosen output, else the output named like its MIDI
        input; none when it has neither. */
    juce::String feedbackOutputOf (const PluginEntry& entry, ListedDevices& listed)
    {
        if (entry.midiOutDevice.isNotEmpty())
            return entry.midiOutDevice;

        if (entry.midiDevice.isEmpty())
            return {};

        const auto name = nameOfIdentifier (listed.inputs(), entry.midiDevice);
        return name.isEmpty() ? juce::String() : identifierNamed (listed.outputs(), name);
    }
    void forgetWhatWasSent (PluginEntry& entry)
    {
        for (auto& mapping : entry.midiMappings)
        {
            mapping.lastSent = -1;
            mapping.lastSentText = {};
            mapping.lastSentName = {};
            mapping.textsSentAt = -1.0f;
        }
    }
} // namespace

void HostController::updateMidiFeedback()
{
    auto wanted = false;

    for (auto& slot : channels)
        for (auto& entry : slot.plugins)
            wanted = wanted || (entry.midiEnabled && entry.midiFeedback);

    if (wanted && ! midiFeedback.isTimerRunning())
    {
        midiFeedback.startTimer (MidiFeedback::tickMs);
    }
    else if (! wanted && midiFeedback.isTimerRunning())
    {
        midiFeedback.stopTimer();
        midiFeedback.clear();
    }
}

void HostController::setPluginMidiOutput (int pluginId, const juce::String& outputId)
{
    auto* entry = entryWithUid (pluginId);

    if (entry == nullptr)
        return;

    entry->midiOutDevice = outputId;

    // The new output knows nothing yet: everything goes out again on the next tick.
    forgetWhatWasSent (*entry);
    refreshEditorHeaders();
    changed (Change::setup);
}

void HostController::sendMidiFeedback()
{
    const auto tick = midiFeedback.ticks++;

    if (! running)
        return;

    ListedDevices listed;
    const auto left = midiFeedback.closeLeftOutputs();
    juce::uint32 position = 0;

    for (auto& slot : channels)
    {
        for (auto& entry : slot.plugins)
        {
            if (! entry.midiEnabled || ! entry.midiFeedback || entry.midiMappings.empty())
                continue;

            // An output waiting after a failed open takes nothing: its plugin's parameters need not
            // be read.
            const auto output = feedbackOutputOf (entry, listed);

            if (left.contains (output))
                forgetWhatWasSent (entry);

            if (! midiFeedback.canSend (output))
                continue;

            auto* instance = runningInstance (entry.uid);

            if (instance == nullptr)
                continue;

            for (auto& mapping : entry.midiMappings)
            {
                const auto place = position++;
                auto* parameter = midiFeedback.foundParameter (place, *instance, mapping);

                if (parameter == nullptr)
                {
                    parameter = findMappedParameter (*instance, mapping);

                    if (parameter == nullptr)
                        continue;

                    midiFeedback.rememberParameter (place, *instance, mapping, *parameter);
                }

                // Each is recorded only once it went out, so that a failed send is tried again.
                const auto parameterValue = parameter->getValue();
                const auto value = MidiFeedback::valueFor (mapping.source, parameterValue);

                if (value != mapping.lastSent && midiFeedback.send (output, MidiFeedback::valueMessage (mapping.source, value)))
                    mapping.lastSent = value;

                // The name follows the value: a renamed parameter shows within the refresh. The
                // value text is read at every tick, since a plugin may change it while the value
                // stands still (another unit, a text that depends on another parameter).
                const auto refreshDue = (tick + place) % (juce::uint32) MidiFeedback::textRefreshTicks == 0;

                if (parameterValue != mapping.textsSentAt || refreshDue)
                {
                    // Hosted plugins may ignore the length asked for.
                    const auto name = parameter->getName (MidiFeedback::maxTextLength).substring (0, MidiFeedback::maxTextLength).trim();

                    if (name != mapping.lastSentName && midiFeedback.send (output, MidiFeedback::textFor (mapping, MidiFeedback::Text::name, name)))
                        mapping.lastSentName = name;

                    mapping.textsSentAt = name == mapping.lastSentName ? parameterValue : -1.0f;
                }

                const auto text = MidiFeedback::valueTextWithLabel (parameter->getCurrentValueAsText(), parameter->getLabel());

                if (text != mapping.lastSentText && midiFeedback.send (output, MidiFeedback::textFor (mapping, MidiFeedback::Text::value, text)))
                    mapping.lastSentText = text;
            }
        }
    }
}
