#pragma once

#include <juce_events/juce_events.h>

/** The lock of the controls during a show: one flag for the whole program, with change
    notification. Not saved; every start begins unlocked. Message thread only.
*/
class ControlLock : public juce::ChangeBroadcaster
{
public:
    /** The one instance, made on first use. */
    static ControlLock& get();

    /** Changes the flag. Locking first closes every open popup menu, so no menu choice made
        before the lock can still act. The listeners run before this returns, once per change;
        setting the value the flag already has calls none of them. */
    void setLocked (bool shouldBeLocked);

    /** True while the controls are locked; change it only through setLocked. */
    bool locked = false;

private:
    ControlLock() = default;

    JUCE_DECLARE_NON_COPYABLE (ControlLock)
};
