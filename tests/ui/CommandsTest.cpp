/*
 * Runs the application's command target and its menus through every layer a user reaches: direct
 * calls, real key presses and menu items. CommandsRig assembles the target with a manager,
 * settings in a temporary home and optionally a controller and main window; a test performs a
 * command, then checks the controller, the process-wide interface state and the stored settings.
 * Commands that ask first are followed through their dialogs by waiting for the sheet, pressing a
 * button and waiting until it has gone. Menus are flattened into lists of ids or texts, so a whole
 * layout can be compared at once. Because much of the interface state is global, the rig's
 * destructor puts it back for the next test, and OnJack adds a private JACK server for tests that
 * run audio.
 */
#include "ui/Commands.h"
#include "app/Settings.h"
#include "app/SystemLoadMonitor.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "core/RunningGraph.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/ui/DialogLookup.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/Appearance.h"
#include "ui/ConfirmComponent.h"
#include "ui/ControlLock.h"
#include "ui/MainComponent.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
    namespace Ids = CommandIds;
    // Quit uses JUCE's standard id, so it is kept apart from the application's own Ids.
    constexpr int quitId = juce::StandardApplicationCommandIDs::quit;

    /** Records what the command manager reports: invocations, and each refresh of the command
        states (which the manager delivers asynchronously). */
    struct ManagerWatch : public juce::ApplicationCommandManagerListener
    {
        // Sees only invocations that go through the manager, such as shortcuts.
        // CommandsRig::perform calls the target directly and leaves no entry here.
        void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo& info) override { invoked.push_back (info.commandID); }
        void applicationCommandListChanged() override { ++refreshes; }

        std::vector<int> invoked;
        // Registering the commands can also cause a refresh, so the absolute value means little;
        // compare it with a value taken just before the action.
        int refreshes = 0;
    };

    /** The command target as the application sets it up: registered with a command manager,
        over a controller, the settings of a temporary home and, when asked, the main window. */
    struct CommandsRig
    {
        // Members are built before this body runs, so the temporary home is in place when the
        // controller is created. Pass false to test the commands with a null controller.
        explicit CommandsRig (bool withController = true)
        {
            if (withController)
                controller = std::make_unique<HostController>();

            // Must come before registration: registerAllCommandsForTarget asks the target for the
            // info of its commands, and that info depends on the controller.
            commands.controller = controller.get();
            manager.registerAllCommandsForTarget (&commands);
            manager.setFirstCommandTarget (&commands);
            manager.addListener (&watch);
        }

        // Takes things down in the order their references need, then restores the process-wide
        // interface state, which would otherwise leak into the next test in the same run.
        ~CommandsRig()
        {
            // Open dialogs are cancelled and their posted callbacks delivered while the window,
            // controller and commands still exist, so no callback arrives after its objects have
            // gone.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            deliverPosted();
            // The commands hold a plain pointer to the window, so it is cleared before the window
            // is destroyed.
            commands.mainWindow = nullptr;
            window.reset();
            manager.removeListener (&watch);
            ControlLock::get().setLocked (false);
            Theme::stripStep = 1;
            Theme::showRouting = true;
            Theme::touchMode = false;
            hoverHelpEnabled = true;
            Appearance::setPalette (false);
            HostPlayHead::shared().playing = false;
        }

        // Needs a controller, since it is dereferenced here: do not call it on a rig made with
        // false. The rig keeps ownership, and the reference is valid until the rig goes.
        MainWindow& buildWindow()
        {
            window = std::make_unique<MainWindow> (*controller, loadMonitor, settings);
            commands.mainWindow = window.get();
            return *window;
        }

        // Asks the target itself rather than the manager, so names, ticks and enabled states are
        // those of this moment, not the ones stored at registration.
        juce::ApplicationCommandInfo info (int id)
        {
            juce::ApplicationCommandInfo result (id);
            commands.getCommandInfo (id, result);
            return result;
        }

        bool ticked (int id) { return (info (id).flags & juce::ApplicationCommandInfo::isTicked) != 0; }
        bool disabled (int id) { return (info (id).flags & juce::ApplicationCommandInfo::isDisabled) != 0; }

        // Goes straight to the target, bypassing the manager and its check for disabled commands.
        // The result says whether the target handled the id, which can be true even when nothing
        // was changed.
        bool perform (int id)
        {
            return commands.perform (juce::ApplicationCommandTarget::InvocationInfo (id));
        }

        /** Performs the command and waits for the refresh it should cause. */
        ::testing::AssertionResult performAndSeeRefresh (int id)
        {
            // Refreshes still queued from earlier work are delivered first, so that they cannot be
            // counted as the effect of this command.
            deliverPosted();
            const auto before = watch.refreshes;
            // The return value is ignored here; the refresh alone decides the outcome.
            perform (id);

            if (! dispatchUntil ([&]
                                 { return watch.refreshes > before; }))
                return ::testing::AssertionFailure() << "no refresh after command " << id;

            return ::testing::AssertionSuccess();
        }

        // Declared first so that it exists before the settings are opened and is removed after
        // everything that may still use it.
        TempHome home;
        juce::ApplicationProperties properties;
        // A reference to the file held by properties, which therefore has to be declared before it
        // and outlive its users.
        juce::PropertiesFile& settings{ Settings::open (properties) };
        SystemLoadMonitor loadMonitor;
        std::unique_ptr<HostController> controller;
        juce::ApplicationCommandManager manager;
        // Keeps to the declaration order: it is built from the manager and settings above, and is
        // destroyed before them.
        Commands commands{ manager, settings };
        ManagerWatch watch;
        std::unique_ptr<MainWindow> window;
    };

    // A flat copy of one JUCE menu item. The action is copied and can run after the menu has gone,
    // but subMenu still points into the menu and is valid only while that menu lives.
    struct MenuItem
    {
        juce::String text;
        bool ticked = false, enabled = true, separator = false;
        // Stays 0 for items not bound to a command manager, separators and submenus among them.
        int commandId = 0;
        const juce::PopupMenu* subMenu = nullptr;
        std::function<void()> action;
    };

    // Returns all top-level items, not just commands, so an index here is the position in the menu
    // with separators counted. The iterator does not descend into submenus.
    std::vector<MenuItem> commandItemsOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuItem> items;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            // An itemID is a command id only when the item carries a command manager; other items
            // may use the number for something else, so they get 0.
            items.push_back ({ item.text, item.isTicked, item.isEnabled, item.isSeparator, item.commandManager != nullptr ? item.itemID : 0, item.subMenu.get(), item.action });
        }

        return items;
    }

    /** Command ids, with 0 for a separator and -1 for any other item. */
    std::vector<int> layoutOf (const juce::PopupMenu& menu)
    {
        std::vector<int> layout;

        // Separators are tested first because their commandId is 0 as well. A menu of command 7, a
        // separator and a submenu gives 7, 0, -1.
        for (const auto& item : commandItemsOf (menu))
            layout.push_back (item.separator ? 0 : (item.commandId != 0 ? item.commandId : -1));

        return layout;
    }

    // Folds text and tick into one string so that a menu can be compared in one step: a ticked
    // item reads "English [x]", and a separator reads "---". The enabled state is not shown.
    juce::StringArray textsOf (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;

        for (const auto& item : commandItemsOf (menu))
            texts.add (item.separator ? "---" : item.text + (item.ticked ? " [x]" : ""));

        return texts;
    }

    using DialogLookup::waitForQuestion;

    // Matches visible dialogs only, and returns nullptr when there is none with that title.
    juce::DialogWindow* findSheet (const juce::String& title) { return DialogLookup::findDialog (title, DialogLookup::Shown::visible); }

    ::testing::AssertionResult answered (const juce::String& title)
    {
        // Waits for the sheet to disappear, since a button press is handled through the message
        // loop rather than on the spot.
        if (! dispatchUntil ([&]
                             { return findSheet (title) == nullptr; }))
            return ::testing::AssertionFailure() << "the sheet \"" << title << "\" stayed";

        // Delivers what closing the sheet has queued, so the effects of the answer are in place
        // before the caller checks them.
        deliverPosted();
        return ::testing::AssertionSuccess();
    }

    // Returns the first alert window on the desktop, or nullptr. The caller does not own it, and
    // the pointer is good only until the alert closes.
    juce::AlertWindow* findAlert()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                return alert;

        return nullptr;
    }

    /** Records the title and message of every alert window made while it is the default look. */
    struct RecordingLook : public juce::LookAndFeel_V4
    {
        // Notes the arguments and then lets the base class build the real window, so the alert
        // still appears and can be found and dismissed as usual.
        juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1, const juce::String& button2, const juce::String& button3, juce::MessageBoxIconType icon, int numButtons, juce::Component* associated) override
        {
            boxes.add (title);
            messages.add (message);
            icons.push_back (icon);
            return LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, icon, numButtons, associated);
        }

        juce::StringArray boxes, messages;
        std::vector<juce::MessageBoxIconType> icons;
    };

    // Reads the file again through a new PropertiesFile, so it reports what has reached the disk.
    // A value still waiting in memory to be saved shows up as the old one or as "(missing)".
    juce::String storedValue (const juce::File& file, const juce::String& key)
    {
        juce::PropertiesFile reread (file, Settings::fileOptions());
        return reread.getValue (key, "(missing)");
    }
} // namespace

