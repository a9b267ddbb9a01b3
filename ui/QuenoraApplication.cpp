#include "ui/QuenoraApplication.h"

#include "app/ControllerSettings.h"
#include "app/CrashGuard.h"
#include "app/DataFolderMigration.h"
#include "app/LanguageChoice.h"
#include "app/Settings.h"
#include "app/SystemLoadMonitor.h"
#include "app/UpdateChecker.h"
#include "base/AppData.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "core/MidiTrigger.h"
#include "platform/DisplayCheck.h"
#include "platform/InstanceLock.h"
#include "platform/Log.h"
#include "platform/QuitSignals.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginScanner.h"
#include "plugins/ScannerWorker.h"
#include "ui/AboutComponent.h"
#include "ui/Appearance.h"
#include "ui/Commands.h"
#include "ui/ConfirmComponent.h"
#include "ui/ControlLock.h"
#include "ui/MainComponent.h"
#include "ui/MainWindow.h"
#include "ui/PerformanceTestComponent.h"
#include "ui/PluginEditorWindow.h"
#include "ui/ProLinkWindow.h"
#include "ui/SnapshotsWindow.h"
#include "ui/Theme.h"
#include "ui/UpdateDialogs.h"
#include "ui/Vst3ScanOffer.h"

#include <cmath>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
    constexpr int crashNoticeDelayMs = 2500;

    // The content's width at zoom 1.0, and the fixed part of its height beside a strip's.
    constexpr int contentWidth = 1088;
    constexpr int stripBaseHeight = 51;
    constexpr int fixedContentHeight = 175;

    // A stored window is kept this far above the bottom of the display's usable area.
    constexpr int displayBottomMargin = 32;

    int roundToInt (double value) { return (int) std::lround (value); }

    double stripHeightFactor (int step)
    {
        static constexpr double factors[] = { 0.85, 1.0, 1.3 };
        return factors[juce::jlimit (0, 2, step)];
    }
} // namespace

//==============================================================================
QuenoraApplication::QuenoraApplication()
{
    lookAndFeel.applyColours();
}

QuenoraApplication::~QuenoraApplication()
{
    // What shutdown did not release (a scanner child, or a start that ended early).
    mainWindow.reset();
    commands.reset();
    controller.reset();
    loadMonitor.reset();
    vst3Offer.reset();
    updates.reset();
    scannerWorker.reset();

    // Released, not ended: the guard sees this process go and finds "clean-exit".
    guardProcess.reset();
}

const juce::String QuenoraApplication::getApplicationName() { return AppVariant::name; }
const juce::String QuenoraApplication::getApplicationVersion() { return JUCE_APPLICATION_VERSION_STRING; }

juce::File QuenoraApplication::instanceLockFile()
{
    return AppData::folder().getSiblingFile ("." + AppVariant::dataName + ".lock");
}

juce::PropertiesFile& QuenoraApplication::settings()
{
    return *properties.getUserSettings();
}

