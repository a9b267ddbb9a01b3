// The device bar: the audio device, sample rate and buffer size the next start asks for, and
// the latency that results.

#include "ui/DeviceBar.h"

#include "ui/MainComponent.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/AudioDeviceProperties.h"
#include "platform/ProcessSpawn.h"
#include "ui/ConfirmComponent.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
    juce::String oneDecimal (double value)
    {
        // Rounded to one place, so 5.333 becomes "5.3".
        return juce::String (value, 1);
    }

    juce::String deviceItemText (const AudioDeviceInfo& device)
    {
        return device.name + " (" + juce::String (device.inputs) + " in / " + juce::String (device.outputs) + " out)";
    }

    /** Starts the device's configuration program on a short-lived thread: the lookup lists the
        devices, which can take a moment. No shell comes between; nothing happens when the device
        has none. */
    void openConfigurationProgram (const juce::String& uid)
    {
        // uid is captured by value, since the thread goes on after this function has returned. It
        // touches no component, as those belong to the message thread.
        juce::Thread::launch ([uid]
                              {
                                  const auto arguments = AudioDeviceProperties::configurationProgram (uid);

                                  if (arguments.isEmpty())
                                      return;

                                  ProcessSpawn::Request request;
                                  request.arguments = arguments;
                                  const auto child = ProcessSpawn::start (request);

                                  // On POSIX systems an ended child stays behind as a zombie until
                                  // its parent waits for it, hence the reaping of each child that
                                  // has an id.
                                  if (child > 0)
                                      ProcessSpawn::reapWhenEnded (child); });
    }

    /** The device box's choice: at once while the engine is stopped, after a question while it
        runs or starts. */
    void deviceChosen (MainComponent& main)
    {
        // Id 1 is the "no device" entry and devices start at 2, so id 2 is knownDevices[0]. Ids
        // outside the list leave chosen empty, which selects no device.
        const auto id = main.deviceBox.getSelectedId();
        std::optional<AudioDeviceInfo> chosen;

        if (id >= 2 && id < 2 + (int) main.knownDevices.size())
            chosen = main.knownDevices[(size_t) id - 2];

        const auto chosenUid = chosen.has_value() ? chosen->uid : juce::String();
        const auto currentUid = main.controller.selectedDevice.has_value() ? main.controller.selectedDevice->uid : juce::String();

        // Devices are compared by uid, with an empty one for none. Picking the device already in
        // use therefore asks nothing.
        if ((main.controller.running || main.controller.starting) && chosenUid != currentUid)
        {
            // The box shows the device in use until the question is answered.
            main.refreshDeviceBar();
            // show() returns at once and the answer comes later, so the callback holds its own
            // copy of the chosen device and a SafePointer that turns null if the main component
            // has gone by then. There is no onDismiss: the box has been put back already, so a
            // cancelled question leaves nothing to undo. The final false gives the confirm button
            // the accent colour.
            ConfirmComponent::show (
                main,
                TRANS ("Change the audio device?"),
                TRANS ("The engine is running. Changing the device restarts it, and the sound stops for a moment."),
                TRANS ("Change device"),
                [safe = juce::Component::SafePointer<MainComponent> (&main), chosen]
                {
                    if (safe != nullptr)
                        safe->controller.selectDevice (chosen);
                },
                false);
            return;
        }

        main.controller.selectDevice (chosen);
    }
} // namespace

// Call this once, before the first refreshDeviceBar(): that method selects rates and sizes by the
// item ids added here, and a second call would add the same ids again. The device list itself is
// filled by refreshDeviceBar().
void DeviceBar::setUp (MainComponent& main)
{
    main.deviceBox.setTitle (TRANS ("Audio device"));
    main.deviceBox.onChange = [&main]
    { deviceChosen (main); };

    main.refreshButton.setTooltip (TRANS ("Refresh device list"));
    main.refreshButton.setTitle (TRANS ("Refresh device list"));
    main.refreshButton.onClick = [&main]
    { main.controller.refreshDevicesThen ({}); };

    main.driverSettingsButton.setTitle (TRANS ("Audio device driver settings"));
    main.driverSettingsButton.onClick = [&main]
    {
        // The device is looked up at the click, not when the handler is set, so the button follows
        // later choices.
        if (main.controller.selectedDevice.has_value())
            openConfigurationProgram (main.controller.selectedDevice->uid);
    };

    main.sampleRateBox.setTitle (TRANS ("Sample rate"));

    // Item ids are the option's index plus one, because a ComboBox reserves id 0 for "nothing
    // selected".
    for (size_t i = 0; i < HostController::sampleRateOptions.size(); ++i)
        main.sampleRateBox.addItem (juce::String (juce::roundToInt (HostController::sampleRateOptions[i])) + " Hz", (int) i + 1);

    main.sampleRateBox.onChange = [&main]
    {
        const auto index = main.sampleRateBox.getSelectedId() - 1;

        // With nothing selected the id is 0 and the index -1, which must not reach the array.
        if (index < 0 || index >= (int) HostController::sampleRateOptions.size())
            return;

        // Stored before changed() is called, so that whatever reacts to the change reads the new
        // value.
        main.controller.requestedSampleRate = HostController::sampleRateOptions[(size_t) index];
        main.controller.changed (HostController::Change::setup);
    };

    main.bufferBox.setTitle (TRANS ("Buffer size"));

    for (size_t i = 0; i < HostController::bufferSizeOptions.size(); ++i)
        main.bufferBox.addItem (trf ("%1 samples", HostController::bufferSizeOptions[i]), (int) i + 1);

    main.bufferBox.onChange = [&main]
    {
        const auto index = main.bufferBox.getSelectedId() - 1;

        if (index < 0 || index >= (int) HostController::bufferSizeOptions.size())
            return;

        main.controller.requestedBufferSize = HostController::bufferSizeOptions[(size_t) index];
        main.controller.changed (HostController::Change::setup);
    };
}