//==============================================================================
TEST (Commands, ListedInMenuOrderWithTheirKeysAndCategories)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    CommandsRig setup;
    juce::Array<juce::CommandID> all;
    setup.commands.getAllCommands (all);

    // The comparison depends on order, and the order is not numeric: 13 to 16 follow 26. A new
    // command has to be entered here at its place in the list.
    const juce::Array<juce::CommandID> expected{ quitId, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 18, 19, 20, 21, 22, 23, 24, 25, 26, 13, 14, 15, 16, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38 };
    EXPECT_EQ (all, expected);

    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto alt = juce::ModifierKeys::altModifier;

    // One command's expected fixed details; an empty key list means that it has no default
    // shortcut.
    struct Case
    {
        int id;
        const char* name;
        const char* category;
        juce::Array<juce::KeyPress> keys;
    };

    // A selection of commands, not the full list. Zoom In has three keys because plus may arrive
    // as a plain plus, as the equals key it shares on many keyboards, or as plus with shift held.
    const Case cases[] = {
        { 1, "Open Session\xe2\x80\xa6", "File", { juce::KeyPress ('o', ctrl, 0) } },
        { 2, "Save As\xe2\x80\xa6", "File", { juce::KeyPress ('s', ctrl | shift, 0) } },
        { 3, "Save", "File", { juce::KeyPress ('s', ctrl, 0) } },
        { 4, "Actual Size", "View", { juce::KeyPress ('0', ctrl, 0) } },
        { 5, "Zoom In", "View", { juce::KeyPress ('+', ctrl, 0), juce::KeyPress ('=', ctrl, 0), juce::KeyPress ('+', ctrl | shift, 0) } },
        { 6, "Zoom Out", "View", { juce::KeyPress ('-', ctrl, 0) } },
        { 7, "Start", "Settings", { juce::KeyPress ('r', ctrl, 0) } },
        { 11, "About QUENORA", "Application", {} },
        { 12, "Check for Updates\xe2\x80\xa6", "Application", {} },
        { 13, "Six Pages of 8 Channels", "View", {} },
        { 14, "Four Pages of 12 Channels", "View", {} },
        { 15, "Two Pages of 24 Channels", "View", {} },
        { 16, "One Page of 48 Channels", "View", {} },
        { 24, "Snapshot List\xe2\x80\xa6", "View", {} },
        { 26, "Lock Controls", "View", { juce::KeyPress ('l', ctrl | shift, 0), juce::KeyPress ('l', ctrl | alt, 0) } },
        { 31, "Hide Unused Strips", "View", {} },
        { 33, "Hide Tempo", "View", {} },
        { 34, "Reset All\xe2\x80\xa6", "File", {} },
        { 35, "Performance Test...", "Settings", {} },
        { 38, "Appearance: Follow the System", "View", {} },
        { quitId, "Quit", "Application", { juce::KeyPress ('q', ctrl, 0) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto info = setup.info (c.id);
        // Some names hold bytes outside ASCII, which a juce::String must be told to read as UTF-8.
        EXPECT_EQ (info.shortName, juce::String (juce::CharPointer_UTF8 (c.name)));
        EXPECT_EQ (info.categoryName, c.category);
        // Array equality also compares the order, so the first key listed here must be the first
        // default key.
        EXPECT_EQ (info.defaultKeypresses, c.keys);
        EXPECT_TRUE (info.description.isNotEmpty());
    }

    // The description carries the page size of its own command: 12 for id 14.
    EXPECT_EQ (setup.info (14).description, "Shows the channels 12 at a time, with tabs between the pages");

    // Categories stay English under a translation; names follow it.
    Loc::installTranslation ("language: Test\n\"Save\" = \"Guardar\"\n\"File\" = \"Archivo\"\n");
    // The installed text translates both "Save" and "File", so an unchanged category shows that it
    // is deliberately left untranslated rather than lacking an entry.
    EXPECT_EQ (setup.info (3).shortName, "Guardar");
    EXPECT_EQ (setup.info (3).categoryName, "File");
    // The translation is global to the process; left installed, it would change the names other
    // tests expect.
    Loc::clearTranslation();
}

// Goes through the commands with a null controller and no window, and separates three outcomes:
// unticked or disabled in the info, handled without effect, and reported as unhandled.
TEST (Commands, WithoutAControllerStartShowsNothingControllerBasedIsTickedAndThreeAreDisabled)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    CommandsRig setup (false);
    EXPECT_EQ (setup.info (Ids::startStop).shortName, "Start");

    for (auto id : { Ids::delayCompensation, Ids::autoRouting, Ids::snapshots, Ids::periodicAutosave, Ids::eightPerPage, Ids::twelvePerPage, Ids::twentyFourPerPage, Ids::allOnOnePage })
        EXPECT_FALSE (setup.ticked (id)) << id;

    for (auto id : { Ids::snapshotList, Ids::resetAll, Ids::performanceTest })
        EXPECT_TRUE (setup.disabled (id)) << id;

    // These return true without a controller: the command counts as handled although there is
    // nothing for it to act on.
    for (auto id : { Ids::openSession, Ids::startStop, Ids::snapshots, Ids::resetAll })
        EXPECT_TRUE (setup.perform (id)) << id;

    // Those that need the main window report themselves unhandled without one.
    for (auto id : { Ids::eightPerPage, Ids::stripTall, Ids::appearanceDay })
        EXPECT_FALSE (setup.perform (id)) << id;

    // The strip size and appearance commands above were refused, so they must not have left their
    // settings behind either.
    EXPECT_EQ (setup.settings.getValue ("StripSize", "(missing)"), "(missing)");
    EXPECT_EQ (setup.settings.getValue ("Appearance", "(missing)"), "(missing)");
}

