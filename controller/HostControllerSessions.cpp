/*
 * Turns the controller's setup into a session and a session back into the setup, and does the
 * reading and writing of session files and the autosave. Saving gathers the channels, plugin
 * states and snapshots into one session value, which is written as JSON either at once or on a
 * writer thread. Applying runs in three steps linked by callbacks: engine and snapshots, then the
 * device, then the channels. While an apply is under way, saves that are asked for wait in
 * afterApply. A generation number keeps the result of an outdated background write from being
 * taken for the current one.
 */
#include "controller/HostController.h"

#include "base/AppData.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "controller/ProbeMarker.h"
#include "platform/Log.h"
#include "plugins/PluginCatalog.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>

namespace
{
    /** A ratio so close to 1 that the file leaves it out. */
    bool isUnitRatio (double ratio) noexcept
    {
        // NaN and infinity count as different from 1, so presetOf hands them on instead of leaving
        // them out.
        if (! std::isfinite (ratio))
            return false;

        const auto distance = std::abs (ratio - 1.0);
        // The margin is about one rounding step: the next double above 1 is DBL_EPSILON away and
        // passes, while 1.0000001 does not and is stored.
        return distance <= DBL_MIN || distance <= std::max (1.0, std::abs (ratio)) * DBL_EPSILON;
    }

    // An optional field is set only when the entry differs from the plain case, and takeSettings
    // fills in the value for a field that is absent. The two must be changed together: a default
    // altered in one alone would make a setting come back different after a save and a load.
    RoutingSession::PluginPreset presetOf (const PluginEntry& entry)
    {
        RoutingSession::PluginPreset preset;

        if (entry.component.has_value())
        {
            const auto& component = *entry.component;
            preset.pluginName = component.name;

            // An Audio Unit leaves pluginFormat unset. applyChannelsStep relies on that: anything
            // not marked "VST3" is looked up by the three component codes.
            if (component.format == PluginFormat::vst3)
            {
                preset.pluginFormat = juce::String ("VST3");
                preset.pluginIdentifier = component.identifier;
                preset.pluginUniqueId = component.uniqueId;
            }
            else
            {
                preset.componentType = component.type;
                preset.componentSubType = component.subType;
                preset.componentManufacturer = component.manufacturer;
            }
        }

        // Copying an empty block would hand memcpy a null source.
        if (entry.state.getSize() > 0)
            preset.pluginStateData = entry.state;

        if (entry.quickControl.isNotEmpty())
            preset.quickControl = entry.quickControl;

        if (entry.quickControl2.isNotEmpty())
            preset.quickControl2 = entry.quickControl2;

        if (entry.noQuickControl)
            preset.noQuickControl = true;

        if (entry.bypass)
            preset.bypass = true;

        // The stereo flag goes along only with a chosen input. Without one it is not stored and
        // reads back as false.
        if (entry.sidechainInput >= 0)
        {
            preset.sidechainInput = entry.sidechainInput;
            preset.sidechainStereo = entry.sidechainStereo;
        }

        if (entry.sidechainCapable)
            preset.sidechainCapable = true;

        if (! isUnitRatio (entry.tempoRatio))
            preset.tempoRatio = entry.tempoRatio;

        if (entry.tempoSource.isNotEmpty())
            preset.tempoSource = entry.tempoSource;

        if (entry.midiEnabled)
            preset.midiEnabled = true;

        if (entry.midiDevice.isNotEmpty())
            preset.midiDevice = entry.midiDevice;

        preset.midiMappings = entry.midiMappings;

        if (entry.midiFeedback)
            preset.midiFeedback = true;

        if (entry.midiOutDevice.isNotEmpty())
            preset.midiOutDevice = entry.midiOutDevice;

        if (entry.recallSafe)
            preset.recallSafe = true;

        // A negative latency means that no probe has answered yet. Zero is a real answer, so the
        // test is for the sign, and the three results are stored together or not at all.
        if (entry.probedLatency >= 0)
        {
            preset.probedLatency = entry.probedLatency;
            preset.probedInputs = entry.probedInputs;
            preset.probedOutputs = entry.probedOutputs;
        }

        return preset;
    }

    // Settings the preset leaves out are set back to their defaults rather than kept. The state is
    // the exception: an empty block leaves the entry's own state as it is.
    void takeSettings (PluginEntry& entry, const RoutingSession::PluginPreset& preset)
    {
        if (preset.pluginStateData.getSize() > 0)
            entry.state = preset.pluginStateData;

        entry.quickControl = preset.quickControl.value_or (juce::String());
        entry.quickControl2 = preset.quickControl2.value_or (juce::String());
        entry.noQuickControl = preset.noQuickControl.value_or (false);
        entry.bypass = preset.bypass.value_or (false);
        entry.sidechainInput = preset.sidechainInput.value_or (SidechainInput::none);
        entry.sidechainStereo = preset.sidechainStereo.value_or (false);
        entry.sidechainCapable = preset.sidechainCapable.value_or (false);
        // These are the marks of an unprobed plugin that presetOf checks for, so a plugin saved
        // before its probe answered comes back as not probed.
        entry.probedLatency = preset.probedLatency.value_or (-1);
        entry.probedInputs = preset.probedInputs.value_or (-1);
        entry.probedOutputs = preset.probedOutputs.value_or (-1);
        entry.tempoRatio = preset.tempoRatio.value_or (1.0);
        entry.tempoSource = preset.tempoSource.value_or (juce::String());
        entry.midiEnabled = preset.midiEnabled.value_or (false);
        entry.midiFeedback = preset.midiFeedback.value_or (false);
        entry.recallSafe = preset.recallSafe.value_or (false);
        entry.midiDevice = preset.midiDevice.value_or (juce::String());
        entry.midiOutDevice = preset.midiOutDevice.value_or (juce::String());
        entry.midiMappings = preset.midiMappings;
    }

