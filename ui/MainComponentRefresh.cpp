#include "ui/MainComponent.h"

#include "controller/HostController.h"

// Interim: the shown strips and the rows' heights follow the controller; the meters, the load
// bars, the buttons' states and the load-failure box come with the strips.

void MainComponent::timerCallback()
{
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void MainComponent::refresh()
{
    refreshDeviceBar();
    updateShown();

    const auto notices = (controller.statusMessage.isNotEmpty() ? 38 : 0) + (controller.deviceNotice.isNotEmpty() ? 38 : 0);

    if (notices != noticeRowsHeight)
    {
        const auto old = std::exchange (noticeRowsHeight, notices);

        if (onWidenWindow)
            onWidenWindow (notices - old);
    }

    const auto snapshotRow = controller.snapshotsEnabled ? 52 : 0;

    if (snapshotRow != snapshotRowHeight)
    {
        const auto old = std::exchange (snapshotRowHeight, snapshotRow);

        if (onWidenWindow)
            onWidenWindow (snapshotRow - old);
    }

    for (auto* strip : strips)
        strip->refresh();

    stripsHolder.repaint();
    resized();
    repaint();
}

void MainComponent::askAboutConsole (const ProLinkClient::KnownConsole&)
{
}

void MainComponent::showLoadFailureIfNeeded()
{
}