//==============================================================================
void QuenoraApplication::initialise (const juce::String& commandLine)
{
    // A peer that goes away mid-write must give an error, not end the process.
    std::signal (SIGPIPE, SIG_IGN);

    if (startsAsScannerChild (commandLine) || ! mayRunHere())
        return;

    // Tests of the whole program point the update check at a server of their own, so that no
    // test run asks the real website.
    if (const auto manifest = juce::SystemStats::getEnvironmentVariable ("QUENORA_UPDATE_MANIFEST_URL", {}); manifest.isNotEmpty())
        UpdateChecker::manifestUrlForTests = manifest;

    // The guard comes first, before anything that may crash (plugins, devices, the windows),
    // so that no moment of a start goes unguarded: a reopened program that goes down again at
    // once is reopened too. It creates the data folder, so an older one is taken over before.
    migrateOldDataFolder();
    startCrashGuard();

    installQuitSignals();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    auto& stored = Settings::open (properties);
    const ControllerSettings::SettingsFile settingsFile = [this]() -> juce::PropertySet&
    { return settings(); };
    loadLanguage (stored);

    controller = std::make_unique<HostController>();
    loadMonitor = std::make_unique<SystemLoadMonitor>();
    PluginEditorWindow::install (*controller);
    ControllerSettings::readTransportAndRouting (*controller, stored, settingsFile);

    makeCommands (stored);

    Theme::showRouting = Settings::read (stored, Settings::showRouting);
    Appearance::apply (stored, nullptr);
    juce::Desktop::getInstance().addDarkModeSettingListener (this);
    Theme::stripStep = Settings::read (stored, Settings::stripSize);

    mainWindow = std::make_unique<MainWindow> (*controller, *loadMonitor, stored);
    mainWindow->onQuitRequest = [this]
    { systemRequestedQuit(); };

    commands->mainWindow = mainWindow.get();
    commands->hooks.showProLinkWindow = [this]
    { ProLinkWindow::show (*controller); };
    commands->hooks.showPerformanceTest = [this]
    { PerformanceTestComponent::show (mainWindow->getMainComponent(), *controller); };

    wireMainWindow (stored);

    ControllerSettings::readEngineAndSnapshots (*controller, stored, settingsFile);
    Log::notice ("Starting: strip size " + juce::String (Theme::stripStep) + ", threads " + juce::String (controller->threadCount));
    hoverHelpEnabled = Settings::read (stored, Settings::hoverHelp);
    Theme::touchMode = Settings::read (stored, Settings::touchscreenFriendly);

    ControllerSettings::setUpConsoleLink (*controller, stored, settingsFile, getApplicationName() + " " + getApplicationVersion());
    controller->proLink.onOperationMode = [] (bool locked)
    { ControlLock::get().setLocked (locked); };

    controller->addChangeListener (this);
    ControlLock::get().addChangeListener (this);
    controller->refreshDevicesThen ({});

    controller->showNotice = [this] (const juce::String& title, const juce::String& message)
    { showNotice (title, message); };

    openFirstSession (commandLine, stored);
    controller->checkDataFolder();

    // One question at a time: the update question (or the quiet check) follows the answer to
    // the scan offer, and comes at once when there is no offer.
    vst3Offer = std::make_unique<Vst3ScanOffer> (PluginCatalog::shared());
    vst3Offer->offerVst3ScanOnce (&stored, [this, token = alive]
                                  {
                                      if (token->load() && updates != nullptr)
                                          updates->startUp(); });
}

bool QuenoraApplication::startsAsScannerChild (const juce::String& commandLine)
{
    if (commandLine.contains (PluginScanner::processUID))
    {
        auto worker = std::make_unique<ScannerWorker>();

        // A scanner child shows no window and starts nothing else: it only serves the parent
        // until the link goes.
        if (worker->connect (commandLine))
        {
            scannerWorker = std::move (worker);
            return true;
        }
    }

    return false;
}

bool QuenoraApplication::mayRunHere()
{
    // A launch that is not a scanner child (with the marker or not) is the application, which
    // runs once per user: a second one would write the same autosave and settings file. It
    // ends quietly; the running one goes on as it was. A lock that cannot be taken at all (a
    // read-only ~/.config) leaves no way to tell, and is said before the program ends.
    juce::String lockProblem;
    instanceLock = InstanceLock::take (instanceLockFile(), &lockProblem);

    if (instanceLock == nullptr)
    {
        if (lockProblem.isNotEmpty())
        {
            const auto text = getApplicationName() + " cannot make sure it runs only once: " + lockProblem;
            std::cerr << text.toStdString() << std::endl;
            Log::error (text);
        }

        setApplicationReturnValue (lockProblem.isNotEmpty() ? 1 : 0);
        quit();
        return false;
    }

    if (const auto problem = DisplayCheck::problem())
    {
        std::cerr << (getApplicationName() + " needs an X display: " + *problem).toStdString() << std::endl;
        setApplicationReturnValue (1);
        quit();
        return false;
    }

    return true;
}