    /** A session file is outside input: only a path that names a VST3 bundle is handed to the
        plugin loader, since loading runs whatever code the file holds. */
    bool namesVst3Bundle (const juce::String& path)
    {
        // A relative path would depend on the folder the program was started in, so only absolute
        // ones pass.
        if (! path.startsWithChar ('/'))
            return false;

        const juce::File file (path);
        // A VST3 bundle is usually a folder, hence exists and not existsAsFile, which would turn
        // it away.
        return file.exists() && file.hasFileExtension ("vst3");
    }

    // The caller must have checked that the identifier and the unique id are present, since both
    // are dereferenced here. The stored path is tried first, and only when no bundle is there does
    // the search go by class id.
    std::optional<PluginComponent> installedVst3 (const RoutingSession::PluginPreset& preset,
                                                  const std::vector<PluginComponent>& catalogue)
    {
        PluginComponent component;
        component.format = PluginFormat::vst3;
        component.identifier = *preset.pluginIdentifier;
        component.uniqueId = *preset.pluginUniqueId;
        component.name = preset.pluginName.value_or ("?");

        if (namesVst3Bundle (component.identifier))
        {
            // The catalogue's own record is preferred. A bundle that exists but is not listed is
            // still accepted, described by the session's fields alone.
            for (auto& listed : catalogue)
                if (listed.isSamePlugin (component))
                    return listed;

            return component;
        }

        // Not where the session says (made under another user's folder, or moved by a package
        // to the system-wide one): the same plugin installed elsewhere has the same class id.
        // Of several, the bundle with the stored file name.
        const auto storedName = component.identifier.fromLastOccurrenceOf ("/", false, false);
        const PluginComponent* found = nullptr;

        for (auto& listed : catalogue)
        {
            if (listed.format != PluginFormat::vst3 || listed.uniqueId != component.uniqueId || ! namesVst3Bundle (listed.identifier))
                continue;

            const auto sameName = juce::File (listed.identifier).getFileName() == storedName;

            // The first match is kept until one with the stored file name turns up, and that one
            // then stays. With Comp.vst3 stored and Comp2.vst3, /B/Comp.vst3 and /C/Comp.vst3
            // listed in that order, the result is /B/Comp.vst3.
            if (found == nullptr || (sameName && juce::File (found->identifier).getFileName() != storedName))
                found = &listed;
        }

        if (found == nullptr)
            return std::nullopt;

        Log::notice ("Plugin \"" + found->name + "\" found at " + found->identifier + " in place of " + component.identifier);
        return *found;
    }

    // The caller must have checked that the three codes are present. An Audio Unit has no path to
    // fall back on, so one missing from the list counts as not installed.
    std::optional<PluginComponent> installedAudioUnit (const RoutingSession::PluginPreset& preset,
                                                       const std::vector<PluginComponent>& audioUnits)
    {
        PluginComponent wanted;
        wanted.format = PluginFormat::audioUnit;
        wanted.type = *preset.componentType;
        wanted.subType = *preset.componentSubType;
        wanted.manufacturer = *preset.componentManufacturer;

        for (auto& listed : audioUnits)
            if (listed.isSamePlugin (wanted))
                return listed;

        return std::nullopt;
    }

    /** The text written whole through a temporary file beside the target, so that a failed
        write leaves the previous file as it was. */
    bool writeWhole (const juce::File& file, const juce::String& text)
    {
        // Its destructor deletes the temporary file if that is still there, so the early returns
        // below leave nothing behind.
        juce::TemporaryFile temporary (file);

        {
            // The inner block closes the stream before the temporary file is moved over the
            // target.
            juce::FileOutputStream out (temporary.getFile());

            // The text goes out as UTF-8 without a byte order mark, with line ends written as CR
            // LF.
            if (! out.openedOk() || ! out.writeText (text, false, false, "\r\n"))
                return false;

            // The stream buffers what it is given, so a full disk may only show here. The status
            // is read after the flush to keep a cut-off file from replacing a good one.
            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        return temporary.overwriteTargetFileWithTemporary();
    }

    /** Removes the partial files that writes of the target through a temporary file left when
        they were interrupted: the framework names them after the target, "_temp" and a
        hexadecimal number (a digit or two more when that name was taken). */
    void removeInterruptedWrites (const juce::File& target)
    {
        // For Autosave.json the stem is "Autosave_temp" and the extension ".json".
        // Autosave_temp3fa.json leaves "3fa" and is removed; Autosave_template.json leaves "late",
        // which is not hexadecimal, and stays.
        const auto stem = target.getFileNameWithoutExtension() + "_temp";
        const auto extension = target.getFileExtension();

        for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, "*_temp*", juce::File::findFiles))
        {
            const auto name = entry.getFile().getFileName();

            if (! name.startsWith (stem) || ! name.endsWith (extension))
                continue;

            const auto number = name.substring (stem.length(), name.length() - extension.length());

            // What lies between stem and extension must be one to twelve lower-case hexadecimal
            // digits. The limits are narrow because a match is deleted without asking.
            if (number.isNotEmpty() && number.length() <= 12 && number.containsOnly ("0123456789abcdef")
                && entry.getFile().deleteFile())
                Log::notice ("Removed " + entry.getFile().getFullPathName() + ", left by an interrupted write");
        }
    }

    /** writeWhole, and once the file is whole, away with what interrupted writes of it left. */
    bool writeSetupText (const juce::File& file, const juce::String& text)
    {
        if (! writeWhole (file, text))
            return false;

        // The temporary file of this write has already been moved onto the target, so it cannot be
        // caught here. Leftovers that cannot be deleted do not turn the write into a failure.
        removeInterruptedWrites (file);
        return true;
    }

    /** The file's whole text; none, with the reason, when it cannot be read. */
    std::optional<juce::String> readSetupText (const juce::File& file, juce::String& error)
    {
        if (file.existsAsFile())
        {
            juce::FileInputStream in (file);

            if (in.openedOk())
            {
                auto text = in.readEntireStreamAsString();

                // A read that broke off partway falls through to the error, so that a shortened
                // text is not parsed as if it were the whole file.
                if (! in.getStatus().failed())
                    return text;
            }
        }

        error = TRANS ("The file can't be read.");
        return std::nullopt;
    }

    /** The session the file holds; none, with the reason, when it holds none or cannot be read. */
    std::optional<RoutingSession> readSessionFile (const juce::File& file, juce::String& error)
    {
        // The error is filled in by whichever stage fails, the reading or the parsing, so callers
        // can show it without knowing which it was.
        if (auto text = readSetupText (file, error))
            return RoutingSession::fromJSON (*text, error);

        return std::nullopt;
    }

    // Shared with checkDataFolder, which uses the same name to find the leftovers of an
    // interrupted check.
    constexpr const char* writeCheckName = "write-check";

    /** Whether a file can be written in the folder: a few bytes written, flushed and removed. */
    bool canWriteIn (const juce::File& folder)
    {
        // Declared before the stream and so destroyed after it: the stream closes first, then the
        // file is deleted. The bytes go to a temporary name derived from this one, not to a file
        // called write-check.
        juce::TemporaryFile probe (folder.getChildFile (writeCheckName));
        juce::FileOutputStream out (probe.getFile());

        if (! out.openedOk() || ! out.writeText ("write check", false, false, nullptr))
            return false;

        out.flush();
        return ! out.getStatus().failed();
    }
} // namespace

