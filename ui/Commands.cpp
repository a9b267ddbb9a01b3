/*
 * Connects the application's commands to the session controller and the main window, and builds
 * the menus that offer them. getCommandInfo works out a command's name, tick and availability from
 * the live state each time it is asked. perform tests the control lock and then tries four group
 * handlers in turn, until one of them answers. A handler typically changes the state, writes the
 * matching setting and calls refresh, so that menus ask for names and ticks again. The controller
 * and the main window may both be null, so code that needs them tests for them first, and the
 * optional hooks are tested before they are called or replaced by a fallback.
 */
#include "ui/Commands.h"

#include "app/Settings.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "core/RunningGraph.h"
#include "platform/MidiDevices.h"
#include "platform/ProcessorCores.h"
#include "ui/Appearance.h"
#include "ui/ConfirmComponent.h"
#include "ui/ControlLock.h"
#include "ui/LockOverlay.h"
#include "ui/MainComponent.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"

#include <algorithm>

namespace
{
    using namespace CommandIds;

    // The library's predefined quit id lies outside this program's own ids, so it is listed,
    // described and performed separately from them.
    constexpr int quitCommand = juce::StandardApplicationCommandIDs::quit;

    /** Channels per page of the four page commands, in id order. */
    constexpr int pageCounts[] = { 8, 12, 24, MainComponent::channelCount };

    /** The page count (channels / n) as a word. */
    juce::String pageWord (int pages)
    {
        // The words are only marked for translation here; the lookup happens at each call, because
        // the table is filled once and would otherwise keep the language of that first call.
        static const char* const words[] = { NEEDS_TRANS ("One"), NEEDS_TRANS ("Two"), NEEDS_TRANS ("Three"), NEEDS_TRANS ("Four"), NEEDS_TRANS ("Five"), NEEDS_TRANS ("Six") };

        // The test keeps the index inside the six words, and any other count falls through to
        // digits. With 48 channels, 8 per page gives 48 / 8 = 6, which is words[5], "Six".
        if (pages >= 1 && pages <= 6)
            return juce::translate (words[pages - 1]);

        return juce::String (pages);
    }

    // This is built when the program loads, before a translation can be relied on, so it holds the
    // source text and askToResetAll translates it at the moment of use.
    const juce::String resetAllMessageStart = NEEDS_TRANS ("Every channel loses its plugins, name, colour and routing, all the snapshots go, and the session is left without a file.");
} // namespace

// Both arguments are kept for later use by the commands, menus and callbacks, so the command
// manager and the settings file have to outlive this object.
Commands::Commands (juce::ApplicationCommandManager& commands, juce::PropertiesFile& settingsFile)
    : commandManager (commands)
    , settings (settingsFile)
{
}

Commands::~Commands() = default;

//==============================================================================
void Commands::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    // Only ids listed in this method get registered with the manager, so a new command needs a
    // place here as well as a case in getCommandInfo and in one of the handlers.
    commands.add (quitCommand);

    // The loops take whole runs of ids, bounds included. They depend on the numeric order of the
    // ids: one added beyond the last id of a run is not listed until the bound is moved.
    for (int id = openSession; id <= touchscreenFriendly; ++id)
        commands.add (id);

    commands.add (about, checkForUpdates);

    for (int id = delayCompensation; id <= lockControls; ++id)
        commands.add (id);

    for (int id = eightPerPage; id <= allOnOnePage; ++id)
        commands.add (id);

    for (int id = stripCompact; id <= appearanceSystem; ++id)
        commands.add (id);
}

