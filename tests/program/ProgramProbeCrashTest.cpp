// A plugin that brings the real program down while it is loaded on trial, just after the user
// chose it from the picker: the program, started as a child on the test's display with its own
// HOME and a JACK dummy server, is driven by real X input; its crash guard reopens it.

#include "base/AppData.h"
#include "core/RoutingSession.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ProgramFixture.h"
#include "tests/support/ProgramScreen.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/TextOnScreen.h"
#include "ui/PluginCell.h"
#include "ui/PluginPicker.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using TestPlugins::Plugin;

namespace
{
    constexpr int probeDeadlineMs = 30000;

    /** The description the stored VST3 list holds for a test plugin, as a scan would store it;
        the crashing plugin described while it is told to crash only later. */
    juce::PluginDescription describedForList (Plugin kind)
    {
        if (kind == Plugin::crasher)
            ::setenv ("QUENORA_TESTPLUGIN_FAIL_AT", "prepare", 1);

        const auto descriptions = TestPlugins::describe (TestPlugins::install (kind));
        ::unsetenv ("QUENORA_TESTPLUGIN_FAIL_AT");
        return descriptions.isEmpty() ? juce::PluginDescription() : *descriptions[0];
    }

    bool runsProbedProgram (pid_t pid)
    {
        std::error_code error;
        return std::filesystem::equivalent ("/proc/" + std::to_string (pid) + "/exe", QUENORA_EXECUTABLE, error);
    }

    bool startedUnderThisHome (pid_t pid)
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toStdString();
        const auto environment = std::string (1, '\0') + ProcessInfo::readProcFile ("/proc/" + std::to_string (pid) + "/environ");
        return environment.find (std::string (1, '\0') + "HOME=" + home + std::string (1, '\0')) != std::string::npos;
    }

    /** A reopened program under this HOME (the guard became it), not the one given. */
    std::optional<pid_t> reopenedProgram (pid_t before)
    {
        std::optional<pid_t> found;
        dispatchUntil ([&]
                       {
            for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            {
                const auto pid = (pid_t) entry.getFile().getFileName().getIntValue();

                if (pid > 0 && pid != before && ! ProcessInfo::hasEnded (pid) && runsProbedProgram (pid)
                    && ProcessInfo::arguments (pid).joinIntoString (" ").contains ("--after-crash=") && startedUnderThisHome (pid))
                    found = pid;
            }

            return found.has_value(); },
                       probeDeadlineMs);
        return found;
    }
} // namespace

using UiProgramProbeCrash = ProgramFixture;

