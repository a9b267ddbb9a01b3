#pragma once

#include <juce_core/juce_core.h>

/** Finding an installed program as a shell would, without a shell: by its name in the folders of
    PATH. Reads the file system only (a few stat calls), so it may run on the message thread.
*/
namespace ProgramSearch
{
    /** The executable file of that name in the first absolute folder of PATH that holds one; a
        file that does not exist when none does. Empty and relative entries of PATH are passed
        over: they would run whatever lies in the working folder. */
    juce::File onPath (const juce::String& name);
} // namespace ProgramSearch
