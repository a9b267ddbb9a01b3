#include "app/SystemLoadMonitor.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/Native.h"
#include "plugins/PluginCatalog.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/PopupMenuInput.h"
#include "tests/support/ScannerChildren.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/AboutComponent.h"
#include "ui/MainComponent.h"
#include "ui/PluginEditorWindow.h"
#include "ui/ScaledHolder.h"
#include "ui/Theme.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using namespace ControllerOnJack;

namespace
{
    /** The main component in a window of its own, drawn at a zoom by a ScaledHolder as the
        main window draws it. */
    struct HeaderRig
    {
        explicit HeaderRig (float zoom = 1.0f, juce::Point<int> size = { MainComponent::baseWidth, MainComponent::baseHeight })
        {
            monitor.stopReadings();
            auto component = std::make_unique<MainComponent> (controller, monitor);
            main = component.get();
            holder = std::make_unique<ScaledHolder> (std::move (component), size, ScaledHolder::Mode::fill);
            holder->setScale (zoom);
            holder->setSize (juce::roundToInt ((float) size.x * zoom), juce::roundToInt ((float) size.y * zoom));
            window.setUsingNativeTitleBar (true);
            window.setContentNonOwned (holder.get(), true);
            window.setTopLeftPosition (20, 20);
            window.setVisible (true);
        }

        ~HeaderRig()
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            AboutComponent::closeNow();
            window.clearContentComponent();
        }

        juce::Point<int> screen (int x, int y) const { return ScreenTest::onScreen (*main, juce::Point<int> (x, y)); }

        TempHome home;
        HostController controller;
        SystemLoadMonitor monitor;
        MainComponent* main = nullptr;
        std::unique_ptr<ScaledHolder> holder;
        juce::DocumentWindow window{ "Quenora", Theme::background, 0 };
    };

    bool aboutOpen()
    {
        const auto title = trf ("About %1", AppVariant::name);
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == title && c->isShowing())
                return true;

        return false;
    }

    /** Clicks the free header and waits until the window has the focus: openbox may keep a
        first click on a window without the focus for itself. */
    ::testing::AssertionResult focusHeader (HeaderRig& m)
    {
        // Away from where the tests double-click, so that it does not count as a first click.
        if (auto clicked = ScreenTest::click (m.screen (m.main->getWidth() / 2 + 150, 4)); ! clicked)
            return clicked;

        return ScreenTest::waitForWindow (m.window, [] (const ScreenTest::WindowInfo& info)
                                          { return ScreenTest::activeWindow() == info.id; });
    }

    /** The width of the ink of a colour in an area of the screen, 0 when there is none. */
    int inkWidth (const ScreenTest::Screenshot& shot, juce::Colour colour, juce::Rectangle<int> area, int tolerance)
    {
        return shot.boundsOf (colour, tolerance, area).getWidth();
    }
} // namespace

TEST (UiHeaderPainting, BandsAndFrameFollowTheEngineAtEveryZoom)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    for (const auto zoom : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (zoom);
        HeaderRig m (zoom, zoom > 1.0f ? juce::Point<int> (600, 370) : juce::Point<int> (MainComponent::baseWidth, MainComponent::baseHeight));
        auto& c = m.controller;
        ASSERT_TRUE (useServer (c));
        route (c, 0, 0, 0);
        addPlugin (c, 0, TestPlugins::Plugin::gain);
        ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));

        const auto w = m.main->getWidth(), h = m.main->getHeight();
        const auto band = m.screen (w / 2, 3);
        const auto frame = m.screen (1, h / 2); // the 2 px line centred on x = 1

        // Stopped: neither band nor frame.
        EXPECT_TRUE (ScreenTest::waitForColourAt (band, Theme::background));
        EXPECT_TRUE (ScreenTest::colourAt (frame, Theme::background));

        // Running: the danger band and frame.
        ASSERT_TRUE (startAndSettle (c)) << c.statusMessage;
        m.main->repaint();
        EXPECT_TRUE (ScreenTest::waitForColourAt (band, Theme::background.overlaidWith (Theme::danger.withAlpha ((juce::uint8) 0x2e)), 3));
        EXPECT_TRUE (ScreenTest::colourAt (frame, Theme::danger, 3));

        // The frame's corner: radius 10 on the screen at every zoom. 8 px below the frame's top
        // its left line is straight already (with 20 px, as the radius undivided would give at
        // zoom 2, it still curves away), while 1 px below it the corner leaves the edge empty.
        const auto top = ScreenTest::onScreen (*m.main, juce::Point<int> (0, 53)).y;
        const auto left = frame.x;
        const auto shot = ScreenTest::Screenshot::take();
        EXPECT_TRUE (shot.hasColourAt ({ left, top + 8 }, Theme::danger, 40)) << shot.keep().getFullPathName();
        EXPECT_FALSE (shot.hasColourAt ({ left, top + 1 }, Theme::danger, 40)) << shot.keep().getFullPathName() << " " << left << "," << top;

        // Rehearsal wins over running.
        c.setRehearsal (true);
        ASSERT_TRUE (c.rehearsal);
        m.main->repaint();
        EXPECT_TRUE (ScreenTest::waitForColourAt (band, Theme::background.overlaidWith (Theme::rehearsal.withAlpha ((juce::uint8) 0x29)), 3));
        EXPECT_TRUE (ScreenTest::colourAt (frame, Theme::rehearsal, 3));

        c.stop();
        m.main->repaint();
        EXPECT_TRUE (ScreenTest::waitForColourAt (frame, Theme::background));
    }
}

