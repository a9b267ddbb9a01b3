#pragma once

#include <juce_core/juce_core.h>

/** Operating-system thread names, as shown by top, ps and debuggers.

    Linux keeps at most 15 bytes of a thread's name and refuses longer ones outright, so a
    juce::Thread named "QUENORA strip worker 3" would otherwise show only the process name.
    The juce::Thread keeps its full name; the system gets a shortened one.
*/
namespace ThreadName
{
    /** The longest name, in UTF-8 bytes, the system keeps. */
    constexpr int maxBytes = 15;

    /** fullName shortened to fit: words are dropped from the front while it is too long,
        since a name's end tells threads apart ("strip worker 3" of "QUENORA strip worker 3");
        a single word still too long is cut at a character boundary. */
    juce::String shortened (const juce::String& fullName);

    /** Gives the calling thread the shortened form of fullName as its system name. Call it at
        the start of a thread's run(), before its real-time loop: it allocates. */
    void setForCurrentThread (const juce::String& fullName);

    /** The calling thread's system name. */
    juce::String ofCurrentThread();
} // namespace ThreadName
