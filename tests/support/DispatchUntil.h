#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

/** Runs the message loop until the condition holds; false when it did not within the limit.
    The limit is generous: it only bounds a test that is failing anyway. */
inline bool dispatchUntil (const std::function<bool()>& done, int limitMs = 20000)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (limitMs);

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        mm->runDispatchLoopUntil (5);
    }

    return true;
}

/** Runs the message loop until everything posted to it before this call has been delivered
    (messages are delivered in the order posted); false when that did not happen within the
    limit. */
inline bool deliverPosted (int limitMs = 20000)
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered]
                                     { *delivered = true; });
    return dispatchUntil ([delivered]
                          { return *delivered; },
                          limitMs);
}

/** Runs the message loop for a while, so that whatever was posted meanwhile is delivered. */
inline void dispatchFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