TEST (UiHeaderPainting, TagsSessionNameAndNoticeRows)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    HeaderRig m;
    auto& c = m.controller;
    auto& main = *m.main;
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    const auto w = main.getWidth(), h = main.getHeight();

    auto area = [&] (juce::Rectangle<int> local)
    {
        const auto topLeft = m.screen (local.getX(), local.getY());
        return juce::Rectangle<int> (topLeft.x, topLeft.y, local.getWidth(), local.getHeight());
    };

    // "ProLink" beside the logo, white at night, while the console link is on.
    const auto proLinkArea = area ({ 98, 14, 18, 13 }); // what the header buttons leave of it without a version
    const auto white = juce::Colours::white;
    EXPECT_TRUE (ScreenTest::waitUntil ("no ProLink tag", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.count (white, 30, proLinkArea) == 0; }));
    c.proLink.enabled = true;
    main.repaint();
    EXPECT_TRUE (ScreenTest::waitUntil ("the ProLink tag", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.count (white, 30, proLinkArea) > 5; }));
    c.proLink.enabled = false;

    // "DC ON" between the buffer box and the session buttons while delay compensation is on.
    const auto tagArea = area ({ main.bufferBox.getRight() + 12, main.bufferBox.getY(), main.openButton.getX() - 12 - main.bufferBox.getRight() - 12, main.bufferBox.getHeight() });
    EXPECT_TRUE (ScreenTest::waitUntil ("no DC ON tag", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.count (Theme::warning, 20, tagArea) == 0; }));
    c.setDelayCompensation (true);
    main.repaint();
    EXPECT_TRUE (ScreenTest::waitUntil ("the DC ON tag", [&] (const ScreenTest::Screenshot& shot)
                                        {
                                            const auto tag = shot.boundsOf (Theme::panel.overlaidWith (Theme::warning.withAlpha ((juce::uint8) 0x24)), 3, tagArea);
                                            const auto expected = Theme::font (11.0f, true).getStringWidthFloat ("DC ON") + 20.0f;
                                            return std::abs ((float) tag.getWidth() - expected) <= 3.0f && shot.count (Theme::warning, 20, tagArea) > 10; }));
    c.setDelayCompensation (false);

    // The session's name, or "untitled session", in the space by the session buttons: told
    // apart by the width of its ink.
    const auto nameArea = area (main.sessionNameArea);
    const auto ink = Theme::panel.overlaidWith (Theme::textTertiary);
    const auto font = Theme::font (10.0f);

    for (const auto& [file, text] : { std::pair<juce::File, juce::String> ({}, "untitled session"), { m.home.folder().getChildFile ("Friday Show.json"), "Friday Show" } })
    {
        SCOPED_TRACE (text);
        c.sessionFile = file;
        main.repaint();
        EXPECT_TRUE (ScreenTest::waitUntil ("the name " + text, [&] (const ScreenTest::Screenshot& shot)
                                            { return std::abs (inkWidth (shot, ink, nameArea, 40) - font.getStringWidthFloat (text)) <= 3.0f; }));
    }

    // Both notices: the device notice in the upper row, the status message in the lower.
    c.deviceNotice = "The device went away.";
    c.statusMessage = "A plugin failed.";
    c.changed (HostController::Change::display);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return main.noticeRowsHeight == 76; }));
    main.repaint();
    const auto upper = m.screen (w / 2, h - 76);
    const auto lower = m.screen (w / 2, h - 38);
    EXPECT_TRUE (ScreenTest::waitForColourAt (upper, Theme::warning, 3));
    EXPECT_TRUE (ScreenTest::colourAt (lower, Theme::danger, 3));

    // A click on the upper row removes the device notice alone, and the window gives up a row.
    std::vector<int> widened;
    main.onWidenWindow = [&] (int px)
    { widened.push_back (px); };
    ASSERT_TRUE (ScreenTest::click (m.screen (w / 2, h - 60)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return c.deviceNotice.isEmpty(); }));
    EXPECT_EQ (c.statusMessage, "A plugin failed.");
    EXPECT_TRUE (dispatchUntil ([&]
                                { return main.noticeRowsHeight == 38; }));
    EXPECT_EQ (widened, std::vector<int>{ -38 });
}