// Performs a table of commands one after another on a single rig and checks the live state, the
// stored value and the tick after each. The rows build on one another, so their order is part of
// the test.
TEST (Commands, EachCommandActsWritesItsSettingAndRefreshes)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    CommandsRig setup;
    auto& window = setup.buildWindow();
    auto& main = window.getMainComponent();
    auto& c = *setup.controller;
    // Keeps each request in order, so the rows can tell a second call from a repeated first one:
    // on gives { true }, then off gives { true, false }.
    std::vector<bool> snapshotWindow;
    setup.commands.hooks.snapshotsWindow = [&] (bool show)
    {
        // The setting is written before the window is shown or closed.
        EXPECT_EQ (Settings::read (setup.settings, Settings::snapshots), show);
        snapshotWindow.push_back (show);
    };

    // What one command should leave behind. A null key means that no stored value is checked for
    // that row.
    struct Case
    {
        int id;
        const char* key;
        const char* value;
        // Evaluated after the command has run, so it sees the new state.
        std::function<bool()> state;
        int tickedOrNot; // 1 ticked after, 0 not, -1 no tick
    };

    // The rows start from the defaults: hover help and autosave are on, so their first toggle
    // stores "0", while auto routing is off and stores "1". Strip size starts at step 1, so tall
    // (2) and compact (0) are both real changes. Commands with -1 show their state by changing
    // their name. The lock rows stand last because a locked interface ignores the other commands;
    // the second one unlocks again.
    const Case cases[] = {
        { Ids::hoverHelp, "HoverHelp", "0", []
          { return ! hoverHelpEnabled; },
          0 },
        { Ids::touchscreenFriendly, "TouchscreenFriendly", "1", []
          { return Theme::touchMode; },
          1 },
        { Ids::eightPerPage, nullptr, nullptr, [&]
          { return main.channelsPerPage == 8; },
          1 },
        { Ids::allOnOnePage, nullptr, nullptr, [&]
          { return main.channelsPerPage == 48 && ! setup.ticked (Ids::eightPerPage); },
          1 },
        { Ids::startOnLaunch, "StartOnLaunch", "1", []
          { return true; },
          1 },
        { Ids::autoRouting, "AutoRouting", "1", [&]
          { return c.autoRouting; },
          1 },
        { Ids::snapshots, "Snapshots", "1", [&]
          { return c.snapshotsEnabled && snapshotWindow == std::vector<bool>{ true }; },
          1 },
        { Ids::snapshots, "Snapshots", "0", [&]
          { return ! c.snapshotsEnabled && snapshotWindow == std::vector<bool>{ true, false }; },
          0 },
        { Ids::periodicAutosave, "PeriodicAutosave", "0", [&]
          { return ! c.periodicAutosave; },
          0 },
        { Ids::stripTall, "StripSize", "2", []
          { return Theme::stripStep == 2; },
          1 },
        { Ids::stripCompact, "StripSize", "0", []
          { return Theme::stripStep == 0; },
          1 },
        { Ids::showRouting, "ShowRouting", "0", []
          { return ! Theme::showRouting; },
          0 },
        { Ids::hideUnusedStrips, "HideUnusedStrips", "1", [&]
          { return main.hideUnusedStrips && main.shownChannels.size() == 48 && setup.info (Ids::hideUnusedStrips).shortName == "Show Unused Strips"; },
          -1 },
        { Ids::pluginControlStrip, "ShowPluginMidi", "0", [&]
          { return setup.info (Ids::pluginControlStrip).shortName == "Show Plugin Control Strip"; },
          -1 },
        { Ids::showTempo, "ShowTempo", "0", [&]
          { return ! main.tempoShown && setup.info (Ids::showTempo).shortName == "Show Tempo"; },
          -1 },
        { Ids::appearanceDay, "Appearance", "1", []
          { return Theme::dayMode; },
          1 },
        { Ids::appearanceNight, "Appearance", "0", [&]
          { return ! Theme::dayMode && ! setup.ticked (Ids::appearanceDay); },
          1 },
        { Ids::lockControls, nullptr, nullptr, [&]
          { return ControlLock::get().locked && setup.info (Ids::lockControls).shortName == "Unlock Controls"; },
          -1 },
        { Ids::lockControls, nullptr, nullptr, [&]
          { return ! ControlLock::get().locked; },
          -1 },
    };

    for (const auto& k : cases)
    {
        // The name is read before the command runs, so a command that renames itself is reported
        // under its old name.
        SCOPED_TRACE (setup.info (k.id).shortName);
        EXPECT_TRUE (setup.performAndSeeRefresh (k.id));
        EXPECT_TRUE (k.state());

        if (k.key != nullptr)
        {
            EXPECT_EQ (setup.settings.getValue (k.key, "(missing)"), k.value);
        }

        if (k.tickedOrNot >= 0)
        {
            EXPECT_EQ (setup.ticked (k.id), k.tickedOrNot == 1);
        }
    }

    // The zoom commands go to the window, which stores the zoom itself.
    const std::pair<int, float> zooms[] = { { Ids::actualSize, 1.0f }, { Ids::zoomOut, 0.9f }, { Ids::zoomIn, 1.0f }, { Ids::zoomIn, 1.1f }, { Ids::actualSize, 1.0f } };

    for (auto [id, zoom] : zooms)
    {
        EXPECT_TRUE (setup.perform (id));
        EXPECT_NEAR (window.getZoom(), zoom, 1.0e-4f) << id;
        EXPECT_NEAR (Settings::read (setup.settings, Settings::interfaceScale), zoom, 1.0e-4) << id;
    }

    // The windows and checks that live elsewhere are reached through their hooks.
    int abouts = 0, checks = 0, performanceTests = 0;
    setup.commands.hooks.showAbout = [&]
    { ++abouts; };
    setup.commands.hooks.checkForUpdates = [&]
    { ++checks; };
    setup.commands.hooks.showPerformanceTest = [&]
    { ++performanceTests; };
    EXPECT_TRUE (setup.perform (Ids::about));
    EXPECT_TRUE (setup.perform (Ids::checkForUpdates));
    EXPECT_EQ (abouts, 1);
    EXPECT_EQ (checks, 1);
    // No device is selected: the performance test is disabled and does not open.
    EXPECT_TRUE (setup.disabled (Ids::performanceTest));
    // Calling the target directly skips the manager's own check for disabled commands, so the
    // command itself has to hold back. It still returns true, as handled.
    EXPECT_TRUE (setup.perform (Ids::performanceTest));
    EXPECT_EQ (performanceTests, 0);

    // Nothing else was called for the snapshot window: the list stays shut while snapshots are off.
    EXPECT_TRUE (setup.disabled (Ids::snapshotList));
    EXPECT_TRUE (setup.perform (Ids::snapshotList));
    // The two entries are the on and off from the table above; a third would mean the list command
    // had reached the hook.
    EXPECT_EQ (snapshotWindow.size(), 2u);
}

