#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** A lock that one process at a time holds on a file, for as long as it lives: how a program
    stays the only one of its kind for a user. The lock goes with the process, however it ends,
    and no child process inherits it.
*/
class InstanceLock
{
public:
    /** The lock on the file (made when missing), or null when another process holds it or the
        file cannot be opened. Never waits. When it is null for any other reason than another
        process holding it, problem (when given) says why; otherwise problem is left empty. */
    static std::unique_ptr<InstanceLock> take (const juce::File& file, juce::String* problem = nullptr);

    ~InstanceLock();

private:
    explicit InstanceLock (int descriptor)
        : fd (descriptor)
    {
    }

    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};