void QuenoraApplication::makeCommands (juce::PropertiesFile& stored)
{
    commands = std::make_unique<Commands> (commandManager, stored);
    commands->controller = controller.get();
    commands->hooks.quit = [this]
    { systemRequestedQuit(); };
    commands->hooks.showAbout = []
    { AboutComponent::show(); };

    updates = std::make_unique<UpdateDialogs> (getApplicationVersion());
    updates->mainComponent = [this]() -> juce::Component*
    { return mainWindow != nullptr ? &mainWindow->getMainComponent() : nullptr; };
    updates->settings = [this]
    { return properties.getUserSettings(); };
    commands->hooks.checkForUpdates = [this]
    {
        if (updates != nullptr)
            updates->checkForUpdatesNow (false);
    };
    commands->hooks.snapshotsWindow = [this] (bool show)
    {
        if (show)
            SnapshotsWindow::show (*controller);
        else
            SnapshotsWindow::closeNow();
    };
    commands->hooks.pluginControlStripShown = []
    { return PluginEditorWindow::midiControlVisible; };

    // Through the controller, so that every open plugin window follows at once.
    commands->hooks.setPluginControlStripShown = [this] (bool shown)
    { controller->setPluginMidiShown (shown); };
    commands->hooks.setTouchMode = [this] (bool on)
    { controller->setTouchMode (on); };
    commandManager.registerAllCommandsForTarget (commands.get());
    commandManager.setFirstCommandTarget (commands.get());
}

void QuenoraApplication::wireMainWindow (juce::PropertiesFile& stored)
{
    auto& main = mainWindow->getMainComponent();
    main.menuModel = commands.get();

    // No menu bar on this system: About and Check for Updates go in the header's menu, before
    // Quit. A locked program offers only the unlock command there.
    main.applicationMenu = [this]
    { return commands != nullptr && ! ControlLock::get().locked ? commands->getApplicationMenu() : juce::PopupMenu(); };
    main.menuButton.setVisible (true);
    main.resized();

    controller->currentView = [this]
    {
        RoutingSession::View view;

        if (mainWindow != nullptr)
        {
            view.channelsPerPage = mainWindow->getMainComponent().channelsPerPage;
            view.windowWidth = mainWindow->getWidth();
            view.windowHeight = mainWindow->getHeight() - mainWindow->getExtraHeight();
            view.zoom = mainWindow->getZoom();
        }

        return view;
    };

    controller->applyView = [this] (const RoutingSession::View& view)
    { applyView (view.channelsPerPage, view.windowWidth, view.windowHeight, view.zoom); };

    controller->onLoadingNotice = [this]
    {
        if (mainWindow != nullptr)
            mainWindow->getMainComponent().showLoadingNow();
    };

    main.onQuit = [this]
    { systemRequestedQuit(); };
    main.onToggleAppearance = [this]
    { invokeCommand (Theme::dayMode ? CommandIds::appearanceNight : CommandIds::appearanceDay); };
    main.onToggleRouting = [this]
    { invokeCommand (CommandIds::showRouting); };
    main.onToggleTempo = [this]
    { invokeCommand (CommandIds::showTempo); };
    main.onChannelHeight = [this] (int step)
    { invokeCommand (CommandIds::stripCompact + juce::jlimit (0, 2, step)); };

    // The layout the View commands left, before the first session shows in it.
    if (const auto hide = Settings::read (stored, Settings::hideUnusedStrips); hide != main.hideUnusedStrips)
    {
        main.hideUnusedStrips = hide;
        main.updateShown();
    }

    main.setTempoShown (Settings::read (stored, Settings::showTempo));

    PluginEditorWindow::midiControlVisible = Settings::read (stored, Settings::showPluginMidi);
    PluginEditorWindow::showMidiRequest = [this]
    {
        if (! PluginEditorWindow::midiControlVisible)
            invokeCommand (CommandIds::pluginControlStrip);
    };
    PluginEditorWindow::hideMidiRequest = [this]
    { askToHidePluginControlStrip(); };
    mainWindow->addKeyListener (commandManager.getKeyMappings());
}

