#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

/** The parent's end of one scanner child: the child process, the link to it and the replies
    it sends.

    The link speaks the framework's coordinator protocol (juce::ChildProcessWorker is the
    child's end), but the child is started here: with its standard streams on /dev/null and no
    descriptor of this program but the ones it opens itself, the link's pipe (ProcessSpawn).

    The handlers run on the link's threads; the scan thread waits for them through
    waitForResponse.
*/
class ScannerProcess
{
public:
    /** The outcome of one wait. */
    struct Response
    {
        int kind = 0;                          // 0 nothing yet, 1 a reply, 2 the link was lost
        std::unique_ptr<juce::XmlElement> xml; // the reply, may be null
    };

    ScannerProcess();
    ~ScannerProcess();

    /** Opens the link and starts the executable as a scanner child; false when either fails. */
    bool launch (const juce::File& executable);

    /** The link was opened by launch() and has not been reported lost. */
    bool isUsable();

    /** Sends a request; false when the link cannot take it. */
    bool sendMessageToWorker (const juce::MemoryBlock& message);

    /** Tells the child to end and closes the link, whose pipe files go with it (the child's
        watchdog ends the child when they do, even while a plugin hangs it). Does not wait for
        the child. */
    void killWorkerProcess();

    /** Waits at most timeoutMs for a reply or a lost link, and takes what came. */
    Response waitForResponse (int timeoutMs);

    /** Waits at most timeoutMs for the child to say it has started: 0 not yet, 1 started,
        2 the link was lost first. */
    int waitUntilReady (int timeoutMs);

    /** The child's process id, 0 before launch() started one. */
    int processId() const noexcept { return child; }

private:
    class Link;

    void handleMessageFromWorker (const juce::MemoryBlock& message);
    void handleConnectionLost();

    std::mutex mutex;
    std::condition_variable wake;
    std::unique_ptr<juce::XmlElement> reply;
    bool gotReply = false;
    bool ready = false;
    bool connectionLost = false;
    bool launched = false;
    int child = 0;

    // Last, so that it goes first: its threads call the handlers above.
    std::unique_ptr<Link> link;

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
