#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <mutex>

/** The scanner child's watch on its parent. When the parent ends, the child is handed to
    another parent; the watchdog then ends the child at once, even while a plugin hangs its
    message thread. It does the same when the parent has closed the link's pipe, which is how
    a parent gives up on a child whose plugin hangs.
*/
class ParentWatchdog : public juce::Thread
{
public:
    ParentWatchdog();
    ~ParentWatchdog() override;

    /** The pipe files of the link; once they are gone the parent has left. */
    void watchPipe (const juce::StringArray& pipeFiles);

    void run() override;

private:
    std::mutex mutex;
    juce::StringArray pipe;

    JUCE_DECLARE_NON_COPYABLE (ParentWatchdog)
};

namespace ParentProcessWatch
{
    /** The parent's process id as the watchdog found it when it started. */
    inline int launcher = 0;

    /** Ends this process at once with status 0, running no clean-up: whatever a plugin left
        behind may be broken. */
    [[noreturn]] void endThisProcessNow();
} // namespace ParentProcessWatch

/** The scanner child's end of the link: loads each plugin file it is sent and replies with
    the descriptions found, one file at a time and in the order asked.
*/
class ScannerWorker : public juce::ChildProcessWorker,
                      private juce::AsyncUpdater
{
public:
    /** Starts the parent watchdog. */
    ScannerWorker();
    ~ScannerWorker() override;

    /** Connects to the parent named on the command line and tells it that this child has
        started; false when the command line does not start with the scanner marker or the pipe
        cannot be opened. */
    bool connect (const juce::String& commandLine);

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

    /** The descriptions found in the file a request names; empty when the format is not one
        of ours, the file does not load, or it can only be loaded on the message thread and
        this is not it. */
    juce::OwnedArray<juce::PluginDescription> scan (const juce::MemoryBlock& request);

    /** Sends the descriptions to the parent as a LIST document. */
    void send (const juce::OwnedArray<juce::PluginDescription>& descriptions);

private:
    void handleAsyncUpdate() override;

    std::mutex mutex;
    std::deque<juce::MemoryBlock> pending;
    juce::AudioPluginFormatManager formats;
    ParentWatchdog watchdog;

    JUCE_DECLARE_NON_COPYABLE (ScannerWorker)
};
