// The whole program from a user's seat: the real executable under a fresh HOME whose ~/.vst3
// holds the test plugins, on a private JACK dummy server and its own X display, driven only by
// real X input. Every step is named by what it does, checked on a screenshot (the session file
// also on its JSON) and its screenshot kept in one folder:
//   $QUENORA_E2E_SCREENSHOTS, else <build>/tests/e2e-screenshots.
// Where a control lies comes from the program's own classes: a main component of the window's
// size is laid out here over a controller holding the same chains, and the sheets the same way.
// scripts/e2e.sh runs it after the window tests; CTest does not.

#include "app/Settings.h"
#include "app/SystemLoadMonitor.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/MainComponentTwin.h"
#include "tests/support/ProgramScreen.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/TextOnScreen.h"
#include "ui/ChannelStripComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/LookAndFeel.h"
#include "ui/MainComponent.h"
#include "ui/PluginCell.h"
#include "ui/PluginPicker.h"
#include "ui/SnapshotBar.h"
#include "ui/Theme.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

using Result = ::testing::AssertionResult;
using Look = TextOnScreen::Look;

namespace
{
    constexpr int deadlineMs = 30000;

    using namespace ProgramScreen;

    Result failure() { return ::testing::AssertionFailure(); }
    Result success() { return ::testing::AssertionSuccess(); }

    juce::File screenshotFolder()
    {
        const auto chosen = juce::SystemStats::getEnvironmentVariable ("QUENORA_E2E_SCREENSHOTS", {});
        return chosen.isNotEmpty() ? juce::File (chosen) : juce::File (QUENORA_TEST_BINARY_DIR).getChildFile ("e2e-screenshots");
    }

    /** Presses at from, moves to to in steps, releases there, each move followed by a pause
        the program's timer can see. */
    Result dragInProgram (juce::Point<int> from, juce::Point<int> to)
    {
        juce::StringArray args{ "mousemove", "--sync", juce::String (from.x), juce::String (from.y), "sleep", "0.1", "mousedown", "1" };

        for (int i = 1; i <= 8; ++i)
        {
            const auto p = from + (to - from) * i / 8;
            args.addArray ({ "sleep", "0.05", "mousemove", "--sync", juce::String (p.x), juce::String (p.y) });
        }

        args.addArray ({ "sleep", "0.1", "mouseup", "1", "sleep", "0.1", "mousemove", juce::String (to.x + 1), juce::String (to.y) });
        return ScreenTest::xdotool (args);
    }

    Result typeText (const juce::String& text)
    {
        return ScreenTest::xdotool ({ "type", "--delay", "60", text });
    }

    // The looks of the texts looked for.
    Look listRow() { return { Theme::font (13.0f), Theme::textPrimary, Theme::panel }; }

    /** A menu item as drawn in the mode: touch mode draws it larger, in taller rows. Only the
        mode's own look: a text looked for in the other's size too matches other text of the
        window (touch mode's "View" was found in the snapshot bar's OVERWRITE in the small size). */
    Look menuLook (bool touch, bool highlighted)
    {
        if (highlighted)
            return touch ? Look{ Theme::font (17.0f), juce::Colours::white, Theme::accent } : highlightedMenuItem();

        return touch ? Look{ Theme::font (17.0f), Theme::textPrimary, Theme::panelElevated } : menuItem();
    }

    /** The plugin window's control strip outside touch mode, and its header in touch mode. */
    constexpr int pluginStripHeight = 34;
    constexpr int pluginTouchHeaderHeight = 56;
    /** The gain test plugin's editor at its default size. */
    constexpr int gainEditorHeight = 200;
} // namespace

