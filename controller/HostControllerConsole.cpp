/*
 * Connects the host to a console over ProLink: state goes out to the console, and its requests
 * come back through callbacks. The two sides count snapshots differently: the host keeps a list of
 * places that may be empty, while the console numbers just the filled ones from 0, so each request
 * that carries a number is translated through storedSnapshotPlaces() first. Updates for the link
 * are written into proLink under its lock. Session requests turn a name into a file in one
 * documents folder, or ask the user when no such file is found.
 */
#include "controller/HostController.h"

#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "console/ProLinkMessage.h"
#include "controller/TouchAndTurn.h"

namespace
{
    /** The tempo source name of the console, as plugins choose it. */
    const juce::String consoleTempoSource{ "prolink" };

    TouchAndTurn::Parameter describe (const juce::AudioProcessorParameter& parameter)
    {
        return { parameter.getValue(), parameter.isDiscrete(), parameter.isBoolean(), parameter.getNumSteps() };
    }
} // namespace

//==============================================================================
void HostController::updateProLink()
{
    if (! proLink.enabled)
    {
        // Forgetting the last sent mark here makes the next connection start from an unknown
        // state.
        snapshotDirtySent.reset();
        return;
    }

    std::vector<ProLink::Session::SnapshotName> names;
    const auto stored = storedSnapshotPlaces();
    names.reserve (stored.size());

    // The number sent is the position among filled places, not the index into snapshots.
    for (size_t i = 0; i < stored.size(); ++i)
        names.push_back ({ (int) i, snapshots[(size_t) stored[i]]->name });

    // The sample rate cut to a whole number, so 48000.0 gives 48000, or 0 while stopped or without
    // a known rate.
    proLink.syncStatus = running && runningSampleRate.has_value() ? (int) *runningSampleRate : 0;

    // Held to the end of the function, so the names, the state check and the queued message belong
    // to one locked step.
    const juce::ScopedLock sl (proLink.lock);
    proLink.snapshotNames = std::move (names);

    if (proLink.currentState != ProLinkClient::State::connected)
    {
        // Each new link is told the mark once, whether or not it changed meanwhile.
        snapshotDirtySent.reset();
        return;
    }

    // An empty optional equals neither true nor false, so the first pass after a reset gets
    // through and sends even an unmodified state.
    if (snapshotDirtySent == std::optional<bool> (snapshotModified))
        return;

    snapshotDirtySent = snapshotModified;
    ProLink::Session::append (proLink.outgoing, { ProLink::addressFor ("NotifySnapshotDirty"), { snapshotModified } });
}

void HostController::claimTouchAndTurn()
{
    // Without a connection nothing is queued, so the claim is not delivered later.
    const juce::ScopedLock sl (proLink.lock);

    if (proLink.currentState == ProLinkClient::State::connected)
        ProLink::Session::append (proLink.outgoing, { ProLink::addressFor ("NotifyTouchAndTurnControlOwnership"), { 1 } });
}

// Indexes of the filled places in ascending order. With places A, empty, B the result is { 0, 2 },
// so console number 1 means place 2.
std::vector<int> HostController::storedSnapshotPlaces() const
{
    std::vector<int> places;

    for (size_t i = 0; i < snapshots.size(); ++i)
        if (snapshots[i].has_value())
            places.push_back ((int) i);

    return places;
}

// Turns a console number into a place index, or -1 if there is none. It can change the list:
// inserting or appending may add a place. A number equal to the filled count means "append";
// anything higher is refused.
int HostController::consoleSnapshotPlace (int consoleIndex, bool insert)
{
    const auto stored = storedSnapshotPlaces();
    const auto count = (int) stored.size();

    if (consoleIndex < 0 || consoleIndex > count)
        return -1;

    if (consoleIndex < count)
    {
        const auto place = stored[(size_t) consoleIndex];

        if (! insert)
            return place;

        // A place can only be added at the end here, so it is then moved to its target. With three
        // places, filled at 0 and 2, inserting at number 1 adds place 3 and moves it to 2.
        if (! addSnapshotPlace())
            return -1;

        moveSnapshotPlace ((int) snapshots.size() - 1, place);
        return place;
    }

    // One past the last number: the first free place after the last snapshot.
    const auto first = stored.empty() ? 0 : stored.back() + 1;

    // Gaps before the last snapshot are passed over, because filling one would give the new
    // snapshot a lower number than the console asked for. With A, empty, B, empty, number 2 lands
    // on place 3, not 1.
    for (auto place = first; place < (int) snapshots.size(); ++place)
        if (! snapshots[(size_t) place].has_value())
            return place;

    return addSnapshotPlace() ? (int) snapshots.size() - 1 : -1;
}

