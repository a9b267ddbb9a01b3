#include "controller/ProbeMarker.h"

#include "base/AppData.h"
#include "core/Snapshot.h"

juce::File probeFile()
{
    return AppData::folder().getChildFile ("probe-in-progress");
}

void writeProbeMarker (const PluginComponent& component)
{
    auto marker = probeFile();

    // The data folder normally exists by now; without it the marker would silently not be
    // written and a crash would go unnoticed.
    marker.getParentDirectory().createDirectory();
    marker.replaceWithText (Snapshot::keyOf (component) + "\n" + component.name, false, false, "\r\n");
}
