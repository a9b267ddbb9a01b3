// What the real program does with its own wiring, started as a child on the test's display (with
// openbox), its own HOME and a JACK server with the dummy backend, driven by real X input: the
// view settings it reads at its start (also when its crash guard reopens it), the day look over
// coloured strip labels, quitting while the controls are locked, the lock's own key, the zoom
// keys' window sizes and typing into a plugin picker just opened. Where a control lies comes
// from a main component laid out here at the window's size.

#include "base/AppData.h"
#include "base/Localisation.h"
#include "core/RoutingSession.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ProgramFixture.h"
#include "tests/support/ProgramScreen.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/TextOnScreen.h"
#include "ui/Appearance.h"
#include "ui/ConfirmComponent.h"
#include "ui/PluginCell.h"
#include "ui/PluginPicker.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>

using Result = ::testing::AssertionResult;
using Look = TextOnScreen::Look;

namespace
{
    constexpr int wiringDeadlineMs = 30000;

    using namespace ProgramScreen;

    /** An autosave whose first channel takes the device's first input to its first output (so
        that it is in use), with that colour and label; the other channels are unused. */
    void storeAutosave (int colour, const juce::String& label)
    {
        RoutingSession session;
        RoutingSession::ChannelPreset channel;
        channel.inputChannel = 0;
        channel.outputChannel = 0;
        channel.colour = colour;
        channel.label = label;
        session.channels.push_back (channel);

        AppData::folder().createDirectory();
        ASSERT_TRUE (AppData::folder().getChildFile ("Autosave.json").replaceWithText (session.toJSON()));
    }

    Look cellText() { return { Theme::font (13.0f), Theme::textPrimary, Theme::panelElevated }; }
    Look pickerRow() { return { Theme::font (13.0f), Theme::textPrimary, Theme::panel }; }

    /** The stored VST3 list holds these test plugins, as a scan would have stored them. */
    void storeListedPlugins (std::initializer_list<TestPlugins::Plugin> kinds)
    {
        juce::KnownPluginList listed;

        for (auto kind : kinds)
            for (auto* description : TestPlugins::describe (TestPlugins::install (kind)))
                listed.addType (*description);

        ASSERT_EQ (listed.getNumTypes(), (int) kinds.size());
        ASSERT_TRUE (AppData::folder().createDirectory());
        const auto xml = listed.createXml();
        ASSERT_TRUE (xml != nullptr && xml->writeTo (AppData::folder().getChildFile ("VST3 Plugins.xml")));
    }
    Look tempoDigits() { return { Theme::font (15.0f, true), Theme::textTertiary, Theme::panel }; }
    juce::String tempoText() { return juce::String ((juce::int64) std::llround (HostController::appTempo())); }
} // namespace

class UiProgramWiring : public ProgramFixture
{
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();

        if (HasFatalFailure())
            return;

