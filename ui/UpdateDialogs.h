#pragma once

#include "app/UpdateChecker.h"
#include "ui/ScopedMessageBox.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

/** The update check as the user meets it: the checker, its result box, the start-up question
    and the About box's record of a newer version. The application owns one and shuts it down
    before it goes. Message thread only.

    A check asked for quietly shows nothing, whatever it finds; any other check shows its
    result in a message box. Either way a version newer than the application's is handed to
    the About box.
*/
class UpdateDialogs
{
public:
    /** applicationVersion: the application's own version, against which results are judged. */
    explicit UpdateDialogs (const juce::String& applicationVersion);
    ~UpdateDialogs();

    /** The main window's content while the main window exists, else null. */
    std::function<juce::Component*()> mainComponent;

    /** The user settings, or null when there are none. */
    std::function<juce::PropertiesFile*()> settings;

    /** Opens the download page; the default browser unless a test says otherwise. */
    std::function<void (const juce::URL&)> openInBrowser = [] (const juce::URL& url)
    { url.launchInDefaultBrowser(); };

    /** Starts a check and returns at once; a request while one runs is dropped. */
    void checkForUpdatesNow (bool quiet);

    /** The box of a check that is not quiet: that nothing could be found out, that the
        application is up to date, or that a newer version can be downloaded. It takes the
        place of a box still open. */
    void showUpdateResult (const std::optional<UpdateCheck::Latest>& result);

    /** The start-up question whether to look for a newer version now, as a sheet over the main
        window; nothing when there is no main window. "Don't show this again" stores
        UpdateQuestionOff with either answer. */
    void askAboutUpdateCheck();

    /** Start-up, once the main window exists: with UpdateQuestionOff set, a quiet check at
        once; otherwise the question 1200 ms later. Nothing without a main window. */
    void startUp();

    /** Shut-down: the running check is cancelled and its thread joined, the box closes, and
        nothing scheduled runs any more. */
    void shutdown();

    /** Milliseconds from startUp() to the question. */
    static constexpr int questionDelayMs = 1200;

    UpdateChecker checker;
    ScopedMessageBox updateBox;

private:
    void handleResult (const std::optional<UpdateCheck::Latest>& result, bool quiet);

    juce::String applicationVersion;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (UpdateDialogs)
};
