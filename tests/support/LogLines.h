#pragma once

#include "platform/Log.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace TestLog
{
    /** Every line logged while it exists, from any thread. */
    class LogLines
    {
    public:
        juce::StringArray all();
        juce::StringArray errors(); // the lines logged at the error level
        bool contains (const juce::String& line);
        int count (const juce::String& prefix);
        juce::StringArray startingWith (const juce::String& prefix);
        juce::String text();
        void clear();

    private:
        std::mutex mutex;
        juce::StringArray lines, errorLines;
        Log::Sink sink;

    public:
        LogLines();
    };
} // namespace TestLog
