#pragma once

class MainComponent;

/** The device bar's controls are MainComponent's members (the layout places them with the rest
    of the header); this sets up their items, titles and handlers. MainComponent::refreshDeviceBar
    brings them in line with the controller. Message thread only. */
class DeviceBar
{
public:
    /** Called once by MainComponent's constructor, before the controls are added. */
    static void setUp (MainComponent& main);
};