// The notice that the setup cannot be autosaved takes the status row while no status is shown.
// A click takes a status away, never the notice: that goes once an autosave is written.
TEST (UiHeaderMouse, TheAutosaveNoticeStaysInTheStatusRowUntilAnAutosaveIsWritten)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    HeaderRig m;
    auto& main = *m.main;
    auto& c = m.controller;
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    const auto w = main.getWidth(), h = main.getHeight();

    // A folder in the autosave's place: the write fails.
    const auto file = HostController::autosaveFile();
    ASSERT_TRUE (file.getChildFile ("keep").create().wasOk());
    c.writeAutosaveNow();
    ASSERT_TRUE (c.autosaveNotice.isNotEmpty());
    ASSERT_TRUE (dispatchUntil ([&]
                                { return main.noticeRowsHeight == 38; }));
    main.repaint();
    EXPECT_TRUE (ScreenTest::waitForColourAt (m.screen (w / 2, h - 38), Theme::danger, 3));

    c.statusMessage = "A plugin failed.";
    c.changed (HostController::Change::display);
    ASSERT_TRUE (ScreenTest::click (m.screen (w / 2, h - 20)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return c.statusMessage.isEmpty(); }));
    deliverPosted();
    EXPECT_TRUE (c.autosaveNotice.isNotEmpty());
    EXPECT_EQ (main.noticeRowsHeight, 38);
    main.repaint();
    EXPECT_TRUE (ScreenTest::waitForColourAt (m.screen (w / 2, h - 38), Theme::danger, 3));

    ASSERT_TRUE (file.deleteRecursively());
    c.writeAutosaveNow();
    EXPECT_TRUE (c.autosaveNotice.isEmpty());
    EXPECT_TRUE (dispatchUntil ([&]
                                { return main.noticeRowsHeight == 0; }));
}

TEST (UiHeaderMouse, DragsMoveTheWindowOnlyFromTheFreeHeader)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    HeaderRig m;
    auto& main = *m.main;
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    const auto free = juce::Point<int> (main.getWidth() / 2, 4);

    // Every release the program receives, wherever it lands (a menu's window too): a drag has
    // been handled once its release has, however late a loaded machine delivers its motions.
    struct Releases : juce::MouseListener
    {
        Releases() { juce::Desktop::getInstance().addGlobalMouseListener (this); }
        ~Releases() override { juce::Desktop::getInstance().removeGlobalMouseListener (this); }
        void mouseUp (const juce::MouseEvent&) override { ++count; }
        int count = 0;
    } releases;

    auto moved = [&] (juce::Point<int> from, int button) -> juce::Point<int>
    {
        const auto before = m.window.getScreenPosition();
        const auto released = releases.count;
        EXPECT_TRUE (ScreenTest::drag (m.screen (from.x, from.y), m.screen (from.x, from.y) + juce::Point<int> (60, 40), button));
        EXPECT_TRUE (dispatchUntil ([&]
                                    { return releases.count > released; }));
        deliverPosted();
        // The window manager moves the window later than JUCE knows it: wait for the screen.
        ScreenTest::waitUntilShown (m.window, 3000);
        return m.window.getScreenPosition() - before;
    };

    EXPECT_EQ (moved (free, 1), juce::Point<int> (60, 40));

    // From the logo: no move (the click opens About instead).
    EXPECT_EQ (moved ({ 50, 27 }, 1), juce::Point<int>());
    AboutComponent::closeNow();

    // A right-button drag opens the header's menu, no move.
    EXPECT_EQ (moved (free, 3), juce::Point<int>());
    juce::PopupMenu::dismissAllActiveMenus();

    // From a notice row, no move (the row goes instead).
    m.controller.statusMessage = "A plugin failed.";
    main.noticeRowsHeight = 38;
    main.resized();
    EXPECT_EQ (moved ({ main.getWidth() / 2, main.getHeight() - 20 }, 1), juce::Point<int>());
    EXPECT_TRUE (m.controller.statusMessage.isEmpty());

    // In full screen, no move.
    main.fullScreen = true;
    EXPECT_EQ (moved (free, 1), juce::Point<int>());
}