// The manager calls this when a command is registered and again whenever a menu or key needs its
// current state. It must therefore only read, and must cope with being asked before the controller
// or the main window exists.
void Commands::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    const auto command = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto* main = mainWindow != nullptr ? &mainWindow->getMainComponent() : nullptr;
    // An engine that is still starting counts as running. Start/Stop already reads "Stop" then,
    // and Reset All is already greyed out.
    const auto runs = controller != nullptr && (controller->running || controller->starting);

    // A shorthand for names and descriptions that are fixed source strings. Texts that depend on
    // state or contain a number call setInfo directly, as they are already translated when they
    // get there.
    const auto set = [&result] (const juce::String& name, const juce::String& description, const char* category)
    {
        result.setInfo (juce::translate (name), juce::translate (description), category, 0);
    };

    switch (id)
    {
        case quitCommand:
            result.setInfo (TRANS ("Quit"), TRANS ("Quits the application"), "Application", 0);
            result.addDefaultKeypress ('q', command);
            break;

        case openSession:
            set (NEEDS_TRANS (juce::CharPointer_UTF8 ("Open Session\xe2\x80\xa6")), NEEDS_TRANS ("Opens a saved session"), "File");
            result.addDefaultKeypress ('o', command);
            break;

        case saveAs:
            set (NEEDS_TRANS (juce::CharPointer_UTF8 ("Save As\xe2\x80\xa6")), NEEDS_TRANS ("Saves the current session to a file of your choice"), "File");
            result.addDefaultKeypress ('s', command | shift);
            break;

        case save:
            set (NEEDS_TRANS ("Save"), NEEDS_TRANS ("Overwrites the current session file with the current setup"), "File");
            result.addDefaultKeypress ('s', command);
            break;

        case actualSize:
            set (NEEDS_TRANS ("Actual Size"), NEEDS_TRANS ("Draws the interface at 100%"), "View");
            result.addDefaultKeypress ('0', command);
            break;

        case zoomIn:
            set (NEEDS_TRANS ("Zoom In"), NEEDS_TRANS ("Draws the interface larger"), "View");
            result.addDefaultKeypress ('+', command);
            // '=' is registered too, because on US keyboards it is the unshifted character of the
            // '+' key, so zooming in works there without Shift.
            result.addDefaultKeypress ('=', command);
            // Where '+' is typed with Shift (as on US keyboards), the key arrives with it.
            result.addDefaultKeypress ('+', command | shift);
            break;

        case zoomOut:
            set (NEEDS_TRANS ("Zoom Out"), NEEDS_TRANS ("Draws the interface smaller"), "View");
            result.addDefaultKeypress ('-', command);
            break;

        case startStop:
            result.setInfo (runs ? TRANS ("Stop") : TRANS ("Start"), TRANS ("Starts or stops the audio"), "Settings", 0);
            result.addDefaultKeypress ('r', command);
            break;

        case hoverHelp:
            set (NEEDS_TRANS ("Hover Text Help"), NEEDS_TRANS ("Shows a hint when the pointer rests on a control. The plugin boxes keep theirs either way"), "View");
            result.setTicked (hoverHelpEnabled);
            break;

        case touchscreenFriendly:
            set (NEEDS_TRANS ("Touchscreen Friendly"), NEEDS_TRANS ("Larger text and taller rows in menus and pickers, and the big buttons of the main window in place of the system's title bar on a plugin's window"), "View");
            result.setTicked (Theme::touchMode);
            break;

        case about:
            result.setInfo (trf ("About %1", AppVariant::name), TRANS ("Shows what this is and what it's built on"), "Application", 0);
            break;

        case checkForUpdates:
            set (NEEDS_TRANS (juce::CharPointer_UTF8 ("Check for Updates\xe2\x80\xa6")), NEEDS_TRANS ("Asks the website whether a newer version can be downloaded"), "Application");
            break;

        case eightPerPage:
        case twelvePerPage:
        case twentyFourPerPage:
        case allOnOnePage:
        {
            // The id's distance from eightPerPage is the index into pageCounts, so the four ids
            // must stay consecutive and in the order of that table. twentyFourPerPage is the
            // third, giving pageCounts[2] = 24.
            const auto n = pageCounts[id - eightPerPage];

            // The full list gets a sentence of its own because the general wording is plural and
            // mentions tabs, neither of which fits a single page.
            if (n == MainComponent::channelCount)
                result.setInfo (trf ("One Page of %1 Channels", n), TRANS ("Shows every channel in one list, scrolled when the window is too short"), "View", 0);
            else
                result.setInfo (trf ("%1 Pages of %2 Channels", pageWord (MainComponent::channelCount / n), n), trf ("Shows the channels %1 at a time, with tabs between the pages", n), "View", 0);

            // Without a main window there is no page size to compare with, so none of the four is
            // ticked.
            result.setTicked (main != nullptr && main->channelsPerPage == n);
            break;
        }

        case delayCompensation:
            set (NEEDS_TRANS ("Delay Compensation"), NEEDS_TRANS ("Holds every channel back to line up with the one whose plugins add the most latency"), "Settings");
            // The tick follows the engine's own state and not the saved setting, so it stays off
            // while the confirmation question is still open.
            result.setTicked (delayCompensationOn());
            break;

        case startOnLaunch:
            set (NEEDS_TRANS ("Start Engine on Launch"), NEEDS_TRANS ("Loads the last session when the app opens and starts the engine, if its audio device is connected"), "Settings");
            // This choice has no copy in memory: the settings file is both what the tick reads and
            // what the command flips.
            result.setTicked (Settings::read (settings, Settings::startOnLaunch));
            break;

        case autoRouting:
            set (NEEDS_TRANS ("Auto Routing"), NEEDS_TRANS ("Hands the channels out in order when a device is chosen: strip 1 to input 1 and output 1, and so on"), "Settings");
            result.setTicked (controller != nullptr && controller->autoRouting);
            break;

        case transportPlays:
            set (NEEDS_TRANS ("Transport Plays"), NEEDS_TRANS ("Tells the plugins the transport is playing from the moment the engine starts, as a plugin that measures over time needs. Off, they are told nothing plays"), "Settings");
            result.setTicked (HostPlayHead::shared().playing.load());
            break;

        case restartTransport:
            set (NEEDS_TRANS ("Restart Transport"), NEEDS_TRANS ("Puts the time the plugins are told back to zero, so that a measurement that counts from the start begins again"), "Settings");
            break;

        case snapshots:
            set (NEEDS_TRANS ("Snapshots"), NEEDS_TRANS ("Shows the snapshot row under the device bar, and the list of snapshots in a window: what every plugin's parameters were set to, recalled with a click"), "View");
            result.setTicked (controller != nullptr && controller->snapshotsEnabled);
            break;

        case snapshotList:
            set (NEEDS_TRANS (juce::CharPointer_UTF8 ("Snapshot List\xe2\x80\xa6")), NEEDS_TRANS ("Opens the list of snapshots in a window of its own"), "View");
            // Greyed out while snapshots are switched off. The command tests the same condition
            // again before it opens the window.
            result.setActive (controller != nullptr && controller->snapshotsEnabled);
            break;

        case periodicAutosave:
            set (NEEDS_TRANS ("Autosave Every 10 Minutes"), NEEDS_TRANS ("Besides saving a moment after every change to the setup, writes the autosave every ten minutes, so that what was changed inside a plugin is not lost to a crash"), "Settings");
            result.setTicked (controller != nullptr && controller->periodicAutosave);
            break;

        case lockControls:
            result.setInfo (ControlLock::get().locked ? TRANS ("Unlock Controls") : TRANS ("Lock Controls"),
                            TRANS ("Locks the windows against the mouse and keyboard, as a console does over ProLink"),
                            "View",
                            0);
            // Ctrl+Shift+L first, as the menu names it: several desktops keep Ctrl+Alt+L.
            for (const auto& key : LockOverlay::lockKeys())
                result.addDefaultKeypress (key.getKeyCode(), key.getModifiers());
            break;

        case stripCompact:
        case stripNormal:
        case stripTall:
        {
            static const char* const names[] = { NEEDS_TRANS ("Channel Height: Compact"), NEEDS_TRANS ("Channel Height: Normal"), NEEDS_TRANS ("Channel Height: Tall") };
            result.setInfo (juce::translate (names[id - stripCompact]), TRANS ("How tall the channels are drawn: more room in each, fewer on screen at a time"), "View", 0);
            // The distance from stripCompact is the step itself: 0 compact, 1 normal, 2 tall. The
            // same subtraction picks the name above and, in performViewCommand, the step handed to
            // the window.
            result.setTicked (Theme::stripStep == id - stripCompact);
            break;
        }

        case showRouting:
            set (NEEDS_TRANS ("Show Routing"), NEEDS_TRANS ("Shows each channel's input and output pickers. Hidden, only the level meters are left, in their place"), "View");
            result.setTicked (Theme::showRouting);
            break;

        case hideUnusedStrips:
            // This command and the two below it change their name instead of carrying a tick, so
            // the name states what a click will do next. With no main window it offers to hide.
            result.setInfo (main != nullptr && main->hideUnusedStrips ? TRANS ("Show Unused Strips") : TRANS ("Hide Unused Strips"),
                            TRANS ("Leaves the channels that have no plugin and no routing out of the pages, the rest closing up. Show them again to set one up"),
                            "View",
                            0);
            break;

        case pluginControlStrip:
            result.setInfo (pluginControlStripShown() ? TRANS ("Hide Plugin Control Strip") : TRANS ("Show Plugin Control Strip"),
                            TRANS ("Takes the control strip above an open plugin away - its MIDI control, tempo and sidechain choices - or puts it back. The sidechain can still be chosen from the channel's menu"),
                            "View",
                            0);
            break;

        case showTempo:
            // A missing main window counts as showing the tempo, so the name starts out as "Hide
            // Tempo".
            result.setInfo (main == nullptr || main->tempoShown ? TRANS ("Hide Tempo") : TRANS ("Show Tempo"),
                            TRANS ("Takes the tempo panel out of the header, or puts it back. Right-click the header to bring it back from there"),
                            "View",
                            0);
            break;

        case resetAll:
            set (NEEDS_TRANS (juce::CharPointer_UTF8 ("Reset All\xe2\x80\xa6")), NEEDS_TRANS ("Starts a clean session: no plugins, names, colours, routing or snapshots. Only while the engine is stopped"), "File");
            result.setActive (controller != nullptr && ! runs);
            break;

        case performanceTest:
            set (NEEDS_TRANS ("Performance Test..."), NEEDS_TRANS ("Runs the channels on this device, silently, with different numbers of processor cores, and recommends the one that is safest against crackle"), "Settings");
            result.setActive (controller != nullptr && controller->canRunPerformanceTest());
            break;

        case appearanceNight:
        case appearanceDay:
        case appearanceSystem:
        {
            static const char* const names[] = { NEEDS_TRANS ("Appearance: Night"), NEEDS_TRANS ("Appearance: Day"), NEEDS_TRANS ("Appearance: Follow the System") };
            result.setInfo (juce::translate (names[id - appearanceNight]),
                            TRANS ("Dark, like a console in a dim room; light, in the warm paper colours of the website; or whichever the system has"),
                            "View",
                            0);
            // The setting stores the choice as a number by id order: 0 night, 1 day, 2 follow the
            // system. Reordering these ids would change what an already saved number means.
            result.setTicked (Settings::read (settings, Settings::appearance) == id - appearanceNight);
            break;
        }

        default:
            break;
    }
}

