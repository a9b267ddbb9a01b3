#include "tests/ui/MainComponentRig.h"

namespace
{
    // The broadcaster's listener list is private; an explicit instantiation may name it.
    struct ListenersOf
    {
        using Member = juce::ListenerList<juce::ChangeListener> juce::ChangeBroadcaster::*;
        friend Member memberOf (ListenersOf);
    };

    template <typename Tag, typename Tag::Member member>
    struct Reach
    {
        friend typename Tag::Member memberOf (Tag) { return member; }
    };

    template struct Reach<ListenersOf, &juce::ChangeBroadcaster::changeListeners>;
} // namespace

int MainComponentRig::listenerCount (juce::ChangeBroadcaster& broadcaster)
{
    return (broadcaster.*memberOf (ListenersOf{})).size();
}