// Brings the whole bar in line with the controller and can be called at any time. The boxes are
// set with dontSendNotification throughout: their onChange handlers write to the controller, so a
// refresh that triggered them would pass for a choice by the user.
void MainComponent::refreshDeviceBar()
{
    const auto& devices = controller.devices;

    // Items, rebuilt only when the list changed; the first time also for an empty list, so
    // that "—" is there from the start.
    if (devices != knownDevices || deviceBox.getNumItems() == 0)
    {
        // The copy and the items are replaced together, because deviceChosen() turns an item id
        // into an index of this list.
        knownDevices = devices;
        deviceBox.clear (juce::dontSendNotification);
        // JUCE expects plain char literals to be ASCII, so text beyond that goes through
        // CharPointer_UTF8.
        deviceBox.addItem (juce::CharPointer_UTF8 ("\xe2\x80\x94"), 1);

        for (size_t i = 0; i < knownDevices.size(); ++i)
            deviceBox.addItem (deviceItemText (knownDevices[i]), (int) i + 2);
    }

    // Selection: the last listed device with the selected uid.
    auto selectedId = 1;

    // With no device selected, or one that is no longer listed, the id stays 1 and the box shows
    // the dash.
    if (! knownDevices.empty() && controller.selectedDevice.has_value())
        for (size_t i = 0; i < knownDevices.size(); ++i)
            if (knownDevices[i].uid == controller.selectedDevice->uid)
                selectedId = (int) i + 2;

    deviceBox.setSelectedId (selectedId, juce::dontSendNotification);

    // Enabled only when a click opens something; otherwise the tip says why not.
    using Program = AudioDeviceProperties::ConfigurationProgram;
    const auto program = AudioDeviceProperties::configurationProgramFor (controller.selectedDevice.has_value() ? controller.selectedDevice->uid : juce::String());
    driverSettingsButton.setEnabled (program == Program::available);

    // The lambda is called on the spot, so the tip can be a constant although it is chosen by a
    // switch. The one case that breaks out gets the text naming the program.
    const auto settingsTip = [program]
    {
        switch (program)
        {
            case Program::available:
                return TRANS ("Open the audio device's driver settings");
            case Program::noDevice:
                return TRANS ("Choose an audio device first: its settings open from here");
            case Program::noneForThisType:
                return TRANS ("Only a JACK server has settings to open from here; this device has none");
            case Program::notInstalled:
                break;
        }

        return trf ("The JACK server's settings open in %1, which is not installed (it is looked for on PATH)", juce::String (AudioDeviceProperties::jackConfigurationProgram));
    }();

    if (driverSettingsButton.getTooltip() != settingsTip)
        driverSettingsButton.setTooltip (settingsTip);

    // The rate within 1 Hz of an option; else the box keeps what it shows.
    for (size_t i = 0; i < HostController::sampleRateOptions.size(); ++i)
        if (std::abs (HostController::sampleRateOptions[i] - controller.requestedSampleRate) < 1.0)
            sampleRateBox.setSelectedId ((int) i + 1, juce::dontSendNotification);

    // Sizes the device does not offer stay listed, disabled.
    const auto& range = controller.supportedBufferRange;

    for (size_t i = 0; i < HostController::bufferSizeOptions.size(); ++i)
    {
        const auto size = HostController::bufferSizeOptions[i];
        // Both ends of the range count as supported: with 64 to 1024, 64 and 1024 are enabled
        // while 32 and 2048 are not. As long as no range is known, every size can be chosen.
        bufferBox.setItemEnabled ((int) i + 1, ! range.has_value() || (range->first <= size && size <= range->second));

        // A requested size is selected even when its item is disabled; the latency label further
        // down then warns about it. A size that is not among the options leaves the box as it was.
        if (size == controller.requestedBufferSize)
            bufferBox.setSelectedId ((int) i + 1, juce::dontSendNotification);
    }

    const auto nameArea = sessionNameArea.getIntersection (getLocalBounds());

    if (! nameArea.isEmpty())
        repaint (nameArea);

    // What the device really runs at.
    if (controller.runningSampleRate.has_value())
    {
        const auto rate = *controller.runningSampleRate;
        deviceRateLabel.setText (trf ("device: %1", juce::String (juce::roundToInt (rate)) + " Hz"), juce::dontSendNotification);
        // Amber when the device runs at another rate than the one asked for, such as 48000 against
        // 44100. That also happens when the request is changed during a run.
        deviceRateLabel.setColour (juce::Label::textColourId, std::abs (rate - controller.requestedSampleRate) >= 1.0 ? Theme::warning : Theme::textTertiary);
    }
    else
    {
        deviceRateLabel.setText ({}, juce::dontSendNotification);
    }

    // The branch for an unsupported buffer size sets no tip of its own, so an old one has to go
    // first.
    if (latencyLabel.getTooltip().isNotEmpty())
        latencyLabel.setTooltip ({});

    const auto setTip = [this] (const juce::String& tip)
    {
        if (latencyLabel.getTooltip() != tip)
            latencyLabel.setTooltip (tip);
    };

    const auto approx = juce::String (juce::CharPointer_UTF8 ("\xe2\x89\x88 "));

    // Measured figures come first, and they need both the buffer size and the details. Without
    // them, an unsupported request is reported ahead of the estimate, which would mean little for
    // a size the device cannot use.
    if (controller.runningBufferSize.has_value() && controller.runningDetails.has_value())
    {
        const auto& details = *controller.runningDetails;
        // Turns frames into milliseconds, and gives 0 for a rate of 0 instead of dividing by it.
        const auto ms = [&details] (double frames)
        { return details.sampleRate > 0.0 ? frames / details.sampleRate * 1000.0 : 0.0; };
        // Each direction waits for one buffer plus the device's own latency, so the round trip
        // counts the buffer twice. At 48000 Hz with 256 samples, 112 frames in and 64 out, input
        // is 368 frames or 7.67 ms, output 320 frames or 6.67 ms, and the label says 14.3. The tip
        // rounds each part separately, to 7.7 and 6.7, so its figures need not add up to the
        // label's.
        const auto input = ms (details.bufferSize + details.inputLatency);
        const auto output = ms (details.bufferSize + details.outputLatency);

        latencyLabel.setText (approx + trf ("%1 ms round trip (device: %2 samples)", oneDecimal (input + output), *controller.runningBufferSize), juce::dontSendNotification);
        // Amber when the running buffer size is not the requested one.
        latencyLabel.setColour (juce::Label::textColourId, *controller.runningBufferSize == controller.requestedBufferSize ? Theme::textTertiary : Theme::warning);

        // The arguments follow the order of the placeholders %1 to %7; a new one in the middle
        // shifts all those after it.
        auto tip = trf (juce::CharPointer_UTF8 ("Input \xe2\x89\x88 %1 ms (%2-sample buffer + %3 frames device latency and safety offset) \xc2\xb7 Output \xe2\x89\x88 %4 ms (buffer + %5 frames). A plugin that looks ahead adds its own on top: up to %6 ms on the slowest strip, nothing on a strip without one. The buffer alone is %7 ms one way."),
                        oneDecimal (input),
                        details.bufferSize,
                        details.inputLatency,
                        oneDecimal (output),
                        details.outputLatency,
                        oneDecimal (details.compensationSeconds * 1000.0),
                        oneDecimal (ms (details.bufferSize)));

        if (details.delayCompensation)
            tip << " " << TRANS ("Delay compensation is on: every strip is held back to match the slowest, so that latency is on all of them.");

        setTip (tip);
    }
    else if (range.has_value() && (controller.requestedBufferSize < range->first || controller.requestedBufferSize > range->second))
    {
        // One placeholder for the whole range, min, an en dash, max.
        const auto span = juce::String (range->first) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93")) + juce::String (range->second);
        latencyLabel.setText (trf ("Device only supports %1 samples", span), juce::dontSendNotification);
        latencyLabel.setColour (juce::Label::textColourId, Theme::warning);
    }
    else
    {
        // The fallback rate keeps the division below from a zero or negative rate. A request of
        // 512 samples at 48000 Hz shows 10.7 ms: the buffer alone, in one direction.
        const auto rate = controller.requestedSampleRate > 0.0 ? controller.requestedSampleRate : 48000.0;
        latencyLabel.setText (approx + trf ("%1 ms buffer, one way (requested)", oneDecimal (controller.requestedBufferSize / rate * 1000.0)), juce::dontSendNotification);
        latencyLabel.setColour (juce::Label::textColourId, Theme::textTertiary);
        setTip (TRANS ("The real input-to-output latency (device safety offsets, device and plugin latency included) is shown here once running."));
    }
}