        twin->controller.channels[0].inputChannel = 0;
        twin->controller.channels[0].outputChannel = 0;
    }

    void TearDown() override
    {
        ProgramFixture::TearDown();
        Appearance::setPalette (false);
    }

    /** The settings of a program started in English at actual size, its first-start questions
        answered, with these added. */
    static std::map<juce::String, juce::String> settingsWith (std::map<juce::String, juce::String> more)
    {
        auto settings = ProgramScreen::settingsForLanguage ("en");
        settings.insert (more.begin(), more.end());
        return settings;
    }

    Result start (const std::map<juce::String, juce::String>& settings)
    {
        if (auto started = ProgramScreen::startWithMainWindow (program, settings, mainWindowId, mainWindow, wiringDeadlineMs); ! started)
            return started;

        return paintedAtItsSize (mainWindowId);
    }

    /** Waits until the window is painted over the size it has now: the stored view settings
        may resize it just after it first held its place. Lays the twin out at that size. */
    Result paintedAtItsSize (unsigned long id)
    {
        auto painted = ScreenTest::waitUntil ("the main window painted at its size", [&] (const ScreenTest::Screenshot& shot)
                                              {
            if (const auto info = ScreenTest::describeWindow (id))
                mainWindow = info->bounds;

            return ! mainWindow.isEmpty() && shot.count (juce::Colours::black, 2, mainWindow) < mainWindow.getWidth() * mainWindow.getHeight() / 2; });

        if (painted && ! ProgramScreen::holdsItsPlace (id, mainWindow, 150, wiringDeadlineMs))
            painted = ::testing::AssertionFailure() << "the main window did not hold its place";

        twin->layOut (mainWindow);
        return painted;
    }

    /** Waits until the text shows in the area; where it shows in place. */
    Result waitForText (const juce::String& what, juce::Rectangle<int> area, const juce::String& text, const Look& look, juce::Rectangle<int>* place = nullptr)
    {
        std::optional<juce::Rectangle<int>> found;

        if (ScreenTest::waitUntil (
                what,
                [&] (const ScreenTest::Screenshot& shot)
                { found = TextOnScreen::find (shot.getImage(), area, text, { look });
                                     return found.has_value(); },
                wiringDeadlineMs))
        {
            if (place != nullptr)
                *place = *found;

            return ::testing::AssertionSuccess();
        }

        return ::testing::AssertionFailure() << what << ": \"" << text << "\" not shown in " << area.toString();
    }

    /** Waits until the text no longer shows in the area: a reopened program lays out the
        setup it restores after its window first shows. */
    Result waitForTextGone (const juce::String& what, juce::Rectangle<int> area, const juce::String& text, const Look& look)
    {
        return ScreenTest::waitUntil (
            what + ": \"" + text + "\" still shows in " + area.toString(),
            [&] (const ScreenTest::Screenshot& shot)
            { return ! TextOnScreen::find (shot.getImage(), area, text, { look }).has_value(); },
            wiringDeadlineMs);
    }

    /** The main window's layout: the used strip 1 shows (an empty cell), and below it the
        unused strips show too or not; the tempo display shows or not. */
    Result showsLayout (const juce::String& when, bool unusedStrips, bool tempo)
    {
        juce::Rectangle<int> strip1;

        if (auto shown = waitForText ("strip 1 " + when, mainWindow, juce::translate ("No Plugin"), cellText(), &strip1); ! shown)
            return shown;

        const auto below = mainWindow.withTop (strip1.getBottom() + 4);

        if (auto strips = unusedStrips ? waitForText ("the unused strips " + when, below, juce::translate ("No Plugin"), cellText())
                                       : waitForTextGone ("the unused strips " + when, below, juce::translate ("No Plugin"), cellText());
            ! strips)
            return strips;

        return tempo ? waitForText ("the tempo " + when, mainWindow, tempoText(), tempoDigits())
                     : waitForTextGone ("the tempo " + when, mainWindow, tempoText(), tempoDigits());
    }

    unsigned long mainWindowId = 0;
    juce::Rectangle<int> mainWindow;
};

//==============================================================================
TEST_F (UiProgramWiring, TheStoredViewSettingsShapeTheWindowAtTheStartAndWhenTheGuardReopensIt)
{
    storeAutosave (0, {});

    // Where nothing is hidden, each check has something to miss.
    ASSERT_TRUE (start (settingsWith ({})));
    ASSERT_TRUE (showsLayout ("with the defaults", true, true));
    ASSERT_TRUE (program.stop());

    ASSERT_TRUE (start (settingsWith ({ { "HideUnusedStrips", "1" }, { "ShowTempo", "0" } })));
    EXPECT_TRUE (showsLayout ("at the start", false, false));

    // A crash: the guard reopens the program, which reads the same settings.
    const auto first = program.getProcessId();
    ASSERT_EQ (::kill (first, SIGKILL), 0);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! program.isRunning(); },
                                wiringDeadlineMs));

    ASSERT_TRUE (ScreenTest::waitForWindow (
        "QUENORA",
        [] (const ScreenTest::WindowInfo& w)
        { return w.viewable && w.frameExtents == juce::Array<int> ({ 0, 0, 0, 0 }); },
        90000));
    const auto reopened = ScreenTest::findWindow ("QUENORA");
    ASSERT_TRUE (reopened.has_value());
    mainWindow = reopened->bounds;
    ASSERT_TRUE (ProgramScreen::holdsItsPlace (reopened->id, mainWindow, 150, wiringDeadlineMs));
    ASSERT_TRUE (paintedAtItsSize (reopened->id));
    EXPECT_TRUE (showsLayout ("after the guard reopened it", false, false));
}

