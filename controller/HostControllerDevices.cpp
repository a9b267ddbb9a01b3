// The controller's audio devices: the list and its watch, the selection and the buffer sizes
// it offers, and the recovery after a device fails while running.

#include "controller/HostController.h"

#include "base/Localisation.h"
#include "platform/JackAudio.h"
#include "platform/Log.h"

#include <cstdlib>

namespace
{
    // How long a device that stopped by itself may stay silent before
    // engineDeviceStoppedUnexpectedly() treats the stop as a failure.
    constexpr int unexpectedStopGraceMs = 300;
    // Multiplied by the attempt's number in scheduleRecovery(): the first restart waits 500 ms,
    // the second 1000 ms, so a device that fails again gets more time to settle.
    constexpr int recoveryStepMs = 500;

    /** Gives an invalid route the device channel of the channel's own number, where the device has it. */
    void autoRoute (std::optional<int>& channel, bool stereo, std::optional<int>& right, int index, int count)
    {
        // A route the device can still carry stays as it is. The right channel takes part in the
        // check only for a stereo side.
        if (RoutingPlan::isValidSide (channel, stereo, stereo ? right : std::nullopt, count))
            return;

        // The right channel goes before a new route is chosen, so it can't survive beside a left
        // channel it doesn't belong to. A stereo side needs two channels from index on: with 8
        // device channels, index 6 fits (6 + 2 <= 8), while index 7 fits only as mono and gets no
        // stereo route at all.
        right.reset();
        const auto fits = stereo ? index + 2 <= count : index < count;
        channel = fits ? std::optional<int> (index) : std::nullopt;
    }
} // namespace

//==============================================================================
juce::String juceDeviceName (const juce::StringArray& frameworkNames,
                             const std::vector<AudioDeviceInfo>& devices,
                             const AudioDeviceInfo& device,
                             bool input)
{
    const auto channelsOf = [input] (const AudioDeviceInfo& info)
    { return input ? info.inputs : info.outputs; };

    if (channelsOf (device) <= 0)
        return {};

    // Devices with the same name are told apart by position. With two inputs called "USB" listed,
    // the second has ordinal 1, and framework names "USB" and "USB (2)" make it "USB (2)". Only
    // devices with channels in the wanted direction count, because a namesake without them would
    // shift the numbering.
    int ordinal = 0;

    for (auto& listed : devices)
    {
        // Counting ends at the device itself, so namesakes listed after it don't raise its
        // ordinal.
        if (listed.uid == device.uid)
            break;

        if (listed.name == device.name && channelsOf (listed) > 0)
            ++ordinal;
    }

    juce::StringArray candidates;

    for (auto& name : frameworkNames)
        if (name == device.name || (name.startsWith (device.name + " (") && name.endsWith (")")))
            candidates.add (name);

    if (candidates.isEmpty())
        return {};

    // The two lists may disagree on how many namesakes there are. The clamp then gives the last
    // candidate, where an index past the end would give an empty name.
    return candidates[juce::jmin (ordinal, candidates.size() - 1)];
}

//==============================================================================
juce::AudioIODeviceType* HostController::deviceTypeFor (const AudioDeviceInfo& info)
{
    // The listing names every device "<type>:<name>"; JACK is the controller's own type.
    if (deviceType != nullptr && info.uid.startsWith (deviceType->getTypeName() + ":"))
        return deviceType.get();

    if (alsaDeviceType != nullptr && info.uid.startsWith (alsaDeviceType->getTypeName() + ":"))
        return alsaDeviceType.get();

    // A device type the program added to the listing.
    const auto typeName = info.uid.upToFirstOccurrenceOf (":", false, false);
    // Makes an empty place the first time a type name is seen. The type created below stays in it,
    // so later calls for the same type name return the same object; a creation that failed is
    // tried again at the next call.
    auto& other = otherDeviceTypes[typeName];

    if (other == nullptr)
        other = AudioDeviceProperties::createDeviceTypeFor (info.uid);

    // A uid that no type can be made for falls back to the controller's own type, which may itself
    // be null.
    return other != nullptr ? other.get() : deviceType.get();
}

