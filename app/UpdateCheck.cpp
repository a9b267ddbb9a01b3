#include "app/UpdateCheck.h"

#include "core/JsonText.h"

#include <algorithm>
#include <limits>

namespace
{
    bool isBlank (juce::juce_wchar c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    /** As atoi reads a text: blanks, an optional sign, then digits up to the first other
        character. No digits give 0; a value past the int range is held at its end. */
    int leadingNumber (const juce::String& piece)
    {
        auto p = piece.getCharPointer();

        while (isBlank (*p))
            ++p;

        auto negative = false;

        if (*p == '+' || *p == '-')
            negative = (p.getAndAdvance() == '-');

        int64_t value = 0;

        for (; *p >= '0' && *p <= '9'; ++p)
            value = std::min<int64_t> (value * 10 + (*p - '0'), int64_t (std::numeric_limits<int>::max()) + 1);

        value = negative ? -value : value;
        return (int) std::clamp<int64_t> (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    }

    bool isNumber (const juce::var& value) { return value.isInt() || value.isInt64() || value.isDouble(); }
} // namespace

namespace UpdateCheck
{
    std::vector<int> parts (const juce::String& version)
    {
        const auto text = version.trim();
        std::vector<int> result;

        if (text.isEmpty())
            return result;

        for (int start = 0;;)
        {
            const auto dot = text.indexOfChar (start, '.');
            result.push_back (leadingNumber (text.substring (start, dot < 0 ? text.length() : dot)));

            if (dot < 0)
                return result;

            start = dot + 1;
        }
    }

    bool isNewer (const juce::String& candidate, const juce::String& current)
    {
        auto a = parts (candidate);
        auto b = parts (current);
        const auto length = std::max (a.size(), b.size());
        a.resize (length, 0);
        b.resize (length, 0);
        return a > b;
    }

    std::optional<Latest> readManifest (const juce::MemoryBlock& body)
    {
        if (! JsonText::isWellFormedUtf8 (body.getData(), body.getSize()))
            return {};

        juce::var root;

        if (JsonText::read (body.getData(), body.getSize(), root).failed())
            return {};

        auto* object = root.getDynamicObject();

        if (object == nullptr)
            return {};

        // Text, or a number whose text is the version; true, null or a container is none.
        const auto& versionValue = object->getProperty ("version");

        if (! versionValue.isString() && ! isNumber (versionValue))
            return {};

        Latest latest;
        latest.version = versionValue.toString().trim();

        if (latest.version.isEmpty())
            return {};

        const auto& urlValue = object->getProperty ("url");
        latest.url = urlValue.isString() ? urlValue.toString().trim() : juce::String();

        // Exactly so: the download is only ever offered over HTTPS.
        if (! latest.url.startsWith ("https://"))
            latest.url = defaultDownloadUrl;

        return latest;
    }
} // namespace UpdateCheck
