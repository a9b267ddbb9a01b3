/*
 * Carries an update check from the question or start-up through to its result on screen. The
 * checker's callback enters handleResult(), which records a newer version and, unless the check
 * was quiet, passes the result on to the message box. The owner sets mainComponent and settings
 * before startUp(), since an empty mainComponent ends it straight away. Callbacks that can come
 * late hold a copy of the shared alive flag and test it before touching the object, and shutdown()
 * clears that flag for good.
 */
#include "ui/UpdateDialogs.h"

#include "app/Settings.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "ui/AboutComponent.h"
#include "ui/ConfirmComponent.h"

UpdateDialogs::UpdateDialogs (const juce::String& applicationVersionToUse)
    : checker ([this] (const std::optional<UpdateCheck::Latest>& result, bool quiet)
               { handleResult (result, quiet); })
    , applicationVersion (applicationVersionToUse)
{
}

UpdateDialogs::~UpdateDialogs()
{
    // applicationVersion is declared after the checker and so is destroyed before it; stopping the
    // checker here keeps a result from being judged against a string that is gone.
    shutdown();
}

void UpdateDialogs::checkForUpdatesNow (bool quiet)
{
    checker.checkNow (quiet);
}

void UpdateDialogs::handleResult (const std::optional<UpdateCheck::Latest>& result, bool quiet)
{
    // Only a newer version is recorded; an older or equal answer clears nothing.
    if (result.has_value() && UpdateCheck::isNewer (result->version, applicationVersion))
        AboutComponent::setAvailableUpdate (result->version, result->url);

    if (! quiet)
        showUpdateResult (result);
}

void UpdateDialogs::showUpdateResult (const std::optional<UpdateCheck::Latest>& result)
{
    auto options = juce::MessageBoxOptions();
    std::function<void (int)> answer;

    // An empty result means the check got no answer, which is kept apart from an answer that is
    // not newer.
    if (! result.has_value())
    {
        options = options.withIconType (juce::MessageBoxIconType::WarningIcon)
                      .withTitle (juce::translate ("Couldn't Check for Updates"))
                      .withMessage (trf ("%1 couldn't get an answer from " QUENORA_WEBSITE_HOST ". Check the internet connection and try again.", AppVariant::name))
                      .withButton (juce::translate ("OK"));
    }
    else if (! UpdateCheck::isNewer (result->version, applicationVersion))
    {
        options = options.withIconType (juce::MessageBoxIconType::InfoIcon)
                      .withTitle (trf ("%1 Is Up to Date", AppVariant::name))
                      .withMessage (trf ("You have the latest version, %1.", applicationVersion))
                      .withButton (juce::translate ("OK"));
    }
    else
    {
        options = options.withIconType (juce::MessageBoxIconType::InfoIcon)
                      .withTitle (juce::translate ("A New Version Is Available"))
                      .withMessage (trf ("%1 %2 can be downloaded. You have %3.", AppVariant::name, result->version, applicationVersion))
                      .withButton (juce::translate ("Download"))
                      .withButton (juce::translate ("Later"));

        // The first of two buttons answers 1; "Later" and closing the box answer 0.
        answer = [token = alive, this, url = result->url] (int button)
        {
            if (*token && button == 1 && openInBrowser != nullptr)
                openInBrowser (juce::URL (url));
        };
    }

    // For the first two outcomes answer is still empty, as their single button has nothing to do.
    updateBox = ScopedMessageBox::show (options, std::move (answer));
}

void UpdateDialogs::askAboutUpdateCheck()
{
    auto* main = mainComponent != nullptr ? mainComponent() : nullptr;

    if (main == nullptr)
        return;

    ConfirmComponent::Options options;
    options.title = juce::translate ("Check for a new version?");
    options.message = trf ("Look on " QUENORA_WEBSITE_HOST " for a newer version of %1 now?", AppVariant::name);
    options.confirmText = juce::translate ("Yes");
    options.cancelText = juce::translate ("No");
    options.danger = false;
    options.checkboxText = juce::translate ("Don't show this again");
    options.checkedAlsoOnCancel = true;
    // Not quiet, so that a user who said yes also hears that there is nothing new or that the
    // check failed.
    options.onConfirm = [token = alive, this]
    {
        if (*token)
            checkForUpdatesNow (false);
    };
    options.onChecked = [token = alive, this]
    {
        if (! *token)
            return;

        // The settings are asked for at the time of the answer, not when the question opens, so
        // null here means the choice is not stored.
        if (auto* userSettings = settings != nullptr ? settings() : nullptr)
            Settings::write (*userSettings, Settings::updateQuestionOff, true);
    };

    ConfirmComponent::show (*main, std::move (options));
}

void UpdateDialogs::startUp()
{
    if (mainComponent == nullptr || mainComponent() == nullptr)
        return;

    auto* userSettings = settings != nullptr ? settings() : nullptr;

    // Without settings the stored choice can't be known, so the question is put.
    if (userSettings != nullptr && Settings::read (*userSettings, Settings::updateQuestionOff))
    {
        checkForUpdatesNow (true);
        return;
    }

    // The window may go during the delay; askAboutUpdateCheck() looks it up again and then does
    // nothing.
    juce::Timer::callAfterDelay (questionDelayMs, [token = alive, this]
                                 {
        if (*token)
            askAboutUpdateCheck(); });
}

// The flag is cleared first, so a callback set off while the checker stops or the box closes finds
// it false and returns.
void UpdateDialogs::shutdown()
{
    *alive = false;
    checker.shutdown();
    updateBox.close();
}
