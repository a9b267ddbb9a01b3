#include "plugins/PluginCatalog.h"

#include "base/AppData.h"
#include "platform/AudioUnitRegistry.h"
#include "platform/Log.h"
#include "platform/ThreadName.h"
#include "plugins/OutOfProcessScanner.h"

#include <algorithm>

namespace
{
    bool naturallyBefore (const juce::String& a, const juce::String& b)
    {
        return a.compareNatural (b, false) < 0;
    }
} // namespace

juce::String fourCharCode (uint32_t code)
{
    juce::String text;

    for (int shift = 24; shift >= 0; shift -= 8)
        if (const auto byte = (code >> shift) & 0xffu; byte != 0)
            text += juce::String::charToString (static_cast<juce::juce_wchar> (byte));

    return text;
}

PluginCatalog& PluginCatalog::shared()
{
    static PluginCatalog catalog;
    return catalog;
}

PluginCatalog::PluginCatalog()
{
    std::weak_ptr<bool> token = alive;

    registrations = std::make_shared<AudioUnitScan::Registrations> ([this, token]
                                                                    {
        // Posted from the registry's thread; the catalog may be gone by the time it runs.
        if (auto a = token.lock(); a != nullptr && *a)
            registryChanged(); });
}

PluginCatalog::~PluginCatalog()
{
    // The observer goes first, so no registry change is posted for a catalog being destroyed.
    registrations.reset();
    *alive = false;
    vst3Scan.reset();
}

void PluginCatalog::withEffects (PluginFormat format, EffectsCallback callback)
{
    jassert (callback != nullptr);

    if (format == PluginFormat::vst3)
    {
        // Once per catalog: a caller never sees an empty list only because nobody read it yet.
        loadStoredVst3List();
        callback (vst3Effects);
        return;
    }

    if (auReady)
    {
        callback (auEffects);
        return;
    }

    auWaiters.push_back (std::move (callback));

    if (! auScanRunning)
        startAudioUnitScan();
}

void PluginCatalog::startAudioUnitScan()
{
    auScanRunning = true;
    const auto generation = auGeneration;

    // With nothing registered (always so on Linux, which has no system Audio Units) a scan
    // could only find nothing: the empty list is ready at once instead of a moment later.
    if (! AudioUnitRegistry::hasComponents())
    {
        installAudioUnitResult (generation, {});
        return;
    }

    const auto launched = juce::Thread::launch ([this, generation, token = alive]
                                                {
        auto list = AudioUnitScan::scan();

        // Dropped with its list when no message loop runs any more.
        juce::MessageManager::callAsync ([this, generation, token, list = std::move (list)]() mutable
                                         {
            if (*token)
                installAudioUnitResult (generation, std::move (list)); }); });

    // Without a thread no result would ever come and the waiters would wait forever.
    if (! launched)
        installAudioUnitResult (generation, AudioUnitScan::scan());
}

void PluginCatalog::rescan (PluginFormat format)
{
    if (format == PluginFormat::vst3)
    {
        loadStoredVst3List();

        // Left over from a scan that took this process down: its files get their own try.
        deadMansPedalFile().deleteFile();

        endVst3Scan();
        vst3Scan = std::make_unique<Vst3Scan> (*this, vst3Descriptions, ++vst3Generation);
        vst3Scan->startThread (juce::Thread::Priority::normal);
        sendChangeMessage();
        return;
    }

    ++auGeneration;
    startAudioUnitScan();
}

void PluginCatalog::registryChanged()
{
    ++auGeneration;
    startAudioUnitScan();
}

void PluginCatalog::installAudioUnitResult (uint32_t generation, std::vector<PluginComponent> list)
{
    // A newer scan is awaited: the flag stays set until its result comes.
    if (generation != auGeneration)
        return;

    auEffects = std::move (list);
    auReady = true;
    auScanRunning = false;

    // Moved out first, so that a waiter asking again is answered at once from the ready list
    // and a waiter queued meanwhile is not lost.
    auto waiters = std::move (auWaiters);
    auWaiters.clear();

    for (auto& waiter : waiters)
        waiter (auEffects);

    sendChangeMessage();
}

