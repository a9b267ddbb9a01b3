#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** Asking the product website whether a newer version exists: the addresses, the version
    comparison and the reading of the manifest. The fetch itself is UpdateChecker's. */
namespace UpdateCheck
{
    /** The product website's host name, a setting of the build. */
    inline const juce::String websiteHost{ QUENORA_WEBSITE_HOST };

    /** The site's root page: where users are sent when the manifest names no HTTPS download. */
    inline const juce::String defaultDownloadUrl{ juce::String ("https://") + QUENORA_WEBSITE_HOST };

    /** The manifest: a small JSON object with the latest "version" and its download "url". */
    inline const juce::String manifestUrl{ defaultDownloadUrl + "/version.json" };

    /** A body longer than this is no manifest. */
    inline constexpr size_t maxManifestBytes = 64 * 1024;

    /** What a manifest says. */
    struct Latest
    {
        /** Trimmed, never empty. */
        juce::String version;
        /** Always an address beginning with "https://". */
        juce::String url;

        bool operator== (const Latest&) const = default;
    };

    /** The numbers of a version: the trimmed text split at "." and each piece read like atoi
        (leading blanks and a sign, then digits up to the first other character; none gives 0).
        "2rc" gives 2, "1..2" gives 1, 0, 2 and an empty text nothing. */
    std::vector<int> parts (const juce::String& version);

    /** True when candidate's parts, the shorter padded with zeros, are greater than current's:
        1.4.10 is newer than 1.4.2; 1.4.2.0 is not newer than 1.4.2. */
    bool isNewer (const juce::String& candidate, const juce::String& current);

    /** The manifest in a response body, or nothing when the body is no usable manifest: not
        well-formed UTF-8, not JSON, no object at its root, or a "version" (text, or a number
        whose text is taken) that is missing or blank. A "url" that does not begin with
        "https://" (exactly so) becomes defaultDownloadUrl. Other keys are ignored. */
    std::optional<Latest> readManifest (const juce::MemoryBlock& body);
} // namespace UpdateCheck