//==============================================================================
RoutingSession HostController::makeSession() const
{
    // The session is a value of its own, so the writer thread can turn it into text without
    // touching the channels. Building it can be slow, because the running plugins are asked for
    // their state.
    RoutingSession session;

    if (selectedDevice.has_value())
    {
        session.deviceUID = selectedDevice->uid;
        session.deviceName = selectedDevice->name;
    }
    else
    {
        // With no device selected, the one being waited for is stored. Saving while the interface
        // is unplugged therefore does not lose which device the setup wants.
        session.deviceUID = wantedDeviceUid;
        session.deviceName = wantedDeviceName;
    }

    session.sampleRate = requestedSampleRate;
    session.bufferFrames = (uint32_t) requestedBufferSize;

    // Without a running graph there are no instances to ask, and the state presetOf took from the
    // entry stands.
    const auto askRunning = running && engine.graph != nullptr;

    for (auto& slot : channels)
    {
        RoutingSession::ChannelPreset preset;
        // Whatever plugins a fresh preset starts with are dropped, so it lists exactly those of
        // the slot.
        preset.plugins.clear();

        for (auto& entry : slot.plugins)
        {
            auto plugin = presetOf (entry);

            if (askRunning)
            {
                if (auto* instance = runningInstance (entry.uid))
                {
                    juce::MemoryBlock current;
                    // The running instance is ahead of the entry's stored state when a parameter
                    // was moved in the plugin's own window, so its answer replaces that state.
                    instance->getStateInformation (current);
                    plugin.pluginStateData = std::move (current);
                }
            }

            // Uids are handed out anew when a session is applied, so the file names the source by
            // position: the third plugin of the second channel is stored as channel 1, plugin 2. A
            // source that no channel holds any more is left out.
            if (const auto* other = entry.sidechainSourceUid != 0 ? channelHolding (entry.sidechainSourceUid) : nullptr)
            {
                plugin.sidechainFromChannel = other->index;
                plugin.sidechainFromPlugin = (int) (findEntry (other->index, entry.sidechainSourceUid) - other->plugins.data());
            }

            preset.plugins.push_back (std::move (plugin));
        }

        preset.routing() = slot.withRightOnlyWhenStereo();
        preset.inputTrimDb = (double) slot.inputTrimDb;
        preset.outputTrimDb = (double) slot.outputTrimDb;
        preset.bypass = slot.bypass;
        preset.compensated = slot.compensated;
        preset.excludedFromSnapshots = slot.excludedFromSnapshots;
        preset.colour = slot.colour;
        preset.quickTint = slot.quickTint;
        preset.label = slot.label;
        session.channels.push_back (std::move (preset));
    }

    for (size_t place = 0; place < snapshots.size(); ++place)
    {
        // Empty places are not stored. With places 0 and 5 filled out of 16, two snapshots are
        // written that carry their place numbers, and the count of 16 below brings back the empty
        // ones.
        if (! snapshots[place].has_value())
            continue;

        const auto& snapshot = *snapshots[place];
        RoutingSession::StoredSnapshot stored;
        stored.place = (int) place;
        stored.name = snapshot.name;
        stored.notes = snapshot.notes;
        stored.midi = snapshot.midi;
        stored.tempo = snapshot.tempo;
        stored.channels = snapshot.channels;
        session.snapshots.push_back (std::move (stored));
    }

    session.snapshotCount = (int) snapshots.size();
    session.currentSnapshot = currentSnapshot;

    // With no callback set the view stays absent, and applySession then leaves the window as it
    // is.
    if (currentView)
        session.view = currentView();

    return session;
}

//==============================================================================
int HostController::bufferSizeForSession (uint32_t frames) noexcept
{
    // Every option lies far below INT_MAX, so a larger request is simply nearest the largest.
    return nearestBufferSizeOption ((int) std::min<uint32_t> (frames, (uint32_t) INT_MAX));
}