void PluginCatalog::installVst3Descriptions (std::vector<juce::PluginDescription> descriptions)
{
    setVst3Descriptions (std::move (descriptions));
    sendChangeMessage();
}

void PluginCatalog::setVst3Descriptions (std::vector<juce::PluginDescription> descriptions)
{
    vst3Descriptions = std::move (descriptions);
    vst3Effects.clear();

    for (auto& d : vst3Descriptions)
    {
        if (d.isInstrument)
            continue;

        PluginComponent c;
        c.format = PluginFormat::vst3;
        c.identifier = d.fileOrIdentifier;
        c.uniqueId = d.uniqueId != 0 ? d.uniqueId : d.deprecatedUid;
        c.name = d.name.isNotEmpty() ? d.name : d.descriptiveName;
        c.manufacturerName = d.manufacturerName;
        vst3Effects.push_back (std::move (c));
    }

    sortByName (vst3Effects);
    vst3Loaded = true;
}

void PluginCatalog::loadStoredVst3List()
{
    if (vst3Loaded)
        return;

    // Set first: a file that cannot be read is not tried again.
    vst3Loaded = true;

    const auto xml = juce::parseXML (storedVst3ListFile());

    if (xml == nullptr)
        return;

    juce::KnownPluginList list;
    list.recreateFromXml (*xml);

    const auto types = list.getTypes();
    publishVst3 ({ types.begin(), types.end() }, false, true);
}

void PluginCatalog::publishVst3 (std::vector<juce::PluginDescription> descriptions, bool save, bool final)
{
    setVst3Descriptions (std::move (descriptions));

    if (final)
        endVst3Scan();

    if (save)
    {
        juce::KnownPluginList list;

        for (auto& d : vst3Descriptions)
            list.addType (d);

        const auto target = storedVst3ListFile();
        target.getParentDirectory().createDirectory();

        if (const auto xml = list.createXml(); xml != nullptr)
        {
            const juce::TemporaryFile temp (target);

            if (xml->writeTo (temp.getFile()))
                temp.overwriteTargetFileWithTemporary();
        }

        if (final)
            Log::notice ("The VST3 scan found " + juce::String ((int) vst3Effects.size()) + " effects");
    }

    sendChangeMessage();
}

void PluginCatalog::stopScan()
{
    endVst3Scan();
    sendChangeMessage();
}

void PluginCatalog::endVst3Scan()
{
    // Taken out first, so that nothing reaches the scan while its thread is being stopped.
    auto scan = std::move (vst3Scan);
    vst3Scan.reset();
    scan.reset();
}

juce::File PluginCatalog::storedVst3ListFile()
{
    return AppData::folder().getChildFile ("VST3 Plugins.xml");
}

juce::File PluginCatalog::deadMansPedalFile()
{
    return AppData::folder().getChildFile ("VST3 Scan.pedal");
}

//==============================================================================
PluginCatalog::Vst3Scan::Vst3Scan (PluginCatalog& owner, std::vector<juce::PluginDescription> knownToUse, uint32_t generationToUse)
    : juce::Thread ("VST3 scan")
    , known (std::move (knownToUse))
    , catalogAlive (owner.alive)
    , catalog (owner)
    , generation (generationToUse)
{
}

PluginCatalog::Vst3Scan::~Vst3Scan()
{
    stopThread (4000);
}

juce::String PluginCatalog::Vst3Scan::getCurrentName() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return currentName;
}

