/*
 * Fits a name into the system's byte limit before handing it to pthread: shortened() drops whole
 * words from the front, then cutToFit() takes characters off the end of what is left.
 */
#include "platform/ThreadName.h"

#include <pthread.h>

namespace
{
    int utf8Bytes (const juce::String& s)
    {
        return (int) s.getNumBytesAsUTF8();
    }

    juce::String cutToFit (const juce::String& s)
    {
        auto cut = s;

        // Character by character so that a multi-byte UTF-8 sequence is never split.
        while (utf8Bytes (cut) > ThreadName::maxBytes)
            cut = cut.dropLastCharacters (1);

        return cut.trimEnd();
    }
} // namespace

namespace ThreadName
{
    juce::String shortened (const juce::String& fullName)
    {
        auto words = juce::StringArray::fromTokens (fullName.trim(), " \t", {});
        words.removeEmptyStrings();

        // The last word is never dropped here. "QUENORA strip worker 3" has 22 bytes; without its
        // first word it has 14 and fits.
        while (words.size() > 1 && utf8Bytes (words.joinIntoString (" ")) > maxBytes)
            words.remove (0);

        return cutToFit (words.joinIntoString (" "));
    }

    void setForCurrentThread (const juce::String& fullName)
    {
        ::pthread_setname_np (::pthread_self(), shortened (fullName).toRawUTF8());
    }

    juce::String ofCurrentThread()
    {
        // One byte more than the limit, for the terminating null.
        char name[maxBytes + 1] = {};

        if (::pthread_getname_np (::pthread_self(), name, sizeof (name)) != 0)
            return {};

        return juce::String::fromUTF8 (name);
    }
} // namespace ThreadName