void QuenoraApplication::startCrashGuard()
{
    guardProcess = std::make_unique<CrashGuard>();

    // Unguarded when it cannot start: nothing to tell the user, the program runs as it would.
    if (! guardProcess->start())
    {
        Log::error ("The crash guard could not be started");
        guardProcess.reset();
        return;
    }

    Log::notice ("Guarded by process " + juce::String ((int) guardProcess->processId()));
}

void QuenoraApplication::openFirstSession (const juce::String& commandLine, juce::PropertiesFile& stored)
{
    const auto mode = CrashGuard::restartMode (commandLine);

    if (mode.isNotEmpty())
    {
        Log::notice ("Started again after an unexpected end (" + mode + ")");
        controller->restoreAutosavedSession (mode == "running");

        juce::Timer::callAfterDelay (crashNoticeDelayMs,
                                     [this, token = alive, mode]
                                     {
                                         if (token->load())
                                             crashNoticeFor (mode);
                                     });
        return;
    }

    const auto path = Settings::read (stored, Settings::lastSessionFile);
    const auto start = Settings::read (stored, Settings::startOnLaunch);

    // Ended by the system (or a crash that went unguarded) with changes not saved: what was
    // playing comes back, still unsaved in its file, which stays as the user last saved it.
    if (const auto file = controller->restoreUnsavedChanges (start))
    {
        Log::notice ("Restoring the last session with changes not saved in " + file->getFullPathName() + (start ? ", and starting" : ""));
        return;
    }

    // Only an absolute path names a file: a relative one would depend on where we were started.
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
    {
        Log::notice (juce::String ("Restoring the last session") + (start ? " and starting" : ""));
        controller->restoreAutosavedSession (start);
        return;
    }

    Log::notice ("Opening " + path + (start ? " and starting" : ""));

    controller->openLastSession (juce::File (path), start);
}

juce::String QuenoraApplication::crashNoticeText (const juce::String& mode)
{
    if (mode == "loop")
        return trf ("%1 closed unexpectedly and was started again. It has done so several times in a row, so the engine was not started.", AppVariant::name);

    if (mode == "running")
        return trf ("%1 closed unexpectedly and was started again, with the engine running.", AppVariant::name);

    return trf ("%1 closed unexpectedly and was started again.", AppVariant::name);
}

void QuenoraApplication::crashNoticeFor (const juce::String& mode)
{
    if (controller == nullptr)
        return;

    // What the restore reports (a plugin taken out, one not installed, a device missing) is
    // known once its apply is done; the crash notice comes before it, never in its place.
    if (controller->isApplying())
    {
        juce::Timer::callAfterDelay (100, [this, token = alive, mode]
                                     {
                                         if (token->load())
                                             crashNoticeFor (mode); });
        return;
    }

    const auto text = crashNoticeText (mode);
    auto& notice = controller->deviceNotice;
    notice = notice.isEmpty() ? text : text + " " + notice;
    Log::notice ("Notice: " + controller->deviceNotice);
    controller->changed (HostController::Change::display);
}

void QuenoraApplication::installQuitSignals()
{
    // The system asks the program to end: no question, but everything a quit keeps is kept.
    // A plugin that never finishes loading holds the message thread, and with it the quit: the
    // program then ends on its own a few seconds later, without writing anything but the mark
    // that keeps its guard from reopening it. The autosave holds the setup already (a start
    // writes it before it loads plugins).
    quitSignals = QuitSignals::install ([this, token = alive]
                                        {
                                            if (! token->load())
                                                return;

                                            Log::notice ("Asked by the system to end");
                                            quitAfterAutosave(); },
                                        [cleanExit = CrashGuard::cleanExitFile(), self = ::getpid()]
                                        {
                                            const auto loading = HostController::pluginLoadingNow();
                                            Log::notice ("Not ended in order after the system's request"
                                                         + (loading.isNotEmpty() ? " - still waiting for plugin " + loading + " to load" : juce::String())
                                                         + " - ending now, the autosave kept");
                                            CrashGuard::leaveMarker (cleanExit, self); },
                                        quitGraceSeconds);
}