// Separates the request to rewind from the rewind itself: the command only marks it as pending,
// and the play head carries it out at the start of the next block.
TEST (Commands, TransportPlaysRewindsOnlyWhenSwitchedOnAndRestartLeavesThePlayingFlag)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    CommandsRig setup;
    auto& head = HostPlayHead::shared();

    // The state to start from and what should follow; rewound says whether the command asks for
    // the position to go back to zero.
    struct Case
    {
        int id;
        bool playingBefore, playingAfter, rewound;
    };

    // Switching playback on rewinds and switching it off does not. Restart rewinds in both states
    // and leaves the playing flag as it found it.
    const Case cases[] = {
        { Ids::transportPlays, false, true, true },
        { Ids::transportPlays, true, false, false },
        { Ids::restartTransport, true, true, true },
        { Ids::restartTransport, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + (c.playingBefore ? " playing" : " stopped"));
        // The play head is shared by the whole process and keeps the last row's result, so flag
        // and position are set afresh for each row.
        head.playing = c.playingBefore;
        head.timeInSamples = 96000;
        head.ppqPosition = 4.0;
        EXPECT_TRUE (setup.perform (c.id));
        EXPECT_EQ (head.playing.load(), c.playingAfter);

        // The command asks; the position is the audio thread's, which rewinds at its next block.
        EXPECT_EQ (head.timeInSamples.load(), 96000);
        EXPECT_EQ (head.ppqPosition.load(), 4.0);
        EXPECT_EQ (head.rewindPending(), c.rewound);
        // The test takes the place of the audio thread here. With a rewind pending, 96000 samples
        // and 4.0 quarter notes both become 0; without one they stay as they were.
        head.beginBlock();
        EXPECT_FALSE (head.rewindPending());
        EXPECT_EQ (head.timeInSamples.load(), c.rewound ? 0 : 96000);
        EXPECT_EQ (head.ppqPosition.load(), c.rewound ? 0.0 : 4.0);
        EXPECT_EQ (setup.ticked (Ids::transportPlays), c.playingAfter);
    }

    // The second row switched playback off and stored "0". The restart rows change nothing in the
    // settings, even though the test sets the flag directly for them.
    EXPECT_EQ (setup.settings.getValue ("TransportPlays"), "0");
}

// Performs the whole command list under the lock and compares the state before and after, then
// shows that quit still works and that unlocking gives the other commands back.
TEST (Commands, WhileLockedOnlyUnlockAndQuitAct)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    CommandsRig setup;
    auto& window = setup.buildWindow();
    int quits = 0, abouts = 0;
    setup.commands.hooks.quit = [&]
    { ++quits; };
    setup.commands.hooks.showAbout = [&]
    { ++abouts; };

    EXPECT_TRUE (setup.perform (Ids::lockControls));
    ASSERT_TRUE (ControlLock::get().locked);
    // Taken after locking, so that the comparison below covers just the commands performed while
    // locked.
    const auto storedBefore = setup.settings.getAllProperties();

    juce::Array<juce::CommandID> all;
    setup.commands.getAllCommands (all);

    // Uses the target's own list, so a newly added command is covered without a change here.
    for (auto id : all)
        if (id != Ids::lockControls && id != quitId)
        {
            // A blocked command is still reported as handled; only the unchanged state below shows
            // that it did nothing.
            EXPECT_TRUE (setup.perform (id)) << id;
        }

    EXPECT_EQ (abouts, 0);
    EXPECT_EQ (Theme::stripStep, 1);
    EXPECT_NEAR (window.getZoom(), 1.0f, 1.0e-4f);
    // 12 channels a page is the starting value. The loop also performs the commands for 8, 24 and
    // 48, so any of them getting through would show here.
    EXPECT_EQ (window.getMainComponent().channelsPerPage, 12);
    EXPECT_TRUE (hoverHelpEnabled);
    EXPECT_FALSE (setup.controller->autoRouting);
    // Compares the whole set of stored values, which also catches a command that writes its
    // setting without acting on it.
    EXPECT_EQ (setup.settings.getAllProperties(), storedBefore) << setup.settings.getAllProperties().getDescription();

    // Every menu holds the unlock command alone.
    for (int index = 0; index < 3; ++index)
    {
        const auto menu = setup.commands.getMenuForIndex (index, {});
        EXPECT_EQ (layoutOf (menu), std::vector<int>{ Ids::lockControls }) << index;
        EXPECT_EQ (textsOf (menu), juce::StringArray ("Unlock Controls"));
    }

    EXPECT_TRUE (setup.perform (quitId));
    EXPECT_EQ (quits, 1);
    EXPECT_TRUE (setup.perform (Ids::lockControls));
    EXPECT_FALSE (ControlLock::get().locked);
    EXPECT_TRUE (setup.perform (Ids::about));
    EXPECT_EQ (abouts, 1);
}

