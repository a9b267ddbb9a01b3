#include "ui/MainComponent.h"

#include "controller/HostController.h"
#include "ui/Theme.h"

#include <algorithm>
#include <numeric>

namespace
{
    constexpr int headerButtonSize = 30;
    constexpr int headerMargin = 12;
} // namespace

MainComponent::MainComponent (HostController& c)
    : controller (c)
{
    shownStrips.resize ((size_t) channelCount);
    std::iota (shownStrips.begin(), shownStrips.end(), 0);

    setOpaque (true);

    menuButton.setTooltip (TRANS ("Menu"));
    menuButton.setTitle (TRANS ("Menu"));
    menuButton.onClick = [this]
    {
        if (menuModel == nullptr)
            return;

        juce::PopupMenu menu;
        const auto names = menuModel->getMenuBarNames();

        for (int i = 0; i < names.size(); ++i)
            menu.addSubMenu (names[i], menuModel->getMenuForIndex (i, names[i]));

        menu.addSeparator();
        menu.addItem (TRANS ("Quit"), [this]
                      {
                          if (onQuit)
                              onQuit(); });
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton));
    };
    addChildComponent (menuButton);

    appearanceButton.onClick = [this]
    {
        if (onToggleAppearance)
            onToggleAppearance();
    };
    addAndMakeVisible (appearanceButton);
    updateAppearanceButton();

    setUpWindowButton (minimiseButton, NEEDS_TRANS ("Minimize"), onMinimise);
    setUpWindowButton (defaultSizeButton, NEEDS_TRANS ("Default Size"), onDefaultSize);
    setUpWindowButton (fullScreenButton, NEEDS_TRANS ("Enter Full Screen"), onToggleFullScreen);

    setSize (baseWidth, baseHeight);
}

MainComponent::~MainComponent() = default;

void MainComponent::setUpWindowButton (SymbolButton& button, const juce::String& title, std::function<void()>& action)
{
    button.setTooltip (juce::translate (title));
    button.setTitle (juce::translate (title));
    button.onClick = [&action]
    {
        if (action)
            action();
    };
    addAndMakeVisible (button);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);
}

void MainComponent::resized()
{
    // The header's right end, from the right: full screen, default size, minimise, then the
    // look and the menu.
    auto row = getLocalBounds().reduced (headerMargin).removeFromTop (headerButtonSize);

    for (auto* button : { &fullScreenButton, &defaultSizeButton, &minimiseButton, &appearanceButton, &menuButton })
    {
        if (! button->isVisible())
            continue;

        button->setBounds (row.removeFromRight (headerButtonSize));
        row.removeFromRight (6);
    }
}

void MainComponent::setChannelsPerPage (int count)
{
    channelsPerPage = (count == 8 || count == 12 || count == 24 || count == 48) ? count : 12;
    resized();
}

void MainComponent::stripHeightChanged()
{
    updateAppearanceButton();
    resized();
    repaint();
}

void MainComponent::updateAppearanceButton()
{
    appearanceButton.symbolName = Theme::dayMode ? "moon" : "sun.max";
    const auto tip = Theme::dayMode ? TRANS ("Night mode") : TRANS ("Day mode");
    appearanceButton.setTooltip (tip);
    appearanceButton.setTitle (tip);
    appearanceButton.repaint();
}

void MainComponent::updateShown()
{
    shownStrips.clear();

    for (int i = 0; i < channelCount; ++i)
    {
        if (hideUnusedStrips)
        {
            const auto& slot = controller.channels[(size_t) i];
            const auto hasPlugin = std::any_of (slot.plugins.begin(), slot.plugins.end(), [] (const PluginEntry& entry)
                                                { return entry.component.has_value(); });

            if (! hasPlugin && ! slot.inputChannel.has_value() && ! slot.outputChannel.has_value())
                continue;
        }

        shownStrips.push_back (i);
    }

    resized();

    if (onFitHeight)
        onFitHeight();
}

void MainComponent::setTempoShown (bool shown)
{
    if (shown == tempoShown)
        return;

    tempoShown = shown;
    resized();
    repaint();
}
