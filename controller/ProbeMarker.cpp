#include "controller/ProbeMarker.h"

#include "base/AppData.h"

juce::File probeFile()
{
    return AppData::folder().getChildFile ("probe-in-progress");
}