//==============================================================================
void QuenoraApplication::applyView (int channelsPerPage, int windowWidth, int windowHeight, double zoom)
{
    if (mainWindow == nullptr)
        return;

    auto& window = *mainWindow;
    auto& main = window.getMainComponent();

    if (main.fullScreen)
        return;

    if (zoom > 0.0)
        window.setZoom ((float) zoom);

    if (channelsPerPage > 0)
    {
        main.setChannelsPerPage (channelsPerPage);
        window.fitHeightToPage();
    }

    if (windowWidth <= 0 || windowHeight <= 0)
        return;

    const auto f = stripHeightFactor (Theme::stripStep);
    const auto z = (double) window.getZoom();
    const auto border = window.getContentComponentBorder();
    const auto vertical = border.getTopAndBottom();
    const auto horizontal = border.getLeftAndRight();

    const auto minimumHeight = roundToInt ((roundToInt (stripBaseHeight * f) + fixedContentHeight) * z) + vertical;
    const auto height = window.getExtraHeight() + std::max (windowHeight, minimumHeight);
    const auto s = (double) (height - vertical) / (double) window.pageHeight();
    const auto width = std::max ({ roundToInt (std::max (s, z) * contentWidth) + horizontal,
                                   windowWidth,
                                   roundToInt (z * contentWidth) + horizontal });

    auto bounds = window.getBounds().withSize (width, height);

    if (const auto display = MainWindow::findDisplayFor (bounds))
    {
        bounds.setWidth (std::min (bounds.getWidth(), display->userArea.getWidth()));
        bounds.setHeight (std::min (bounds.getHeight(), display->userArea.getHeight() - displayBottomMargin));
    }

    window.setBounds (bounds);
    window.keepOnDisplay();
    window.updateZoomFromSize (true);
}

void QuenoraApplication::askToHidePluginControlStrip()
{
    if (mainWindow == nullptr)
        return;

    ConfirmComponent::Options options;
    options.title = juce::translate ("Hide the plugin control strip?");
    options.message = juce::translate ("The control strip above every plugin goes: its MIDI control, tempo and sidechain choices. The sidechain can still be chosen from the channel's menu. To bring it back, switch on Show Plugin Control Strip in the View menu.");
    options.confirmText = juce::translate ("Hide");
    options.danger = false;
    options.onConfirm = [this]
    {
        if (PluginEditorWindow::midiControlVisible)
            invokeCommand (CommandIds::pluginControlStrip);
    };
    ConfirmComponent::show (mainWindow->getMainComponent(), std::move (options));
}

void QuenoraApplication::showNotice (const juce::String& title, const juce::String& message)
{
    if (mainWindow == nullptr)
        return;

    ConfirmComponent::Options options;
    options.title = title;
    options.message = message;
    options.confirmText = juce::translate ("OK");
    options.danger = false;
    options.hideCancel = true;
    ConfirmComponent::show (mainWindow->getMainComponent(), std::move (options));
}

//==============================================================================
void QuenoraApplication::darkModeSettingChanged()
{
    if (properties.getUserSettings() != nullptr && controller != nullptr)
        Appearance::apply (settings(), mainWindow.get());
}

void QuenoraApplication::getAllCommands (juce::Array<juce::CommandID>& ids)
{
    if (commands != nullptr)
        commands->getAllCommands (ids);
    else
        JUCEApplication::getAllCommands (ids);
}

void QuenoraApplication::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commands != nullptr)
        commands->getCommandInfo (commandID, result);
    else
        JUCEApplication::getCommandInfo (commandID, result);
}

bool QuenoraApplication::perform (const InvocationInfo& info)
{
    if (commands != nullptr)
        return commands->perform (info);

    return JUCEApplication::perform (info);
}

void QuenoraApplication::invokeCommand (int commandId)
{
    commandManager.invoke (juce::ApplicationCommandTarget::InvocationInfo (commandId), false);
}

void QuenoraApplication::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &ControlLock::get() && commands != nullptr)
        commands->menuItemsChanged();

    // A locked program shows no window that could change the link.
    if (source == &ControlLock::get() && ControlLock::get().locked)
        ProLinkWindow::closeNow();

    commandManager.commandStatusChanged();

    if (controller != nullptr && guardProcess != nullptr)
        guardProcess->setEngineRunning (controller->running || controller->starting);
}

