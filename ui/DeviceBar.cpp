#include "ui/DeviceBar.h"

#include "ui/MainComponent.h"

void DeviceBar::setUp (MainComponent&)
{
}

void MainComponent::refreshDeviceBar()
{
}