//==============================================================================
bool Commands::perform (const InvocationInfo& info)
{
    const auto id = info.commandID;
    auto& lock = ControlLock::get();

    // Locking and quitting come before the lock test because both must work while the controls are
    // locked: this command is also the one that unlocks them.
    if (id == lockControls)
    {
        lock.setLocked (! lock.locked);
        refresh();
        return true;
    }

    if (id == quitCommand)
    {
        if (hooks.quit)
            hooks.quit();

        return true;
    }

    // A locked command is reported as handled though nothing happens, so that the manager does not
    // offer it to another target.
    if (lock.locked)
        return true;

    // An empty optional means "not my command" and moves on to the next group. The condition tests
    // whether there is an answer, not what it is: a handler that returns false, such as a page
    // choice without a main window, ends the search and perform returns false.
    for (const auto performer : { &Commands::performFileCommand, &Commands::performViewCommand, &Commands::performSettingsCommand, &Commands::performHelpCommand })
        if (const auto done = (this->*performer) (id))
            return *done;

    return false;
}

// Sessions and Reset All.
std::optional<bool> Commands::performFileCommand (juce::CommandID id)
{
    switch (id)
    {
        case openSession:
            if (controller != nullptr)
                controller->loadSessionWithDialog();
            return true;

        case saveAs:
            if (controller != nullptr)
                controller->saveSessionWithDialog();
            return true;

        case save:
            if (controller != nullptr)
                controller->quickSaveSession (false);
            return true;

        case resetAll:
            // The answer comes back before anything is reset: the work is done later, in
            // resetAllNow, if the user confirms.
            askToResetAll();
            return true;

        default:
            return std::nullopt;
    }
}

