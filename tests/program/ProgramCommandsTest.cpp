// The program's commands reach what they name, in the real program started as a child on the
// test's display (with openbox), its own HOME and a JACK server with the dummy backend, driven by
// real X input: the header menu's About and Check for Updates, Touchscreen Friendly and the
// plugin control strip over an open plugin window, and a snapshot recall seen in that window's
// bypass button. Where a control lies comes from a main component laid out here at the window's
// size; the plugin window's state from what the window manager says of it and its pixels.

#include "base/AppData.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "core/RoutingSession.h"
#include "core/Snapshot.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ProgramFixture.h"
#include "tests/support/ProgramScreen.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/TextOnScreen.h"
#include "ui/ConfirmComponent.h"
#include "ui/PluginCell.h"
#include "ui/SnapshotBar.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

using Result = ::testing::AssertionResult;
using Look = TextOnScreen::Look;

namespace
{
    constexpr int commandsDeadlineMs = 30000;

    /** The plugin window's control strip as it is drawn outside touch mode, and the header
        that takes its place in touch mode. */
    constexpr int commandsStripHeight = 34;
    constexpr int commandsTouchHeaderHeight = 56;
    /** The gain test plugin's editor at its default size. */
    constexpr int commandsGainEditorHeight = 200;

    /** A menu item as drawn in the mode: touch mode draws it larger. Only the mode's own look:
        a text looked for in the other's size too can match other text of the window. */
    Look commandsMenuLook (bool touch, bool highlighted)
    {
        if (highlighted)
            return touch ? Look{ Theme::font (17.0f), juce::Colours::white, Theme::accent } : ProgramScreen::highlightedMenuItem();

        return touch ? Look{ Theme::font (17.0f), Theme::textPrimary, Theme::panelElevated } : ProgramScreen::menuItem();
    }
} // namespace

// The update check asks a loopback port where nothing listens (ProgramFixture): "Check for
// Updates…" answers that it could not check.
class UiProgramCommands : public ProgramFixture
{
protected:
    /** Stores an autosave whose strip 1 takes input 1 to output 1 through the gain plugin, with
        snapshot 1 holding that plugin not bypassed as the current place; starts the program on
        it with the engine running and waits for the engine. */
    Result startWithGain()
    {
        const auto component = ControllerOnJack::componentOf (TestPlugins::Plugin::gain);

        RoutingSession::PluginPreset gain;
        gain.pluginFormat = juce::String ("VST3");
        gain.pluginIdentifier = component.identifier;
        gain.pluginUniqueId = component.uniqueId;
        gain.pluginName = component.name;

        RoutingSession session;
        session.channels.resize (1);
        session.channels[0].inputChannel = 0;
        session.channels[0].outputChannel = 0;
        session.channels[0].plugins = { gain };

        RoutingSession::StoredSnapshot snapshot;
        snapshot.place = 0;
        snapshot.name = "Verse";
        snapshot.channels = { { SnapshotPlugin (Snapshot::keyOf (component), {}, false) } };
        session.snapshots.push_back (snapshot);
        session.currentSnapshot = 0;

        if (! AppData::folder().createDirectory() || ! autosave().replaceWithText (session.toJSON()))
            return ::testing::AssertionFailure() << "the autosave could not be written";

        auto settings = ProgramScreen::settingsForLanguage ("en");
        settings["StartOnLaunch"] = "1";
        settings["Snapshots"] = "1";
        settings["SnapshotNoticeOff"] = "1";

        if (auto started = ProgramScreen::startWithMainWindow (program, settings, mainWindowId, mainWindow, commandsDeadlineMs); ! started)
            return started;

        if (! systemLog.waitFor (program.getProcessId(), "Engine started on \"system\"", commandsDeadlineMs))
            return ::testing::AssertionFailure() << "the engine did not start\n"
                                                 << systemLog.everything();

        twin->controller.channels[0].plugins.front().component = component;
        twin->controller.channels[0].inputChannel = 0;
        twin->controller.channels[0].outputChannel = 0;
        twin->controller.setSnapshotsEnabled (true);
        return followMainWindow();
    }

    static juce::File autosave() { return AppData::folder().getChildFile ("Autosave.json"); }

