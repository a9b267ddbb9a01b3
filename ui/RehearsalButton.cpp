/*
 * Defines a nameless button whose paint override draws nothing, and MainComponent's empty
 * toggleRehearsal.
 */
#include "ui/RehearsalButton.h"

#include "ui/MainComponent.h"

RehearsalButton::RehearsalButton()
    : juce::Button ({})
{
}

RehearsalButton::~RehearsalButton() = default;

void RehearsalButton::paintButton (juce::Graphics&, bool, bool)
{
}

void MainComponent::toggleRehearsal()
{
}