// Opens the View menu for real, locks while it is up, and expects the menu to be dismissed without
// a choice.
TEST (Commands, LockingFromTheMenuClosesAnOpenPopupMenu)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    CommandsRig setup;
    auto& window = setup.buildWindow();
    ASSERT_TRUE (waitUntilSettled (window));

    // -1 means the callback has not run. JUCE passes 0 when a menu closes without a choice, so 0
    // cannot serve as the starting value.
    int menuResult = -1;
    setup.commands.getMenuForIndex (1, {}).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&window.getMainComponent()), [&] (int result)
                                                          { menuResult = result; });
    // The menu opens asynchronously. Locking before it is modal would test nothing, since there
    // would be no menu to close.
    ASSERT_TRUE (dispatchUntil ([]
                                { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
    EXPECT_EQ (menuResult, -1);
    EXPECT_TRUE (setup.perform (Ids::lockControls));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return menuResult == 0; }));
}

// Sends real key presses to the window and checks which command the manager reports, covering the
// path from keyboard through key mappings to the target.
TEST (Commands, EveryShortcutPressedOnTheWindowRunsItsCommand)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    CommandsRig setup (false);
    // The window needs a controller; the commands get none, so that the file and engine
    // commands only report themselves.
    SystemLoadMonitor loadMonitor;
    // Declared before the window, which refers to both, so that they outlive it. The rig's own
    // window stays empty in this test.
    HostController controller;
    auto window = std::make_unique<MainWindow> (controller, loadMonitor, setup.settings);
    setup.commands.mainWindow = window.get();
    // The key mappings act as a key listener: they turn a matching key press into an invocation
    // through the manager, which is where the watch records it.
    window->addKeyListener (setup.manager.getKeyMappings());
    int quits = 0;
    setup.commands.hooks.quit = [&]
    { ++quits; };
    ASSERT_TRUE (waitUntilSettled (*window));
    // A click brings the window to the front, and the wait below makes sure that it is the active
    // one; keys sent earlier could go elsewhere.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*window, juce::Point<int> (6, 300))));
    ASSERT_TRUE (ScreenTest::waitForWindow (*window, [] (const ScreenTest::WindowInfo& info)
                                            { return ScreenTest::activeWindow() == info.id; }));

    // An id of 0 marks a press that no command should report. The zoom keys run from 1.0 to 1.1,
    // 1.2, 1.1 and back to 1.0, which is the value checked at the end.
    const std::pair<const char*, int> cases[] = {
        { "ctrl+o", Ids::openSession },
        { "ctrl+shift+s", Ids::saveAs },
        { "ctrl+s", Ids::save },
        { "ctrl+plus", Ids::zoomIn },
        { "ctrl+equal", Ids::zoomIn },
        { "ctrl+minus", Ids::zoomOut },
        { "ctrl+0", Ids::actualSize },
        { "ctrl+r", Ids::startStop },
        { "ctrl+alt+l", Ids::lockControls },
        // While locked the window's lock overlay holds the keyboard and unlocks by itself.
        { "ctrl+alt+l", 0 },
        { "ctrl+shift+l", Ids::lockControls },
        { "ctrl+shift+l", 0 },
        { "ctrl+q", quitId },
    };

    for (const auto& [keys, id] : cases)
    {
        SCOPED_TRACE (keys);
        // Cleared for each key, so that the check below sees this press alone.
        setup.watch.invoked.clear();
        ASSERT_TRUE (ScreenTest::pressKeys (keys));

        if (id == 0)
        {
            // Waits for the unlock first; an empty record checked straight away would prove
            // nothing, as the key might not have arrived yet.
            EXPECT_TRUE (dispatchUntil ([&]
                                        { return ! ControlLock::get().locked; }));
            EXPECT_TRUE (setup.watch.invoked.empty());
            continue;
        }

        EXPECT_TRUE (dispatchUntil ([&]
                                    { return ! setup.watch.invoked.empty(); }));
        // Comparing the whole vector also fails when one press runs its command twice.
        EXPECT_EQ (setup.watch.invoked, std::vector<int>{ id });
    }

    EXPECT_EQ (quits, 1);
    EXPECT_FALSE (ControlLock::get().locked);
    EXPECT_NEAR (window->getZoom(), 1.0f, 1.0e-4f);
    // The local window is destroyed before the rig, whose destructor still delivers messages, so
    // the commands must not keep a pointer to it.
    setup.commands.mainWindow = nullptr;
    window->removeKeyListener (setup.manager.getKeyMappings());
}

//==============================================================================
namespace
{
    /** The commands over a controller on a private JACK server with a shown main window. */
    struct OnJack
    {
        // Leaves setup empty when the server did not start. Tests have to check has_value() first
        // and can then show the server's error.
        OnJack()
        {
            if (! server.isRunning())
                return;

            setup.emplace();
            setup->buildWindow();
        }

        // Valid only once setup holds a value.
        HostController& controller() { return *setup->controller; }

        // Declared before the rig, so the server is up before the controller is made and stays up
        // until the controller has gone.
        JackServer server;
        std::optional<CommandsRig> setup;
    };
} // namespace