// Returns the offered size with the smallest distance. The comparison is strict, so on a tie the
// size listed first wins: for 96 between 64 and 128, both are 32 away.
int HostController::nearestBufferSizeOption (int samples) noexcept
{
    jassert (! bufferSizeOptions.empty());

    auto best = bufferSizeOptions.front();

    // 64-bit distances: a session file may hold any int, INT_MIN included.
    for (auto option : bufferSizeOptions)
        if (std::llabs ((long long) option - samples) < std::llabs ((long long) best - samples))
            best = option;

    return best;
}

//==============================================================================
void HostController::audioDeviceListChanged()
{
    refreshDevicesThen ({});
}

// Lists the devices in a job and applies the result on the message thread, with one listing under
// way at a time. The continuation runs after a listing that started no earlier than this call, so
// it can rely on the list being that fresh.
void HostController::refreshDevicesThen (std::function<void()> then)
{
    if (then)
        afterDeviceRefresh.push_back (std::move (then));

    if (deviceJobRunning)
    {
        // The listing under way may have passed the place where something changed, so its result
        // isn't enough for this caller. applyDeviceList() sees the flag and lists once more;
        // several requests in the meantime share that one listing.
        deviceJobAgain = true;
        return;
    }

    deviceJobRunning = true;
    deviceJobAgain = false;

    deviceJobs.launch ([this, token = aliveToken]
                       {
        // The job fills a list of its own and touches no member. `this` is only passed on to the
        // message thread, where the token is checked before it is used.
        std::vector<AudioDeviceInfo> list;

        // Aggregates the system or JUCE makes for internal use, recognised by the start of their
        // uid or name, stay out of the list, and so do entries without a single channel.
        for (auto& info : AudioDeviceProperties::listDevices())
            if (! info.uid.startsWith ("CADefaultDeviceAggregate")
                && ! info.name.startsWith ("_JucePrivateAggregateDevice_")
                && (info.inputs > 0 || info.outputs > 0))
                list.push_back (info);

        juce::MessageManager::callAsync ([this, token, result = std::move (list)]() mutable
        {
            if (token->load())
                applyDeviceList (std::move (result));
        }); });
}

// Takes over a new list and brings the selection in line with it: a selected device is refreshed
// or dropped, a wanted one that was absent is selected again, and with no wish at all the first
// device is chosen. Restarts and continuations come last, since they rely on the settled
// selection.
void HostController::applyDeviceList (std::vector<AudioDeviceInfo> list)
{
    // Compares uids place by place, so a mere change of order counts too. The result only decides
    // whether the log gets a line; the new list is applied either way.
    auto listChanged = list.size() != devices.size();

    for (size_t i = 0; ! listChanged && i < list.size(); ++i)
        listChanged = list[i].uid != devices[i].uid;

    if (listChanged)
        Log::notice ("Device list changed: " + juce::String ((int) devices.size()) + " -> "
                     + juce::String ((int) list.size()) + " devices");

    devices = std::move (list);

    const auto findUid = [this] (const juce::String& uid) -> const AudioDeviceInfo*
    {
        for (auto& info : devices)
            if (info.uid == uid)
                return &info;

        return nullptr;
    };

    if (selectedDevice.has_value())
    {
        if (auto* entry = findUid (selectedDevice->uid))
        {
            if (*entry != *selectedDevice)
            {
                // Same uid, but other details, such as the number of channels. The stored copy is
                // renewed, and the buffer sizes are asked for again because they may have changed
                // along with it.
                selectedDevice = *entry;
                updateSupportedBufferRange();
            }
        }
        else
        {
            // Taken before stop() and the reset below: the message and the wait for the device's
            // return depend on whether the engine was in use when the device went away.
            const auto busy = running || starting;
            const auto missing = *selectedDevice;

            Log::notice ("Selected device \"" + missing.name + "\" (uid " + missing.uid
                         + ") is missing from a device list of " + juce::String ((int) devices.size())
                         + " - running: " + (busy ? "true" : "false"));

            if (busy)
            {
                stop();
                statusMessage = trf (juce::CharPointer_UTF8 ("\xe2\x80\x9c%1\xe2\x80\x9d was disconnected - playback was stopped."), missing.name);
                setRestartWhenBack (missing.uid);
            }
            else
            {
                statusMessage = trf (juce::CharPointer_UTF8 ("\xe2\x80\x9c%1\xe2\x80\x9d was disconnected."), missing.name);
            }

            // Only the selection is dropped. wantedDeviceUid stays, so a later listing that
            // contains the device again selects it through the last branch below.
            selectedDevice.reset();
            updateSupportedBufferRange();
        }
    }
    else if (! wantedDeviceUid.has_value())
    {
        if (! devices.empty())
            selectDevice (devices.front());
    }
    else if (auto* entry = findUid (*wantedDeviceUid))
    {
        // Set directly instead of through selectDevice(), which would clear restartWhenBack before
        // restartIfBack() could act on it and would report a changed setup.
        selectedDevice = *entry;
        wantedDeviceName = entry->name;
        updateSupportedBufferRange();
        statusMessage.clear();
        deviceNotice.clear();
    }

    restartIfBack();
    changed (Change::display);

    // Must be cleared before refreshDevicesThen() is called, which would otherwise only set the
    // repeat flag and return, with no job left to act on it.
    deviceJobRunning = false;

    if (deviceJobAgain)
    {
        // The waiting continuations stay queued: at least one request came in after this listing
        // began, and they run once the next one is applied.
        refreshDevicesThen ({});
        return;
    }

    // Swapped out first, because a continuation may call refreshDevicesThen() and so add to the
    // queue while this loop is running.
    auto continuations = std::exchange (afterDeviceRefresh, {});

    for (auto& continuation : continuations)
        continuation();
}