    /** The main window's place read again once it holds it, painted, and the twin laid out there. */
    Result followMainWindow()
    {
        if (! ProgramScreen::holdsItsPlace (mainWindowId, mainWindow, 150, commandsDeadlineMs))
            return ::testing::AssertionFailure() << "the main window did not hold its place";

        twin->layOut (mainWindow);
        return ProgramScreen::waitUntilPainted (mainWindow);
    }

    /** The main window brought forward with the focus, as a user's click on it would. */
    Result activateMainWindow()
    {
        if (auto activated = ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (mainWindowId) }); ! activated)
            return activated;

        if (! dispatchUntil ([&]
                             { return ScreenTest::activeWindow() == mainWindowId; },
                             commandsDeadlineMs))
            return ::testing::AssertionFailure() << "the main window did not take the focus";

        return followMainWindow();
    }

    /** Takes screenshots until every text shows in the area in one of its looks; where each
        one shows is kept in `found`. */
    Result waitForTexts (const juce::String& what, juce::Rectangle<int> area, const std::vector<std::pair<juce::String, std::vector<Look>>>& texts)
    {
        juce::StringArray missing;

        if (ScreenTest::waitUntil (
                what,
                [&] (const ScreenTest::Screenshot& shot)
                {
                    missing.clear();

                    for (const auto& [text, looks] : texts)
                    {
                        if (const auto place = TextOnScreen::find (shot.getImage(), area, text, looks))
                            found[text] = *place;
                        else
                            missing.add (text);
                    }

                    return missing.isEmpty();
                },
                commandsDeadlineMs))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << what << ": \"" << missing.joinIntoString ("\", \"") << "\" not shown";
    }

    /** Clicks an item of the open pop-up menu where it was found, once it shows highlighted
        under the pointer and the menu has been up long enough to take a release (a JUCE menu
        takes none within its first 250 ms). */
    Result clickMenuItem (const juce::String& text, juce::uint32 menuShownAt)
    {
        const auto place = found[text];

        if (auto moved = ProgramScreen::pointInProgram (place.getCentre()); ! moved)
            return moved;

        if (auto highlighted = waitForTexts ("\"" + text + "\" highlighted", place.expanded (6), { { text, { commandsMenuLook (touch, true) } } }); ! highlighted)
            return highlighted;

        dispatchUntil ([&]
                       { return juce::Time::getMillisecondCounter() - menuShownAt > 300; },
                       commandsDeadlineMs);
        return ProgramScreen::clickInProgram (place.getCentre());
    }

    /** Opens the header menu with its button (again if a loaded machine lost the click) until
        the texts show in it. */
    Result openHeaderMenu (const std::vector<juce::String>& texts, juce::uint32& shownAt)
    {
        if (auto activated = activateMainWindow(); ! activated)
            return activated;

        std::vector<std::pair<juce::String, std::vector<Look>>> wanted;

        for (const auto& text : texts)
            wanted.push_back ({ text, { commandsMenuLook (touch, false), commandsMenuLook (touch, true) } });

        auto shown = ::testing::AssertionFailure() << "the header menu did not open";

        for (int attempt = 0; attempt < 2 && ! shown; ++attempt)
        {
            if (attempt > 0 && ! ScreenTest::pressKeys ("Escape"))
                break;

            if (auto clicked = ProgramScreen::clickInProgram (twin->onScreen (twin->main->menuButton)); ! clicked)
                return clicked;

            shown = waitForTexts ("the header menu", menuArea(), wanted);
        }

        shownAt = juce::Time::getMillisecondCounter();
        return shown;
    }

    /** Chooses an item of the header menu's View menu. The submenu opens when the pointer
        rests on its item; a loaded machine may miss that, and a click on the item opens it too.
        In touch mode the View menu's rows are taller than the screen holds: it shows its top
        and scrolls, so an item further down is reached with the Up key, which goes round from
        the first item to the last, as a user of the keyboard would. */
    Result chooseFromViewMenu (const juce::String& item)
    {
        juce::uint32 shownAt = 0;

        if (auto opened = openHeaderMenu ({ juce::translate ("View") }, shownAt); ! opened)
            return opened;

        const auto view = found[juce::translate ("View")];
        const auto first = juce::translate ("Lock Controls");
        const auto area = menuArea();
        std::optional<juce::Rectangle<int>> itemPlace;
        auto submenu = ::testing::AssertionFailure() << "the View menu did not open";

        for (int attempt = 0; attempt < 2 && ! submenu; ++attempt)
        {
            if (auto moved = attempt == 0 ? ProgramScreen::pointInProgram (view.getCentre()) : ProgramScreen::clickInProgram (view.getCentre()); ! moved)
                return moved;

            submenu = ScreenTest::waitUntil (
                "the View menu",
                [&] (const ScreenTest::Screenshot& shot)
                {
                    itemPlace = TextOnScreen::find (shot.getImage(), area, item, { commandsMenuLook (touch, false) });
                    return itemPlace.has_value() || TextOnScreen::find (shot.getImage(), area, first, { commandsMenuLook (touch, false) }).has_value();
                },
                attempt == 0 ? 15000 : commandsDeadlineMs);
        }

        if (! submenu)
            return submenu;

        if (itemPlace.has_value())
        {
            found[item] = *itemPlace;
            return clickMenuItem (item, shownAt);
        }

        // The keys go to the open menu, whichever of the program's windows has the focus.
        // One step at a time: each press is seen to move the highlight before the next.
        for (int step = 0; step < 30; ++step)
        {
            const auto before = ScreenTest::Screenshot::take().getImage();

            if (auto pressed = ScreenTest::pressKeys ("Up"); ! pressed)
                return pressed;

            auto highlighted = false;

            if (auto moved = ScreenTest::waitUntil (
                    "the View menu's highlight moved",
                    [&] (const ScreenTest::Screenshot& shot)
                    {
                        if (ProgramScreen::changedArea (before, shot.getImage()).isEmpty())
                            return false;

                        highlighted = TextOnScreen::find (shot.getImage(), area, item, { commandsMenuLook (touch, true) }).has_value();
                        return true;
                    },
                    commandsDeadlineMs);
                ! moved)
                return moved;

            // A scroll and the highlight may come in two paints.
            if (! highlighted)
            {
                const auto again = ScreenTest::Screenshot::take();
                highlighted = TextOnScreen::find (again.getImage(), area, item, { commandsMenuLook (touch, true) }).has_value();
            }

            if (highlighted)
                return ScreenTest::pressKeys ("Return");
        }

        return ::testing::AssertionFailure() << "\"" << item << "\" was not reached in the View menu; screenshot kept at "
                                             << ScreenTest::Screenshot::take().keep().getFullPathName();
    }

    static juce::Rectangle<int> screen() { return ScreenTest::Screenshot::take().getImage().getBounds(); }

    /** Where the header menu and its submenus open: below the menu button and right of it. */
    juce::Rectangle<int> menuArea()
    {
        const auto button = twin->areaOnScreen (twin->main->menuButton);
        return screen().withLeft (button.getX() - 20).withTop (button.getBottom());
    }

    /** The gain plugin's window, once it shows as the condition asks and holds its place. */
    Result pluginWindowWith (const juce::String& what, const std::function<bool (const ScreenTest::WindowInfo&)>& condition)
    {
        std::optional<ScreenTest::WindowInfo> last;

        if (ProgramScreen::waitForSettledWindow (program, gainTitle, condition, last, commandsDeadlineMs))
        {
            pluginWindow = *last;
            return ::testing::AssertionSuccess();
        }

        auto failure = ::testing::AssertionFailure() << "the plugin window did not show " << what;

        if (last.has_value())
            failure << ": it is at " << last->bounds.toString() << (last->viewable ? "" : ", not viewable") << ", frame top " << last->frameTop();
        else
            failure << ": there is none";

        return failure << " (its editor " << editorHeight << " px high); screenshot kept at " << ScreenTest::Screenshot::take().keep().getFullPathName();
    }

    static bool framed (const ScreenTest::WindowInfo& w) { return w.frameTop() > 0; }

    /** Opens the gain plugin's window with a click on its cell's name, and moves it to the
        screen's bottom left, away from the main window's header and strip 1. */
    Result openGainWindow()
    {
        if (auto activated = activateMainWindow(); ! activated)
            return activated;

        // The running plugin gives the cell a Quick Control: the name lies left of it.
        auto& cell = *twin->strip (0).cells[0];
        cell.quickCount = 1;
        twin->strip (0).layOutCells (false);
        const auto area = twin->areaOnScreen (cell);
        cell.quickCount = 0;
        twin->strip (0).layOutCells (false);

        if (auto clicked = ProgramScreen::clickInProgram ({ area.getX() + 40, area.getCentreY() }); ! clicked)
            return clicked;

        // At the editor's size: the window may show at another size for a moment first.
        if (auto shown = pluginWindowWith ("with its title bar, at its editor's size", [] (const ScreenTest::WindowInfo& w)
                                           { return framed (w) && w.bounds.getHeight() == commandsGainEditorHeight + commandsStripHeight; });
            ! shown)
            return shown;

        const auto bottom = screen().getBottom() - pluginWindow.bounds.getHeight() - pluginWindow.frameTop() - 20;

        if (auto moved = ScreenTest::xdotool ({ "windowmove", "--sync", juce::String (pluginWindow.id), "0", juce::String (bottom) }); ! moved)
            return moved;

        if (auto held = pluginWindowWith ("at the bottom left", [bottom] (const ScreenTest::WindowInfo& w)
                                          { return framed (w) && w.bounds.getHeight() == commandsGainEditorHeight + commandsStripHeight
                                                   && std::abs (w.bounds.getY() - w.frameTop() - bottom) <= 2 + w.frameTop(); });
            ! held)
            return held;

        editorHeight = commandsGainEditorHeight;
        return ::testing::AssertionSuccess();
    }

    /** Pixels of the plugin window's top strip in the warning colour of a lit bypass button. */
    int bypassInk()
    {
        return ScreenTest::Screenshot::take().count (Theme::warning, 24, pluginWindow.bounds.withHeight (commandsStripHeight));
    }

    Result bypassLit (const juce::String& what, bool lit)
    {
        int ink = 0;

        if (dispatchUntil ([&]
                           {
                               ink = bypassInk();
                               return lit ? ink > 300 : ink == 0; },
                           commandsDeadlineMs))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << what << ": the bypass button shows " << ink << " px of its lit colour; screenshot kept at "
                                             << ScreenTest::Screenshot::take().keep().getFullPathName();
    }

    /** The autosave (written a moment after each change) says the gain plugin is bypassed or not. */
    Result autosaveSaysBypassed (bool bypassed)
    {
        if (dispatchUntil ([&]
                           {
                               juce::String error;
                               const auto session = RoutingSession::fromJSON (autosave().loadFileAsString(), error);
                               return session.has_value() && ! session->channels.empty() && ! session->channels[0].plugins.empty()
                                      && session->channels[0].plugins[0].bypass.value_or (false) == bypassed; },
                           commandsDeadlineMs))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "the autosave does not hold the plugin " << (bypassed ? "bypassed" : "running") << "; screenshot kept at "
                                             << ScreenTest::Screenshot::take().keep().getFullPathName() << "\n"
                                             << autosave().loadFileAsString();
    }

    /** A click on the plugin window's bypass button, the first of its control strip, after the
        pointer moved off it again (the pointer over it would draw it lighter). */
    Result clickBypass()
    {
        if (auto clicked = ProgramScreen::clickInProgram (pluginWindow.bounds.getPosition() + juce::Point<int> (32, 17)); ! clicked)
            return clicked;

        return ScreenTest::moveMouse ({ 2, 2 });
    }

    unsigned long mainWindowId = 0;
    juce::Rectangle<int> mainWindow;
    std::map<juce::String, juce::Rectangle<int>> found;

    const juce::String gainTitle = TestPlugins::pluginName (TestPlugins::Plugin::gain);
    ScreenTest::WindowInfo pluginWindow;
    /** The plugin's editor's height, the window's less its control strip. */
    int editorHeight = 0;
    /** Whether the program is in touch mode, which draws its menus larger. */
    bool touch = false;
};

