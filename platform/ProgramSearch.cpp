#include "platform/ProgramSearch.h"

#include <cstdlib>
#include <unistd.h>

juce::File ProgramSearch::onPath (const juce::String& name)
{
    // A name with a folder in it is not looked for: PATH holds bare names only.
    if (name.isEmpty() || name.containsChar ('/'))
        return {};

    const auto* path = std::getenv ("PATH");

    for (const auto& folder : juce::StringArray::fromTokens (juce::String (path != nullptr ? path : ""), ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto program = juce::File (folder).getChildFile (name);

        if (program.existsAsFile() && ::access (program.getFullPathName().toRawUTF8(), X_OK) == 0)
            return program;
    }

    return {};
}