// The window, the strips, the snapshots and the help.
std::optional<bool> Commands::performViewCommand (juce::CommandID id)
{
    switch (id)
    {
        // The result of withMainWindow is dropped here, so zooming without a window counts as
        // handled, while the page and height commands below report false in that case.
        case actualSize:
            withMainWindow ([] (MainWindow& window)
                            { window.setZoom (1.0f); });
            return true;

        case zoomIn:
        case zoomOut:
            withMainWindow ([id] (MainWindow& window)
                            { window.zoomBy (id == zoomIn); });
            return true;

        case hoverHelp:
            hoverHelpEnabled = ! hoverHelpEnabled;
            // The member is flipped first and then saved, so the file and the tick that
            // getCommandInfo derives from the member agree.
            Settings::write (settings, Settings::hoverHelp, hoverHelpEnabled);
            refresh();
            return true;

        case touchscreenFriendly:
            // The hook, when there is one, takes over the switch completely, including setting the
            // flag. What gets saved below is the flag as it stands afterwards, not the value that
            // was asked for.
            if (hooks.setTouchMode)
                hooks.setTouchMode (! Theme::touchMode);
            else
                Theme::touchMode = ! Theme::touchMode;

            Settings::write (settings, Settings::touchscreenFriendly, Theme::touchMode);
            refresh();
            return true;

        case eightPerPage:
        case twelvePerPage:
        case twentyFourPerPage:
        case allOnOnePage:
        {
            const auto done = withMainWindow ([id] (MainWindow& window)
                                              {
                                                  // The page size is set before the window's height is
                                                  // fitted, since the height is to suit the new page
                                                  // and not the one just left.
                                                  window.getMainComponent().setChannelsPerPage (pageCounts[id - eightPerPage]);
                                                  window.fitHeightToPage(); });
            // Names and ticks are only refreshed if a window was there to take the change;
            // otherwise nothing has changed.
            if (done)
                refresh();

            return done;
        }

        case snapshots:
            if (controller != nullptr)
            {
                controller->setSnapshotsEnabled (! controller->snapshotsEnabled);
                // The state is read back from the controller after the call, so the saved setting
                // and the snapshot window follow what the controller now holds.
                const auto on = controller->snapshotsEnabled;
                Settings::write (settings, Settings::snapshots, on);

                if (hooks.snapshotsWindow)
                    hooks.snapshotsWindow (on);

                refresh();
            }
            return true;

        case snapshotList:
            if (controller != nullptr && controller->snapshotsEnabled && hooks.snapshotsWindow)
                hooks.snapshotsWindow (true);
            return true;

        case stripCompact:
        case stripNormal:
        case stripTall:
        {
            // The window is given the step and Theme::stripStep is what gets saved, so the write
            // has to come after the call. Without a window neither the height nor the setting
            // changes.
            const auto done = withMainWindow ([id] (MainWindow& window)
                                              { window.setStripStep (id - stripCompact); });
            if (done)
            {
                Settings::write (settings, Settings::stripSize, Theme::stripStep);
                refresh();
            }

            return done;
        }

        case showRouting:
            Theme::showRouting = ! Theme::showRouting;
            Settings::write (settings, Settings::showRouting, Theme::showRouting);

            // Before the main window exists the flag alone changes: it lays itself out when built.
            if (mainWindow != nullptr)
                mainWindow->getMainComponent().stripHeightChanged();

            refresh();
            return true;

        case hideUnusedStrips:
            // The flag lives in the main component, so without a window there is nothing to flip
            // and nothing is saved. updateShown comes after the flag, because it is what brings
            // the pages in line with it.
            withMainWindow ([this] (MainWindow& window)
                            {
                                auto& main = window.getMainComponent();
                                main.hideUnusedStrips = ! main.hideUnusedStrips;
                                Settings::write (settings, Settings::hideUnusedStrips, main.hideUnusedStrips);
                                main.updateShown();
                                refresh(); });
            return true;

        case pluginControlStrip:
        {
            // The new value is the opposite of what is shown now, as told by the hook or by the
            // object's own flag. The two strip hooks belong together: with only the setter in
            // place, this would keep reading a flag that nobody changes.
            const auto shown = ! pluginControlStripShown();

            if (hooks.setPluginControlStripShown)
                hooks.setPluginControlStripShown (shown);
            else
                ownControlStripShown = shown;

            Settings::write (settings, Settings::showPluginMidi, pluginControlStripShown());
            refresh();
            return true;
        }

        case showTempo:
            withMainWindow ([this] (MainWindow& window)
                            {
                                auto& main = window.getMainComponent();
                                main.setTempoShown (! main.tempoShown);
                                Settings::write (settings, Settings::showTempo, main.tempoShown);
                                refresh(); });
            return true;

        case appearanceNight:
        case appearanceDay:
        case appearanceSystem:
        {
            if (mainWindow == nullptr)
                return false;

            // The setting is written before the appearance is applied because neither branch below
            // is handed the choice: the hook takes no argument, and Appearance::apply gets only
            // the settings and the window.
            Settings::write (settings, Settings::appearance, id - appearanceNight);

            if (hooks.applyAppearance)
                hooks.applyAppearance();
            else
                Appearance::apply (settings, mainWindow);

            refresh();
            return true;
        }

        default:
            return std::nullopt;
    }
}