//==============================================================================
// Without a menu bar on this system, About and Check for Updates are items of the header's
// menu, after the application's menus and before Quit; each one does what it names.
TEST_F (UiProgramCommands, TheHeaderMenuHoldsAboutAndCheckForUpdatesBeforeQuit)
{
    ASSERT_TRUE (startWithGain());

    const auto about = trf ("About %1", AppVariant::name);
    const auto check = juce::translate (juce::CharPointer_UTF8 ("Check for Updates\xe2\x80\xa6"));
    const auto quit = juce::translate ("Quit");
    const auto view = juce::translate ("View");

    struct Case
    {
        juce::String item, windowTitle, closeKey;
    };

    for (const auto& [item, windowTitle, closeKey] : { Case{ check, juce::translate ("Couldn't Check for Updates"), "Return" }, Case{ about, about, "Escape" } })
    {
        SCOPED_TRACE (item);
        juce::uint32 shownAt = 0;
        ASSERT_TRUE (openHeaderMenu ({ view, about, check, quit }, shownAt));

        // In that order, down one column.
        EXPECT_LT (found[view].getY(), found[about].getY());
        EXPECT_LT (found[about].getY(), found[check].getY());
        EXPECT_LT (found[check].getY(), found[quit].getY());
        EXPECT_LE (std::abs (found[about].getX() - found[quit].getX()), 2);

        ASSERT_TRUE (clickMenuItem (item, shownAt));

        std::optional<ScreenTest::WindowInfo> box;
        ASSERT_TRUE (dispatchUntil ([&]
                                    {
                                        const auto id = program.windowTitled (windowTitle);
                                        box = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;
                                        return box.has_value() && box->viewable && ScreenTest::activeWindow() == box->id; },
                                    commandsDeadlineMs))
            << "no window \"" << windowTitle << "\" with the focus";

        ASSERT_TRUE (ScreenTest::pressKeys (closeKey));
        EXPECT_TRUE (dispatchUntil ([&]
                                    {
                                        const auto info = ScreenTest::describeWindow (box->id);
                                        return ! info.has_value() || ! info->viewable; },
                                    commandsDeadlineMs))
            << "\"" << windowTitle << "\" stayed";
    }
}