// Asks the question in three situations: stopped, running with a measurable latency, and confirmed
// with the box ticked. Once confirmed that way, the command toggles without asking.
TEST (Commands, DelayCompensationAsksWithTheLatencyAndCountsTheBoxOnlyWithConfirm)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    OnJack jack;
    ASSERT_TRUE (jack.setup.has_value()) << jack.server.getError();
    auto& setup = *jack.setup;
    auto& c = jack.controller();
    const auto title = "Turn on delay compensation?";
    // The fixed part of the message; the latency phrase and a full stop are appended to it.
    const juce::String start = "Every channel is held back to line up with the one whose plugins add the most latency. The channels stay in time with each other, but the total latency grows by the latency of the slowest chain: ";

    // Stopped: the plugins' own latency. Cancelled with the box ticked: nothing changes.
    setup.perform (Ids::delayCompensation);
    auto* question = waitForQuestion (title);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->options.message, start + "the plugins' own latency.");
    EXPECT_EQ (question->confirmButton.getButtonText(), "Turn on");
    EXPECT_FALSE (question->options.danger);
    // Ticking the box before cancelling is the point: the choice not to be asked again must be
    // dropped along with the rest.
    question->checkbox.setToggleState (true, juce::dontSendNotification);
    question->cancelButton.triggerClick();
    ASSERT_TRUE (answered (title));
    EXPECT_FALSE (c.engine.compensationOn);
    EXPECT_FALSE (setup.ticked (Ids::delayCompensation));
    // Looks for the keys themselves, as a cancelled question must not write even a default value.
    EXPECT_FALSE (setup.settings.containsKey ("DelayCompensation"));
    EXPECT_FALSE (setup.settings.containsKey ("DelayCompensationNoticeOff"));

    // Running with a chain of 256 samples at 48000 Hz, then of 2 samples (0.04 ms).
    ASSERT_TRUE (ControllerOnJack::useServer (c));
    ControllerOnJack::route (c, 0, 0, 0);
    const auto pluginId = ControllerOnJack::addPlugin (c, 0, TestPlugins::Plugin::latency).uid;
    ASSERT_TRUE (ControllerOnJack::startAndSettle (c));

    // 256 samples at 48000 Hz are 5.33 ms, shown as 5.3. 2 samples are 0.04 ms, too little to be
    // worth a figure, so the general phrase is used.
    const std::pair<int, const char*> latencies[] = { { 256, "about 5.3 ms with the plugins loaded now" }, { 2, "the plugins' own latency" } };

    for (auto [samples, phrase] : latencies)
    {
        SCOPED_TRACE (samples);
        // The parameter takes seconds, hence the division by the sample rate: 256 / 48000 is about
        // 0.0053.
        ASSERT_TRUE (ControllerOnJack::setParameter (c, pluginId, "Latency", (float) samples / 48000.0f));
        // The new latency reaches the running graph some time after the parameter is set. Asking
        // sooner could put the previous figure into the message.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return c.engine.graph != nullptr && std::any_of (c.engine.graph->strips.begin(), c.engine.graph->strips.end(), [&] (const auto& strip)
                                                                                       { return RunningGraph::latencyOf (*strip) == samples; }); }));
        setup.perform (Ids::delayCompensation);
        question = waitForQuestion (title);
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (question->options.message, start + phrase + ".");
        // Cancelling keeps compensation off, so the next time the command is performed it has to
        // ask again.
        question->cancelButton.triggerClick();
        ASSERT_TRUE (answered (title));
    }

    // Confirmed with the box ticked: on, and never asked again.
    setup.perform (Ids::delayCompensation);
    question = waitForQuestion (title);
    ASSERT_NE (question, nullptr);
    question->checkbox.setToggleState (true, juce::dontSendNotification);
    question->confirmButton.triggerClick();
    ASSERT_TRUE (answered (title));
    EXPECT_TRUE (c.engine.compensationOn);
    EXPECT_TRUE (setup.ticked (Ids::delayCompensation));
    EXPECT_EQ (setup.settings.getValue ("DelayCompensation"), "1");
    EXPECT_EQ (setup.settings.getValue ("DelayCompensationNoticeOff"), "1");

    // Compensation is on at this point, so the first toggle switches it off and the second on
    // again. The second matters most, since switching on is what used to ask.
    for (const auto on : { false, true })
    {
        EXPECT_TRUE (setup.performAndSeeRefresh (Ids::delayCompensation));
        // Gives a question that was posted late the chance to appear, so that finding none means
        // something.
        deliverPosted();
        EXPECT_EQ (findSheet (title), nullptr);
        EXPECT_EQ (c.engine.compensationOn, on);
        EXPECT_EQ (setup.settings.getValue ("DelayCompensation"), on ? "1" : "0");
    }
}

// Fills a setup with everything a reset should clear, then tries the reset when cancelled,
// overtaken by a start, refused while running and finally confirmed.
TEST (Commands, ResetAllClearsTheSetupAsSavedAndUndoable)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    OnJack jack;
    ASSERT_TRUE (jack.setup.has_value()) << jack.server.getError();
    auto& setup = *jack.setup;
    auto& c = jack.controller();
    const auto title = "Reset everything?";
    const juce::String start = "Every channel loses its plugins, name, colour and routing, all the snapshots go, and the session is left without a file. ";
    // The message ends in one of two ways: this one when there are unsaved changes, the next one
    // when there are none.
    const juce::String unsavedEnd = "The session you have open has changes that are not saved: save it first if you want to keep it.";
    const juce::String undoEnd = "Only the plugins' removal can be taken back, with Undo.";

    // The empty setup without a file: only the removal can be taken back.
    setup.perform (Ids::resetAll);
    auto* question = waitForQuestion (title);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->options.message, start + undoEnd);
    EXPECT_TRUE (question->options.danger);
    EXPECT_EQ (question->confirmButton.getButtonText(), "Reset All");
    // There is no box for skipping the question, so a reset asks each time.
    EXPECT_FALSE (question->checkbox.isVisible());
    question->cancelButton.triggerClick();
    ASSERT_TRUE (answered (title));

    ASSERT_TRUE (ControllerOnJack::useServer (c));
    ControllerOnJack::route (c, 0, 0, 0);
    ControllerOnJack::addPlugin (c, 0, TestPlugins::Plugin::gain);
    ControllerOnJack::addPlugin (c, 3, TestPlugins::Plugin::gain);
    // Each value set here differs from what the loop after the reset expects, so a field the reset
    // forgets will show up.
    c.channels[3].label = "Vocal";
    c.channels[3].colour = 4;
    c.channels[3].plugins[0].recallSafe = true;
    c.channels[5].bypass = true;
    c.channels[5].excludedFromSnapshots = true;
    c.channels[5].quickTint = true;
    c.channels[5].outputChannel = 3;
    // 20 places instead of the usual 16, so that the reset has to restore the count as well as
    // empty the places.
    c.snapshots.resize (20);
    c.currentSnapshot = 2;

    // A set-up without a session file counts as unsaved. A start before the answer wins.
    setup.perform (Ids::resetAll);
    question = waitForQuestion (title);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->options.message, start + unsavedEnd);
    // The engine starts while the question is still open, so confirming it must check the state
    // again instead of relying on what held when it was asked.
    ASSERT_TRUE (ControllerOnJack::startAndSettle (c));
    EXPECT_TRUE (setup.disabled (Ids::resetAll));
    question->confirmButton.triggerClick();
    ASSERT_TRUE (answered (title));
    EXPECT_TRUE (c.channels[3].plugins[0].component.has_value());
    EXPECT_EQ (c.channels[3].label, "Vocal");

    // While running nothing is asked.
    setup.perform (Ids::resetAll);
    deliverPosted();
    EXPECT_EQ (findSheet (title), nullptr);

    // The command stays disabled while the engine runs or is starting, so the wait covers both
    // flags.
    c.toggleRunning();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! c.running && ! c.starting; }));
    EXPECT_FALSE (setup.disabled (Ids::resetAll));

    // With a session file and no changes since it was saved.
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Show.json");
    // Writing the file alone does not mark the session as saved here. The file, the key of the
    // saved structure and the dirty flag are set by hand so that hasUnsavedChanges() returns
    // false.
    ASSERT_TRUE (c.writeSessionFile (file));
    c.sessionFile = file;
    c.savedKey = c.makeSession().structureKey();
    c.dirty = false;
    ASSERT_FALSE (c.hasUnsavedChanges());

    setup.perform (Ids::resetAll);
    question = waitForQuestion (title);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->options.message, start + undoEnd);
    question->confirmButton.triggerClick();
    ASSERT_TRUE (answered (title));

    for (const auto& slot : c.channels)
    {
        SCOPED_TRACE (slot.index);
        EXPECT_TRUE (slot.label.isEmpty());
        EXPECT_EQ (slot.colour, 0);
        EXPECT_FALSE (slot.bypass || slot.excludedFromSnapshots || slot.quickTint);
        EXPECT_FALSE (slot.inputChannel.has_value() || slot.outputChannel.has_value());

        for (const auto& entry : slot.plugins)
        {
            EXPECT_FALSE (entry.component.has_value());
            EXPECT_FALSE (entry.recallSafe);
        }
    }

    // Back from 20 to 16, and all of them empty.
    EXPECT_EQ (c.snapshots.size(), 16u);
    EXPECT_TRUE (std::none_of (c.snapshots.begin(), c.snapshots.end(), [] (const auto& place)
                               { return place.has_value(); }));
    EXPECT_EQ (c.currentSnapshot, -1);
    EXPECT_EQ (c.sessionFile, juce::File());
    EXPECT_FALSE (c.dirty.load());
    // The saved key is taken from the cleared session, so the empty setup counts as saved and does
    // not prompt about unsaved changes.
    EXPECT_EQ (c.savedKey, c.makeSession().structureKey());
    EXPECT_FALSE (c.hasUnsavedChanges());

    // A single undo brings back the plugins of both channel 0 and channel 3, so the reset removes
    // them as one step.
    c.undo();
    EXPECT_TRUE (c.channels[0].plugins[0].component.has_value());
    EXPECT_TRUE (c.channels[3].plugins[0].component.has_value());
}

