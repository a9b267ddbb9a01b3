#include "platform/Log.h"

#include <algorithm>
#include <mutex>
#include <syslog.h>
#include <vector>

namespace Log
{
    void write (Level level, const juce::String& text);
}

namespace
{
    // syslog keeps the ident pointer, so it must outlive every call: a string literal does.
    constexpr const char* ident = "quenora";

    void openSystemLog()
    {
        // Opened once on first use and never closed: lines may come until the process ends.
        static std::once_flag opened;
        std::call_once (opened, []
                        { ::openlog (ident, LOG_PID, LOG_USER); });
    }

    struct Sinks
    {
        // Recursive so that a sink may log from its callback without deadlocking.
        std::recursive_mutex lock;
        std::vector<Log::Sink*> attached;
    };

    Sinks& sinks()
    {
        // Never destroyed: threads may still log while static objects are torn down at exit.
        static auto* instance = new Sinks();
        return *instance;
    }
} // namespace

namespace Log
{
    void write (Level level, const juce::String& text)
    {
        openSystemLog();
        ::syslog (level == Level::error ? LOG_ERR : LOG_NOTICE, "%s", text.toRawUTF8());

        auto& s = sinks();
        const std::scoped_lock lock (s.lock);

        for (auto* sink : s.attached)
            sink->callback (level, text);
    }

    void notice (const juce::String& text) { write (Level::notice, text); }
    void error (const juce::String& text) { write (Level::error, text); }

    Sink::Sink (Callback callbackToUse)
        : callback (std::move (callbackToUse))
    {
        jassert (callback != nullptr);

        auto& s = sinks();
        const std::scoped_lock lock (s.lock);
        s.attached.push_back (this);
    }

    Sink::~Sink()
    {
        auto& s = sinks();
        const std::scoped_lock lock (s.lock);
        s.attached.erase (std::remove (s.attached.begin(), s.attached.end(), this), s.attached.end());
    }
} // namespace Log
