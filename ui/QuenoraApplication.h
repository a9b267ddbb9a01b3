#pragma once

#include "ui/LookAndFeel.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class Commands;
class CrashGuard;
class HostController;
class InstanceLock;
class MainWindow;
class ScannerWorker;
class SystemLoadMonitor;
class UpdateDialogs;
class Vst3ScanOffer;

/** The root of the process. One executable serves two roles, decided first thing in
    initialise: the plugin-scanner child (the plugin catalog starts it with the scanner marker on
    the command line; it serves its parent and shows nothing), or the application.

    The application is built in one fixed order. Every setting is given to its owner before the
    function that writes that setting back is installed, so that starting never rewrites the
    settings file. Everything runs on the message thread.
*/
class QuenoraApplication : public juce::JUCEApplication,
                           public juce::DarkModeSettingListener,
                           public juce::ChangeListener
{
public:
    QuenoraApplication();
    ~QuenoraApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;

    /** Always true: the framework's own check locks a file in /var/tmp, one for the whole
        machine, so a second user could not start the program. The application takes a lock of
        the user's instead (instanceLockFile); a second launch of the same user ends quietly. */
    bool moreThanOneInstanceAllowed() override { return true; }

    /** The lock that one application per user holds: beside the data folder, so that it exists
        before the data folder is made or taken over. */
    static juce::File instanceLockFile();

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}

    /** The quit request of the window's close button, the menu's Quit and Ctrl+Q: asks one
        question over the main window, then ends the message loop. */
    void systemRequestedQuit() override;

    /** Follows the desktop's dark look when the setting asks for it. */
    void darkModeSettingChanged() override;

    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    /** The controller and the control lock changed: command states are refreshed, and the
        crash guard learns whether the engine runs. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The notice the program shows some time after it was reopened, for that mode. */
    static juce::String crashNoticeText (const juce::String& mode);

    /** What the process is in: a scanner child, or the application. */
    bool isScannerChild() const noexcept { return scannerWorker != nullptr; }

    HostController* getController() const noexcept { return controller.get(); }
    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }

private:
    juce::PropertiesFile& settings();

    /** True when the process was started as a plugin scanner's child and serves its parent. */
    bool startsAsScannerChild (const juce::String& commandLine);

    /** False, with the program quitting, when another instance runs or no display is there. */
    bool mayRunHere();

    void makeCommands (juce::PropertiesFile& stored);

    /** The main component's menus, actions and stored layout; the plugin windows' requests. */
    void wireMainWindow (juce::PropertiesFile& stored);
    void startCrashGuard();
    void openFirstSession (const juce::String& commandLine, juce::PropertiesFile& stored);
    void installQuitSignals();

    /** How long a quit the system asked for may take before the program ends without it. */
    static constexpr double quitGraceSeconds = 5.0;

    /** The session view for a saved session: the window's layout now. */
    void applyView (int channelsPerPage, int windowWidth, int windowHeight, double zoom);
    void showNotice (const juce::String& title, const juce::String& message);
    void askToHidePluginControlStrip();
    void crashNoticeFor (const juce::String& mode);

    void invokeCommand (int commandId);
    void saveAndQuit();
    void quitAfterAutosave();
    void endMessageLoop();

    /** The running crash guard; null in a scanner child or when it could not be started. */
    std::unique_ptr<CrashGuard> guardProcess;
    std::unique_ptr<ScannerWorker> scannerWorker;
    bool quitQuestionOpen = false;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    Theme::LookAndFeel lookAndFeel;
    juce::ApplicationProperties properties;
    juce::ApplicationCommandManager commandManager;
    /** The machine's load for the header's meter; made after the controller, gone after it. */
    std::unique_ptr<SystemLoadMonitor> loadMonitor;
    std::unique_ptr<HostController> controller;
    std::unique_ptr<Commands> commands;
    std::unique_ptr<MainWindow> mainWindow;

    /** The one-time VST3 scan offer and the update check with its question and result box. */
    std::unique_ptr<Vst3ScanOffer> vst3Offer;
    std::unique_ptr<UpdateDialogs> updates;

    /** Held by the application: two never share the data folder, its autosave and settings. */
    std::unique_ptr<InstanceLock> instanceLock;
    std::shared_ptr<void> quitSignals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenoraApplication)
};