// The engine, the transport and the automatic behaviours.
std::optional<bool> Commands::performSettingsCommand (juce::CommandID id)
{
    auto& playHead = HostPlayHead::shared();

    // Most of these switches change a live value and its setting together; the exceptions are the
    // launch switch, which is a setting only, and the one-off actions, which save nothing.
    switch (id)
    {
        case startStop:
            if (controller != nullptr)
                controller->toggleRunning();
            return true;

        case delayCompensation:
            toggleDelayCompensation();
            return true;

        case startOnLaunch:
            // Nothing else is touched, so the choice has no effect on the engine in this run.
            Settings::write (settings, Settings::startOnLaunch, ! Settings::read (settings, Settings::startOnLaunch));
            refresh();
            return true;

        case autoRouting:
            if (controller != nullptr)
            {
                // Only the switch changes here; the routing the channels have now stays as it is.
                controller->autoRouting = ! controller->autoRouting;
                Settings::write (settings, Settings::autoRouting, controller->autoRouting);
                refresh();
            }
            return true;

        case transportPlays:
        {
            // The audio thread owns the position: it goes back to the start at its next block.
            if (! playHead.playing.load())
                playHead.requestRewind();

            const auto nowPlaying = ! playHead.playing.load();
            playHead.playing.store (nowPlaying);
            Settings::write (settings, Settings::transportPlays, nowPlaying);
            refresh();
            return true;
        }

        case restartTransport:
            // Only the position is affected: whether the transport plays stays as it was, so there
            // is no tick to refresh and no setting to write.
            playHead.requestRewind();
            return true;

        case periodicAutosave:
            if (controller != nullptr)
            {
                controller->setPeriodicAutosave (! controller->periodicAutosave);
                Settings::write (settings, Settings::periodicAutosave, controller->periodicAutosave);
                refresh();
            }
            return true;

        case performanceTest:
            // The controller is asked again at this point, since the engine's state may have
            // changed after the menu item was drawn.
            if (controller != nullptr && controller->canRunPerformanceTest() && hooks.showPerformanceTest)
                hooks.showPerformanceTest();
            return true;

        default:
            return std::nullopt;
    }
}

