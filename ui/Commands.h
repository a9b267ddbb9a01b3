#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class HostController;
class MainWindow;

/** The program's command ids. Quit is the framework's own (StandardApplicationCommandIDs::quit). */
namespace CommandIds
{
    enum : int
    {
        openSession = 1,
        saveAs = 2,
        save = 3,
        actualSize = 4,
        zoomIn = 5,
        zoomOut = 6,
        startStop = 7,
        hoverHelp = 8,
        touchscreenFriendly = 9,
        about = 11,
        checkForUpdates = 12,
        eightPerPage = 13,
        twelvePerPage = 14,
        twentyFourPerPage = 15,
        allOnOnePage = 16,
        delayCompensation = 18,
        startOnLaunch = 19,
        autoRouting = 20,
        transportPlays = 21,
        restartTransport = 22,
        snapshots = 23,
        snapshotList = 24,
        periodicAutosave = 25,
        lockControls = 26,
        stripCompact = 27,
        stripNormal = 28,
        stripTall = 29,
        showRouting = 30,
        hideUnusedStrips = 31,
        pluginControlStrip = 32,
        showTempo = 33,
        resetAll = 34,
        performanceTest = 35,
        appearanceNight = 36,
        appearanceDay = 37,
        appearanceSystem = 38,
    };
} // namespace CommandIds

/** Every menu entry and keyboard shortcut of the program: one command target over the
    controller, the main window and the settings file, and the menu-bar model (File, View,
    Settings) built from those commands.

    The application owns one and delegates to it: its getAllCommands, getCommandInfo and perform
    call these alone (quit is listed, described and performed here too, through hooks.quit, so
    the framework's base class need not be asked), it registers this target with its command manager (registerAllCommandsForTarget
    and setFirstCommandTarget, or as its next target), installs the manager's key mappings as a
    key listener of the main window, and gives the main component this object as its menu model.
    It sets `controller` and `mainWindow` once they exist (both may be null before that) and
    fills the hooks for the windows and checks that live elsewhere; an unset hook does nothing.

    Nothing here is kept between calls: names, ticks and disabled flags are read from the live
    state at each getCommandInfo, and every command that changes what a tick or a name shows
    tells the command manager (commandStatusChanged). Message thread only.
*/
class Commands : public juce::ApplicationCommandTarget,
                 public juce::MenuBarModel
{
public:
    Commands (juce::ApplicationCommandManager& commandManager, juce::PropertiesFile& settings);
    ~Commands() override;

    /** What the commands and menus call in other parts of the program. */
    struct Hooks
    {
        /** The application's quit request (asks about unsaved changes first). */
        std::function<void()> quit;
        /** Opens the About box or brings it forward. */
        std::function<void()> showAbout;
        /** An update check that reports its result whatever it is. */
        std::function<void()> checkForUpdates;
        /** Shows the snapshots window (true) or closes it (false). */
        std::function<void (bool show)> snapshotsWindow;
        /** Shows the performance-test sheet over the main window. */
        std::function<void()> showPerformanceTest;
        /** Opens the console-link window or brings it forward. */
        std::function<void()> showProLinkWindow;
        /** Switches touch mode for the whole program (Theme::touchMode and the windows that
            follow it). Unset: only Theme::touchMode changes. */
        std::function<void (bool on)> setTouchMode;
        /** Whether the control strip above plugin editors shows, and how to change it. Unset:
            a flag of this object stands for it. */
        std::function<bool()> pluginControlStripShown;
        std::function<void (bool shown)> setPluginControlStripShown;
        /** Switches to the look the setting "Appearance" asks for. Unset: Appearance::apply
            over the main window. */
        std::function<void()> applyAppearance;
        /** Physical processor cores. Unset: ProcessorCores::physical. */
        std::function<int()> physicalCores;
        /** The MIDI inputs present now. Unset: MidiDevices::getAvailableInputs. */
        std::function<juce::Array<juce::MidiDeviceInfo>()> midiInputs;
    };

    //==============================================================================
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    /** The quit command first, then the program's commands in menu-table order. */
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    /** The action of "Delay Compensation": off at once; on at once when the notice is off;
        otherwise after a question over the main component. */
    void toggleDelayCompensation();

    /** The latency the question names: the plugins' own, or the running engine's figure. */
    juce::String latencyPhrase() const;

    /** "Reset All…": asks over the main component; nothing without one or while the engine
        runs or starts. */
    void askToResetAll();

    /** The setup Reset All leaves: empty chains and names, default routing, 16 empty snapshot
        places, no session file, counted as saved. Nothing while the engine runs or starts. */
    void resetAllNow();

    //==============================================================================
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int, int) override {}

    /** The application-menu section of the header's popup: About and Check for Updates. */
    juce::PopupMenu getApplicationMenu();

    juce::PopupMenu cpuCoresMenu();
    juce::PopupMenu languageMenu();
    juce::PopupMenu tempoFromMenu();

    /** The language action: writes "Language" and saves the file at once, then says that the
        choice counts from the next start. Nothing when the code is already set. */
    void chooseLanguage (const juce::String& code);

    /** Tells the command manager that names, ticks or enabled states may have changed. */
    void refresh();

    //==============================================================================
    juce::ApplicationCommandManager& commandManager;
    juce::PropertiesFile& settings;
    HostController* controller = nullptr;
    MainWindow* mainWindow = nullptr;
    Hooks hooks;

private:
    bool delayCompensationOn() const;
    bool pluginControlStripShown() const;
    bool engineBusy() const;
    bool isEmptySetup() const;
    bool withMainWindow (const std::function<void (MainWindow&)>& action);

    /** Each performs the commands of one menu and says whether it succeeded; none for a
        command of another. Called with the controls unlocked. */
    std::optional<bool> performFileCommand (juce::CommandID id);
    std::optional<bool> performViewCommand (juce::CommandID id);
    std::optional<bool> performSettingsCommand (juce::CommandID id);
    std::optional<bool> performHelpCommand (juce::CommandID id);

    bool ownControlStripShown = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Commands)
};
