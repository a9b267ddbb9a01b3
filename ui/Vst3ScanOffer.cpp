/*
 * Decides at start-up whether to put the VST3 scan question, and holds back the caller's next step
 * until it is answered. offerVst3ScanOnce() either runs that step at once or parks it in
 * afterAnswer, from where the box's callback takes it.
 */
#include "ui/Vst3ScanOffer.h"

#include "app/Settings.h"
#include "plugins/PluginCatalog.h"

#include <utility>

Vst3ScanOffer::Vst3ScanOffer (PluginCatalog& catalogToUse)
    : catalog (catalogToUse)
{
}

// Cleared before the members go: vst3Box is destroyed last, after afterAnswer, so a callback from
// its closing must not reach them.
Vst3ScanOffer::~Vst3ScanOffer()
{
    *alive = false;
}

void Vst3ScanOffer::offerVst3ScanOnce (juce::PropertiesFile* userSettings, std::function<void()> then)
{
    // The tests run in this order so that the stored list is loaded only if the question is still
    // open. When effects are found the flag stays unset, so a later start with an empty list can
    // still ask.
    const auto asks = [&]
    {
        if (userSettings == nullptr || Settings::read (*userSettings, Settings::vst3ScanOffered))
            return false;

        catalog.loadStoredVst3List();
        return catalog.vst3Effects.empty();
    }();

    if (! asks)
    {
        if (then != nullptr)
            then();

        return;
    }

    Settings::write (*userSettings, Settings::vst3ScanOffered, true);
    userSettings->saveIfNeeded();
    // Stored before the box opens, because its callback reads it.
    afterAnswer = std::move (then);
    askAboutVst3Scan();
}

void Vst3ScanOffer::askAboutVst3Scan()
{
    // Three paragraphs, one text to translate. Linux has no Audio Units, so the sentence about
    // them is left out.
    const auto message = juce::translate ("VST3 plugins can only be listed by loading each one, and with a few hundred installed "
                                          "that takes tens of minutes. They appear in the plugin picker as they are found, and the "
                                          "app stays usable while it runs.\n\n"
                                          "It only happens once - the list is kept.\n\n"
                                          "You can start it later with Rescan in the plugin picker.");

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle (juce::translate ("Scan for VST3 plugins?"))
                             .withMessage (message)
                             .withButton (juce::translate ("Scan Now"))
                             .withButton (juce::translate ("Not Now"));

    // The first of two buttons answers 1; "Not Now" and closing the box answer 0.
    vst3Box = ScopedMessageBox::show (options, [token = alive, this] (int result)
                                      {
        if (! *token)
            return;

        if (result == 1)
            catalog.rescan (PluginFormat::vst3);

        // The member is emptied before the call, so the step runs once and may itself set a new
        // one.
        if (auto next = std::exchange (afterAnswer, nullptr))
            next(); });
}
