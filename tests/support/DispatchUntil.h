#pragma once

#include <juce_events/juce_events.h>

#include <functional>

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

/** Runs the message loop for a while, so that whatever was posted meanwhile is delivered. */
inline void dispatchFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
