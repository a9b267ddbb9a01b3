#pragma once

#include <juce_core/juce_core.h>

/** Asking the product website whether a newer version exists. */
namespace UpdateCheck
{
    /** The site's root page: where users are sent when the manifest names no HTTPS download. */
    inline const juce::String defaultDownloadUrl{ juce::String ("https://") + QUENORA_WEBSITE_HOST };

    /** The manifest: a small JSON object with the latest "version" and its download "url". */
    inline const juce::String manifestUrl{ defaultDownloadUrl + "/version.json" };
} // namespace UpdateCheck