//==============================================================================
void QuenoraApplication::systemRequestedQuit()
{
    if (controller == nullptr)
        return endMessageLoop();

    if (mainWindow == nullptr)
        return quitAfterAutosave();

    if (quitQuestionOpen)
        return;

    quitQuestionOpen = true;

    ConfirmComponent::Options options;
    options.danger = false;
    options.onDismiss = [this]
    { quitQuestionOpen = false; };

    if (controller->hasUnsavedChanges())
    {
        options.title = trf ("Save changes to \"%1\"?", controller->sessionFile.getFileNameWithoutExtension());
        options.message = juce::translate ("The session has changes that are not saved in its file. Without saving, the file stays as it was.");
        options.confirmText = juce::translate ("Save");
        options.onConfirm = [this]
        {
            quitQuestionOpen = false;
            saveAndQuit();
        };
        options.secondText = juce::translate ("Don't Save");
        options.onSecond = [this]
        {
            quitQuestionOpen = false;

            // The next start opens the file as it is, as the question said.
            controller->writeAutosaveNow (false);
            endMessageLoop();
        };
    }
    else
    {
        options.title = trf ("Quit %1?", getApplicationName());
        options.message = controller->running ? juce::translate ("The engine is running; quitting stops the sound.")
                                              : juce::translate ("The session is kept and opens again at the next launch.");
        options.confirmText = juce::translate ("Quit");
        options.onConfirm = [this]
        {
            quitQuestionOpen = false;
            quitAfterAutosave();
        };
    }

    ConfirmComponent::show (mainWindow->getMainComponent(), std::move (options));
}

void QuenoraApplication::saveAndQuit()
{
    const auto file = controller->sessionFile;
    const auto saved = controller->writeSessionFile (file);
    controller->writeAutosaveNow();

    if (saved)
        return endMessageLoop();

    // Quitting now would lose the changes: the next start opens the file as it was.
    Log::error ("The session could not be saved at quit: " + file.getFullPathName());
    showNotice (juce::translate ("The session could not be saved"),
                trf ("%1 was not written, so the program stays open. Save the session elsewhere with Save As, or quit without saving.", file.getFileName()));
}

void QuenoraApplication::quitAfterAutosave()
{
    if (controller != nullptr)
        controller->writeAutosaveNow();

    endMessageLoop();
}

void QuenoraApplication::endMessageLoop()
{
    // No scan thread or scanner child outlives the application.
    if (scannerWorker == nullptr)
        PluginCatalog::shared().stopScan();

    quit();
}

void QuenoraApplication::shutdown()
{
    if (guardProcess != nullptr)
        guardProcess->markCleanExit();

    alive->store (false);
    quitSignals.reset();

    // No check thread is left inside the HTTPS client, and no box stays open, as the program
    // tears down.
    if (updates != nullptr)
        updates->shutdown();

    vst3Offer.reset();

    if (scannerWorker != nullptr)
    {
        scannerWorker.reset();
        return;
    }

    if (controller == nullptr)
        return;

    controller->removeChangeListener (this);
    ControlLock::get().removeChangeListener (this);
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
    AboutComponent::closeNow();
    ProLinkWindow::closeNow();
    PerformanceTestComponent::closeNow(); // its panel reaches the controller
    SnapshotsWindow::closeNow();
    PluginEditorWindow::showMidiRequest = nullptr;
    PluginEditorWindow::hideMidiRequest = nullptr;

    mainWindow->getMainComponent().menuModel = nullptr;
    mainWindow->getMainComponent().applicationMenu = nullptr;
    mainWindow->getMainComponent().menuButton.setVisible (false);
    mainWindow->getMainComponent().resized();
    mainWindow.reset();

    // The commands reach the controller and the settings file; they go before either.
    commandManager.setFirstCommandTarget (nullptr);
    commands.reset();
    controller.reset();
    loadMonitor.reset();
    properties.closeFiles();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    Log::notice ("Ended in order");
}