void PluginCatalog::Vst3Scan::run()
{
    ThreadName::setForCurrentThread (getThreadName());

    juce::KnownPluginList list;

    for (auto& d : known)
        list.addType (d);

    list.setCustomScanner (std::make_unique<OutOfProcessScanner> ([this]
                                                                  { return threadShouldExit(); }));

    juce::VST3PluginFormat format;
    auto folders = format.getDefaultLocationsToSearch();
    folders.removeRedundantPaths();

    int failed = 0;

    // The directory scanner notes each file it probes in the pedal file; a first scan runs
    // before any stored list has made the data folder, and the notes would go nowhere.
    PluginCatalog::deadMansPedalFile().getParentDirectory().createDirectory();

    {
        juce::PluginDirectoryScanner scanner (list, format, folders, true, PluginCatalog::deadMansPedalFile(), false);

        auto publishDue = juce::Time::getMillisecondCounter() + 2000;
        double progressAfterLast = 0.0;

        for (;;)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                currentName = juce::File (scanner.getNextPluginFileThatWillBeScanned()).getFileNameWithoutExtension();
            }

            progress = progressAfterLast;

            juce::MessageManager::callAsync ([token = catalogAlive, &owner = catalog]
                                             {
                if (auto a = token.lock(); a != nullptr && *a)
                    owner.sendChangeMessage(); });

            if (threadShouldExit())
                break;

            juce::String ignored;
            const auto more = scanner.scanNextFile (true, ignored);
            progressAfterLast = scanner.getProgress();

            if (! more)
                break;

            if (juce::Time::getMillisecondCounter() >= publishDue)
            {
                publish (list, false);
                publishDue = juce::Time::getMillisecondCounter() + 2000;
            }
        }

        failed = scanner.getFailedFiles().size();

        if (failed != 0)
            Log::notice ("The VST3 scan skipped " + juce::String (failed) + " plugin(s) that wouldn't load");

        if (! threadShouldExit())
            publish (list, true);
    }
}

void PluginCatalog::Vst3Scan::publish (const juce::KnownPluginList& list, bool final)
{
    const auto types = list.getTypes();
    std::vector<juce::PluginDescription> descriptions (types.begin(), types.end());

    juce::MessageManager::callAsync ([token = catalogAlive, &owner = catalog, scanGeneration = generation, descriptions = std::move (descriptions), final]() mutable
                                     {
        // A scan replaced or stopped meanwhile must neither install its list nor end its successor.
        if (auto a = token.lock(); a == nullptr || ! *a || owner.vst3Scan == nullptr || scanGeneration != owner.vst3Generation)
            return;

        owner.publishVst3 (std::move (descriptions), true, final); });
}

juce::PluginDescription PluginCatalog::describe (const PluginComponent& component) const
{
    if (component.format == PluginFormat::vst3)
    {
        for (auto& d : vst3Descriptions)
            if (d.fileOrIdentifier == component.identifier
                && (d.uniqueId == component.uniqueId || d.deprecatedUid == component.uniqueId))
                return d;

        // Not installed here (a session from another machine): enough to try loading the file.
        juce::PluginDescription d;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = component.identifier;
        d.uniqueId = component.uniqueId;
        d.name = component.name;
        d.manufacturerName = component.manufacturerName;
        return d;
    }

    juce::PluginDescription d;
    d.pluginFormatName = "AudioUnit";
    d.fileOrIdentifier = "AudioUnit:Effects/" + fourCharCode (component.type)
                         + "," + fourCharCode (component.subType)
                         + "," + fourCharCode (component.manufacturer);
    d.name = component.name;
    d.descriptiveName = component.name;
    d.manufacturerName = component.manufacturerName;
    d.category = "Effect";
    d.isInstrument = false;
    d.uniqueId = 0;
    d.deprecatedUid = 0;
    return d;
}

std::vector<ManufacturerGroup> PluginCatalog::grouped (const std::vector<PluginComponent>& components)
{
    std::vector<ManufacturerGroup> groups;
    const auto unknown = juce::translate ("Unknown Manufacturer");

    for (auto& c : components)
    {
        const auto& key = c.manufacturerName.isNotEmpty() ? c.manufacturerName : unknown;

        // Exact text: makers that differ only in letter case are different makers.
        auto group = std::find_if (groups.begin(), groups.end(), [&key] (const ManufacturerGroup& g)
                                   { return g.manufacturer == key; });

        if (group == groups.end())
            group = groups.insert (groups.end(), ManufacturerGroup{ key, {} });

        group->effects.push_back (c);
    }

    for (auto& g : groups)
        sortByName (g.effects);

    // A merge sort, for the reason given at sortByName.
    std::stable_sort (groups.begin(), groups.end(), [] (const ManufacturerGroup& a, const ManufacturerGroup& b)
                      { return naturallyBefore (a.manufacturer, b.manufacturer); });

    return groups;
}
