// Feeds arbitrary bytes to the session reader, as a session file or an autosave on disk could
// hold them.

#include "core/JsonText.h"
#include "core/RoutingSession.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The reader as the update check will use it, on the bytes themselves.
    juce::var value;
    const auto result = JsonText::read (data, size, value);

    if (result.failed() && (! value.isVoid() || result.getErrorMessage().isEmpty()))
        std::abort();

    juce::String error;
    const auto session = RoutingSession::fromJSON (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size), error);

    if (! session)
    {
        if (error.isEmpty())
            std::abort();

        return 0;
    }

    // Whatever was read is written as JSON any tool reads, and reads back with every text.
    const auto written = session->toJSON();

    if (! nlohmann::json::accept (written.toStdString()))
        std::abort();

    juce::String again;
    const auto back = RoutingSession::fromJSON (written, again);

    if (! back || back->deviceName != session->deviceName || back->deviceUID != session->deviceUID
        || back->channels.size() != session->channels.size() || back->snapshots.size() != session->snapshots.size())
        std::abort();

    for (size_t i = 0; i < back->channels.size(); ++i)
        if (back->channels[i].label != session->channels[i].label
            || back->channels[i].plugins.size() != session->channels[i].plugins.size()
            || back->channels[i].plugins[0].pluginIdentifier != session->channels[i].plugins[0].pluginIdentifier)
            std::abort();

    for (size_t i = 0; i < back->snapshots.size(); ++i)
        if (back->snapshots[i].name != session->snapshots[i].name || back->snapshots[i].notes != session->snapshots[i].notes)
            std::abort();

    return 0;
}