//==============================================================================
class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        ASSERT_TRUE (jack.isRunning()) << jack.getError();

        // The program's update checks ask a loopback port where nothing listens, never the
        // real website: "Check for Updates…" answers that it could not check.
        ::setenv ("QUENORA_UPDATE_MANIFEST_URL", "https://127.0.0.1:9/version.json", 1);

        // A desktop user's Documents folder, where the file dialogs start.
        ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).createDirectory());

        for (auto plugin : { TestPlugins::Plugin::gain, TestPlugins::Plugin::latency })
            ASSERT_TRUE (TestPlugins::install (plugin).isDirectory());

        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        lookAndFeel.applyColours();
        // Laid out in the program's look: the scroll bar's width is the look's.
        twin = std::make_unique<MainComponentTwin>();

        folder = screenshotFolder();
        folder.createDirectory();
        std::cout << "Screenshots of every step: " << folder.getFullPathName() << std::endl;
        ASSERT_TRUE (ScreenTest::moveMouse ({ 2, 2 }));
    }

    void TearDown() override
    {
        if (program.isRunning())
        {
            EXPECT_TRUE (program.stop());
        }

        twin.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        Loc::activateLanguage ("en", {});
        ::unsetenv ("QUENORA_UPDATE_MANIFEST_URL");
    }

    //==============================================================================
    struct Step
    {
        const char* name;
        std::function<Result()> run;
    };

    /** Runs the steps in order; each one's screenshot is kept, named by its number and what it
        does. The first that fails ends the run, named. */
    void runSteps (const juce::String& prefix, const std::vector<Step>& steps)
    {
        int number = 0;

        for (const auto& step : steps)
        {
            ++number;
            std::cout << "step: " << step.name << std::endl;
            auto result = number == 1 ? success() : followWindow();

            // What a step reads is the program's own drawing, not a tip left from where the
            // last step's click or closed sheet left the pointer.
            if (result && number > 1)
                result = pointerAway();

            if (result)
                result = step.run();
            const auto shot = ScreenTest::Screenshot::take();
            const auto file = folder.getChildFile (prefix + juce::String (number).paddedLeft ('0', 2) + " " + juce::String (step.name).replaceCharacters ("/:", "--") + ".png");

            if (shot.isValid())
            {
                file.deleteFile();
                juce::FileOutputStream out (file);
                juce::PNGImageFormat().writeImageToStream (shot.getImage(), out);
            }

            if (! result)
            {
                ADD_FAILURE() << "the step \"" << step.name << "\" failed: " << result.message() << "\nscreenshot: " << file.getFullPathName()
                              << "\nthe program's log:\n"
                              << program.readLog();
                return;
            }
        }
    }

    //==============================================================================
    Result startProgram (const juce::String& language, bool snapshots = false)
    {
        auto settings = ProgramScreen::settingsForLanguage (language);
        settings["Snapshots"] = snapshots ? "1" : "0";

        if (auto started = ProgramScreen::startWithMainWindow (program, settings, mainWindowId, mainWindow, deadlineMs); ! started)
            return started;

        twin->controller.setSnapshotsEnabled (snapshots);

        // The window may still be fitting its height to the session it opens (hidden strips
        // make it shorter): the area looked at is the window's own at each look.
        auto painted = ScreenTest::waitUntil ("the main window painted", [this] (const ScreenTest::Screenshot& shot)
                                              {
            if (const auto now = ScreenTest::describeWindow (mainWindowId))
                mainWindow = now->bounds;

            return shot.count (juce::Colours::black, 2, mainWindow) < mainWindow.getWidth() * mainWindow.getHeight() / 2; });
        twin->layOut (mainWindow);
        return painted;
    }

    /** The main window's place read again, and the twin laid out at its size (the window fits
        its height to the page and the rows). */
    Result followWindow()
    {
        if (! ProgramScreen::holdsItsPlace (mainWindowId, mainWindow, 150, deadlineMs))
            return failure() << "the main window did not hold its place";

        twin->layOut (mainWindow);
        return success();
    }

    /** Moves the pointer to the display's corner, off every window of the program, and waits
        until the program shows no tooltip: the tips of the strips' cells stay up while the
        pointer rests on a cell (where a click, or a sheet or dialog that closed over the
        strips, leaves it) and cover what lies below. Gone means none in two readings the tip
        timer's period apart: a program that had not yet seen the pointer leave may still put
        one up. */
    Result pointerAway()
    {
        if (auto moved = ScreenTest::moveMouse ({ 2, 2 }); ! moved)
            return moved;

        int readingsWithout = 0;

        if (! dispatchUntil ([&]
                             {
                const auto id = program.windowTitled ("tooltip");
                const auto info = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;
                readingsWithout = info.has_value() && info->viewable ? 0 : readingsWithout + 1;

                if (readingsWithout >= 2)
                    return true;

                dispatchFor (150);
                return false; },
                             deadlineMs))
            return failure() << "a tooltip of the program stayed with the pointer off its windows";

        return success();
    }

    Result raiseMainWindow()
    {
        if (auto raised = ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (mainWindowId), "windowraise", juce::String (mainWindowId) }); ! raised)
            return raised;

        return followWindow();
    }

    /** A top-level window of the program titled so, once it is shown and holds its place. */
    Result waitForProgramWindow (const juce::String& title, juce::Rectangle<int>& bounds, int limitMs = deadlineMs)
    {
        unsigned long id = 0;
        juce::Rectangle<int> last;

        if (! dispatchUntil ([&]
                             {
                id = id != 0 ? id : program.windowTitled (title);
                const auto info = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;

                if (! info.has_value() || ! info->viewable)
                    return false;

                const auto held = info->bounds == last;
                last = info->bounds;
                dispatchFor (50);
                return held; },
                             limitMs))
            return failure() << "no window \"" << title << "\" showed";

        bounds = last;
        return success();
    }

    Result waitForWindowGone (const juce::String& title)
    {
        if (! dispatchUntil ([&]
                             {
                const auto id = program.windowTitled (title);
                const auto info = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;
                return ! info.has_value() || ! info->viewable; },
                             deadlineMs))
            return failure() << "the window \"" << title << "\" stayed";

        return success();
    }

    /** Takes screenshots until the texts show in the area; the places they were found in kept. */
    Result waitForTexts (const juce::String& what, juce::Rectangle<int> area, const std::vector<std::pair<juce::String, std::vector<Look>>>& texts, int limitMs = deadlineMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
        juce::StringArray notFound;

        for (;;)
        {
            lastShot = ScreenTest::Screenshot::take();
            notFound.clear();

            if (lastShot.isValid())
            {
                for (const auto& [text, looks] : texts)
                {
                    if (const auto place = TextOnScreen::find (lastShot.getImage(), area, text, looks))
                        found[text] = *place;
                    else
                        notFound.add (text);
                }

                if (notFound.isEmpty())
                    return success();
            }

            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                break;

            dispatchFor (100);
        }

        return failure() << what << ": \"" << notFound.joinIntoString ("\", \"") << "\" not shown within " << limitMs << " ms";
    }

    /** Waits until the area of the screen differs from the image's by at most the share, or
        (different) by more than it. */
    Result waitForArea (const juce::String& what, const juce::Image& reference, juce::Rectangle<int> area, bool same, double share = 0.02, juce::Point<int> offset = {})
    {
        double last = 0.0;

        if (ScreenTest::waitUntil (
                what,
                [&] (const ScreenTest::Screenshot& shot)
                {
                last = ProgramScreen::differingShare (reference, shot.getImage(), area, offset, 40);
                return same ? last <= share : last > share; },
                deadlineMs))
            return success();

        return failure() << what << ": " << juce::String (last * 100.0, 1) << " % of " << area.toString() << " differs";
    }

    /** Clicks a text item of the open pop-up menu found at place, once it shows highlighted. */
    Result clickMenuText (const juce::String& text, juce::Rectangle<int> place)
    {
        if (auto moved = pointInProgram (place.getCentre()); ! moved)
            return moved;

        if (auto highlighted = waitForTexts ("\"" + text + "\" highlighted", place.expanded (6), { { text, std::vector<Look>{ menuLook (touchMode, true) } } }); ! highlighted)
            return highlighted;

        // A menu takes no release within its first 250 ms.
        dispatchFor (300);
        return clickInProgram (place.getCentre());
    }

    /** Opens a pop-up menu with a click and chooses the item with that text. */
    Result chooseFromMenu (juce::Point<int> at, int button, const juce::String& text)
    {
        const auto before = ScreenTest::Screenshot::take().getImage();

        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (auto clicked = clickInProgram (at, button); ! clicked)
                return clicked;

            if (waitForTexts ("the menu", before.getBounds(), { { text, { menuItem(), highlightedMenuItem() } } }, attempt == 0 ? 5000 : deadlineMs))
                return clickMenuText (text, found[text]);
        }

        return failure() << "no menu item \"" << text << "\" showed";
    }

    //==============================================================================
    // Steps.

    /** Opens the picker from a strip's add button, searches for the plugin and picks it. */
    Result addPlugin (int channel, TestPlugins::Plugin kind, bool rescanFirst)
    {
        if (auto raised = raiseMainWindow(); ! raised)
            return raised;

        // An empty strip shows one "No Plugin" cell, which opens the picker; a strip with
        // plugins its add button.
        auto& strip = twin->strip (channel);
        auto& target = strip.addButton.isVisible() && strip.addButton.isEnabled() ? (juce::Component&) strip.addButton : (juce::Component&) *strip.cells[0];

        if (auto clicked = clickInProgram (twin->onScreen (target)); ! clicked)
            return clicked;

        const auto title = juce::translate ("Select Plugin");
        juce::Rectangle<int> sheet;

        if (auto shown = waitForProgramWindow (title, sheet); ! shown)
            return shown;

        PluginPickerComponent picker (std::nullopt, nullptr);
        picker.setSize (PluginPickerComponent::sheetSize().x, PluginPickerComponent::sheetSize().y);
        const auto at = [&] (juce::Component& c)
        { return sheet.getPosition() + picker.getLocalArea (&c, c.getLocalBounds()).getCentre(); };

        const auto name = TestPlugins::pluginName (kind);
        const auto listArea = picker.list.getBounds() + sheet.getPosition();
        auto listed = failure();

        // The list holds the plugin once the catalog knows it: after the scan the first time.
        // A sheet that has just come up now and then misses its first click; a user clicks
        // again, and so does the test.
        for (int attempt = 0; attempt < 3 && ! listed && rescanFirst; ++attempt)
        {
            if (auto clicked = clickInProgram (at (picker.rescanButton)); ! clicked)
                return clicked;

            listed = waitForTexts ("the picker's list after a rescan", listArea, { { name, { listRow() } } }, attempt < 2 ? 8000 : 90000);
        }

        if (! rescanFirst)
            listed = waitForTexts ("the picker's list", listArea, { { name, { listRow() } } });

        if (! listed)
            return listed;

        if (auto clicked = clickInProgram (found[name].getCentre()); ! clicked)
            return clicked;

        if (auto gone = waitForWindowGone (title); ! gone)
            return gone;

        ControllerOnJack::addPlugin (twin->controller, channel, kind);
        twin->main->refresh();
        return followWindow();
    }

    /** The strip's cells as the twin lays them out: each named cell shows on the screen. */
    Result chainShown (int channel)
    {
        if (auto away = pointerAway(); ! away)
            return away;

        auto& strip = twin->strip (channel);
        const auto area = twin->areaOnScreen (strip);
        std::vector<std::pair<juce::String, std::vector<Look>>> texts;

        for (auto* cell : strip.cells)
            if (cell->isVisible() && cell->shownName().isNotEmpty())
                texts.push_back ({ cell->shownName(), { { Theme::font (13.0f), Theme::textPrimary, Theme::panelElevated } } });

        if (texts.empty())
            return failure() << "the twin's strip " << channel + 1 << " has no cells";

        return waitForTexts ("the chain of strip " + juce::String (channel + 1), area, texts);
    }

    /** Chooses a device channel from a side's routing pop-up with the keys: the pop-up opens
        on the current choice, "—", and lists the link switch (input, passed over by the keys)
        or "below" (output), then the channels from 1. */
    Result routeSide (int channel, bool input, int deviceChannel)
    {
        auto& side = input ? twin->strip (channel).inputSide : twin->strip (channel).outputSide;
        const auto box = twin->areaOnScreen (side.route);
        const auto before = ScreenTest::Screenshot::take().getImage();

        if (auto clicked = clickInProgram (box.getCentre()); ! clicked)
            return clicked;

        // The pop-up shows beside the box.
        if (! ScreenTest::waitUntil ("the routing pop-up", [&] (const ScreenTest::Screenshot& shot)
                                     {
                const auto changed = changedArea (before, shot.getImage(), shot.getImage().getBounds().withTop (box.getBottom() + 2));
                return changed.getWidth() > 40 && changed.getHeight() > 100; }))
            return failure() << "no routing pop-up showed";

        dispatchFor (300);
        juce::StringArray keys;

        for (int i = 0; i < deviceChannel + (input ? 0 : 1); ++i)
            keys.add ("Down");

        keys.add ("Return");

        for (const auto& key : keys)
            if (auto pressed = ScreenTest::pressKeys (key); ! pressed)
                return pressed;

        auto& slot = twin->controller.channels[(size_t) channel];
        (input ? slot.inputChannel : slot.outputChannel) = deviceChannel - 1;
        return routeShown (channel, input, deviceChannel);
    }

    /** The side's routing box reads the channel. */
    Result routeShown (int channel, bool input, int deviceChannel)
    {
        auto& side = input ? twin->strip (channel).inputSide : twin->strip (channel).outputSide;
        const auto area = twin->areaOnScreen (side.route);
        // The box's own fill, read beside its text.
        const auto fill = ScreenTest::Screenshot::take().colourAt ({ area.getX() + area.getWidth() * 3 / 5, area.getCentreY() });
        const Look look{ Theme::font (13.0f), Theme::textPrimary, fill };
        return waitForTexts ("the routing box", area, { { juce::String (deviceChannel), { look } } });
    }

    /** Where the header menu and its submenus open: below the menu button and right of it. */
    juce::Rectangle<int> menuArea()
    {
        const auto button = twin->areaOnScreen (twin->main->menuButton);
        return ScreenTest::Screenshot::take().getImage().getBounds().withLeft (button.getX() - 20).withTop (button.getBottom());
    }

    /** Opens the header menu with its button (again when a loaded machine lost the click),
        once the main window has the focus, until the text shows in it. */
    Result openHeaderMenu (const juce::String& text)
    {
        if (auto raised = raiseMainWindow(); ! raised)
            return raised;

        if (! dispatchUntil ([&]
                             { return ScreenTest::activeWindow() == mainWindowId; },
                             deadlineMs))
            return failure() << "the main window did not take the focus";

        auto shown = failure();

        for (int attempt = 0; attempt < 2 && ! shown; ++attempt)
        {
            if (attempt > 0)
                if (auto closed = ScreenTest::pressKeys ("Escape"); ! closed)
                    return closed;

            if (auto clicked = clickInProgram (twin->onScreen (twin->main->menuButton)); ! clicked)
                return clicked;

            shown = waitForTexts ("the header menu", menuArea(), { { text, std::vector<Look>{ menuLook (touchMode, false), menuLook (touchMode, true) } } }, attempt == 0 ? 5000 : deadlineMs);
        }

        return shown;
    }

    /** Opens the header menu, one of its submenus, and chooses an item there. The submenu
        opens when the pointer rests on its item; a loaded machine may miss that, and a click on
        the item opens it too. In touch mode the View menu's rows are taller than the screen:
        it shows its top and scrolls, so an item further down is reached with the Up key
        (which goes round from the first item to the last), each press seen to move the
        highlight before the next, and chosen with Return. */
    Result chooseFromHeaderMenu (const juce::String& submenu, const juce::String& item, const juce::String& firstItem = juce::translate ("Lock Controls"))
    {
        if (auto shown = openHeaderMenu (submenu); ! shown)
            return shown;

        const auto screen = menuArea();
        const auto place = found[submenu];
        std::optional<juce::Rectangle<int>> itemPlace;
        auto opened = failure() << "the menu " << submenu << " did not open";

        for (int attempt = 0; attempt < 2 && ! opened; ++attempt)
        {
            // The second time with a click on the item, which opens its submenu too.
            if (auto moved = attempt == 0 ? pointInProgram (place.getCentre()) : clickInProgram (place.getCentre()); ! moved)
                return moved;

            opened = ScreenTest::waitUntil (
                "the menu " + submenu,
                [&] (const ScreenTest::Screenshot& shot)
                {
                    itemPlace = TextOnScreen::find (shot.getImage(), screen, item, std::vector<Look>{ menuLook (touchMode, false) });
                    return itemPlace.has_value() || TextOnScreen::find (shot.getImage(), screen, firstItem, std::vector<Look>{ menuLook (touchMode, false) }).has_value();
                },
                attempt == 0 ? 15000 : deadlineMs);
        }

        if (! opened)
            return opened;

        if (itemPlace.has_value())
        {
            found[item] = *itemPlace;
            return clickMenuText (item, *itemPlace);
        }

        for (int step = 0; step < 30; ++step)
        {
            const auto before = ScreenTest::Screenshot::take().getImage();

            if (auto pressed = ScreenTest::pressKeys ("Up"); ! pressed)
                return pressed;

            auto highlighted = false;
            const auto seen = [&] (const ScreenTest::Screenshot& shot)
            { return TextOnScreen::find (shot.getImage(), screen, item, std::vector<Look>{ menuLook (touchMode, true) }).has_value(); };

            if (auto moved = ScreenTest::waitUntil (
                    "the menu's highlight moved",
                    [&] (const ScreenTest::Screenshot& shot)
                    {
                        if (changedArea (before, shot.getImage()).isEmpty())
                            return false;

                        highlighted = seen (shot);
                        return true;
                    },
                    deadlineMs);
                ! moved)
                return moved;

            // A scroll and the highlight may come in two paints.
            if (highlighted || seen (ScreenTest::Screenshot::take()))
                return ScreenTest::pressKeys ("Return");
        }

        return failure() << "\"" << item << "\" was not reached in the menu " << submenu;
    }

    /** "Touchscreen Friendly" from the View menu, switching touch mode on or off; the menus are
        looked for in the new mode's look from then on. */
    Result switchTouchMode (bool on)
    {
        if (auto chosen = chooseFromHeaderMenu ("View", juce::translate ("Touchscreen Friendly")); ! chosen)
            return chosen;

        touchMode = on;
        return success();
    }

    /** Opens the header menu and clicks an item of its first level. */
    Result chooseFromHeaderMenuTop (const juce::String& item)
    {
        if (auto shown = openHeaderMenu (item); ! shown)
            return shown;

        return clickMenuText (item, found[item]);
    }

    /** Takes one screenshot and fails when any of the texts shows in the area. */
    Result textsNotShown (const juce::String& what, juce::Rectangle<int> area, const std::vector<std::pair<juce::String, std::vector<Look>>>& texts)
    {
        lastShot = ScreenTest::Screenshot::take();

        for (const auto& [text, looks] : texts)
            if (TextOnScreen::find (lastShot.getImage(), area, text, looks))
                return failure() << what << ": \"" << text << "\" still shows";

        return success();
    }

    /** The plugin window of that title, once it shows as the condition asks and holds its
        place; what the window manager says of it kept in info. */
    Result pluginWindowWith (const juce::String& title, const juce::String& what, const std::function<bool (const ScreenTest::WindowInfo&)>& condition, ScreenTest::WindowInfo& info)
    {
        std::optional<ScreenTest::WindowInfo> last;

        if (! ProgramScreen::waitForSettledWindow (program, title, condition, last, deadlineMs))
            return failure() << "the window \"" << title << "\" did not show " << what << ": "
                             << (last.has_value() ? last->bounds.toString() + ", frame top " + juce::String (last->frameTop()) : juce::String ("none"));

        info = *last;
        return success();
    }

    static bool framed (const ScreenTest::WindowInfo& w) { return w.frameTop() > 0; }

    /** Pixels of the plugin window's control strip in the warning colour of a lit bypass button. */
    int bypassInk (const ScreenTest::WindowInfo& window)
    {
        return ScreenTest::Screenshot::take().count (Theme::warning, 24, window.bounds.withHeight (pluginStripHeight));
    }

    /** Presses the plugin window's bypass button (the first of its strip), moves the pointer
        off it (where it would draw it lighter) and waits until the button shows lit or not. */
    Result pressBypass (const ScreenTest::WindowInfo& window, bool lit)
    {
        if (auto clicked = clickInProgram (window.bounds.getPosition() + juce::Point<int> (32, 17)); ! clicked)
            return clicked;

        if (auto moved = ScreenTest::moveMouse ({ 2, 2 }); ! moved)
            return moved;

        return bypassShown (window, lit, lit ? "the pressed bypass button did not light" : "the pressed bypass button stayed lit");
    }

    Result bypassShown (const ScreenTest::WindowInfo& window, bool lit, const juce::String& otherwise)
    {
        int ink = 0;

        if (! dispatchUntil ([&]
                             {
                ink = bypassInk (window);
                return lit ? ink > 300 : ink == 0; },
                             deadlineMs))
            return failure() << otherwise << " (" << ink << " px lit)";

        return success();
    }

    /** Where a box of the snapshot bar lies: offset 0 is the current place's, 1 the next. */
    juce::Point<int> snapshotBox (int offset)
    {
        auto& bar = twin->main->snapshotBar;
        const auto c = bar.getWidth() / 2;
        const auto x = offset == 0 ? c : c + 135 + 160 * (offset - 1) + 75;
        return twin->onScreen (bar, juce::Point<int> (x, 22));
    }

    /** The first Quick Control of a strip's cell, as the strip lays it out once the
        running plugin gives it one. */
    /** Where a strip's cell lies while the cells named carry one Quick Control each. */
    juce::Rectangle<int> cellWithQuickControls (int channel, int cellIndex, std::initializer_list<int> withQuick)
    {
        auto& strip = twin->strip (channel);

        for (auto k : withQuick)
            strip.cells[k]->quickCount = 1;

        strip.layOutCells (false);
        const auto area = twin->areaOnScreen (*strip.cells[cellIndex]);

        for (auto k : withQuick)
            strip.cells[k]->quickCount = 0;

        strip.layOutCells (false);
        return area;
    }

    juce::Rectangle<int> quickControl (int channel, int cellIndex = 0)
    {
        auto& strip = twin->strip (channel);
        auto& cell = *strip.cells[cellIndex];
        cell.quickCount = 1;
        strip.layOutCells (false);
        cell.resized();
        const auto bounds = cell.quickBounds (0);
        const auto topLeft = twin->onScreen (cell, bounds.getPosition());
        cell.quickCount = 0;
        strip.layOutCells (false);
        return { topLeft.x, topLeft.y, bounds.getWidth(), bounds.getHeight() };
    }

    /** Answers a question sheet of the program with its confirm button, found on the sheet
        as this process lays the same question out. */
    Result confirmSheet (ConfirmComponent::Options options)
    {
        juce::Rectangle<int> sheet;

        if (auto shown = waitForProgramWindow (options.title, sheet); ! shown)
            return shown;

        const auto title = options.title;
        const auto height = ConfirmComponent::sheetHeight (options);
        ConfirmComponent twinSheet (std::move (options));
        twinSheet.setSize (380, height);

        if (auto clicked = clickInProgram (sheet.getPosition() + twinSheet.confirmButton.getBounds().getCentre()); ! clicked)
            return clicked;

        return waitForWindowGone (title);
    }

    /** Clears a strip with its clear button and the question that follows. */
    Result clearStrip (int channel)
    {
        if (auto clicked = clickInProgram (twin->onScreen (twin->strip (channel).clearButton)); ! clicked)
            return clicked;

        ConfirmComponent::Options options;
        options.title = trf ("Clear %1?", trf ("channel %1", channel + 1));
        options.message = juce::translate ("This removes the channel's plugins and its label. Its inputs and outputs stay as they are.");
        options.confirmText = juce::translate ("Clear channel");

        if (auto confirmed = confirmSheet (options); ! confirmed)
            return confirmed;

        auto& plugins = twin->controller.channels[(size_t) channel].plugins;
        plugins.clear();
        plugins.emplace_back();
        twin->main->refresh();
        return chainShown (channel);
    }

    /** Runs one of the session file dialogs from its device bar button: the file's name typed
        into the dialog's name field, then Return. */
    Result fileDialog (SymbolButton& button, const juce::String& title, const juce::String& typed, bool saving)
    {
        if (auto clicked = clickInProgram (twin->onScreen (button)); ! clicked)
            return clicked;

        juce::Rectangle<int> dialog;

        if (auto shown = waitForProgramWindow (title, dialog); ! shown)
            return shown;

        // JUCE's own file dialog, laid out here at the same size: its name field.
        const auto flags = (saving ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode) | juce::FileBrowserComponent::canSelectFiles;
        juce::WildcardFileFilter filter ("*.json", {}, {});
        juce::FileBrowserComponent browser (flags, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), &filter, nullptr);
        juce::FileChooserDialogBox twinDialog (title, {}, browser, false, juce::Colours::black);
        twinDialog.setBounds (twinDialog.getContentComponent() != nullptr ? juce::Rectangle<int> (0, 0, dialog.getWidth(), dialog.getHeight()) : juce::Rectangle<int>());
        juce::TextEditor* nameField = nullptr;

        std::function<void (juce::Component&)> search = [&] (juce::Component& c)
        {
            for (auto* child : c.getChildren())
            {
                if (auto* editor = dynamic_cast<juce::TextEditor*> (child); editor != nullptr && editor->isVisible())
                    nameField = editor;
                else
                    search (*child);
            }
        };
        search (twinDialog);

        if (nameField == nullptr)
            return failure() << "no name field in the file dialog";

        const auto field = dialog.getPosition() + twinDialog.getLocalArea (nameField, nameField->getLocalBounds()).getCentre();
        dispatchFor (500);

        if (auto clicked = clickInProgram (field); ! clicked)
            return clicked;

        for (const auto& keys : { juce::String ("ctrl+a"), juce::String ("BackSpace") })
            if (auto pressed = ScreenTest::pressKeys (keys); ! pressed)
                return pressed;

        if (auto entered = typeText (typed); ! entered)
            return entered;

        if (auto pressed = ScreenTest::pressKeys ("Return"); ! pressed)
            return pressed;

        return waitForWindowGone (title);
    }

    /** The session file's text once it exists and parses. */
    Result readSession (const juce::File& file, nlohmann::json& json)
    {
        if (! dispatchUntil ([&]
                             {
                if (! file.existsAsFile())
                    return false;
                json = nlohmann::json::parse (file.loadFileAsString().toStdString(), nullptr, false);
                return ! json.is_discarded(); },
                             deadlineMs))
            return failure() << file.getFullPathName() << " was not written";

        return success();
    }

    //==============================================================================
    JackServer jack;
    Theme::LookAndFeel lookAndFeel;
    TempHome home;
    ProgramUnderTest program{ QUENORA_EXECUTABLE };
    std::unique_ptr<MainComponentTwin> twin;
    juce::File folder;
    juce::Rectangle<int> mainWindow;
    unsigned long mainWindowId = 0;
    ScreenTest::Screenshot lastShot;
    /** The screen as the stored place left it, and where the first cell of strip 1 lies. */
    juce::Image storedShot;
    juce::Rectangle<int> storedCell;
    /** The screen before the strips were cleared. */
    juce::Image beforeClear;
    juce::Rectangle<int> beforeClearWindow;
    std::map<juce::String, juce::Rectangle<int>> found;
    /** The gain plugin's window on strip 1, and its editor's height (without the strip). */
    const juce::String gainTitle = TestPlugins::pluginName (TestPlugins::Plugin::gain);
    ScreenTest::WindowInfo gainWindow;
    int editorHeight = 0;
    /** Whether the program is in touch mode, which draws its menus larger. */
    bool touchMode = false;

    /** What shows while the unused strips and the tempo are shown: an empty cell and the tempo. */
    std::vector<std::pair<juce::String, std::vector<Look>>> layoutTexts() const
    {
        return { { juce::translate ("No Plugin"), { { Theme::font (13.0f), Theme::textPrimary, Theme::panelElevated } } },
                 { juce::String ((juce::int64) std::llround (HostController::appTempo())), { { Theme::font (15.0f, true), Theme::textTertiary, Theme::panel } } } };
    }

    /** Neither an empty cell nor the tempo shows: once the window holds its place and has
        been painted there since (a layout that still changes moves the place), on one fresh
        screenshot. */
    Result layoutHidden (const juce::String& what)
    {
        if (auto followed = followWindow(); ! followed)
            return followed;

        if (auto painted = ProgramScreen::waitUntilPainted (mainWindow); ! painted)
            return painted;

        // An empty cell's tip reads "No Plugin" too.
        if (auto away = pointerAway(); ! away)
            return away;

        return textsNotShown (what, mainWindow, layoutTexts());
    }

    /** Waits until the program's window of that title has the keyboard focus, where keys go. */
    Result waitForFocus (const juce::String& title)
    {
        if (! dispatchUntil ([&]
                             {
                const auto id = program.windowTitled (title);
                return id != 0 && ScreenTest::activeWindow() == id; },
                             deadlineMs))
            return failure() << "the window \"" << title << "\" did not take the focus";

        return success();
    }
};

