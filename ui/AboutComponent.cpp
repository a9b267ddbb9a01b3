#include "ui/AboutComponent.h"

#include "app/UpdateCheck.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "ui/Theme.h"

#include <BinaryData.h>

#include <functional>

namespace
{
    // The notices name what this build uses: VST3 hosting through Steinberg's SDK, and JUCE.
    const juce::String notices{ "VST is a registered trademark of Steinberg Media Technologies GmbH. "
                                "VST3 plugin hosting uses the Steinberg VST 3 SDK.\n\nBuilt with JUCE." };

    juce::String foundVersion, foundUrl;

    class AboutDialog : public juce::DialogWindow
    {
    public:
        AboutDialog()
            : juce::DialogWindow (trf ("About %1", AppVariant::name), Theme::background, true, true, 1.0f)
        {
        }

        void closeButtonPressed() override
        {
            if (onClose != nullptr)
                onClose();
        }

        // JUCE's dialog only hides itself on Escape, which would leave a hidden window in the
        // holder that show() could never bring back: Escape closes it as its close button does.
        bool escapeKeyPressed() override
        {
            closeButtonPressed();
            return true;
        }

        std::function<void()> onClose;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutDialog)
    };

    std::unique_ptr<AboutDialog> openWindow;

    /** Deletes the window from the message queue, so that the click or close request that
        asked for it has finished with it first. Later calls find no window and do nothing. */
    void closeWindow()
    {
        juce::MessageManager::callAsync ([]
                                         { openWindow.reset(); });
    }

    // The logo row's box: the logo's own proportions (1015 x 435) at the row's height.
    constexpr float logoHeight = 46.0f;
    constexpr float logoWidth = logoHeight * 1015.0f / 435.0f;
} // namespace

// The links get their addresses as they are made: JUCE's URL assignment copies an empty body
// with memcpy from a null pointer.
AboutComponent::AboutComponent()
    : websiteLink (UpdateCheck::websiteHost, juce::URL (UpdateCheck::defaultDownloadUrl))
    , updateLink (trf ("Version %1 is available - download it from " QUENORA_WEBSITE_HOST, foundVersion), juce::URL (foundUrl))
{
    logo = Theme::makeLogo (BinaryData::HeaderLogo_png, BinaryData::HeaderLogo_pngSize, false);
    dayLogo = Theme::makeLogo (BinaryData::HeaderLogo_png, BinaryData::HeaderLogo_pngSize, true);

    websiteLink.setFont (Theme::font (13.0f), false, juce::Justification::centredLeft);
    websiteLink.setColour (juce::HyperlinkButton::textColourId, Theme::accent);
    websiteLink.setTooltip (juce::translate ("Open " QUENORA_WEBSITE_HOST));
    addAndMakeVisible (websiteLink);

    updateShown = foundVersion.isNotEmpty();

    if (updateShown)
    {
        updateLink.setTooltip (foundUrl);
        updateLink.setFont (Theme::font (13.0f, true), false, juce::Justification::centredLeft);
        updateLink.setColour (juce::HyperlinkButton::textColourId, Theme::accent);
        addAndMakeVisible (updateLink);
    }

    closeButton.setButtonText (juce::translate ("Close"));
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, Theme::textSecondary);
    closeButton.onClick = []
    { closeWindow(); };
    addAndMakeVisible (closeButton);

    setSize (480, updateShown ? 276 : 252);
}

AboutComponent::~AboutComponent() = default;

juce::String AboutComponent::versionLine()
{
    return trf ("Version %1", juce::String (JUCE_APPLICATION_VERSION_STRING))
           + juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "))
           + juce::translate ("A VST3 host for live use");
}

void AboutComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Below the logo row (46), a 10 px gap, the version line (20) and an 8 px gap.
    websiteLink.setBounds (24, 104, 140, 20);

    if (updateShown)
        updateLink.setBounds (24, 128, w - 48, 20);

    closeButton.setBounds (w - 94, h - 46, 70, 26);
}

void AboutComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);

    auto area = getLocalBounds().reduced (24, 20);
    const auto take = [&area] (int height)
    { return area.removeFromTop (juce::jmin (height, area.getHeight())); };

    const auto logoRow = take ((int) logoHeight);

    if (logo != nullptr)
    {
        auto* drawable = Theme::dayMode && dayLogo != nullptr ? dayLogo.get() : logo.get();
        drawable->drawWithin (g,
                              { (float) logoRow.getX(), (float) logoRow.getY(), logoWidth, (float) logoRow.getHeight() },
                              juce::RectanglePlacement::centred,
                              1.0f);
    }

    take (10);

    g.setColour (Theme::textSecondary);
    g.setFont (Theme::font (12.0f));
    g.drawText (versionLine(), take (20), juce::Justification::centredLeft, false);

    take (websiteLink.getHeight() + 8);

    if (updateShown)
        take (24);

    g.setColour (Theme::strokeSubtle);
    g.fillRect (take (1));

    take (12);

    juce::AttributedString text;
    text.append (notices, Theme::font (11.5f), Theme::textTertiary);
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    text.setLineSpacing (2.0f);
    text.draw (g, area.withBottom (juce::jmax (area.getY(), closeButton.getY() - 8)).toFloat());
}

void AboutComponent::show()
{
    if (openWindow != nullptr)
    {
        openWindow->toFront (true);
        return;
    }

    openWindow = std::make_unique<AboutDialog>();
    openWindow->onClose = []
    { closeWindow(); };

    // The native title bar first: the content is sized to the window's area without one of
    // JUCE's own.
    auto& window = *openWindow;
    window.setUsingNativeTitleBar (true);
    window.setContentOwned (new AboutComponent(), true);
    window.setResizable (false, false);
    window.centreWithSize (window.getWidth(), window.getHeight());
    window.setVisible (true);
    window.toFront (true);
}

void AboutComponent::toggle()
{
    if (openWindow != nullptr)
        closeWindow();
    else
        show();
}

void AboutComponent::closeNow()
{
    openWindow.reset();
}

void AboutComponent::setAvailableUpdate (const juce::String& version, const juce::String& url)
{
    foundVersion = version;
    foundUrl = url;
}

juce::String AboutComponent::availableVersion()
{
    return foundVersion;
}

juce::String AboutComponent::availableUrl()
{
    return foundUrl;
}

void AboutComponent::forgetAvailableUpdateForTests()
{
    foundVersion.clear();
    foundUrl.clear();
}
