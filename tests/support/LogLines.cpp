/*
 * Collects log lines through a sink into two lists under one mutex; the queries search copies, so
 * the lock is not held meanwhile.
 */
#include "tests/support/LogLines.h"

namespace TestLog
{
    // The sink is the last member, so the mutex and lists its callback uses are constructed before
    // it and destroyed after it.
    LogLines::LogLines()
        : sink ([this] (Log::Level level, const juce::String& line)
                {
                std::lock_guard lock (mutex);
                lines.add (line);

                if (level == Log::Level::error)
                    errorLines.add (line); })
    {
    }

    juce::StringArray LogLines::errors()
    {
        std::lock_guard lock (mutex);
        return errorLines;
    }

    juce::StringArray LogLines::all()
    {
        std::lock_guard lock (mutex);
        return lines;
    }

    bool LogLines::contains (const juce::String& line)
    {
        // Matches a whole line, not a part of one.
        return all().contains (line);
    }

    int LogLines::count (const juce::String& prefix)
    {
        return startingWith (prefix).size();
    }

    juce::StringArray LogLines::startingWith (const juce::String& prefix)
    {
        juce::StringArray found;

        // all() takes the mutex itself, so it must not be held here.
        for (auto& line : all())
            if (line.startsWith (prefix))
                found.add (line);

        return found;
    }

    juce::String LogLines::text()
    {
        return all().joinIntoString ("\n");
    }

    void LogLines::clear()
    {
        std::lock_guard lock (mutex);
        lines.clear();
        errorLines.clear();
    }
} // namespace TestLog