TEST (UiHeaderMouse, DoubleClickLogoAndShowTempo)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    HeaderRig m;
    auto& main = *m.main;
    auto toggles = 0;
    main.onToggleFullScreen = [&]
    {
        ++toggles;
        Native::toggleFullScreen (m.window); // what the shell puts there
    };
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    ASSERT_TRUE (focusHeader (m));
    const auto free = m.screen (main.getWidth() / 2, 4);

    // Double-click in the free header: full screen, and back.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (free.x), juce::String (free.y), "click", "--repeat", "2", "--delay", "80", "1" }));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return toggles == 1; }));
    EXPECT_TRUE (ScreenTest::waitForWindow (m.window, [] (const ScreenTest::WindowInfo& info)
                                            { return info.hasState ("_NET_WM_STATE_FULLSCREEN"); }));
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    const auto again = m.screen (main.getWidth() / 2, 4);
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (again.x), juce::String (again.y), "click", "--repeat", "2", "--delay", "80", "1" }));
    EXPECT_TRUE (ScreenTest::waitForWindow (m.window, [] (const ScreenTest::WindowInfo& info)
                                            { return ! info.hasState ("_NET_WM_STATE_FULLSCREEN"); }));
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));

    // The logo opens About, and a second click closes it.
    ASSERT_TRUE (focusHeader (m));
    ASSERT_TRUE (ScreenTest::click (m.screen (50, 27)));
    EXPECT_TRUE (dispatchUntil (aboutOpen));
    ASSERT_TRUE (focusHeader (m)); // About took the focus
    ASSERT_TRUE (ScreenTest::click (m.screen (50, 27)));
    EXPECT_TRUE (dispatchUntil ([]
                                { return ! aboutOpen(); }));

    // The header's right-click menu: "Show Tempo", ticked while shown, greyed without a callback.
    auto itemState = [&] (bool& ticked, bool& enabled)
    {
        EXPECT_TRUE (focusHeader (m));
        EXPECT_TRUE (ScreenTest::click (m.screen (main.getWidth() / 2, 4), 3));
        juce::Component* item = nullptr;
        const auto found = dispatchUntil ([&]
                                          { return (item = PopupMenuInput::menuItem (TRANS ("Show Tempo"))) != nullptr; });
        EXPECT_TRUE (found);

        if (item == nullptr)
            return item;

        ticked = item->getAccessibilityHandler()->getCurrentState().isChecked();
        enabled = item->getAccessibilityHandler()->getActions().contains (juce::AccessibilityActionType::press);
        return item;
    };

    auto ticked = false, enabled = false;
    itemState (ticked, enabled);
    EXPECT_TRUE (ticked);
    EXPECT_FALSE (enabled);
    juce::PopupMenu::dismissAllActiveMenus();
    deliverPosted();

    auto tempoToggles = 0;
    main.onToggleTempo = [&]
    { ++tempoToggles; };
    main.setTempoShown (false);
    auto* item = itemState (ticked, enabled);
    EXPECT_FALSE (ticked);
    EXPECT_TRUE (enabled);
    ASSERT_NE (item, nullptr);
    ASSERT_TRUE (PopupMenuInput::clickMenuItem (*item));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return tempoToggles == 1; }));
}