// About and the update check.
std::optional<bool> Commands::performHelpCommand (juce::CommandID id)
{
    switch (id)
    {
        case about:
            if (hooks.showAbout)
                hooks.showAbout();
            return true;

        case checkForUpdates:
            if (hooks.checkForUpdates)
                hooks.checkForUpdates();
            return true;

        default:
            return std::nullopt;
    }
}

// Runs the action at once, before returning, so a caller may read state the action has changed
// straight afterwards. The result says whether there was a window, not whether the action achieved
// anything.
bool Commands::withMainWindow (const std::function<void (MainWindow&)>& action)
{
    if (mainWindow == nullptr)
        return false;

    action (*mainWindow);
    return true;
}

// Has to follow each change to something getCommandInfo reads, or menus and buttons tied to a
// command keep showing the old name, tick or availability.
void Commands::refresh()
{
    commandManager.commandStatusChanged();
}

bool Commands::delayCompensationOn() const
{
    return controller != nullptr && controller->engine.compensationOn;
}

// A hook, when set, is the authority; the own flag counts only in its absence. Callers that save
// the state ask here after changing it, so that they store the right one of the two.
bool Commands::pluginControlStripShown() const
{
    return hooks.pluginControlStripShown ? hooks.pluginControlStripShown() : ownControlStripShown;
}

// The same condition that greys out Reset All in getCommandInfo, used here to guard the reset
// itself.
bool Commands::engineBusy() const
{
    return controller != nullptr && (controller->running || controller->starting);
}

//==============================================================================
juce::String Commands::latencyPhrase() const
{
    // The running engine's latency: the slowest strip's, from what its plugins report now.
    if (controller != nullptr && controller->running && controller->engine.graph != nullptr && controller->engine.graph->sampleRate > 0.0)
    {
        auto longest = 0;

        for (const auto& strip : controller->engine.graph->strips)
            longest = juce::jmax (longest, RunningGraph::latencyOf (*strip));

        // Samples become milliseconds: 480 samples at 48000 Hz make 480 * 1000 / 48000 = 10, shown
        // as "about 10.0 ms".
        const auto ms = longest * 1000.0 / controller->engine.graph->sampleRate;

        // Anything up to 0.05 ms is too small for the single decimal shown, so the general phrase
        // is used. At 48000 Hz, 2 samples are about 0.04 ms and get the phrase, while 3 are about
        // 0.06 ms and read "0.1 ms". No strips, or strips without latency, leave 0 and get the
        // phrase too.
        if (ms > 0.05)
            return trf ("about %1 ms with the plugins loaded now", juce::String (ms, 1));
    }

    return TRANS ("the plugins' own latency");
}

// Turning compensation off happens at once. Turning it on asks first, because it adds to the total
// latency, unless the user has chosen not to be asked again.
void Commands::toggleDelayCompensation()
{
    if (controller == nullptr)
        return;

    const auto turnOn = [this]
    {
        // The controller is tested again because this may run long after the command, when the
        // user answers the dialog.
        if (controller == nullptr)
            return;

        controller->setDelayCompensation (true);
        Settings::write (settings, Settings::delayCompensation, true);
        refresh();
    };

    if (controller->engine.compensationOn)
    {
        controller->setDelayCompensation (false);
        Settings::write (settings, Settings::delayCompensation, false);
        refresh();
        return;
    }

    if (Settings::read (settings, Settings::delayCompensationNoticeOff))
    {
        turnOn();
        return;
    }

    // The question needs the main window; before it exists the setting is left as it is.
    if (mainWindow == nullptr)
        return;

    ConfirmComponent::Options options;
    options.title = TRANS ("Turn on delay compensation?");
    options.message = trf ("Every channel is held back to line up with the one whose plugins add the most latency. The channels stay in time with each other, but the total latency grows by the latency of the slowest chain: %1.", latencyPhrase());
    options.confirmText = TRANS ("Turn on");
    options.danger = false;
    options.checkboxText = TRANS ("Don't show this again");
    // The same function serves the direct route and the confirmed one, so the engine, the setting
    // and the menus change together in both. This and the callback below hold a pointer to this
    // object, which must still exist when the dialog is answered.
    options.onConfirm = turnOn;
    options.onChecked = [this]
    { Settings::write (settings, Settings::delayCompensationNoticeOff, true); };
    ConfirmComponent::show (mainWindow->getMainComponent(), std::move (options));
}