// Limits a trim to 12 dB either way and rounds it to a tenth: 20 becomes 12, 3.14 becomes 3.1 and
// -0.25 becomes -0.3.
float HostController::trimForChannel (double db) noexcept
{
    auto trim = juce::jlimit (-12.0f, 12.0f, (float) db);

    // NaN fails both comparisons in jlimit and comes out unchanged, so it has to be caught
    // separately.
    if (std::isnan (trim))
        trim = 0.0f;

    // std::round takes halves away from zero.
    return std::round (trim * 10.0f) / 10.0f;
}

// Without a BelongsTo the last step leaves sessionFile alone, so a later save still goes to the
// file that was current before.
void HostController::apply (const RoutingSession& session, const juce::String& origin, bool start)
{
    applySession (session, origin, start, std::nullopt);
}

// First step of an apply. It returns before the setup is complete: the channels follow in
// applyChannelsStep, so a caller that needs the finished setup must queue its work in afterApply.
void HostController::applySession (const RoutingSession& session, const juce::String& origin, bool startWanted, BelongsTo belongsTo)
{
    // Noted before stop clears the flags: a setup that was running is started again by the last
    // step, even when the caller did not ask for a start.
    const auto wasBusy = running || starting;

    if (wasBusy)
        stop();

    // An edit made before the session cannot be taken back after it.
    undoSteps.clear();

    // The count from the file is held between 16 and 200: 0 gives 16 places, 40 gives 40 and 500
    // gives 200.
    const auto places = juce::jlimit (16, 200, session.snapshotCount);
    snapshots.assign ((size_t) places, std::nullopt);

    for (auto& stored : session.snapshots)
    {
        // A place number outside the list is dropped, as it would index past the end. If two
        // snapshots name the same place, the later one stays.
        if (stored.place < 0 || stored.place >= places)
            continue;

        Snapshot snapshot;
        snapshot.name = stored.name;
        snapshot.notes = stored.notes;
        snapshot.midi = stored.midi;
        snapshot.tempo = stored.tempo;
        snapshot.channels = stored.channels;
        snapshots[(size_t) stored.place] = std::move (snapshot);
    }

    const auto current = session.currentSnapshot;
    // The current snapshot is taken over only if its place exists and is filled. Anything else
    // becomes -1, for none.
    currentSnapshot = current >= 0 && current < places && snapshots[(size_t) current].has_value() ? current : -1;

    snapshotModified = false;
    parameterTouched = false;

    if (session.view.has_value() && applyView)
        applyView (*session.view);

    // Until the last step has run, the setup is half the old one and half the new: saves wait.
    // A save still waiting for the writer was meant for the setup before: written after the
    // apply, it would put this session into that setup's file.
    ++appliesUnderWay;
    backgroundSaveFile.reset();

    // The session is captured by value, because the caller's object may be gone when the devices
    // have been read. The token keeps the callback off a controller that was destroyed in the
    // meantime.
    refreshDevicesThen ([this, token = aliveToken, session, origin, startAfter = startWanted || wasBusy, belongsTo]
                        {
        if (token->load())
            applyDeviceStep (session, origin, startAfter, belongsTo); });
}

// Second step of an apply. A session that names no device leaves the present selection as it is.
void HostController::applyDeviceStep (const RoutingSession& session, const juce::String& origin, bool startAfter, BelongsTo belongsTo)
{
    if (session.deviceUID.has_value())
    {
        const auto found = std::find_if (devices.begin(), devices.end(), [&] (const AudioDeviceInfo& info)
                                         { return info.uid == *session.deviceUID; });

        if (found != devices.end())
        {
            selectDevice (*found);
        }
        else
        {
            // The session's device is remembered as wanted instead of being replaced by another.
            // makeSession writes it back, so saving now keeps the choice.
            selectedDevice.reset();
            wantedDeviceUid = session.deviceUID;
            wantedDeviceName = session.deviceName;
            updateSupportedBufferRange();
            deviceNotice = trf (juce::CharPointer_UTF8 ("\xe2\x80\x9c%1\xe2\x80\x9d from %2 isn't connected - it'll be selected as soon as it is, or pick another device."),
                                session.deviceName.value_or (juce::translate ("The audio device")),
                                origin);
        }
    }

    // Set after the device is chosen, so the session's values stand whatever selectDevice did to
    // them.
    requestedSampleRate = session.sampleRate;
    requestedBufferSize = bufferSizeForSession (session.bufferFrames);

    PluginCatalog::shared().withEffects (PluginFormat::audioUnit,
                                         [this, token = aliveToken, session, startAfter, belongsTo] (const std::vector<PluginComponent>& audioUnits)
                                         {
                                             if (token->load())
                                                 applyChannelsStep (session, startAfter, belongsTo, audioUnits);
                                         });
}