TEST (UiHeaderPainting, FixedCaptionsHoldTheirTextsInEveryLanguage)
{
    struct Language
    {
        const char* code;
        const char* table;
        int tableSize;
    };

    const Language languages[]{ { "en", nullptr, 0 },
                                { "es", BinaryData::Spanish_txt, BinaryData::Spanish_txtSize },
                                { "zh", BinaryData::Chinese_txt, BinaryData::Chinese_txtSize } };

    // The session buttons' captions have their button's width and 16 px; the device bar's own
    // captions run to the next field.
    const std::pair<const char*, float> captions[]{ { "Load", 68.0f }, { "Save As", 68.0f }, { "Save", 68.0f }, { "Sample Rate", 130.0f }, { "Latency (Buffer)", 150.0f }, { "Device", 320.0f } };

    for (auto& language : languages)
    {
        SCOPED_TRACE (language.code);
        Loc::activateLanguage (language.code, language.table != nullptr ? juce::String::fromUTF8 (language.table, language.tableSize) : juce::String());
        const auto font = Theme::font (10.0f, true, 0.4f);

        for (const auto& [key, width] : captions)
        {
            const auto text = juce::translate (key).toUpperCase();
            EXPECT_LE (font.getStringWidthFloat (text), width) << text;
        }
    }

    Loc::activateLanguage ("en", {});
}

TEST (UiHeaderActions, MenuWithAndWithoutQuit)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    HeaderRig m;
    auto& main = *m.main;

    struct Menus : juce::MenuBarModel
    {
        juce::StringArray getMenuBarNames() override { return { "File", "View" }; }
        juce::PopupMenu getMenuForIndex (int, const juce::String& name) override
        {
            juce::PopupMenu menu;
            menu.addItem (name + " item", [] {});
            return menu;
        }
        void menuItemSelected (int, int) override {}
    } menus;

    main.menuModel = &menus;
    main.menuButton.setVisible (true);
    main.resized();
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    ASSERT_TRUE (focusHeader (m));

    auto open = [&]
    {
        EXPECT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.menuButton)));
        return dispatchUntil ([]
                              { return PopupMenuInput::menuItem ("File") != nullptr && PopupMenuInput::menuItem ("View") != nullptr; });
    };

    // Without a quit callback: the menus alone.
    ASSERT_TRUE (open());
    EXPECT_EQ (PopupMenuInput::menuItem (TRANS ("Quit")), nullptr);
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (dispatchUntil ([]
                                { return PopupMenuInput::menuItem ("File") == nullptr; }));

    // With one: "Quit" last, and it quits.
    auto quits = 0;
    main.onQuit = [&]
    { ++quits; };
    ASSERT_TRUE (open());
    auto* quit = PopupMenuInput::menuItem (TRANS ("Quit"));
    ASSERT_NE (quit, nullptr);
    EXPECT_GT (quit->getY(), PopupMenuInput::menuItem ("View")->getY());
    ASSERT_TRUE (PopupMenuInput::clickMenuItem (*quit));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return quits == 1; }));
}

TEST (UiHeaderActions, AppearanceButtonOffersTheOtherMode)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    HeaderRig m;

    for (const auto day : { true, false })
    {
        Theme::dayMode = day;
        m.main->updateAppearanceButton();
        EXPECT_EQ (m.main->appearanceButton.symbolName, day ? "moon" : "sun.max");
        EXPECT_EQ (m.main->appearanceButton.getTooltip(), day ? "Night mode" : "Day mode");
        EXPECT_EQ (m.main->appearanceButton.getTitle(), day ? "Night mode" : "Day mode");
    }
}