// Touchscreen Friendly from the View menu trades an open plugin window's title bar for its own
// header with its close button at once, and back.
TEST_F (UiProgramCommands, TouchscreenFriendlyReframesAnOpenPluginWindowBothWays)
{
    ASSERT_TRUE (startWithGain());
    ASSERT_TRUE (openGainWindow());
    const auto touchscreenFriendly = juce::translate ("Touchscreen Friendly");

    ASSERT_TRUE (chooseFromViewMenu (touchscreenFriendly));
    touch = true;
    ASSERT_TRUE (pluginWindowWith ("without its title bar, under its own header", [this] (const ScreenTest::WindowInfo& w)
                                   { return w.frameTop() <= 0 && w.bounds.getHeight() == editorHeight + commandsTouchHeaderHeight; }));

    ASSERT_TRUE (chooseFromViewMenu (touchscreenFriendly));
    touch = false;
    ASSERT_TRUE (pluginWindowWith ("with its title bar and control strip again", [this] (const ScreenTest::WindowInfo& w)
                                   { return framed (w) && w.bounds.getHeight() == editorHeight + commandsStripHeight; }));

    // Once more into touch mode: the header's own close button (44 px wide, 8 px from the right
    // edge) closes the window.
    ASSERT_TRUE (chooseFromViewMenu (touchscreenFriendly));
    touch = true;
    ASSERT_TRUE (pluginWindowWith ("without its title bar again", [this] (const ScreenTest::WindowInfo& w)
                                   { return w.frameTop() <= 0 && w.bounds.getHeight() == editorHeight + commandsTouchHeaderHeight; }));
    ASSERT_TRUE (ProgramScreen::clickInProgram ({ pluginWindow.bounds.getRight() - 8 - 22, pluginWindow.bounds.getY() + commandsTouchHeaderHeight / 2 }));
    EXPECT_TRUE (dispatchUntil ([&]
                                {
                                    const auto info = ScreenTest::describeWindow (pluginWindow.id);
                                    return ! info.has_value() || ! info->viewable; },
                                commandsDeadlineMs))
        << "the plugin window stayed";
}