// Last step of an apply. The order matters: chains first, then the sidechain links between them,
// then the crashed plugin's removal, and only then the key that later edits are measured against.
// Work that was waiting runs at the very end, on the finished setup.
void HostController::applyChannelsStep (const RoutingSession& session, bool startAfter, BelongsTo belongsTo, const std::vector<PluginComponent>& audioUnits)
{
    // A sidechain source may sit in a later channel than the plugin that listens to it, so links
    // are collected here and resolved once all the chains exist.
    struct SidechainLink
    {
        int uid, channel, place;
    };

    juce::StringArray notInstalled;
    // Keyed by the position in the file, not in the finished chain. If plugin 1 of three is not
    // installed, plugin 2 moves up to place 1 but is still found under 2, the number the links
    // use.
    std::map<std::pair<int, int>, int> entryForPreset;
    std::vector<SidechainLink> links;

    // At start-up nothing may have read the stored VST3 list yet: a plugin installed elsewhere
    // than the session says is looked for in it.
    auto& catalog = PluginCatalog::shared();
    catalog.loadStoredVst3List();
    const auto& vst3Effects = catalog.vst3Effects;
    // Channels beyond channelCount are ignored. If the session has fewer, the loop further down
    // resets the rest.
    const auto presetCount = (int) std::min (session.channels.size(), (size_t) channelCount);

    for (int i = 0; i < presetCount; ++i)
    {
        const auto& channelPreset = session.channels[(size_t) i];
        std::vector<PluginEntry> chain;

        for (size_t j = 0; j < channelPreset.plugins.size(); ++j)
        {
            const auto& preset = channelPreset.plugins[j];
            const auto isVst3 = preset.pluginFormat.has_value() && *preset.pluginFormat == "VST3";
            std::optional<PluginComponent> component;

            if (isVst3)
            {
                // An incomplete identity cannot be looked up, and installedVst3 dereferences both
                // fields. Such a preset is skipped without being listed as not installed.
                if (! preset.pluginIdentifier.has_value() || ! preset.pluginUniqueId.has_value())
                    continue;

                component = installedVst3 (preset, vst3Effects);
            }
            else
            {
                if (! preset.componentType.has_value() || ! preset.componentSubType.has_value()
                    || ! preset.componentManufacturer.has_value())
                    continue;

                component = installedAudioUnit (preset, audioUnits);
            }

            if (! component.has_value())
            {
                // The channel is numbered from one for the user, so index 0 reads as channel 1.
                notInstalled.add (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + preset.pluginName.value_or ("?")
                                  + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d (channel ")) + juce::String (i + 1) + ")");
                continue;
            }

            PluginEntry entry (std::move (*component));
            takeSettings (entry, preset);
            entryForPreset[{ i, (int) j }] = entry.uid;

            // Both halves of the position are needed; half a link is dropped.
            if (preset.sidechainFromChannel.has_value() && preset.sidechainFromPlugin.has_value())
                links.push_back ({ entry.uid, *preset.sidechainFromChannel, *preset.sidechainFromPlugin });

            chain.push_back (std::move (entry));
        }

        auto& slot = channels[(size_t) i];
        slot.replacePlugins (std::move (chain));
        slot.routing() = channelPreset.withRightOnlyWhenStereo();
        // The trims come from a file that may hold any number, so they are limited and rounded
        // before they reach the slot.
        slot.inputTrimDb = trimForChannel (channelPreset.inputTrimDb);
        slot.outputTrimDb = trimForChannel (channelPreset.outputTrimDb);
        slot.bypass = channelPreset.bypass;
        slot.compensated = channelPreset.compensated;
        slot.excludedFromSnapshots = channelPreset.excludedFromSnapshots;
        slot.colour = channelPreset.colour;
        slot.quickTint = channelPreset.quickTint;
        slot.label = channelPreset.label.substring (0, 10);
    }

    for (auto& link : links)
    {
        const auto source = entryForPreset.find ({ link.channel, link.place });

        // A source that was not installed, or a position the file does not have, leaves the plugin
        // without a sidechain source.
        if (source == entryForPreset.end())
            continue;

        // Looked up by uid, since the entries were moved into the channels after the link was
        // noted.
        if (auto* entry = entryWithUid (link.uid))
            entry->sidechainSourceUid = source->second;
    }

    // Without the plugin that brought the program down the setup is no longer what was saved.
    const auto tookOut = takeOutCrashedPlugin();

    // Channels the session does not mention must not keep anything of the setup before, so they
    // are emptied field by field. A setting added to the slot needs its reset here too.
    for (int i = presetCount; i < channelCount; ++i)
    {
        auto& slot = channels[(size_t) i];
        slot.replacePlugins ({});
        slot.bypass = false;
        slot.compensated = true;
        slot.excludedFromSnapshots = false;
        slot.colour = 0;
        slot.quickTint = false;
        slot.label.clear();
        slot.inputTrimDb = 0.0f;
        slot.outputTrimDb = 0.0f;
        slot.inputStereo = false;
        slot.outputStereo = false;
        slot.inputChannelRight.reset();
        slot.outputChannelRight.reset();
        slot.inputFromAbove = false;
        slot.inputChannel.reset();
        slot.outputChannel.reset();

        if (autoRouting && selectedDevice.has_value())
        {
            // Channel i takes input i and output i as far as the device has them. With 8 inputs
            // and 2 outputs, channel index 2 gets input 2 and no output.
            if (i < selectedDevice->inputs)
                slot.inputChannel = i;

            if (i < selectedDevice->outputs)
                slot.outputChannel = i;
        }
    }

    // Stopped since the first step, no editor shows a running plugin any more.
    closeStaleEditors();

    if (! notInstalled.isEmpty())
    {
        const auto message = trf ("Not installed, left empty: %1.", notInstalled.joinIntoString (", "));
        deviceNotice = deviceNotice.isNotEmpty() ? deviceNotice + " " + message : message;
    }

    // A write still in flight was made of the setup before this one: its result must not make
    // that setup's key (or file) current again.
    ++saveGeneration;

    // Only now, with the channels in place, does the setup belong to the new file. Without a
    // BelongsTo the previous file stays.
    if (belongsTo.has_value())
    {
        sessionFile = juce::File (belongsTo->file);

        if (onSessionFile)
            onSessionFile (sessionFile);
    }

    changed (Change::setup);

    savedKey = makeSession().structureKey();
    // A plugin taken out after a crash, or an autosave that held unsaved changes, makes the setup
    // count as edited from the start.
    dirty = tookOut || (belongsTo.has_value() && belongsTo->unsaved);

    // A plugin left out is still in the file but not in the setup: the setup is not what the
    // file holds, and a quit asks before it is lost. The file keeps it until the user saves.
    if (! notInstalled.isEmpty())
        savedKey = session.structureKey();

    --appliesUnderWay;

    // Without the session's device there is nothing to start; the setup then stays stopped, with
    // the notice from the device step.
    if (startAfter && selectedDevice.has_value() && ! running && ! starting)
    {
        // What the apply has to say stays beside what the start says (a rate the device did
        // not take): every start clears the notices, which would leave the user unaware of a
        // plugin left out.
        const auto applied = deviceNotice;
        start (false);

        if (applied.isNotEmpty())
            deviceNotice = deviceNotice.isNotEmpty() ? applied + " " + deviceNotice : applied;
    }

    // When applies overlap, only the one that brings the count to zero runs the queue, so a save
    // does not catch the setup between two sessions.
    if (appliesUnderWay == 0)
    {
        // The queue is emptied before it is run. Work that queues itself again, because a new
        // apply has begun, then goes into a fresh list and not into the one being walked.
        auto waiting = std::exchange (afterApply, {});

        for (auto& save : waiting)
            save();
    }
}

// Returns true only if a plugin was really removed, which the caller uses to mark the setup as
// changed. The marker's first line is the key compared below, the second the name shown to the
// user.
bool HostController::takeOutCrashedPlugin()
{
    // This process's own probe or start marks the plugin it is loading right now; that is no
    // crash.
    if (probing || creationMarked)
        return false;

    const auto marker = probeFile();

    if (! marker.existsAsFile())
        return false;

    const auto lines = juce::StringArray::fromLines (marker.loadFileAsString());
    // Deleted as soon as it is read, whatever it holds, so that one crash is acted on once.
    marker.deleteFile();

    if (lines.size() < 2)
        return false;

    auto takenOut = 0;

    for (auto& slot : channels)
    {
        // Walked from the end, so that removing a plugin does not shift the ones still to be
        // looked at. The marker names a plugin and not a place, so all copies of it go.
        for (int place = (int) slot.plugins.size() - 1; place >= 0; --place)
        {
            const auto& entry = slot.plugins[(size_t) place];

            if (entry.component.has_value() && Snapshot::keyOf (*entry.component) == lines[0])
            {
                slot.setPlugin (std::nullopt, place);
                ++takenOut;
            }
        }
    }

    if (takenOut == 0)
        return false;

    Log::notice ("Taken out of the channels after it brought the app down: " + lines[1]);
    deviceNotice = trf ("\"%1\" brought the app down while it was being loaded, so it was taken out of the channels.", lines[1]);
    return true;
}

//==============================================================================
juce::File HostController::withSessionExtension (const juce::File& chosen)
{
    // An extension already typed is replaced, not added to: Show and Show.txt both become
    // Show.json.
    return chosen.withFileExtension (".json");
}

void HostController::saveSessionWithDialog()
{
    const auto offered = sessionFile != juce::File() ? sessionFile
                                                     : AppData::sessionFolder().getChildFile (AppVariant::name + " Session.json");

    // Held in a member because launchAsync returns at once, and the chooser has to live until its
    // callback has run.
    fileChooser = std::make_unique<juce::FileChooser> (trf ("Save %1 Session", AppVariant::name), offered, "*.json", false);

    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;

    fileChooser->launchAsync (flags, [this, token = aliveToken] (const juce::FileChooser& chooser)
                              {
        const auto chosen = chooser.getResult();

        // A cancelled dialog answers with an empty File, and nothing is written.
        if (token->load() && chosen != juce::File())
            writeSessionFileInBackground (withSessionExtension (chosen)); });
}

void HostController::loadSessionWithDialog()
{
    fileChooser = std::make_unique<juce::FileChooser> (trf ("Open %1 Session", AppVariant::name), AppData::sessionFolder(), "*.json", false);

    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    fileChooser->launchAsync (flags, [this, token = aliveToken] (const juce::FileChooser& chooser)
                              {
        const auto chosen = chooser.getResult();

        // The false does not keep a running engine stopped: applySession starts it again if it was
        // busy.
        if (token->load() && chosen != juce::File())
            openSessionFile (chosen, false); });
}

// Writes before it returns, for callers that cannot wait for the writer thread. During an apply it
// returns false although nothing has failed: the write is then queued to run in the background.
bool HostController::writeSessionFile (const juce::File& file)
{
    if (isApplying())
    {
        afterApply.push_back ([this, file]
                              { writeSessionFileInBackground (file); });
        return false;
    }

    // A background write still under way is waited for, so that its older setup cannot land on top
    // of this one.
    if (writer.joinable())
        writer.join();

    // The joined writer may still have its result queued on the message thread. The new generation
    // makes handleBackgroundWrite ignore it, and a file that was waiting its turn is dropped.
    ++saveGeneration;
    backgroundSaveFile.reset();

    const auto written = writeSetupText (file, makeSession().toJSON());
    noteSessionWrite (file, makeSession().structureKey(), written);
    return written;
}

// The key is that of the setup that was written, not of the present one: a change of structure
// made while the writer ran still differs from it. After a failure the session file, key and dirty
// flag stay as they were.
void HostController::noteSessionWrite (const juce::File& file, const juce::String& key, bool written)
{
    if (written)
    {
        sessionFile = file;
        savedKey = key;
        dirty = false;

        if (onSessionFile)
            onSessionFile (file);
    }
    else
    {
        statusMessage = trf (juce::CharPointer_UTF8 ("Failed to save session to \xe2\x80\x9c%1\xe2\x80\x9d."), file.getFileName());
    }

    changed (Change::display);
}

void HostController::writeSessionFileInBackground (const juce::File& file)
{
    if (isApplying())
    {
        afterApply.push_back ([this, file]
                              { writeSessionFileInBackground (file); });
        return;
    }

    // One write runs at a time, and only the latest file asked for meanwhile is remembered: with A
    // being written, requests for B and then C lead to C alone.
    if (saving.exchange (true))
    {
        backgroundSaveFile = file;
        return;
    }

    // The previous thread has delivered its result but is still joinable, and assigning to a
    // joinable std::thread ends the program.
    if (writer.joinable())
        writer.join();

    // Gathered here and not on the writer thread, because it reads the channels and asks the
    // running plugins.
    auto session = makeSession();
    auto key = session.structureKey();

    // The generation is copied at the start of the write, so its result can be compared with the
    // number current when it arrives. The thread itself works only on its copies and leaves the
    // members to the message thread.
    writer = std::thread ([this, token = aliveToken, generation = saveGeneration, file, session = std::move (session), key = std::move (key)]
                          {
        const auto written = writeSetupText (file, session.toJSON());

        juce::MessageManager::callAsync ([this, token, generation, file, key, written]
        {
            if (token->load())
                handleBackgroundWrite (generation, file, key, written);
        }); });
}

void HostController::handleBackgroundWrite (int generation, const juce::File& file, const juce::String& key, bool written)
{
    // Cleared first, or the follow-up write below would find the flag set and only be remembered
    // again.
    saving = false;

    // A write started under generation 4 is ignored if a synchronous save or an apply has since
    // raised the number to 5.
    if (generation == saveGeneration)
        noteSessionWrite (file, key, written);

    // Also after a stale result: a file asked for since the synchronous write is still owed.
    if (backgroundSaveFile.has_value())
    {
        const auto next = *backgroundSaveFile;
        // Cleared before the call, which may itself put a file there again, for instance through a
        // later request.
        backgroundSaveFile.reset();
        writeSessionFileInBackground (next);
    }
}

void HostController::quickSaveSession (bool synchronously)
{
    // Which file the setup belongs to is only settled once an apply is done.
    if (isApplying())
    {
        // The retry runs in the background whatever was asked for, since the caller has long
        // returned by then.
        afterApply.push_back ([this]
                              { quickSaveSession (false); });
        return;
    }

    // With no session file yet the user is asked for one, even when a synchronous save was wanted.
    if (sessionFile == juce::File())
        saveSessionWithDialog();
    else if (synchronously)
        writeSessionFile (sessionFile);
    else
        writeSessionFileInBackground (sessionFile);
}

// A setup that belongs to no file is never reported as unsaved. Otherwise pluginsEdited is asked
// first, because the comparison after it builds a whole session, plugin states included.
bool HostController::hasUnsavedChanges() const
{
    if (sessionFile == juce::File())
        return false;

    if (pluginsEdited())
        return true;

    return makeSession().structureKey() != savedKey;
}

// The result tells whether the file could be read, not whether the setup is in place: the apply
// may still be running. An unreadable file leaves the setup untouched.
bool HostController::openSessionFile (const juce::File& file, bool start)
{
    juce::String error;
    auto session = readSessionFile (file, error);

    if (session.has_value())
        applySession (*session, juce::translate ("the session"), start, RoutingSession::Origin{ file.getFullPathName(), false });
    else
        statusMessage = trf ("Failed to open session: %1", error);

    changed (Change::display);
    return session.has_value();
}

// Returns false even when the autosave stepped in, since the file itself was not opened.
bool HostController::openLastSession (const juce::File& file, bool start)
{
    removeInterruptedWrites (file);

    juce::String error;

    if (auto session = readSessionFile (file, error))
    {
        applySession (*session, juce::translate ("the session"), start, RoutingSession::Origin{ file.getFullPathName(), false });
        changed (Change::display);
        return true;
    }

    Log::notice ("Could not open " + file.getFullPathName() + ": " + error);

    // The restore reports trouble only through statusMessage, so a change in it shows that there
    // is something to add.
    const auto statusBefore = statusMessage;
    const auto restored = restoreAutosavedSession (start);
    auto message = restored ? trf (juce::CharPointer_UTF8 ("\xe2\x80\x9c%1\xe2\x80\x9d could not be opened: %2 The setup was restored from the autosave instead, and the file was left as it is."),
                                   file.getFileName(),
                                   error)
                            : trf ("Failed to open session: %1", error);

    // What the restore said (an autosave that cannot be read either) follows.
    if (statusMessage != statusBefore)
        message << " " << statusMessage;

    // Shown once the apply is done: the start at its end clears the status.
    auto show = [this, message]
    {
        statusMessage = message;
        Log::notice ("Notice: " + message);
        changed (Change::display);
    };

    if (isApplying())
        afterApply.push_back (std::move (show));
    else
        show();

    return false;
}

//==============================================================================
juce::File HostController::autosaveFile()
{
    return AppData::folder().getChildFile ("Autosave.json");
}

// Writes on the calling thread. A failure is not tried again from here: the next attempt comes
// when something makes the autosave due again or the periodic deadline passes.
void HostController::writeAutosaveNow (bool keepChanges)
{
    if (isApplying())
    {
        // Kept due: the apply's own change makes it due again once the setup is whole.
        autosaveDue = now() + autosaveDelaySeconds;
        return;
    }

    autosaveDue = 0.0;

    const auto file = autosaveFile();
    file.getParentDirectory().createDirectory();

    auto session = makeSession();

    // The origin tells the next launch which file the setup belongs to and whether it was ahead of
    // it. With keepChanges false it is recorded as having nothing unsaved, and
    // restoreUnsavedChanges then passes it over.
    if (sessionFile != juce::File())
        session.origin = RoutingSession::Origin{ sessionFile.getFullPathName(),
                                                 keepChanges && (pluginsEdited() || session.structureKey() != savedKey) };

    if (writeSetupText (file, session.toJSON()))
    {
        // The first write that succeeds after a failure takes the notice back.
        if (autosaveNotice.isNotEmpty())
        {
            Log::notice ("Autosave to " + file.getFullPathName() + " written again");
            autosaveNotice.clear();
            changed (Change::display);
        }

        return;
    }

    Log::error ("Autosave to " + file.getFullPathName() + " failed");

    // Once, kept until a write succeeds: the engineer must know the setup is not protected.
    if (autosaveNotice.isEmpty())
    {
        const auto folder = file.getParentDirectory();
        // The check tells a folder that cannot be written at all from trouble with the autosave
        // file alone, and the notice says which it is.
        autosaveNotice = canWriteIn (folder)
                             ? trf (juce::CharPointer_UTF8 ("The autosave could not be written to \xe2\x80\x9c%1\xe2\x80\x9d, so the setup would not come back after a crash."), file.getFullPathName())
                             : dataFolderNotice (folder);
        Log::notice ("Notice: " + autosaveNotice);
        changed (Change::display);
    }
}

juce::String HostController::dataFolderNotice (const juce::File& folder)
{
    return trf (juce::CharPointer_UTF8 ("The data folder \xe2\x80\x9c%1\xe2\x80\x9d cannot be written: the setup is not autosaved, and after a crash it would not come back."), folder.getFullPathName());
}

void HostController::checkDataFolder()
{
    const auto file = autosaveFile();
    const auto folder = file.getParentDirectory();
    folder.createDirectory();
    // Clears what interrupted autosaves and interrupted write checks left, before the new check is
    // made.
    removeInterruptedWrites (file);
    removeInterruptedWrites (folder.getChildFile (writeCheckName));

    // A notice already showing is left as it is, and the folder is then not tested.
    if (autosaveNotice.isNotEmpty() || canWriteIn (folder))
        return;

    Log::error ("The data folder " + folder.getFullPathName() + " cannot be written");
    autosaveNotice = dataFolderNotice (folder);
    Log::notice ("Notice: " + autosaveNotice);
    changed (Change::display);
}

void HostController::setPeriodicAutosave (bool on)
{
    periodicAutosave = on;
    // Zero stands for no deadline. Switching on while already on starts the wait afresh.
    periodicAutosaveDue = on ? now() + periodicAutosaveSeconds : 0.0;
}

void HostController::runAutosaveDeadlines (double t)
{
    if (autosaveDue > 0.0 && t >= autosaveDue)
        writeAutosaveNow();

    if (periodicAutosave && periodicAutosaveDue > 0.0 && t >= periodicAutosaveDue)
    {
        // Counted from this tick and not from the old deadline, so a timer that was held up does
        // not cause several writes in a row.
        periodicAutosaveDue = t + periodicAutosaveSeconds;
        writeAutosaveNow();
    }
}

// Returns true once a readable autosave has been handed to the apply, which may finish later. The
// second location is tried only if the data folder holds no autosave.
bool HostController::restoreAutosavedSession (bool start)
{
    auto file = autosaveFile();
    const auto inDataFolder = file.existsAsFile();

    if (! inDataFolder)
        file = AppData::folder().getParentDirectory().getChildFile ("Brisquel").getChildFile ("Autosave.json");

    if (! file.existsAsFile())
        return false;

    juce::String error;

    if (auto session = readSessionFile (file, error))
    {
        applyAutosave (*session, start);
        return true;
    }

    Log::notice ("Ignoring unreadable autosave: " + error);
    auto message = trf ("The autosave could not be read: %1", error);

    // The next autosave would overwrite what may be the user's only copy of the setup.
    if (inDataFolder)
    {
        // A free name is chosen, so a copy kept on an earlier occasion is not overwritten.
        const auto aside = file.getSiblingFile ("Autosave.unreadable.json").getNonexistentSibling (false);

        if (file.moveFileTo (aside))
        {
            Log::notice ("Unreadable autosave kept as " + aside.getFullPathName());
            message << " " << trf (juce::CharPointer_UTF8 ("It was kept as \xe2\x80\x9c%1\xe2\x80\x9d."), aside.getFileName());
        }
        else
        {
            Log::error ("Unreadable autosave could not be moved aside: " + file.getFullPathName());
        }
    }

    statusMessage = message;
    Log::notice ("Notice: " + message);
    changed (Change::display);
    return false;
}

void HostController::applyAutosave (const RoutingSession& session, bool start)
{
    // A file that has gone since is not made the session file again, unless the setup holds
    // changes that a save would put back there.
    auto belongsTo = session.origin;

    // With the file gone and nothing unsaved the link is dropped. With unsaved changes it stays,
    // so a save creates the file again.
    if (belongsTo.has_value() && ! belongsTo->unsaved && ! juce::File (belongsTo->file).existsAsFile())
        belongsTo.reset();

    applySession (session, juce::translate ("the last session"), start, belongsTo);
}

// Restores the autosave only if it holds changes its session file lacks, and returns that file. An
// autosave that is missing, unreadable or without such changes gives none, with no notice and with
// the file left in place.
std::optional<juce::File> HostController::restoreUnsavedChanges (bool start)
{
    const auto file = autosaveFile();

    if (! file.existsAsFile())
        return std::nullopt;

    juce::String error;
    auto session = RoutingSession::fromJSON (file.loadFileAsString(), error);

    if (! session.has_value() || ! session->origin.has_value() || ! session->origin->unsaved)
        return std::nullopt;

    applyAutosave (*session, start);
    return juce::File (session->origin->file);
}
