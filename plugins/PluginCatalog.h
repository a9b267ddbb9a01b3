#pragma once

#include "plugins/AudioUnitScan.h"
#include "plugins/PluginComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
        sends the change message. VST3: reads the stored list if not yet done, then starts a new
        VST3 scan in place of a running one. */
    void rescan (PluginFormat format);

    /** Reads the stored VST3 list, once per catalog: later calls, and a file that is missing
        or not XML, change nothing. */
    void loadStoredVst3List();

    /** Installs a complete VST3 description list; with save, writes it as the stored list
        (through a temporary file, so a failed write leaves the old one); with final, the
        running scan is over and goes. */
    void publishVst3 (std::vector<juce::PluginDescription> descriptions, bool save, bool final);

    /** Stops and deletes a running VST3 scan, which publishes nothing more; returns within
        about 4 s even while a plugin is being probed. Sends a change message. */
    void stopScan();

    /** The stored VST3 list in the data folder. */
    static juce::File storedVst3ListFile();

    /** The files being probed by a VST3 scan, kept by the framework's directory scanner. */
    static juce::File deadMansPedalFile();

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
    std::vector<PluginComponent> vst3Effects;              // instruments left out
    std::vector<juce::PluginDescription> vst3Descriptions; // instruments included, as installed
    bool auReady = false;                                  // an Audio Unit list has been installed
    bool auScanRunning = false;                            // an Audio Unit scan whose result is awaited runs
    bool vst3Loaded = false;                               // a VST3 list has been installed
    uint32_t auGeneration = 0;                             // the newest Audio Unit scan; older results are dropped

    class Vst3Scan;
    std::unique_ptr<Vst3Scan> vst3Scan; // the running VST3 scan, null when none runs

private:
    void setVst3Descriptions (std::vector<juce::PluginDescription> descriptions);
    void endVst3Scan();

    uint32_t vst3Generation = 0; // publishes of a scan that is no longer the running one are dropped
    void registryChanged();

    std::shared_ptr<AudioUnitScan::Registrations> registrations;
    std::vector<EffectsCallback> auWaiters;

    // Work posted to the message loop checks this before touching the catalog.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (PluginCatalog)
};

/** A VST3 scan of the standard VST3 folders on a thread of its own ("VST3 scan"). Files whose
    listed descriptions are up to date are skipped; every other file is probed in a scanner
    child. What it has found is published to its catalog every 2 s and at the end.
*/
class PluginCatalog::Vst3Scan : public juce::Thread
{
public:
    Vst3Scan (PluginCatalog& owner, std::vector<juce::PluginDescription> known, uint32_t generation);

    /** Stops the thread first (4 s limit). */
    ~Vst3Scan() override;

    void run() override;

    /** How far the scan is, 0 to 1, as it stood after the last file. */
    std::atomic<double> progress{ 0.0 };

    /** The name of the file about to be scanned, without folder or extension. */
    juce::String getCurrentName() const;

private:
    void publish (const juce::KnownPluginList& list, bool final);

    std::vector<juce::PluginDescription> known;
    mutable std::mutex mutex;
    juce::String currentName;

    std::weak_ptr<bool> catalogAlive;
    PluginCatalog& catalog;
    const uint32_t generation;

    JUCE_DECLARE_NON_COPYABLE (Vst3Scan)
};

/** A code's four characters, most significant byte first; zero bytes are left out. */
juce::String fourCharCode (uint32_t code);