//==============================================================================
TEST_F (EndToEnd, BuildsAShowSavesItAndOpensItAgain)
{
    using Plugin = TestPlugins::Plugin;
    const auto sessionName = juce::String ("Evening Show");
    const auto sessionFile = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (sessionName + ".json");

    runSteps ("", {
                      { "start the program", [&]
                        { return startProgram ("en"); } },
                      { "rescan VST3 plugins from the picker and add gain to strip 1", [&]
                        { return addPlugin (0, Plugin::gain, true); } },
                      { "see gain on strip 1", [&]
                        { return chainShown (0); } },
                      { "add gain to strip 2", [&]
                        { return addPlugin (1, Plugin::gain, false); } },
                      { "add latency to strip 2", [&]
                        { return addPlugin (1, Plugin::latency, false); } },
                      { "see gain and latency on strip 2", [&]
                        { return chainShown (1); } },
                      { "route strip 1 from input 1", [&]
                        { return routeSide (0, true, 1); } },
                      { "route strip 1 to output 1", [&]
                        { return routeSide (0, false, 1); } },
                      { "route strip 2 from input 2", [&]
                        { return routeSide (1, true, 2); } },
                      { "route strip 2 to output 2", [&]
                        { return routeSide (1, false, 2); } },
                      { "start the engine with the transport button", [&]
                        {
                            const auto area = twin->areaOnScreen (twin->main->transportButton);
                            const auto before = ScreenTest::Screenshot::take().getImage();

                            if (auto clicked = clickInProgram (area.getCentre()); ! clicked)
                                return clicked;

                            // Running: the transport turns into its swipe, and the gain's cell
                            // shows its Quick Control.
                            if (auto turned = waitForArea ("the transport running", before, area, false, 0.3); ! turned)
                                return turned;

                            return waitForArea ("the Quick Control shown", before, quickControl (0), false, 0.2);
                        } },
                      { "switch snapshots on from the View menu", [&]
                        {
                            if (auto chosen = chooseFromHeaderMenu ("View", "Snapshots"); ! chosen)
                                return chosen;

                            twin->controller.setSnapshotsEnabled (true);

                            if (auto followed = followWindow(); ! followed)
                                return followed;

                            // The snapshots window comes with the row: its list button hides it.
                            const auto bar = twin->areaOnScreen (twin->main->snapshotBar);
                            const auto list = twin->onScreen (twin->main->snapshotBar.listButton);

                            const auto overwrite = twin->areaOnScreen (twin->main->snapshotBar.overwriteButton);

                            if (auto shown = waitForTexts ("the snapshot bar", overwrite, { { juce::translate ("OVERWRITE"), { { Theme::font (13.0f, true), Theme::textPrimary, Theme::panelElevated }, { Theme::font (13.0f, true), Theme::textPrimary.withMultipliedAlpha (0.5f), Theme::panelElevated }, { Theme::font (13.0f, true), Theme::textTertiary, Theme::panelElevated } } } }); ! shown)
                                return shown;

                            dispatchFor (500);

                            if (auto clicked = clickInProgram (list); ! clicked)
                                return clicked;

                            return waitForTexts ("the snapshot bar without its list", bar, { { juce::translate ("no snapshot"), { { Theme::font (14.0f, true), Theme::textTertiary, Theme::panel.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x14)) } } }, { juce::translate ("empty"), { { Theme::font (12.0f), Theme::textTertiary, Theme::panelElevated } } } });
                        } },
                      { "store the first place from the snapshot bar", [&]
                        {
                            if (auto chosen = chooseFromMenu (snapshotBox (1), 3, juce::translate ("Store")); ! chosen)
                                return chosen;

                            const Look look{ Theme::font (14.0f, true), Theme::textPrimary, Theme::panel.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x38)) };
                            return waitForTexts ("the stored place", twin->areaOnScreen (twin->main->snapshotBar), { { "Snapshot 1", { look } } });
                        } },
                      { "put the latency plugin's Latency on strip 2 as its Quick Control", [&]
                        {
                            // The gain plugin keeps nothing in its state, so a place cannot bring its
                            // Strength back; the latency plugin keeps its Latency there.
                            const auto start = ScreenTest::Screenshot::take().getImage();
                            const auto startWindow = mainWindow;

                            if (auto chosen = chooseFromMenu (cellWithQuickControls (1, 1, { 0 }).getCentre(), 3, juce::translate (juce::CharPointer_UTF8 ("Quick Control\xe2\x80\xa6"))); ! chosen)
                                return chosen;

                            juce::Rectangle<int> sheet;

                            if (auto shown = waitForProgramWindow (juce::translate ("Quick Control"), sheet); ! shown)
                                return shown;

                            const auto fill = ScreenTest::Screenshot::take().colourAt (sheet.getBottomRight() - juce::Point<int> (12, 12));

                            if (auto listed = waitForTexts ("the Quick Control sheet", sheet, { { "Latency", { { Theme::font (13.0f), Theme::textPrimary, fill } } } }); ! listed)
                                return listed;

                            if (auto clicked = clickInProgram (found["Latency"].getCentre()); ! clicked)
                                return clicked;

                            dispatchFor (300);

                            if (auto closed = ScreenTest::pressKeys ("Escape"); ! closed)
                                return closed;

                            if (auto gone = waitForWindowGone (juce::translate ("Quick Control")); ! gone)
                                return gone;

                            if (auto followed = followWindow(); ! followed)
                                return followed;

                            // Off the cell, where the sheet's row left the pointer.
                            if (auto away = pointerAway(); ! away)
                                return away;

                            return waitForArea ("the Quick Control on the latency plugin", start, quickControl (1, 1), false, 0.2, startWindow.getPosition() - mainWindow.getPosition());
                        } },
                      { "store the place again with the Quick Control", [&]
                        {
                            if (auto clicked = clickInProgram (twin->onScreen (twin->main->snapshotBar.overwriteButton)); ! clicked)
                                return clicked;

                            const Look current{ Theme::font (14.0f, true), Theme::textPrimary, Theme::panel.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x38)) };
                            return waitForTexts ("the place stored without the modified mark", twin->areaOnScreen (twin->main->snapshotBar), { { "Snapshot 1", { current } } });
                        } },
                      { "move the Quick Control of latency on strip 2", [&]
                        {
                            const auto slider = quickControl (1, 1);
                            storedShot = ScreenTest::Screenshot::take().getImage();
                            storedCell = twin->areaOnScreen (*twin->strip (1).cells[1]);

                            if (auto dragged = dragInProgram (slider.getCentre(), slider.getCentre().translated (slider.getWidth() / 3, 0)); ! dragged)
                                return dragged;

                            return waitForArea ("the Quick Control moved", storedShot, storedCell, false, 0.01);
                        } },
                      { "recall the place and see the Quick Control back", [&]
                        {
                            if (auto clicked = clickInProgram (snapshotBox (0)); ! clicked)
                                return clicked;

                            return waitForArea ("the Quick Control back", storedShot, storedCell, true, 0.005);
                        } },
                      { "open strip 1's gain in its window with a click on its cell", [&]
                        {
                            if (auto raised = raiseMainWindow(); ! raised)
                                return raised;

                            const auto cell = cellWithQuickControls (0, 0, { 0 });

                            // On its name, left of its Quick Control.
                            if (auto clicked = clickInProgram ({ cell.getX() + 40, cell.getCentreY() }); ! clicked)
                                return clicked;

                            // At the editor's size: the window may show at another size for a moment first.
                            if (auto shown = pluginWindowWith (
                                    gainTitle,
                                    "with its title bar, at its editor's size",
                                    [] (const ScreenTest::WindowInfo& w)
                                    { return framed (w) && w.bounds.getHeight() == gainEditorHeight + pluginStripHeight; },
                                    gainWindow);
                                ! shown)
                                return shown;

                            // Out of the way of the main window's header and strip 1, at the screen's bottom left.
                            const auto screen = ScreenTest::Screenshot::take().getImage().getBounds();
                            const auto bottom = screen.getBottom() - gainWindow.bounds.getHeight() - gainWindow.frameTop() - 20;

                            if (auto moved = ScreenTest::xdotool ({ "windowmove", "--sync", juce::String (gainWindow.id), "0", juce::String (bottom) }); ! moved)
                                return moved;

                            editorHeight = gainEditorHeight;
                            return pluginWindowWith (
                                gainTitle,
                                "at the bottom left",
                                [bottom] (const ScreenTest::WindowInfo& w)
                                { return framed (w) && w.bounds.getHeight() == gainEditorHeight + pluginStripHeight
                                         && std::abs (w.bounds.getY() - w.frameTop() - bottom) <= 2 + w.frameTop(); },
                                gainWindow);
                        } },
                      { "bypass gain in its window, recall the place: the window's bypass off, and its button bypasses again", [&]
                        {
                            if (auto unlit = bypassShown (gainWindow, false, "the bypass button is lit before it was pressed"); ! unlit)
                                return unlit;

                            if (auto pressed = pressBypass (gainWindow, true); ! pressed)
                                return pressed;

                            if (auto raised = raiseMainWindow(); ! raised)
                                return raised;

                            if (auto clicked = clickInProgram (snapshotBox (0)); ! clicked)
                                return clicked;

                            if (auto recalled = bypassShown (gainWindow, false, "the recalled place left the window's bypass button lit"); ! recalled)
                                return recalled;

                            // The button acts from what it shows: on, then off again.
                            if (auto pressed = pressBypass (gainWindow, true); ! pressed)
                                return pressed;

                            return pressBypass (gainWindow, false);
                        } },
                      { "hide the control strip from the plugin window's own menu", [&]
                        {
                            if (auto chosen = chooseFromMenu (gainWindow.bounds.getPosition() + juce::Point<int> (4, 17), 3, juce::translate ("Hide Plugin Control Strip")); ! chosen)
                                return chosen;

                            ConfirmComponent::Options options;
                            options.title = juce::translate ("Hide the plugin control strip?");
                            options.message = juce::translate ("The control strip above every plugin goes: its MIDI control, tempo and sidechain choices. The sidechain can still be chosen from the channel's menu. To bring it back, switch on Show Plugin Control Strip in the View menu.");
                            options.confirmText = juce::translate ("Hide");
                            options.danger = false;

                            if (auto confirmed = confirmSheet (options); ! confirmed)
                                return confirmed;

                            return pluginWindowWith (
                                gainTitle,
                                "without its control strip",
                                [this] (const ScreenTest::WindowInfo& w)
                                { return framed (w) && w.bounds.getHeight() == editorHeight; },
                                gainWindow);
                        } },
                      { "show the control strip again from the View menu", [&]
                        {
                            if (auto chosen = chooseFromHeaderMenu ("View", juce::translate ("Show Plugin Control Strip")); ! chosen)
                                return chosen;

                            return pluginWindowWith (
                                gainTitle,
                                "with its control strip again",
                                [this] (const ScreenTest::WindowInfo& w)
                                { return framed (w) && w.bounds.getHeight() == editorHeight + pluginStripHeight; },
                                gainWindow);
                        } },
                      { "switch Touchscreen Friendly on: the plugin window trades its title bar for its own", [&]
                        {
                            if (auto chosen = switchTouchMode (true); ! chosen)
                                return chosen;

                            return pluginWindowWith (
                                gainTitle,
                                "under its own header",
                                [this] (const ScreenTest::WindowInfo& w)
                                { return w.frameTop() <= 0 && w.bounds.getHeight() == editorHeight + pluginTouchHeaderHeight; },
                                gainWindow);
                        } },
                      { "switch Touchscreen Friendly off: the title bar is back", [&]
                        {
                            if (auto chosen = switchTouchMode (false); ! chosen)
                                return chosen;

                            return pluginWindowWith (
                                gainTitle,
                                "with its title bar again",
                                [this] (const ScreenTest::WindowInfo& w)
                                { return framed (w) && w.bounds.getHeight() == editorHeight + pluginStripHeight; },
                                gainWindow);
                        } },
                      { "close the plugin window with its own button in touch mode", [&]
                        {
                            if (auto chosen = switchTouchMode (true); ! chosen)
                                return chosen;

                            if (auto shown = pluginWindowWith (
                                    gainTitle,
                                    "under its own header again",
                                    [this] (const ScreenTest::WindowInfo& w)
                                    { return w.frameTop() <= 0 && w.bounds.getHeight() == editorHeight + pluginTouchHeaderHeight; },
                                    gainWindow);
                                ! shown)
                                return shown;

                            // The close button: 44 px wide, 8 px from the right edge, in the 56 px header.
                            if (auto clicked = clickInProgram ({ gainWindow.bounds.getRight() - 8 - 22, gainWindow.bounds.getY() + pluginTouchHeaderHeight / 2 }); ! clicked)
                                return clicked;

                            if (auto gone = waitForWindowGone (gainTitle); ! gone)
                                return gone;

                            return switchTouchMode (false);
                        } },
                      { "check for updates from the header menu and see its answer", [&]
                        {
                            if (auto chosen = chooseFromHeaderMenuTop (juce::translate (juce::CharPointer_UTF8 ("Check for Updates\xe2\x80\xa6"))); ! chosen)
                                return chosen;

                            const auto title = juce::translate ("Couldn't Check for Updates");
                            juce::Rectangle<int> box;

                            if (auto shown = waitForProgramWindow (title, box); ! shown)
                                return shown;

                            if (auto focused = waitForFocus (title); ! focused)
                                return focused;

                            if (auto pressed = ScreenTest::pressKeys ("Return"); ! pressed)
                                return pressed;

                            return waitForWindowGone (title);
                        } },
                      { "open About from the header menu", [&]
                        {
                            const auto title = trf ("About %1", AppVariant::name);

                            if (auto chosen = chooseFromHeaderMenuTop (title); ! chosen)
                                return chosen;

                            juce::Rectangle<int> about;

                            if (auto shown = waitForProgramWindow (title, about); ! shown)
                                return shown;

                            if (auto focused = waitForFocus (title); ! focused)
                                return focused;

                            if (auto pressed = ScreenTest::pressKeys ("Escape"); ! pressed)
                                return pressed;

                            return waitForWindowGone (title);
                        } },
                      { "save the session with Save As, typing its name", [&]
                        {
                            if (auto saved = fileDialog (twin->main->saveAsButton, trf ("Save %1 Session", juce::String ("QUENORA")), sessionName, true); ! saved)
                                return saved;

                            nlohmann::json json;

                            if (auto read = readSession (sessionFile, json); ! read)
                                return read;

                            // The file holds both chains, their routes and the stored place.
                            const auto& channels = json["channels"];
                            const auto plugin = [] (const nlohmann::json& entry)
                            { return entry.value ("pluginName", std::string()); };

                            if (! channels.is_array() || channels.size() < 2)
                                return failure() << "the file holds no channels:\n"
                                                 << json.dump (1);

                            const auto& more = channels[1].value ("morePlugins", nlohmann::json::array());
                            const auto snapshots = json.value ("snapshots", nlohmann::json::array());

                            if (plugin (channels[0]) != "Quenora Test Gain" || channels[0].value ("inputChannel", -1) != 0 || channels[0].value ("outputChannel", -1) != 0
                                || plugin (channels[1]) != "Quenora Test Gain" || more.size() != 1 || plugin (more[0]) != "Quenora Test Latency"
                                || channels[1].value ("inputChannel", -1) != 1 || channels[1].value ("outputChannel", -1) != 1
                                || snapshots.empty() || snapshots[0].dump().find ("Snapshot 1") == std::string::npos || json.value ("currentSnapshot", -1) != 0)
                                return failure() << "the file does not hold the show:\n"
                                                 << json.dump (1).substr (0, 4000);

                            const Look look{ Theme::font (10.0f), Theme::textTertiary, Theme::panel };
                            return waitForTexts ("the session's name", twin->areaOnScreen (*twin->main), { { sessionName, { look } } });
                        } },
                      { "stop the engine with a swipe of the transport", [&]
                        {
                            const auto area = twin->areaOnScreen (twin->main->transportButton);
                            const auto before = ScreenTest::Screenshot::take().getImage();

                            if (auto swiped = dragInProgram ({ area.getX() + 18, area.getCentreY() }, { area.getRight() - 4, area.getCentreY() }); ! swiped)
                                return swiped;

                            // Stopped: the strips can be edited again, the chevrons back in the cells.
                            return waitForArea ("the transport stopped", before, area, false, 0.3);
                        } },
                      { "clear strip 1", [&]
                        {
                            beforeClear = ScreenTest::Screenshot::take().getImage();
                            beforeClearWindow = mainWindow;
                            return clearStrip (0);
                        } },
                      { "clear strip 2", [&]
                        { return clearStrip (1); } },
                      { "open the saved session", [&]
                        { return fileDialog (twin->main->openButton, trf ("Open %1 Session", juce::String ("QUENORA")), sessionName + ".json", false); } },
                      { "see both chains and the snapshot back", [&]
                        {
                            // The strips' rows as they were before the clearing (their meters and
                            // load bars aside), wherever the window is now, and the stored place in
                            // the bar.
                            ControllerOnJack::addPlugin (twin->controller, 0, Plugin::gain);
                            ControllerOnJack::addPlugin (twin->controller, 1, Plugin::gain);
                            ControllerOnJack::addPlugin (twin->controller, 1, Plugin::latency);
                            twin->main->refresh();

                            if (auto followed = followWindow(); ! followed)
                                return followed;

                            for (int channel = 0; channel < 2; ++channel)
                                if (auto shown = chainShown (channel); ! shown)
                                    return shown;

                            for (int channel = 0; channel < 2; ++channel)
                            {
                                auto row = twin->areaOnScreen (twin->strip (channel));
                                row.setLeft (twin->areaOnScreen (*twin->strip (channel).cells[0]).getX());
                                row.setRight (twin->areaOnScreen (twin->strip (channel).inputSide.route).getX() - 30);

                                if (auto same = waitForArea ("strip " + juce::String (channel + 1) + "'s chain back", beforeClear, row, true, 0.01, beforeClearWindow.getPosition() - mainWindow.getPosition()); ! same)
                                    return same;
                            }

                            const Look current{ Theme::font (14.0f, true), Theme::textPrimary, Theme::panel.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x38)) };
                            const Look neighbour{ Theme::font (12.0f), Theme::textSecondary, Theme::panelElevated };
                            return waitForTexts ("the stored place", twin->areaOnScreen (twin->main->snapshotBar), { { "Snapshot 1", { current, neighbour } } });
                        } },
                      { "hide unused strips and the tempo from the View menu", [&]
                        {
                            // Strip 3 on shows an empty cell, and the header the tempo.
                            if (auto shown = waitForTexts ("the unused strips and the tempo", mainWindow, layoutTexts()); ! shown)
                                return shown;

                            for (const auto* item : { "Hide Unused Strips", "Hide Tempo" })
                                if (auto chosen = chooseFromHeaderMenu ("View", juce::translate (item)); ! chosen)
                                    return chosen;

                            // Gone from the window the menu changed; the pointer off the
                            // cells, where the menu's item left it (an empty cell's tip reads
                            // "No Plugin" too).
                            if (auto away = pointerAway(); ! away)
                                return away;

                            if (! ScreenTest::waitUntil (
                                    "the unused strips and the tempo hidden",
                                    [&] (const ScreenTest::Screenshot& shot)
                                    {
                                                             for (const auto& [text, looks] : layoutTexts())
                                                                 if (TextOnScreen::find (shot.getImage(), mainWindow, text, looks))
                                                                     return false;
                                                             return true; },
                                    deadlineMs))
                                return failure() << "the unused strips or the tempo still show";

                            // The twin follows: strip 1 and 2 are where the program shows them.
                            twin->main->hideUnusedStrips = true;
                            twin->main->updateShown();
                            twin->main->setTempoShown (false);
                            return layoutHidden ("the unused strips and the tempo");
                        } },
                      { "quit and start again: the strips and the tempo stay hidden", [&]
                        {
                            if (auto stopped = program.stop(); ! stopped)
                                return stopped;

                            // Away from where the new window's cells will be, whose hover help would cover them.
                            if (auto moved = ScreenTest::moveMouse ({ 2, 2 }); ! moved)
                                return moved;

                            if (auto started = startProgram ("en", true); ! started)
                                return started;

                            // The session is back (so the strips are drawn), without the unused
                            // strips and the tempo; then the strips where they show with those hidden.
                            if (auto back = waitForTexts ("the session back", mainWindow, { { "Quenora Test Gain", { { Theme::font (13.0f), Theme::textPrimary, Theme::panelElevated } } } }); ! back)
                                return back;

                            if (auto hidden = layoutHidden ("the unused strips and the tempo after the start"); ! hidden)
                                return hidden;

                            for (int channel = 0; channel < 2; ++channel)
                                if (auto shown = chainShown (channel); ! shown)
                                    return shown;

                            return success();
                        } },
                  });
}