// The plugin chosen for the second channel brings the program down while it is loaded on trial.
// Reopened by its guard, the program comes back with the setup it had when the plugin was chosen,
// the plugin taken out and named.
TEST_F (UiProgramProbeCrash, APluginThatCrashesWhenChosenComesBackTakenOutAndNamed)
{
    // The plugins the picker lists, as a scan stored them.
    juce::KnownPluginList listed;
    listed.addType (describedForList (Plugin::gain));
    listed.addType (describedForList (Plugin::crasher));
    ASSERT_TRUE (AppData::folder().createDirectory());
    const auto xml = listed.createXml();
    ASSERT_TRUE (xml != nullptr && xml->writeTo (AppData::folder().getChildFile ("VST3 Plugins.xml")));

    // The show: the first channel labelled, empty; the second empty.
    RoutingSession session;
    session.channels.resize (2);
    session.channels[0].label = "Drums";
    session.channels[0].inputChannel = 0;
    session.channels[0].outputChannel = 0;
    const auto show = home.folder().getChildFile ("Show.json");
    ASSERT_TRUE (show.replaceWithText (session.toJSON()));

    auto settings = ProgramScreen::settingsForLanguage ("en");
    settings["LastSessionFile"] = show.getFullPathName();
    unsigned long windowId = 0;
    juce::Rectangle<int> window;
    ASSERT_TRUE (ProgramScreen::startWithMainWindow (program, settings, windowId, window, probeDeadlineMs));
    ASSERT_TRUE (ProgramScreen::waitUntilPainted (window));
    const auto first = program.getProcessId();
    ASSERT_TRUE (systemLog.waitFor (first, "Opening " + show.getFullPathName(), probeDeadlineMs)) << systemLog.everything();

    // The session is in place once its label shows: a plugin chosen while it is still being
    // applied would give way to the session's own channels.
    twin->controller.channels[0].label = "Drums";
    twin->layOut (window);
    auto& label = twin->strip (0).labelEditor;
    const TextOnScreen::Look labelLook{ Theme::font (13.0f), label.findColour (juce::TextEditor::textColourId), label.findColour (juce::TextEditor::backgroundColourId) };
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    const auto shot = ScreenTest::Screenshot::take();
                                    return shot.isValid() && TextOnScreen::find (shot.getImage(), twin->areaOnScreen (label), "Drums", { labelLook }).has_value(); },
                                probeDeadlineMs))
        << "the session's label is not shown; the screen is kept at " << ScreenTest::Screenshot::take().keep().getFullPathName();

    // The second strip's only cell, "No Plugin", opens the picker.
    ASSERT_TRUE (ProgramScreen::clickInProgram (twin->onScreen (*twin->strip (1).cells[0])));

    const auto title = juce::translate ("Select Plugin");
    std::optional<ScreenTest::WindowInfo> sheet;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    const auto id = program.windowTitled (title);
                                    sheet = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;
                                    return sheet.has_value() && sheet->viewable; },
                                probeDeadlineMs));

    PluginPickerComponent picker (std::nullopt, nullptr);
    picker.setSize (PluginPickerComponent::sheetSize().x, PluginPickerComponent::sheetSize().y);
    const auto listArea = picker.list.getBounds() + sheet->bounds.getPosition();
    const auto name = TestPlugins::pluginName (Plugin::crasher);
    const TextOnScreen::Look row{ Theme::font (13.0f), Theme::textPrimary, Theme::panel };
    std::optional<juce::Rectangle<int>> place;

    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    const auto shot = ScreenTest::Screenshot::take();
                                    place = shot.isValid() ? TextOnScreen::find (shot.getImage(), listArea, name, { row }) : std::nullopt;
                                    return place.has_value(); },
                                probeDeadlineMs))
        << "the picker does not list " << name;

    // Chosen: its trial load brings the program down; the guard reopens it.
    const auto autosaveBefore = AppData::folder().getChildFile ("Autosave.json").loadFileAsString();
    ASSERT_TRUE (ProgramScreen::clickInProgram (place->getCentre()));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ProcessInfo::hasEnded (first); },
                                probeDeadlineMs))
        << "the program did not go down; the screen is kept at " << ScreenTest::Screenshot::take().keep().getFullPathName()
        << "\n"
        << systemLog.everything();

    const auto reopened = reopenedProgram (first);
    ASSERT_TRUE (reopened.has_value()) << systemLog.everything();
    EXPECT_TRUE (systemLog.waitFor (*reopened,
                                    "Notice: QUENORA closed unexpectedly and was started again. \"" + name
                                        + "\" brought the app down while it was being loaded, so it was taken out of the channels.",
                                    probeDeadlineMs))
        << systemLog.everything();

    // The setup it had: the label kept, the plugin out of the second channel.
    const auto autosave = AppData::folder().getChildFile ("Autosave.json");
    EXPECT_TRUE (dispatchUntil ([&]
                                {
                                    juce::String error;
                                    const auto restored = RoutingSession::fromJSON (autosave.loadFileAsString(), error);
                                    return restored.has_value() && restored->channels.size() >= 2 && restored->channels[0].label == "Drums"
                                           && ! autosave.loadFileAsString().contains (name); },
                                probeDeadlineMs))
        << autosave.loadFileAsString() << "\nbefore the crash:\n"
        << autosaveBefore;

    ::kill (*reopened, SIGTERM);
}
