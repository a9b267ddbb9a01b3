#include "ui/RehearsalButton.h"

#include "controller/HostController.h"
#include "ui/ConfirmComponent.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"

RehearsalButton::RehearsalButton()
    : juce::Button ({})
{
    setTitle (TRANS ("Rehearsal mode"));
    setTooltip (TRANS ("Rehearsal mode: the engine keeps running while plugins are added, replaced and moved and the routing is changed. Works only while the engine is running, and stopping it turns it off. Not for a show."));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

RehearsalButton::~RehearsalButton() = default;

void RehearsalButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto fill = on ? Theme::rehearsal : Theme::panelElevated;

    if (down)
        fill = fill.brighter (0.15f);
    else if (highlighted)
        fill = fill.brighter (0.07f);

    g.setColour (fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);

    g.setColour (on ? juce::Colour (0xff291f00) : Theme::textSecondary);
    g.setFont (Theme::font (21.0f, true));
    g.drawText ("R", getLocalBounds(), juce::Justification::centred, false);
}

void RehearsalButton::toggleRehearsal (HostController& controller, juce::Component& parent)
{
    if (controller.rehearsal)
    {
        controller.setRehearsal (false);
        return;
    }

    ConfirmComponent::Options options;
    options.title = TRANS ("Rehearsal mode");
    options.confirmText = TRANS ("OK");
    options.danger = false;
    options.hideCancel = true;

    if (! controller.running || controller.starting)
    {
        options.message = TRANS ("Rehearsal mode works only while the engine is running. Start the engine first. Stopping the engine turns rehearsal mode off.");
        ConfirmComponent::show (parent, std::move (options));
        return;
    }

    controller.setRehearsal (true);

    if (controller.rehearsalNoticeOff)
        return;

    options.message = TRANS ("In rehearsal mode the engine keeps running while you add, replace and move plugins and change the routing. Every change puts the processing together again: the sound dips for a moment, and a plugin that has to be loaded takes processor time, which can cause dropouts. Do not use it in a show.");
    options.checkboxText = TRANS ("Don't show this again");
    options.onChecked = [&controller]
    {
        controller.rehearsalNoticeOff = true;

        if (controller.onRehearsalNoticeOff)
            controller.onRehearsalNoticeOff();
    };
    ConfirmComponent::show (parent, std::move (options));
}

void MainComponent::toggleRehearsal()
{
    RehearsalButton::toggleRehearsal (controller, *this);
}