//==============================================================================
bool Commands::isEmptySetup() const
{
    for (const auto& slot : controller->channels)
    {
        if (slot.label.isNotEmpty())
            return false;

        for (const auto& entry : slot.plugins)
            if (entry.component.has_value())
                return false;
    }

    // Snapshot places are optional values as well: a list of sixteen unfilled places is as good as
    // no snapshots.
    return std::none_of (controller->snapshots.begin(), controller->snapshots.end(), [] (const auto& place)
                         { return place.has_value(); });
}

void Commands::askToResetAll()
{
    if (controller == nullptr || mainWindow == nullptr || engineBusy())
        return;

    // Without a session file the autosave is the setup's only copy, and it is overwritten a
    // moment after the reset: such a setup counts as unsaved unless it is the empty one.
    const auto unsaved = controller->hasUnsavedChanges()
                         || (controller->sessionFile == juce::File() && ! isEmptySetup());

    const auto message = juce::translate (resetAllMessageStart) + " "
                         + (unsaved ? TRANS ("The session you have open has changes that are not saved: save it first if you want to keep it.")
                                    : TRANS ("Only the plugins' removal can be taken back, with Undo."));

    ConfirmComponent::show (
        mainWindow->getMainComponent(),
        TRANS ("Reset everything?"),
        message,
        TRANS ("Reset All"),
        [this]
        { resetAllNow(); },
        true);
}

// Puts the setup back to a clean start in a fixed order: contents first, then the record of what
// counts as saved, and the announcement last.
void Commands::resetAllNow()
{
    // The test is repeated because the engine can have been started, or the controller taken away,
    // while the question was on screen.
    if (controller == nullptr || engineBusy())
        return;

    auto& c = *controller;
    // The chains are emptied first; the loop below then returns the marks and colour of each
    // channel, and the recall mark of each entry still in its list, to their defaults.
    c.clearAllChannels();

    for (auto& slot : c.channels)
    {
        slot.bypass = false;
        slot.excludedFromSnapshots = false;
        slot.quickTint = false;
        slot.colour = 0;

        for (auto& entry : slot.plugins)
            entry.recallSafe = false;
    }

    c.resetAllRouting();

    // The list is refilled with sixteen unfilled places, so it keeps its length instead of
    // becoming empty. The current index of -1 then points at none of them.
    c.snapshots.assign (16, std::nullopt);
    c.currentSnapshot = -1;
    c.snapshotModified = false;
    c.parameterTouched = false;

    c.sessionFile = juce::File();
    // The key describes the setup as it is at this moment, so it can only be taken once the
    // channels, routing and snapshots are reset. Taken earlier, it would describe the old setup,
    // and the clean session would differ from its own saved state.
    c.savedKey = c.makeSession().structureKey();
    c.dirty = false;

    // Announced last, so that whoever reacts to the change finds the finished state and not a
    // half-reset one.
    c.changed (HostController::Change::setup);
}

//==============================================================================
juce::StringArray Commands::getMenuBarNames()
{
    return { TRANS ("File"), TRANS ("View"), TRANS ("Settings") };
}

// The menu is built anew on each call, so the lock state, the core count and the list of MIDI
// inputs are those of the moment it is asked for. The name argument is ignored.
juce::PopupMenu Commands::getMenuForIndex (int index, const juce::String&)
{
    juce::PopupMenu menu;

    // An index outside the three menus gets an empty menu, which also lets the last branch below
    // treat "neither 0 nor 1" as Settings.
    if (index < 0 || index > 2)
        return menu;

    // Items are added by id alone: their text, tick and availability come from getCommandInfo by
    // way of the manager, and a click goes through perform.
    const auto add = [this, &menu] (std::initializer_list<int> ids)
    {
        for (auto id : ids)
            menu.addCommandItem (&commandManager, id);
    };

    // While locked, each of the three menus shrinks to the one item that unlocks. This also keeps
    // the submenus and the compatibility item out of reach: they carry their own callbacks and do
    // not pass through perform's lock test.
    if (ControlLock::get().locked)
    {
        add ({ lockControls });
        return menu;
    }

    if (index == 0)
    {
        add ({ openSession, save, saveAs });
        menu.addSeparator();
        add ({ resetAll });
    }
    else if (index == 1)
    {
        add ({ lockControls });
        menu.addSeparator();
        add ({ actualSize, zoomIn, zoomOut });
        menu.addSeparator();
        add ({ eightPerPage, twelvePerPage, twentyFourPerPage, allOnOnePage });
        menu.addSeparator();
        add ({ stripCompact, stripNormal, stripTall, showRouting, hideUnusedStrips, pluginControlStrip, showTempo });
        menu.addSeparator();
        add ({ appearanceNight, appearanceDay, appearanceSystem });
        menu.addSeparator();
        add ({ snapshots, snapshotList });
        menu.addSeparator();
        add ({ hoverHelp, touchscreenFriendly });
    }
    else
    {
        add ({ startStop, startOnLaunch });
        menu.addSeparator();
        add ({ autoRouting, transportPlays, restartTransport, delayCompensation, periodicAutosave, performanceTest });
        menu.addSubMenu (TRANS ("CPU Cores"), cpuCoresMenu());
        menu.addSeparator();
        menu.addSubMenu (TRANS ("Language"), languageMenu());
        menu.addSubMenu (TRANS ("Tempo from"), tempoFromMenu());
        menu.addItem (juce::translate (NEEDS_TRANS (juce::CharPointer_UTF8 ("ProLink compatibility\xe2\x80\xa6"))), [this]
                      {
                          if (hooks.showProLinkWindow)
                              hooks.showProLinkWindow(); });
    }

    return menu;
}