juce::File HostController::consoleSessionFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (AppVariant::name);
}

juce::File HostController::consoleSessionFile (const juce::String& name)
{
    // The name comes from the network: it may only ever name a file directly in the folder.
    const auto legal = juce::File::createLegalFileName (name.trim()).trim();

    // An empty File tells callers that the name is unusable. Names with a leading dot would make
    // hidden files.
    if (legal.isEmpty() || legal.startsWithChar ('.'))
        return {};

    // Joined by hand: getChildFile (and so withFileExtension) takes a name that starts with
    // "~" for a home folder.
    const auto folder = consoleSessionFolder();
    const auto inFolder = [&folder] (const juce::String& fileName)
    { return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + fileName); };
    // The last extension is dropped before ".json" is added, so "Live" and "Live.json" lead to the
    // same file.
    const auto file = inFolder (inFolder (legal).getFileNameWithoutExtension() + ".json");

    // Checked again on the finished path, after juce::File has normalised it and the extension has
    // changed.
    if (file.getParentDirectory() != folder || file.getFileName().startsWithChar ('.'))
        return {};

    return file;
}

bool HostController::openConsoleSession (const juce::String& name)
{
    // Taken now because the dialog's callback runs later, when the running state may have changed.
    const auto start = running || starting;
    auto candidate = consoleSessionFile (name);

    // A file the user picked earlier for this exact name wins over the derived one, as long as it
    // still exists.
    if (const auto remembered = consoleSessionFiles.find (name); remembered != consoleSessionFiles.end())
        if (remembered->second.getFullPathName().isNotEmpty() && remembered->second.existsAsFile())
            candidate = remembered->second;

    if (candidate.getFullPathName().isEmpty() || ! candidate.existsAsFile())
    {
        // Kept in a member because launchAsync returns at once and the chooser has to outlive this
        // call.
        fileChooser = std::make_unique<juce::FileChooser> (
            trf (juce::CharPointer_UTF8 ("Open the session for \xe2\x80\x9c%1\xe2\x80\x9d on the console"), name),
            consoleSessionFolder(),
            "*.json",
            false);

        const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

        fileChooser->launchAsync (flags, [this, token = aliveToken, name, start] (const juce::FileChooser& chooser)
                                  {
            const auto chosen = chooser.getResult();

            // The token is tested before any member is touched, as the host may be gone by then. A
            // cancelled dialog gives an empty File.
            if (! token->load() || chosen == juce::File())
                return;

            consoleSessionFiles[name] = chosen;
            openSessionFile (chosen, start);

            // The console was answered long ago: a new link shows it the session as it is now.
            proLink.restartLink(); });

        // Answered before the user chose: the console cannot wait for a dialog.
        return true;
    }

    // The session already open counts as success and is not reloaded, which would discard its
    // current state.
    if (candidate.getFullPathName().equalsIgnoreCase (sessionFile.getFullPathName()))
        return true;

    return openSessionFile (candidate, start);
}

//==============================================================================
void HostController::installConsoleHooks()
{
    // The callbacks capture a bare this, so they must not be called once the host is destroyed.
    proLink.onRecall = [this] (int number)
    { consoleRecall (number); };
    proLink.onTempo = [this] (double bpm)
    { consoleTempo (bpm); };
    proLink.onController = [this] (int ticks)
    { consoleTurn (ticks); };
    // Stays set between messages, so each turn that arrives while the switch is held is passed on
    // as fine.
    proLink.onSwitchController = [this] (bool pressed)
    { touchFine = pressed; };
    proLink.onStoreSnapshotAs = [this] (int number, const juce::String& name)
    { return consoleStoreSnapshot (number, name, false); };
    proLink.onInsertSnapshot = [this] (int number, const juce::String& name)
    { return consoleStoreSnapshot (number, name, true); };
    proLink.onRenameSnapshot = [this] (int number, const juce::String& name)
    { return consoleRenameSnapshot (number, name); };
    proLink.onDeleteSnapshot = [this] (int number)
    { return consoleDeleteSnapshot (number); };
    proLink.onLoadSession = [this] (const juce::String& name)
    { return consoleLoadSession (name); };
    proLink.onRackSnapshotNames = [this] (const juce::StringArray& names)
    { consoleRackSnapshotNames (names); };
    proLink.onSaveSession = [this] (const juce::String& name)
    { return consoleSaveSession (name); };
}