// The plugin window's own menu hides the control strip (after its question) and the View menu
// shows it again: the open window loses and regains the strip's height and its buttons at once.
TEST_F (UiProgramCommands, ThePluginControlStripGoesAndComesBackInAnOpenPluginWindow)
{
    ASSERT_TRUE (startWithGain());
    ASSERT_TRUE (openGainWindow());

    // The strip with its buttons, as the window shows it now.
    const auto stripShot = ScreenTest::Screenshot::take().getImage();
    const auto stripAt = pluginWindow.bounds.getPosition();
    const auto stripShows = [&] (const ScreenTest::Screenshot& shot)
    {
        const auto strip = pluginWindow.bounds.withHeight (commandsStripHeight);
        return ProgramScreen::differingShare (stripShot, shot.getImage(), strip, stripAt - strip.getPosition(), 24) < 0.02;
    };
    // A right click in the strip, left of its bypass button.
    const auto hide = juce::translate ("Hide Plugin Control Strip");
    std::optional<juce::Rectangle<int>> item;
    juce::uint32 shownAt = 0;

    for (int attempt = 0; attempt < 2 && ! item.has_value(); ++attempt)
    {
        if (attempt > 0)
        {
            ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
        }

        ASSERT_TRUE (ProgramScreen::clickInProgram (pluginWindow.bounds.getPosition() + juce::Point<int> (4, 17), 3));

        if (waitForTexts ("the plugin window's menu", screen(), { { hide, { commandsMenuLook (touch, false) } } }))
            item = found[hide];
    }

    ASSERT_TRUE (item.has_value());
    shownAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (clickMenuItem (hide, shownAt));

    ConfirmComponent::Options options;
    options.title = juce::translate ("Hide the plugin control strip?");
    options.message = juce::translate ("The control strip above every plugin goes: its MIDI control, tempo and sidechain choices. The sidechain can still be chosen from the channel's menu. To bring it back, switch on Show Plugin Control Strip in the View menu.");
    options.confirmText = juce::translate ("Hide");
    options.danger = false;

    std::optional<ScreenTest::WindowInfo> sheet;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    const auto id = program.windowTitled (options.title);
                                    sheet = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;
                                    return sheet.has_value() && sheet->viewable; },
                                commandsDeadlineMs));
    ASSERT_TRUE (ProgramScreen::holdsItsPlace (sheet->id, sheet->bounds, 150, commandsDeadlineMs));
    ConfirmComponent layout (options);
    layout.setSize (380, ConfirmComponent::sheetHeight (options));
    ASSERT_TRUE (ProgramScreen::clickInProgram (sheet->bounds.getPosition() + layout.confirmButton.getBounds().getCentre()));

    // The window is its editor alone: the strip's height gone, its buttons with it.
    ASSERT_TRUE (pluginWindowWith ("without its control strip", [this] (const ScreenTest::WindowInfo& w)
                                   { return framed (w) && w.bounds.getHeight() == editorHeight; }));
    EXPECT_TRUE (ScreenTest::waitUntil ("the editor at the window's top", [&] (const ScreenTest::Screenshot& shot)
                                        { return ! stripShows (shot); }));

    ASSERT_TRUE (chooseFromViewMenu (juce::translate ("Show Plugin Control Strip")));
    ASSERT_TRUE (pluginWindowWith ("with its control strip again", [this] (const ScreenTest::WindowInfo& w)
                                   { return framed (w) && w.bounds.getHeight() == editorHeight + commandsStripHeight; }));
    EXPECT_TRUE (ScreenTest::waitUntil ("the strip drawn with its buttons again", stripShows, commandsDeadlineMs));
}