// These two stay listed while the controls are locked, but they are commands, so perform then
// swallows the click.
juce::PopupMenu Commands::getApplicationMenu()
{
    juce::PopupMenu menu;
    menu.addCommandItem (&commandManager, about);
    menu.addCommandItem (&commandManager, checkForUpdates);
    return menu;
}

juce::PopupMenu Commands::cpuCoresMenu()
{
    juce::PopupMenu menu;
    // 0 stands for the automatic choice and -1 for no recommendation. As the counts offered start
    // at 1, neither can match one of them by accident.
    const auto threads = controller != nullptr ? controller->threadCount : 0;
    const auto recommended = controller != nullptr ? controller->recommendedCores : -1;

    // Makes a separate callback for each item, with its count stored by value, because the menu is
    // used after this method has returned. The controller is tested at the click, not when the
    // menu is built.
    const auto choose = [this] (int count)
    {
        return [this, count]
        {
            if (controller != nullptr)
                controller->setThreadCount (count);
        };
    };

    menu.addItem (TRANS ("Automatic"), true, threads == 0, choose (0));
    menu.addSeparator();

    // At least one item is offered even if the count comes back as 0, and at most 64. If the
    // thread count in use is higher than the number of cores found, say 12 on a machine with 8, no
    // item is ticked.
    const auto cores = juce::jlimit (1, 64, hooks.physicalCores ? hooks.physicalCores() : ProcessorCores::physical());

    for (int c = 1; c <= cores; ++c)
    {
        auto text = c == 1 ? TRANS ("1 core (audio thread only)") : trf ("%1 cores", c);

        if (c == recommended)
            text << "   " << TRANS ("(recommended)");

        menu.addItem (text, true, threads == c, choose (c));
    }

    return menu;
}

juce::PopupMenu Commands::languageMenu()
{
    juce::PopupMenu menu;
    // The tick shows the saved choice, which may be ahead of the language on screen, since a new
    // choice takes effect at the next start.
    const auto current = Settings::read (settings, Settings::language);

    for (const auto& code : Loc::languageCodes())
        menu.addItem (Loc::nativeName (code), true, current == code, [this, code]
                      { chooseLanguage (code); });

    return menu;
}

void Commands::chooseLanguage (const juce::String& code)
{
    // Picking the language already chosen ends here, so it brings up no message about restarting.
    if (Settings::read (settings, Settings::language) == code)
        return;

    Settings::write (settings, Settings::language, code);
    // Written to disk right away, because the choice only matters to the next start and must not
    // depend on a later save.
    settings.saveIfNeeded();

    // The message box does not block: the call returns at once and the refresh below runs while
    // the box is still open.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                            TRANS ("Language"),
                                            trf ("%1 will use %2 the next time it starts. Quit and open it again to see it.", AppVariant::name, Loc::nativeName (code)),
                                            {},
                                            nullptr);
    refresh();
}

// The source is one string that holds either a fixed word ("prolink", "off" or "all") or the
// identifier of a MIDI input, so at most one kind of item matches it.
juce::PopupMenu Commands::tempoFromMenu()
{
    juce::PopupMenu menu;
    const auto source = controller != nullptr ? controller->midiClockInput : juce::String();

    const auto choose = [this] (const juce::String& value)
    {
        return [this, value]
        {
            if (controller != nullptr)
                controller->setMidiClockInput (value);
        };
    };

    menu.addItem ("ProLink", true, source == "prolink", choose ("prolink"));
    menu.addItem (TRANS ("Taps only"), true, source == "off", choose ("off"));
    menu.addSeparator();
    menu.addItem (TRANS ("MIDI clock: all inputs"), true, source == "all", choose ("all"));

    // The hook can supply the list in place of the system's. The inputs are read each time the
    // menu is built, so a device plugged in since the last time appears.
    const auto inputs = hooks.midiInputs ? hooks.midiInputs() : MidiDevices::getAvailableInputs();

    for (const auto& input : inputs)
        menu.addItem (input.name, true, source == input.identifier, choose (input.identifier));

    return menu;
}
