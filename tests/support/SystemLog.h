#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/types.h>

/** The system log as the program writes it: a datagram socket of the test's own at /dev/log.

    The program logs through syslog(3), which sends each line to /dev/log. The test process has
    a mount namespace of its own (JackServer::isolateSharedMemory), so /dev can be given a
    private copy there, holding the same devices plus this socket; processes the test starts
    (the program) log into it, and nothing of the machine's own logging changes. Only one
    object at a time per process. Without a private mount namespace nothing is mounted and
    isListening() is false.
*/
class SystemLog
{
public:
    SystemLog();
    ~SystemLog();

    bool isListening() const noexcept { return fd >= 0; }
    const juce::String& getError() const noexcept { return error; }

    /** The messages (without syslog's date and name) that the process logged so far. */
    juce::StringArray messagesOf (pid_t process) const;

    /** Polls until the process logged a message containing the text; false at the deadline. */
    bool waitFor (pid_t process, const juce::String& text, int deadlineMs = 20000) const;

    /** Every line as it arrived, for failure messages. */
    juce::String everything() const;

private:
    void read();

    int fd = -1;
    juce::String error;
    std::atomic<bool> stopping{ false };
    mutable std::mutex lock;
    juce::StringArray received;
    std::thread reader;

    JUCE_DECLARE_NON_COPYABLE (SystemLog)
};
