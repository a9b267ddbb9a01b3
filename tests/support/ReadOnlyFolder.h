#pragma once

#include <juce_core/juce_core.h>

/** A folder made read-only for every process of this mount namespace (the test's private one,
    which the programs it starts share), the user root included, for the object's lifetime: a
    read-only bind mount of the folder over itself. error is empty when that worked. */
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder (const juce::File& folderToProtect);
    ~ReadOnlyFolder();

    juce::String error;

private:
    juce::File folder;
    bool mounted = false;

    JUCE_DECLARE_NON_COPYABLE (ReadOnlyFolder)
};
