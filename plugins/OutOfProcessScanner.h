#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

/** The parent's end of one scanner child: the link to it and the replies it sends.

    The framework calls the handlers on its link threads (a lost link may also be reported on
    the message thread); the scan thread waits for them through waitForResponse.
*/
class ScannerProcess : public juce::ChildProcessCoordinator
{
public:
    /** The outcome of one wait. */
    struct Response
    {
        int kind = 0;                          // 0 nothing yet, 1 a reply, 2 the link was lost
        std::unique_ptr<juce::XmlElement> xml; // the reply, may be null
    };

    ScannerProcess() = default;
    ~ScannerProcess() override;

    /** Starts the executable as a scanner child and opens the link; false when either fails. */
    bool launch (const juce::File& executable);

    /** The link was opened by launch() and has not been reported lost. */
    bool isUsable();

    /** Waits at most timeoutMs for a reply or a lost link, and takes what came. */
    Response waitForResponse (int timeoutMs);

    /** Waits at most timeoutMs for the child to say it has started: 0 not yet, 1 started,
        2 the link was lost first. */
    int waitUntilReady (int timeoutMs);

    void handleMessageFromWorker (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

private:
    std::mutex mutex;
    std::condition_variable wake;
    std::unique_ptr<juce::XmlElement> reply;
    bool gotReply = false;
    bool ready = false;
    bool connectionLost = false;
    bool launched = false;

    JUCE_DECLARE_NON_COPYABLE (ScannerProcess)
};

/** Probes plugin files in a child process of the program's own executable, so that a plugin
    that crashes or hangs while loading costs only that child. One child serves file after file;
    after any failure the next file gets a new one. Runs on the scan thread; the scan's
    known-plugin list owns it.
*/
class OutOfProcessScanner : public juce::KnownPluginList::CustomScanner
{
public:
    /** shouldStop answers whether the scan has been asked to stop; it is asked at least every
        50 ms while a child works on a file. */
    explicit OutOfProcessScanner (std::function<bool()> shouldStop);
    ~OutOfProcessScanner() override;

    /** True when the child replied (with what it found) or the scan is being stopped; false
        when the file could not be probed (logged; the child is ended). */
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** Ends the child. */
    void scanFinished() override;

    /** The executable started as the child: ZELVANT_SCANNER_EXECUTABLE when it names an
        existing file that is not a folder, otherwise the running executable. */
    static juce::File scannerExecutable();

    /** How long a child may take over one file before it is given up. */
    static constexpr int replyDeadlineMs = 300000;

    /** How many children are started for one file before the file is given up because none
        came up. */
    static constexpr int maxStartAttempts = 3;

    /** Tests only: when above 0, used instead of replyDeadlineMs, so that a hanging plugin
        can be tested without waiting five minutes. The program never sets it. */
    static std::atomic<int> replyDeadlineForTestsMs;

private:
    enum class Start
    {
        started,
        stopped,
        failed
    };

    /** Starts a new child and waits until it says it has started, with a few tries. */
    Start startChild();

    bool stopRequested() const;

    std::unique_ptr<ScannerProcess> process;
    std::function<bool()> shouldStop;

    JUCE_DECLARE_NON_COPYABLE (OutOfProcessScanner)
};