void HostController::consoleRecall (int number)
{
    const auto stored = storedSnapshotPlaces();

    if (snapshotsEnabled && running && ! starting && juce::isPositiveAndBelow (number, (int) stored.size()))
        recallSnapshot (stored[(size_t) number]);
}

void HostController::consoleTempo (double bpm)
{
    // The host's own tempo follows only if the console is its chosen source; plugins that chose
    // the console are served either way.
    if (midiClockInput == consoleTempoSource)
        setTempo (bpm);

    followTempoSource (consoleTempoSource, bpm);
}

bool HostController::consoleStoreSnapshot (int number, const juce::String& name, bool insert)
{
    const auto place = consoleSnapshotPlace (number, insert);

    if (place < 0)
        return false;

    storeSnapshot (place, true);
    renameSnapshot (place, name);
    // Success is read from the place itself: it is true only if the place now holds a snapshot.
    return snapshots[(size_t) place].has_value();
}

bool HostController::consoleRenameSnapshot (int number, const juce::String& name)
{
    const auto stored = storedSnapshotPlaces();

    if (! juce::isPositiveAndBelow (number, (int) stored.size()))
        return false;

    renameSnapshot (stored[(size_t) number], name);
    return true;
}

bool HostController::consoleDeleteSnapshot (int number)
{
    const auto stored = storedSnapshotPlaces();

    // Later console numbers move down after a deletion although the places stay: with { 0, 2, 3 },
    // deleting number 1 leaves { 0, 3 }, and number 1 then means place 3.
    if (! juce::isPositiveAndBelow (number, (int) stored.size()))
        return false;

    // The place stays, empty, so that the places after it keep their indexes.
    clearSnapshotPlace (stored[(size_t) number]);
    return true;
}

void HostController::consoleTurn (int ticks)
{
    if (ticks == 0)
        return;

    auto* instance = runningInstance (touchPluginId);

    if (instance == nullptr)
        return;

    auto& parameters = instance->getParameters();

    // The remembered index may not fit the instance that is running now.
    if (! juce::isPositiveAndBelow (touchParameter, parameters.size()))
        return;

    auto* parameter = parameters[touchParameter];
    const auto moved = TouchAndTurn::turn (describe (*parameter), ticks, touchFine, touchTicks);

    if (! moved.has_value())
        return;

    // The gesture brackets the change so that listeners see one complete edit for each turn
    // message.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (*moved);
    parameter->endChangeGesture();
}

void HostController::consoleRackSnapshotNames (const juce::StringArray& names)
{
    const auto stored = storedSnapshotPlaces();

    for (int i = 0; i < names.size(); ++i)
    {
        if (i < (int) stored.size())
        {
            renameSnapshot (stored[(size_t) i], names[i]);
            continue;
        }

        // Looks up the filled places afresh, so each stored snapshot raises the count for the next
        // name: with two stored and four names, 2 and then 3 are appended. If one place stays
        // unfilled, the following numbers exceed the count and are skipped.
        const auto place = consoleSnapshotPlace (i, false);

        if (place < 0)
            continue;

        storeSnapshot (place, true);
        renameSnapshot (place, names[i]);
    }
}

bool HostController::consoleLoadSession (const juce::String& name)
{
    const auto trimmed = name.trim();

    // A blank name or the name of the open session needs no work and is answered as success.
    if (trimmed.isEmpty() || (sessionFile != juce::File() && trimmed == sessionFile.getFileNameWithoutExtension()))
        return true;

    return openConsoleSession (name);
}

bool HostController::consoleSaveSession (const juce::String& name)
{
    if (name.trim().isEmpty())
        return false;

    const auto file = consoleSessionFile (name);

    if (file == juce::File())
        return false;

    // Also succeeds if the folder already exists; it has to be there before the file is written.
    if (! file.getParentDirectory().createDirectory())
    {
        statusMessage = trf (juce::CharPointer_UTF8 ("Failed to save session to \xe2\x80\x9c%1\xe2\x80\x9d."), file.getFileName());
        changed (Change::display);
        return false;
    }

    return writeSessionFile (file);
}