//==============================================================================
/** The main window in a translated language: its texts shown whole in the language's face,
    none of them left in English, and the header laid out as in English. */
class EndToEndLanguages : public EndToEnd
{
protected:
    void showMainWindowIn (const char* code, const char* table, int tableSize)
    {
        Loc::activateLanguage (code, juce::String::fromUTF8 (table, tableSize));
        juce::Typeface::clearTypefaceCache();

        runSteps (juce::String (code) + "-", {
                                                 { "start the program", [&]
                                                   { return startProgram (code, true); } },
                                                 { "see the window's texts translated", [&]
                                                   {
                                                       const Look cell{ Theme::font (13.0f), Theme::textPrimary, Theme::panelElevated };
                                                       const Look session{ Theme::font (10.0f), Theme::textTertiary, Theme::panel };
                                                       const Look middle{ Theme::font (14.0f, true), Theme::textTertiary, Theme::panel.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x14)) };
                                                       const Look neighbour{ Theme::font (12.0f), Theme::textTertiary, Theme::panelElevated };
                                                       const std::vector<std::pair<const char*, Look>> texts{ { "No Plugin", cell }, { "untitled session", session }, { "no snapshot", middle }, { "empty", neighbour } };
                                                       std::vector<std::pair<juce::String, std::vector<Look>>> translated;

                                                       for (const auto& [key, look] : texts)
                                                       {
                                                           if (juce::translate (key) == key)
                                                               return failure() << "no translation of \"" << key << "\"";

                                                           translated.push_back ({ juce::translate (key), { look } });
                                                       }

                                                       if (auto shown = waitForTexts ("the translated texts", mainWindow, translated); ! shown)
                                                           return shown;

                                                       // None of them left in English: drawn in the same look, the English text shows nowhere.
                                                       for (const auto& [key, look] : texts)
                                                           if (TextOnScreen::find (lastShot.getImage(), mainWindow, key, { { look.font, look.ink, look.background } }))
                                                               return failure() << "\"" << key << "\" shows in English";

                                                       return success();
                                                   } },
                                                 { "see the header laid out", [&]
                                                   {
                                                       // The transport's button where the layout puts it, and every header button
                                                       // drawn in its place.
                                                       const auto shot = ScreenTest::Screenshot::take();
                                                       const auto transport = twin->areaOnScreen (twin->main->transportButton);

                                                       if (! shot.hasColourAt ({ transport.getX() + 12, transport.getY() + 6 }, Theme::accent, 30))
                                                           return failure() << "no transport button at " << transport.toString() << ": " << shot.colourAt ({ transport.getX() + 12, transport.getY() + 6 }).toString();

                                                       for (auto* button : std::initializer_list<juce::Component*>{ &twin->main->menuButton, &twin->main->minimiseButton, &twin->main->defaultSizeButton, &twin->main->fullScreenButton, &twin->main->appearanceButton })
                                                       {
                                                           const auto area = twin->areaOnScreen (*button);
                                                           const auto header = shot.colourAt ({ area.getX() - 3, area.getCentreY() });

                                                           if (shot.hasColourAt ({ area.getX() + 4, area.getCentreY() }, header, 4))
                                                               return failure() << "no header button at " << area.toString();
                                                       }

                                                       return success();
                                                   } },
                                             });
    }
};

TEST_F (EndToEndLanguages, MainWindowInSpanish)
{
    showMainWindowIn ("es", BinaryData::Spanish_txt, BinaryData::Spanish_txtSize);
}

TEST_F (EndToEndLanguages, MainWindowInChinese)
{
    showMainWindowIn ("zh", BinaryData::Chinese_txt, BinaryData::Chinese_txtSize);
}