TEST (UiHeaderActions, UndoPutsEveryChainBackOnlyWhenChainsMayChange)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    HeaderRig m;
    auto& c = m.controller;
    auto& main = *m.main;
    PluginEditorWindow::install (c);
    ASSERT_TRUE (useServer (c));

    std::vector<int> uids;

    for (int channel = 0; channel < 3; ++channel)
    {
        route (c, channel, channel, channel);
        uids.push_back (addPlugin (c, channel, TestPlugins::Plugin::gain).uid);
    }

    const auto chainsBefore = [&]
    {
        std::vector<int> ids;

        for (int channel = 0; channel < 3; ++channel)
            ids.push_back (c.channels[(size_t) channel].plugins.front().uid);

        return ids;
    };

    ASSERT_TRUE (startAndSettle (c)) << c.statusMessage;
    c.setRehearsal (true);
    c.openEditor (1, uids[1]);
    ASSERT_EQ (c.editors.count (uids[1]), 1u);

    // One step over every channel: clear all.
    c.clearAllChannels();
    ASSERT_FALSE (c.channels[0].plugins.front().component.has_value());
    ASSERT_FALSE (c.undoSteps.empty());

    // Running outside rehearsal: the button does nothing.
    c.setRehearsal (false);
    main.undoButton.setVisible (true); // as the refresh shows it while a step is there
    main.resized();
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    ASSERT_TRUE (focusHeader (m));
    const auto steps = c.undoSteps.size();
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.undoButton)));
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (c.undoSteps.size(), steps);
    EXPECT_FALSE (c.channels[0].plugins.front().component.has_value());

    // Stopped: every channel's chain comes back at once, and the window of a plugin that no
    // longer runs as it did is closed.
    c.stop();
    main.undoButton.setVisible (true);
    main.resized();
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.undoButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return c.undoSteps.size() == steps - 1; }));
    EXPECT_EQ (chainsBefore(), uids);
    EXPECT_EQ (c.editors.count (uids[1]), 0u);
}

TEST (UiHeaderActions, SaveWritesTheSessionFileOrAsksForOne)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    HeaderRig m;
    auto& c = m.controller;
    auto& main = *m.main;
    c.channels[4].label = "Lead vocal";
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    ASSERT_TRUE (focusHeader (m));

    // With a session file: Save writes it.
    const auto file = m.home.folder().getChildFile ("Show.json");
    c.sessionFile = file;
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.saveButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return file.existsAsFile() && file.loadFileAsString().contains ("Lead vocal"); }));
    EXPECT_EQ (c.fileChooser, nullptr);

    // Without one: the chooser asks where.
    c.sessionFile = juce::File();
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.saveButton)));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return c.fileChooser != nullptr; }));
}

TEST (UiHeaderPainting, ScanProgressPulsesUnderTheDeviceBoxDuringARealScan)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    HeaderRig m;
    auto& main = *m.main;

    // The hanger keeps the scan running until it is stopped: a scan of quick plugins alone may
    // be over before a screenshot is taken.
    for (auto kind : { TestPlugins::Plugin::gain, TestPlugins::Plugin::latency, TestPlugins::Plugin::filter, TestPlugins::Plugin::burner, TestPlugins::Plugin::hanger })
        TestPlugins::install (kind);

    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    const auto topLeft = m.screen (main.scanArea.getX(), main.scanArea.getY());
    const juce::Rectangle<int> area (topLeft.x, topLeft.y, main.scanArea.getWidth(), main.scanArea.getHeight());

    // Warning ink at any point of the pulse: amber, from 45 % to full strength over the panel.
    auto amberPixels = [&] (const ScreenTest::Screenshot& shot)
    {
        auto count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = shot.colourAt ({ x, y }); c.getRed() > 110 && c.getRed() > c.getBlue() + 50 && c.getGreen() > c.getBlue() + 30)
                    ++count;

        return count;
    };

    EXPECT_TRUE (ScreenTest::waitUntil ("no scan text", [&] (const ScreenTest::Screenshot& shot)
                                        { return amberPixels (shot) == 0; }));

    ScannerChildren::ScopedExecutable scanner{ QUENORA_EXECUTABLE };
    auto& catalog = PluginCatalog::shared();
    catalog.rescan (PluginFormat::vst3);
    ASSERT_NE (catalog.vst3Scan, nullptr);
    main.scanShown = true; // what the main timer sets from the first tick that sees the scan

    // Seen while the scan runs, repainted as it goes.
    auto seen = false;

    while (catalog.vst3Scan != nullptr && ! seen)
    {
        main.repaint();
        const auto shot = ScreenTest::Screenshot::take();
        seen = amberPixels (shot) > 10;
        dispatchFor (20);
    }

    EXPECT_TRUE (seen);
    catalog.stopScan();
    ASSERT_EQ (catalog.vst3Scan, nullptr);

    main.scanShown = false;
    main.repaint();
    EXPECT_TRUE (ScreenTest::waitUntil ("the scan text gone", [&] (const ScreenTest::Screenshot& shot)
                                        { return amberPixels (shot) == 0; }));
}
