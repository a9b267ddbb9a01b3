/*
 * Builds a button with the component name "Start" and sets its controller member from the
 * argument.
 */
#include "ui/TransportButton.h"

#include "controller/HostController.h"

TransportButton::TransportButton (HostController& c)
    : juce::Button ("Start")
    , controller (c)
{
}

TransportButton::~TransportButton() = default;

void TransportButton::paintButton (juce::Graphics&, bool, bool)
{
}

void TransportButton::timerCallback()
{
}