TEST_F (UiProgramWiring, DayAndNightRetintAColouredStripLabelAtOnce)
{
    constexpr int colour = 3;
    storeAutosave (colour, "Vox");
    twin->controller.channels[0].colour = colour;
    twin->controller.channels[0].label = "Vox";

    // The label's fill in each look, as a strip of that colour is drawn in it.
    const auto labelFill = [&] (bool day)
    {
        Appearance::setPalette (day);
        lookAndFeel.applyColours();
        twin->strip (0).refresh();
        return twin->strip (0).labelEditor.findColour (juce::TextEditor::backgroundColourId);
    };

    const auto night = labelFill (false);
    const auto day = labelFill (true);
    labelFill (false);
    ASSERT_NE (night, day);

    ASSERT_TRUE (start (settingsWith ({ { "Appearance", "0" } })));
    const auto label = twin->areaOnScreen (twin->strip (0).labelEditor).reduced (3);
    const auto filled = [&] (juce::Colour fill)
    {
        return ScreenTest::waitUntil (
            "the label filled with " + fill.toDisplayString (false),
            [&] (const ScreenTest::Screenshot& shot)
            { return shot.count (fill, 3, label) > label.getWidth() * label.getHeight() / 2; },
            wiringDeadlineMs);
    };

    ASSERT_TRUE (filled (night));

    // The header's day/night button, and back: each switch tints the label in its own palette.
    for (const auto& [fill, name] : { std::pair (day, "day"), std::pair (night, "night") })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (mainWindowId) }));
        ASSERT_TRUE (clickInProgram (twin->onScreen (twin->main->appearanceButton)));
        EXPECT_TRUE (filled (fill));
        ASSERT_TRUE (ScreenTest::moveMouse ({ 2, 2 }));
    }
}

TEST_F (UiProgramWiring, WhileLockedCtrlQStillAsksToQuitAndQuits)
{
    storeAutosave (0, {});
    ASSERT_TRUE (start (settingsWith ({})));
    ASSERT_TRUE (ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (mainWindowId) }));
    const auto before = ScreenTest::Screenshot::take().getImage();

    // Locked with the lock command's key: the overlay darkens the whole window.
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+alt+l"));
    ASSERT_TRUE (ScreenTest::waitUntil (
        "the lock overlay",
        [&] (const ScreenTest::Screenshot& shot)
        { return ProgramScreen::differingShare (before, shot.getImage(), mainWindow.reduced (40), {}, 20) > 0.5; },
        wiringDeadlineMs));

    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+q"));

    ConfirmComponent::Options options;
    options.title = trf ("Quit %1?", juce::String ("QUENORA"));
    options.message = juce::translate ("The session is kept and opens again at the next launch.");
    options.confirmText = juce::translate ("Quit");
    options.danger = false;

    ASSERT_TRUE (ScreenTest::waitForWindow (
        options.title,
        [] (const ScreenTest::WindowInfo& w)
        { return w.viewable; },
        wiringDeadlineMs));
    dispatchFor (500);

    const auto sheet = ScreenTest::findWindow (options.title);
    ASSERT_TRUE (sheet.has_value());
    ConfirmComponent layout (options);
    layout.setSize (380, ConfirmComponent::sheetHeight (options));
    ASSERT_TRUE (clickInProgram (sheet->bounds.getPosition() + layout.confirmButton.getBounds().getCentre()));

    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! program.isRunning(); },
                                wiringDeadlineMs));
}

TEST_F (UiProgramWiring, ZoomingOutOrToActualSizeGivesBackTheWidthZoomingInTook)
{
    storeAutosave (0, {});
    ASSERT_TRUE (start (settingsWith ({})));
    ASSERT_TRUE (ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (mainWindowId) }));

    int width = mainWindow.getWidth();
    const auto widthBecomes = [&] (const juce::String& keys, const juce::String& what, std::function<bool (int)> expected)
    {
        if (auto pressed = ScreenTest::pressKeys (keys); ! pressed)
            return pressed;

        if (dispatchUntil ([&]
                           {
                const auto info = ScreenTest::describeWindow (mainWindowId);
                width = info.has_value() ? info->bounds.getWidth() : 0;
                return expected (width); },
                           wiringDeadlineMs))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << keys << ": the window is " << width << " px wide, not " << what;
    };

    // Actual size, then two steps in (the second may stop at the screen's width).
    const auto actual = width;
    ASSERT_TRUE (widthBecomes ("ctrl+plus", "wider", [&] (int w)
                               { return w > actual; }));
    const auto oneStepIn = width;
    ASSERT_TRUE (widthBecomes ("ctrl+plus", "wider still", [&] (int w)
                               { return w > oneStepIn; }));
    const auto twoStepsIn = width;

    EXPECT_TRUE (widthBecomes ("ctrl+minus", "as wide as one step in, " + juce::String (oneStepIn), [&] (int w)
                               { return w == oneStepIn; }));
    EXPECT_TRUE (widthBecomes ("ctrl+plus", "as wide as two steps in, " + juce::String (twoStepsIn), [&] (int w)
                               { return w == twoStepsIn; }));
    EXPECT_TRUE (widthBecomes ("ctrl+0", "as wide as at the start, " + juce::String (actual), [&] (int w)
                               { return w == actual; }));
}

