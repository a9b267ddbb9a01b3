#pragma once

#include "plugins/AudioUnitScan.h"
#include "plugins/PluginComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

/** One maker's effects, as the plugin picker shows them. */
struct ManufacturerGroup
{
    juce::String manufacturer;
    std::vector<PluginComponent> effects;
};

/** The process's lists of installed effect plugins, per format, with a change message after
    every list that is installed.

    Everything here runs on the message thread. The Audio Unit list is built on scan threads
    whose results come back through the message loop; only the result of the newest scan is
    installed. Members are public for reading; only the catalog writes them.
*/
class PluginCatalog : public juce::ChangeBroadcaster
{
public:
    using EffectsCallback = std::function<void (const std::vector<PluginComponent>&)>;

    /** The program's one catalog, made on first use. Making it starts no scan and reads no file. */
    static PluginCatalog& shared();

    /** The program uses shared(); a separate catalog is useful where its own state matters
        (tests). */
    PluginCatalog();
    ~PluginCatalog() override;

    /** Hands the list of a format to the callback: VST3 at once with the list as it stands;
        Audio Units at once when a list exists, otherwise when the first list arrives (callbacks
        waiting for it run in the order of their calls). Any format other than vst3 is taken
        as Audio Unit. */
    void withEffects (PluginFormat format, EffectsCallback callback);

    /** Launches an Audio Unit scan tagged with the current generation. Callers start one only
        when no list exists and none is awaited. */
    void startAudioUnitScan();

    /** Audio Units: makes every running scan stale and starts a new one; the list it installs
        sends the change message. Not for VST3, whose lists arrive through
        installVst3Descriptions. */
    void rescan (PluginFormat format);

    /** Where an Audio Unit scan's result arrives: installed when its generation is the newest,
        dropped otherwise. */
    void installAudioUnitResult (uint32_t generation, std::vector<PluginComponent> list);

    /** Makes a complete VST3 description list the catalog's: the effects (instruments left
        out) are listed by name, and a change message goes out. The stored list and the VST3
        scan deliver their lists through here. */
    void installVst3Descriptions (std::vector<juce::PluginDescription> descriptions);

    /** The description from which the plugin format manager creates the component's plugin. */
    juce::PluginDescription describe (const PluginComponent& component) const;

    /** Groups by maker (empty makers under "Unknown Manufacturer", translated), each group and
        the groups in natural, case-insensitive order. Makers differing only in letter case stay
        apart. */
    static std::vector<ManufacturerGroup> grouped (const std::vector<PluginComponent>& components);

    std::vector<PluginComponent> auEffects;
    std::vector<PluginComponent> vst3Effects;        // instruments left out
    std::vector<juce::PluginDescription> vst3Descriptions; // instruments included, as installed
    bool auReady = false;       // an Audio Unit list has been installed
    bool auScanRunning = false; // an Audio Unit scan whose result is awaited runs
    bool vst3Loaded = false;    // a VST3 list has been installed
    uint32_t auGeneration = 0;  // the newest Audio Unit scan; older results are dropped

private:
    void registryChanged();

    std::shared_ptr<AudioUnitScan::Registrations> registrations;
    std::vector<EffectsCallback> auWaiters;

    // Work posted to the message loop checks this before touching the catalog.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (PluginCatalog)
};

/** A code's four characters, most significant byte first; zero bytes are left out. */
juce::String fourCharCode (uint32_t code);
