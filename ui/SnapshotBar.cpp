#include "ui/SnapshotBar.h"

#include "controller/HostController.h"

SnapshotBar::SnapshotBar (HostController& c)
    : controller (c)
{
}

SnapshotBar::~SnapshotBar() = default;

void SnapshotBar::paint (juce::Graphics&)
{
}

void SnapshotBar::resized()
{
}

void SnapshotBar::changeListenerCallback (juce::ChangeBroadcaster*)
{
}

void SnapshotBar::timerCallback()
{
}