//==============================================================================
TEST (Menus, FileViewAndSettingsHoldTheirCommandsInOrder)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    CommandsRig setup;
    EXPECT_EQ (setup.commands.getMenuBarNames(), juce::StringArray ({ "File", "View", "Settings" }));
    // Read these with layoutOf's code: 0 is a separator, -1 an item that is not a command.
    EXPECT_EQ (layoutOf (setup.commands.getMenuForIndex (0, {})), (std::vector<int>{ 1, 3, 2, 0, 34 }));
    EXPECT_EQ (layoutOf (setup.commands.getMenuForIndex (1, {})), (std::vector<int>{ 26, 0, 4, 5, 6, 0, 13, 14, 15, 16, 0, 27, 28, 29, 30, 31, 32, 33, 0, 36, 37, 38, 0, 23, 24, 0, 8, 9 }));
    EXPECT_EQ (layoutOf (setup.commands.getMenuForIndex (2, {})), (std::vector<int>{ 7, 19, 0, 20, 21, 22, 18, 25, 35, -1, 0, -1, -1, -1 }));
    // There are three menus, so index 3 is out of range and gives an empty menu.
    EXPECT_TRUE (layoutOf (setup.commands.getMenuForIndex (3, {})).empty());
    EXPECT_EQ (layoutOf (setup.commands.getApplicationMenu()), (std::vector<int>{ 11, 12 }));

    const auto settingsItems = commandItemsOf (setup.commands.getMenuForIndex (2, {}));
    // Indexes count separators too: item 9 is the first -1 in the layout above, 10 is the
    // separator, and 11 to 13 are the last three.
    EXPECT_EQ (settingsItems[9].text, "CPU Cores");
    EXPECT_EQ (settingsItems[11].text, "Language");
    EXPECT_EQ (settingsItems[12].text, "Tempo from");
    EXPECT_EQ (settingsItems[13].text, juce::String (juce::CharPointer_UTF8 ("ProLink compatibility\xe2\x80\xa6")));

    int proLinkWindows = 0;
    setup.commands.hooks.showProLinkWindow = [&]
    { ++proLinkWindows; };
    // Runs the item's action directly, as choosing it in the menu would. The action is a copy, so
    // it does not matter that the temporary menu has gone.
    commandItemsOf (setup.commands.getMenuForIndex (2, {}))[13].action();
    EXPECT_EQ (proLinkWindows, 1);

    // Command items show the live names, ticks and enabled states.
    const auto fileItems = commandItemsOf (setup.commands.getMenuForIndex (0, {}));
    EXPECT_EQ (fileItems[4].text, juce::String (juce::CharPointer_UTF8 ("Reset All\xe2\x80\xa6")));
    EXPECT_TRUE (fileItems[4].enabled);
    // Setting the flag stands in for a start in progress. It disables Reset All and turns Start
    // into Stop; menus are built anew on each call, so both show at once.
    setup.controller->starting = true;
    EXPECT_FALSE (commandItemsOf (setup.commands.getMenuForIndex (0, {}))[4].enabled);
    EXPECT_EQ (commandItemsOf (setup.commands.getMenuForIndex (2, {}))[0].text, "Stop");
    setup.controller->starting = false;
}

