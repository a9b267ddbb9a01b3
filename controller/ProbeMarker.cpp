#include "controller/ProbeMarker.h"

#include "app/AppData.h"

juce::File probeFile()
{
    return AppData::folder().getChildFile ("probe-in-progress");
}
