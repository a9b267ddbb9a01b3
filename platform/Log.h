#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The program's lines in the system log (syslog, ident "quenora").

    Every line is one preformatted text. Safe to call from any thread except the audio thread,
    which never logs: a line takes a lock and may block in the system's logger.
*/
namespace Log
{
    enum class Level
    {
        notice, // LOG_NOTICE: what the program did
        error   // LOG_ERR: a failure the user would want to know about
    };

    void notice (const juce::String& text);
    void error (const juce::String& text);

    /** Receives every line logged while it exists, with its level, in the order logged, on the
        thread that logged it. Lets tests read what the program reports without a syslog daemon.
        When the destructor returns, the callback is not running and will not run again. The
        callback may log, but must not create or destroy a Sink.
    */
    class Sink
    {
    public:
        using Callback = std::function<void (Level, const juce::String&)>;

        explicit Sink (Callback callbackToUse);
        ~Sink();

    private:
        friend void write (Level, const juce::String&);

        Callback callback;

        JUCE_DECLARE_NON_COPYABLE (Sink)
    };
} // namespace Log