void HostController::selectDevice (std::optional<AudioDeviceInfo> newDevice)
{
    // Remembers whether the engine was in use, so that a new choice moves playback to the new
    // device, while choosing none stops it.
    const auto busy = running || starting;
    setRestartWhenBack ({}); // the user's choice replaces a device the engine waited for

    selectedDevice = newDevice;

    if (newDevice.has_value())
    {
        wantedDeviceUid = newDevice->uid;
        wantedDeviceName = newDevice->name;
    }
    else
    {
        wantedDeviceUid.reset();
        wantedDeviceName.reset();
    }

    deviceNotice.clear();

    // With automatic routing, sides the new device can't carry get a route by channel number.
    // Routes that are still valid are left alone.
    if (autoRouting && newDevice.has_value())
    {
        for (auto& slot : channels)
        {
            autoRoute (slot.inputChannel, slot.inputStereo, slot.inputChannelRight, slot.index, newDevice->inputs);
            autoRoute (slot.outputChannel, slot.outputStereo, slot.outputChannelRight, slot.index, newDevice->outputs);
        }
    }

    updateSupportedBufferRange();
    changed (Change::setup);

    if (busy)
    {
        if (newDevice.has_value())
            start (false);
        else
            stop();
    }
}

// Asks for the device's buffer sizes in a job, since the answer may take a while. Each call takes
// a new generation number, and applyBufferRange() accepts only the answer with the latest one.
void HostController::updateSupportedBufferRange()
{
    // Counted up even when no device is selected; otherwise a late answer for the former device
    // would bring its range back after the reset below.
    const auto generation = ++bufferRangeGeneration;

    if (! selectedDevice.has_value())
    {
        supportedBufferRange.reset();
        return;
    }

    deviceJobs.launch ([this, token = aliveToken, generation, uid = selectedDevice->uid]
                       {
        auto range = AudioDeviceProperties::bufferSizeRange (uid);

        juce::MessageManager::callAsync ([this, token, generation, range]
        {
            if (token->load())
                applyBufferRange (generation, range);
        }); });
}

void HostController::applyBufferRange (int generation, std::optional<std::pair<int, int>> range)
{
    if (generation != bufferRangeGeneration)
        return;

    supportedBufferRange = range;
    Log::notice ("Buffer sizes the device offers: "
                 + (range.has_value() ? juce::String (range->first) + " - " + juce::String (range->second)
                                      : juce::String ("unknown")));
    changed (Change::display);
}

//==============================================================================
void HostController::engineDeviceStoppedUnexpectedly()
{
    // A device that restarts itself (new connections, a new period) stops for a moment: only
    // one still silent after the grace time has really failed.
    delayedCalls.after (unexpectedStopGraceMs, [this, token = aliveToken]
                        {
                                     // Everything is checked again after the wait: the controller
                                     // may be gone, the user may have pressed Stop, or the device
                                     // may be playing again.
                                     if (token->load() && running && device != nullptr && ! device->isPlaying())
                                         handleConfigurationChange ("the device stopped"); });
}

