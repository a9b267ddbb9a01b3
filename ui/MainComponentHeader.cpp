#include "ui/MainComponent.h"

#include "controller/HostController.h"
#include "ui/Theme.h"

// Interim: the background, the appearance switch and the application menu; the header's
// drawing, its mouse handling and the other buttons' actions come with the device bar.

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);
}

void MainComponent::paintOverChildren (juce::Graphics&)
{
}

void MainComponent::mouseDown (const juce::MouseEvent&)
{
}

void MainComponent::mouseDrag (const juce::MouseEvent&)
{
}

void MainComponent::mouseDoubleClick (const juce::MouseEvent&)
{
}

juce::MouseCursor MainComponent::getMouseCursor()
{
    return juce::Component::getMouseCursor();
}

void MainComponent::updateAppearanceButton()
{
    const auto tip = Theme::dayMode ? juce::translate ("Night mode") : juce::translate ("Day mode");
    appearanceButton.symbolName = Theme::dayMode ? "moon" : "sun.max";
    appearanceButton.repaint();
    appearanceButton.setTooltip (tip);
    appearanceButton.setTitle (tip);
}

void MainComponent::showApplicationMenu()
{
    if (menuModel == nullptr)
        return;

    juce::PopupMenu menu;
    const auto names = menuModel->getMenuBarNames();

    for (int i = 0; i < names.size(); ++i)
        menu.addSubMenu (names[i], menuModel->getMenuForIndex (i, names[i]));

    if (onQuit)
    {
        menu.addSeparator();
        menu.addItem (juce::translate ("Quit"), [quit = onQuit]
                      { quit(); });
    }

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton).withMinimumWidth (180));
}

void MainComponent::undoLastEdit()
{
}

void MainComponent::openSession()
{
}

void MainComponent::saveSessionAs()
{
}

void MainComponent::saveSession()
{
}
