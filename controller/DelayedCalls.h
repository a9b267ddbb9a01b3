#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

/** Calls made on the message thread after a delay, owned by the object that asked for them:
    when the owner goes, the calls that have not run yet go with it, instead of outliving it in
    the message loop. */
class DelayedCalls : private juce::Timer
{
public:
    DelayedCalls() = default;
    ~DelayedCalls() override { stopTimer(); }

    /** Runs call on the message thread about ms milliseconds from now. */
    void after (int ms, std::function<void()> call)
    {
        calls.push_back ({ juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, ms), std::move (call) });

        if (! isTimerRunning())
            startTimer (5);
    }

    bool isEmpty() const noexcept { return calls.empty(); }

private:
    struct Call
    {
        double due = 0.0;
        std::function<void()> call;
    };

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        std::vector<Call> due;

        for (auto it = calls.begin(); it != calls.end();)
        {
            if (it->due <= now)
            {
                due.push_back (std::move (*it));
                it = calls.erase (it);
            }
            else
            {
                ++it;
            }
        }

        if (calls.empty())
            stopTimer();

        std::stable_sort (due.begin(), due.end(), [] (const Call& a, const Call& b)
                          { return a.due < b.due; });

        // A call may ask for further calls: they wait for a later tick.
        for (auto& entry : due)
            entry.call();
    }

    std::vector<Call> calls;

    JUCE_DECLARE_NON_COPYABLE (DelayedCalls)
};