// A recalled snapshot brings the plugin's bypass back: the open window's bypass button shows the
// recalled state at once, and pressing it then does what it shows.
TEST_F (UiProgramCommands, ARecallShowsItsBypassInAnOpenPluginWindowWhoseButtonActsFromThere)
{
    ASSERT_TRUE (startWithGain());
    ASSERT_TRUE (openGainWindow());
    ASSERT_TRUE (bypassLit ("at the start", false));

    ASSERT_TRUE (clickBypass());
    ASSERT_TRUE (bypassLit ("once pressed", true));
    ASSERT_TRUE (autosaveSaysBypassed (true));

    // The current place's box in the bar recalls it: the plugin runs again, as stored.
    ASSERT_TRUE (activateMainWindow());
    auto& bar = twin->main->snapshotBar;
    ASSERT_TRUE (ProgramScreen::clickInProgram (twin->onScreen (bar, juce::Point<int> (bar.getWidth() / 2, 22))));
    ASSERT_TRUE (autosaveSaysBypassed (false));
    EXPECT_TRUE (bypassLit ("after the recall", false));

    // Pressed again, the button bypasses the plugin, and shows it.
    ASSERT_TRUE (clickBypass());
    EXPECT_TRUE (autosaveSaysBypassed (true));
    EXPECT_TRUE (bypassLit ("pressed after the recall", true));
}
