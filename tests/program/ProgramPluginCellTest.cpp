// What a plugin cell's menu does in the real program, started as a child on the test's display
// (with openbox), its own HOME and a JACK server with the dummy backend, driven by real X input.
// Where a cell lies comes from a main component laid out here at the window's size.

#include "base/AppData.h"
#include "core/RoutingSession.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ProgramFixture.h"
#include "tests/support/ProgramScreen.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/TextOnScreen.h"
#include "ui/PluginCell.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
    constexpr int cellMenuDeadlineMs = 30000;

    /** A session's place for a test plugin, as a session file names it. */
    RoutingSession::PluginPreset sessionPluginOf (TestPlugins::Plugin kind)
    {
        const auto bundle = TestPlugins::install (kind);
        const auto descriptions = TestPlugins::describe (bundle);

        RoutingSession::PluginPreset preset;
        preset.pluginFormat = juce::String ("VST3");
        preset.pluginIdentifier = bundle.getFullPathName();
        preset.pluginUniqueId = descriptions.isEmpty() ? 4711 : descriptions[0]->uniqueId;
        preset.pluginName = TestPlugins::pluginName (kind);
        return preset;
    }
} // namespace

using UiProgramPluginCell = ProgramFixture;

// The engine runs, but the second channel has neither input nor output: its plugin has no
// running instance whose parameters the Quick Control sheet could list. Its menu's "Quick
// Control…" says so instead of doing nothing.
TEST_F (UiProgramPluginCell, QuickControlOfAPluginThatDoesNotRunSaysWhyThereIsNoSheet)
{
    RoutingSession session;
    session.channels.resize (2);
    session.channels[0].inputChannel = 0;
    session.channels[0].outputChannel = 0;
    session.channels[0].plugins = { sessionPluginOf (TestPlugins::Plugin::gain) };
    session.channels[1].plugins = { sessionPluginOf (TestPlugins::Plugin::gain) };
    ASSERT_TRUE (AppData::folder().createDirectory());
    ASSERT_TRUE (AppData::folder().getChildFile ("Autosave.json").replaceWithText (session.toJSON()));

    auto settings = ProgramScreen::settingsForLanguage ("en");
    settings["StartOnLaunch"] = "1";
    unsigned long windowId = 0;
    juce::Rectangle<int> window;
    ASSERT_TRUE (ProgramScreen::startWithMainWindow (program, settings, windowId, window, cellMenuDeadlineMs));
    ASSERT_TRUE (ProgramScreen::waitUntilPainted (window));
    ASSERT_TRUE (systemLog.waitFor (program.getProcessId(), "Engine started on \"system\"", cellMenuDeadlineMs)) << systemLog.everything();

    for (int channel : { 0, 1 })
        twin->controller.channels[(size_t) channel].plugins.front().component = ControllerOnJack::componentOf (TestPlugins::Plugin::gain);

    twin->controller.channels[0].inputChannel = 0;
    twin->controller.channels[0].outputChannel = 0;
    twin->layOut (window);

    // The cell's menu, by a right click; its "Quick Control…" item, found where it is drawn.
    ASSERT_TRUE (ScreenTest::xdotool ({ "windowactivate", "--sync", juce::String (windowId) }));
    ASSERT_TRUE (ProgramScreen::clickInProgram (twin->onScreen (*twin->strip (1).cells[0]), 3));
    const auto item = juce::translate (juce::CharPointer_UTF8 ("Quick Control\xe2\x80\xa6"));
    std::optional<juce::Rectangle<int>> place;
    ASSERT_TRUE (ScreenTest::waitUntil (
        "the cell's menu",
        [&] (const ScreenTest::Screenshot& shot)
        {
            place = TextOnScreen::find (shot.getImage(), shot.getImage().getBounds(), item, { ProgramScreen::menuItem(), ProgramScreen::highlightedMenuItem() });
            return place.has_value();
        },
        cellMenuDeadlineMs));
    ASSERT_TRUE (ProgramScreen::clickInProgram (place->getCentre()));

    const auto title = juce::translate ("No Quick Control Here");
    EXPECT_TRUE (dispatchUntil ([&]
                                {
                                    const auto id = program.windowTitled (title);
                                    const auto shown = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;
                                    return shown.has_value() && shown->viewable; },
                                cellMenuDeadlineMs))
        << "no box titled \"" << title << "\"";
    EXPECT_EQ (program.windowTitled (juce::translate ("Quick Control")), 0ul);
}