TEST_F (UiProgramWiring, APluginPickerJustOpenedFiltersWhatIsTypedAtOnce)
{
    using TestPlugins::Plugin;
    storeListedPlugins ({ Plugin::gain, Plugin::filter });
    storeAutosave (0, {});
    ASSERT_TRUE (start (settingsWith ({})));

    // Strip 1's only cell, "No Plugin", opens the picker.
    ASSERT_TRUE (clickInProgram (twin->onScreen (*twin->strip (0).cells[0])));
    const auto title = juce::translate ("Select Plugin");
    std::optional<ScreenTest::WindowInfo> sheet;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    const auto id = program.windowTitled (title);
                                    sheet = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;
                                    return sheet.has_value() && sheet->viewable && ScreenTest::activeWindow() == sheet->id; },
                                wiringDeadlineMs));
    ASSERT_TRUE (ProgramScreen::holdsItsPlace (sheet->id, sheet->bounds, 150, wiringDeadlineMs));
    // Away from the list, where a pointer over a row would highlight it.
    ASSERT_TRUE (ScreenTest::moveMouse ({ 2, 2 }));

    PluginPickerComponent layout (std::nullopt, nullptr);
    layout.setSize (PluginPickerComponent::sheetSize().x, PluginPickerComponent::sheetSize().y);
    const auto listArea = layout.list.getBounds() + sheet->bounds.getPosition();
    const auto gain = TestPlugins::pluginName (Plugin::gain);
    const auto filter = TestPlugins::pluginName (Plugin::filter);

    const auto lists = [&] (const juce::String& what, bool gainListed, bool filterListed)
    {
        return ScreenTest::waitUntil (
            what,
            [&] (const ScreenTest::Screenshot& shot)
            {
                return TextOnScreen::find (shot.getImage(), listArea, gain, { pickerRow() }).has_value() == gainListed
                       && TextOnScreen::find (shot.getImage(), listArea, filter, { pickerRow() }).has_value() == filterListed;
            },
            wiringDeadlineMs);
    };

    ASSERT_TRUE (lists ("both plugins listed", true, true));

    // Typed straight away, without a click into the search field.
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "--delay", "60", "filt" }));
    EXPECT_TRUE (lists ("only the filter listed", false, true));
}

TEST_F (UiProgramWiring, CtrlShiftLLocksAndUnlocks)
{
    // Several desktops keep Ctrl+Alt+L for locking the screen: the key every desktop leaves to
    // applications locks and unlocks the controls by itself.
    storeAutosave (0, {});
    ASSERT_TRUE (start (settingsWith ({})));
    ASSERT_TRUE (ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (mainWindowId) }));
    const auto unlocked = ScreenTest::Screenshot::take().getImage();
    const auto area = mainWindow.reduced (40);

    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+shift+l"));
    ASSERT_TRUE (ScreenTest::waitUntil (
        "the lock overlay",
        [&] (const ScreenTest::Screenshot& shot)
        { return ProgramScreen::differingShare (unlocked, shot.getImage(), area, {}, 20) > 0.5; },
        wiringDeadlineMs));

    // The same key unlocks: the window shows as it did.
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+shift+l"));
    EXPECT_TRUE (ScreenTest::waitUntil (
        "the window unlocked",
        [&] (const ScreenTest::Screenshot& shot)
        { return ProgramScreen::differingShare (unlocked, shot.getImage(), area, {}, 20) < 0.02; },
        wiringDeadlineMs));
}

// The main window opens centred at every launch, with its stored size: never a title bar's
// height higher, as it did when the window manager framed it before its title bar was hidden.
TEST_F (UiProgramWiring, TheMainWindowOpensCentredAtEveryLaunch)
{
    storeAutosave (0, {});
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);

    for (const auto* launch : { "the first launch", "the second launch", "the third launch" })
    {
        SCOPED_TRACE (launch);
        ASSERT_TRUE (start (settingsWith ({})));
        const auto centred = mainWindow.withCentre (display->userArea.getCentre());
        EXPECT_LE (std::abs (mainWindow.getX() - centred.getX()), 1) << mainWindow.toString();
        EXPECT_LE (std::abs (mainWindow.getY() - centred.getY()), 1) << mainWindow.toString();
        ASSERT_TRUE (program.stop());
    }
}