void HostController::engineDeviceError (const juce::String& message)
{
    if (running)
        handleConfigurationChange (message);
}

// Stops the engine after a failure and plans a restart on the same device, unless there have been
// too many failures within the recovery window.
void HostController::handleConfigurationChange (const juce::String& reason)
{
    if (! running)
        return;

    Log::notice ("Device failure while running (" + reason + ") - stopping");

    // Copied before stop(), so that the restart aims at the device that failed whatever happens to
    // the selection meanwhile.
    const auto failed = selectedDevice;
    stop();

    if (! failed.has_value())
    {
        statusMessage = TRANS ("The audio device's configuration changed - playback was stopped. Press Start to rebuild the routing.");
        changed (Change::display);
        return;
    }

    const auto t = now();
    // Only failures within the last recoveryWindow count towards the limit, so a device that fails
    // now and then over a long session keeps being restarted.
    std::erase_if (recoveryTimes, [this, t] (double time)
                   { return t - time > recoveryWindow; });

    if ((int) recoveryTimes.size() < recoveryLimit)
    {
        // Recorded before the attempt is numbered: the first failure in the window makes the size
        // 1, the second makes it 2, and the waiting time grows with it.
        recoveryTimes.push_back (t);
        deviceNotice = TRANS (juce::CharPointer_UTF8 ("The audio device reconfigured itself - restarting playback\xe2\x80\xa6"));
        changed (Change::display);
        scheduleRecovery ((int) recoveryTimes.size(), failed->uid);
        return;
    }

    Log::error ("Device failed " + juce::String (recoveryLimit) + "x in quick succession - not restarting again");
    statusMessage = TRANS ("The audio device kept reconfiguring itself, so playback was left stopped. Press Start to try again.");
    changed (Change::display);
}

void HostController::scheduleRecovery (int attempt, const juce::String& uid)
{
    // stopGeneration is captured after the stop() in handleConfigurationChange(), so only a later
    // change of it cancels the attempt. It is compared after the delay and once more after the
    // listing, as both leave time for the user to act.
    delayedCalls.after (attempt * recoveryStepMs, [this, token = aliveToken, generation = stopGeneration, attempt, uid]
                        {
                                     if (! token->load() || generation != stopGeneration)
                                         return;

                                     refreshDevicesThen ([this, token, generation, attempt, uid]
                                                         {
                                                             if (token->load())
                                                                 recoverAfterListing (generation, attempt, uid);
                                                         }); });
}

void HostController::recoverAfterListing (int generation, int attempt, const juce::String& uid)
{
    if (generation != stopGeneration)
        return;

    const auto found = std::find_if (devices.begin(), devices.end(), [&uid] (const AudioDeviceInfo& info)
                                     { return info.uid == uid; });

    if (found == devices.end())
    {
        Log::notice ("Recovery abandoned - the device is no longer present");
        // From here on the device list takes over: when the uid shows up again, applyDeviceList()
        // selects it and restartIfBack() starts playback.
        setRestartWhenBack (uid);
        return;
    }

    // Takes the entry from the fresh list, as the device may have come back with other details
    // than the ones it failed with.
    selectedDevice = *found;
    Log::notice ("Recovery attempt " + juce::String (attempt) + ": restarting on \"" + found->name + "\"");
    start (true);
}

// Sets or, with an empty value, ends the wait for a device. The watch on the server is switched
// along with it, so it runs only while something is awaited.
void HostController::setRestartWhenBack (std::optional<juce::String> uid)
{
    restartWhenBack = std::move (uid);

    // Some device types report a device that comes back only when asked to look for it.
    if (deviceType != nullptr)
        JackAudio::watchServer (*deviceType, restartWhenBack.has_value());

    if (restartWhenBack.has_value())
        Log::notice ("Waiting for the device (uid " + *restartWhenBack + ") to come back");
}

// Called after each applied listing. It needs the awaited device to be the selected one, so a
// device the user chose in the meantime is never replaced by the one that returned.
void HostController::restartIfBack()
{
    // A device that failed while it played, and is listed again: playback starts again on it.
    if (! restartWhenBack.has_value() || running || starting || ! selectedDevice.has_value()
        || selectedDevice->uid != *restartWhenBack)
        return;

    Log::notice ("The device \"" + selectedDevice->name + "\" is back - restarting");
    start (true);
}