// Replaces the core count through its hook and compares the whole menu text for counts below,
// within and above the range, with the tick and the recommendation on different items and on the
// same one.
TEST (Menus, CpuCoresFollowTheCountHeldToOneToSixtyFourAndMarkTheRecommendation)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    CommandsRig setup;
    auto& c = *setup.controller;

    struct Case
    {
        // threads is the current choice, with 0 for automatic; a recommended value of -1 means
        // that there is none.
        int reported, threads, recommended;
        juce::StringArray texts;
    };

    // Builds the expected texts. upTo (8, 4, 3) gives "3 cores [x]" and "4 cores   (recommended)";
    // upTo (8, 4, 4) puts both marks on one line, the recommendation first.
    auto upTo = [] (int last, int recommended, int ticked)
    {
        juce::StringArray texts{ ticked == 0 ? "Automatic [x]" : "Automatic", "---" };

        for (int n = 1; n <= last; ++n)
        {
            juce::String text = n == 1 ? "1 core (audio thread only)" : juce::String (n) + " cores";

            if (n == recommended)
                text << "   (recommended)";

            texts.add (text + (n == ticked ? " [x]" : ""));
        }

        return texts;
    };

    // A reported count of 0 is raised to 1 and 100 is cut to 64; 8 is used as it is.
    const Case cases[] = {
        { 1, 0, -1, upTo (1, -1, 0) },
        { 0, 0, -1, upTo (1, -1, 0) },
        { 100, 0, -1, upTo (64, -1, 0) },
        { 8, 3, 4, upTo (8, 4, 3) },
        { 8, 4, 4, upTo (8, 4, 4) },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (juce::String (k.reported) + " cores, threads " + juce::String (k.threads));
        // The hook refers to this loop's row, so it is replaced for each row and again after the
        // loop before the menu is built once more.
        setup.commands.hooks.physicalCores = [&]
        { return k.reported; };
        c.threadCount = k.threads;
        c.recommendedCores = k.recommended;
        EXPECT_EQ (textsOf (setup.commands.cpuCoresMenu()), k.texts);
    }

    // A choice sets the thread count it was built with.
    setup.commands.hooks.physicalCores = []
    { return 8; };
    const auto items = commandItemsOf (setup.commands.cpuCoresMenu());
    // Automatic and the separator take positions 0 and 1, so n cores stand at n + 1 and item 4
    // means 3 cores.
    items[4].action();
    EXPECT_EQ (c.threadCount, 3);
    items[0].action();
    // Automatic is stored as a thread count of 0.
    EXPECT_EQ (c.threadCount, 0);
}

// Choosing the current language does nothing at all, while choosing another is written to disk at
// once and announced, but does not change the running program.
TEST (Menus, LanguageChoiceIsSavedAtOnceAndNamedInItsOwnLanguage)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    RecordingLook look;
    // JUCE keeps only a pointer to the default look, so it has to be reset below before this local
    // object goes.
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    CommandsRig setup;
    const auto file = Settings::file();
    EXPECT_EQ (textsOf (setup.commands.languageMenu()), juce::StringArray (juce::String ("English [x]"), juce::String (juce::CharPointer_UTF8 ("Espa\xc3\xb1ol")), juce::String (juce::CharPointer_UTF8 ("\xe4\xb8\xad\xe6\x96\x87"))));

    // The language already set: nothing written, nothing said.
    commandItemsOf (setup.commands.languageMenu())[0].action();
    deliverPosted();
    EXPECT_EQ (findAlert(), nullptr);
    EXPECT_TRUE (look.boxes.isEmpty());
    // The settings file has not even been created, which shows that choosing the current language
    // triggered no save.
    EXPECT_FALSE (file.existsAsFile());
    EXPECT_FALSE (setup.settings.containsKey ("Language"));

    commandItemsOf (setup.commands.languageMenu())[1].action();
    // Read back from disk straight after the action, with no message loop in between, so the save
    // cannot have been left to a timer.
    EXPECT_EQ (storedValue (file, "Language"), "es");
    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE (dispatchUntil ([&]
                                { return (alert = findAlert()) != nullptr; }));
    EXPECT_EQ (look.boxes, juce::StringArray ("Language"));
    EXPECT_EQ (alert->getName(), "Language");
    EXPECT_EQ (look.messages, juce::StringArray (juce::String (juce::CharPointer_UTF8 ("QUENORA will use Espa\xc3\xb1ol the next time it starts. Quit and open it again to see it."))));
    EXPECT_EQ (look.icons, std::vector<juce::MessageBoxIconType>{ juce::MessageBoxIconType::InfoIcon });
    EXPECT_EQ (alert->getNumButtons(), 1);
    // The tick follows the stored choice, not the language in use, which is why it moves although
    // the active code below stays the same.
    EXPECT_EQ (textsOf (setup.commands.languageMenu())[1], juce::String (juce::CharPointer_UTF8 ("Espa\xc3\xb1ol [x]")));
    // The running program keeps its language.
    EXPECT_EQ (Loc::activeCode(), "en");
    // The alert was made under the recording look, so it is closed and waited for before that look
    // is taken away.
    alert->exitModalState (0);
    EXPECT_TRUE (dispatchUntil ([]
                                { return findAlert() == nullptr; }));
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// Checks the fixed entries with an empty input list, then opens a real JACK MIDI peer and checks
// that its port appears, can be chosen and carries the only tick.
TEST (Menus, TempoFromListsTheMidiInputsPresentNow)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    CommandsRig setup;
    auto& c = *setup.controller;
    // These four rows, separator included, come before the inputs, so input i stands at position 4
    // + i.
    const juce::StringArray fixed{ "ProLink [x]", "Taps only", "---", "MIDI clock: all inputs" };

    setup.commands.hooks.midiInputs = []
    { return juce::Array<juce::MidiDeviceInfo>(); };
    EXPECT_EQ (textsOf (setup.commands.tempoFromMenu()), fixed);
    // Without the hook the menu lists the real inputs, which the peer below adds to.
    setup.commands.hooks.midiInputs = nullptr;

    JackMidiPeer peer (2, 0);
    ASSERT_TRUE (peer.isOpen()) << peer.getError();
    // Both lists are read after the peer has opened, so that they describe the same set of inputs.
    const auto items = commandItemsOf (setup.commands.tempoFromMenu());
    const auto inputs = MidiDevices::getAvailableInputs();
    ASSERT_EQ (items.size(), (size_t) fixed.size() + (size_t) inputs.size());

    int peerItem = -1;

    for (int i = 0; i < inputs.size(); ++i)
    {
        EXPECT_EQ (items[(size_t) fixed.size() + (size_t) i].text, inputs[i].name);

        // Matched by identifier because that is what the controller stores; the index is
        // zero-based, so 1 is the second output.
        if (inputs[i].identifier == peer.outputIdentifier (1))
            peerItem = fixed.size() + i;
    }

    // Stops the test here when the port is missing: -1 converted to size_t below would index far
    // outside the list.
    ASSERT_GE (peerItem, 0) << "the peer's second output is not listed";

    items[(size_t) peerItem].action();
    EXPECT_EQ (c.midiClockInput, peer.outputIdentifier (1));
    const auto after = commandItemsOf (setup.commands.tempoFromMenu());

    // Checks every row, so the tick must have left ProLink as well as arrived at the chosen input.
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ (after[i].ticked, (int) i == peerItem) << i;

    // Taps only, then an input that has gone: nothing ticked among the inputs.
    items[1].action();
    EXPECT_EQ (c.midiClockInput, "off");
    // An identifier matching no present input leaves the whole menu without a tick; it does not
    // fall back to ProLink or to all inputs.
    c.midiClockInput = "jack:gone:out_9";
    for (const auto& item : commandItemsOf (setup.commands.tempoFromMenu()))
        EXPECT_FALSE (item.ticked) << item.text;
}
