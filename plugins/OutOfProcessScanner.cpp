#include "plugins/OutOfProcessScanner.h"

#include "platform/Log.h"
#include "platform/ProcessSpawn.h"
#include "plugins/PluginScanner.h"

std::atomic<int> OutOfProcessScanner::replyDeadlineForTestsMs{ 0 };

namespace
{
    // How often the waiting scan thread looks at the stop request.
    constexpr int stopPollMs = 50;

    // The link itself is lost within seconds when a child does not come up; this only bounds
    // a child that keeps its link but never says it has started.
    constexpr int startDeadlineMs = 60000;

    juce::MemoryBlock makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier)
    {
        juce::MemoryBlock request;
        juce::MemoryOutputStream out (request, false);
        out.writeString (formatName);
        out.writeString (fileOrIdentifier);
        out.flush();
        return request;
    }

    // The framework's coordinator protocol, which the child's juce::ChildProcessWorker speaks:
    // every message starts with this number, and three eight-byte messages of its own start the
    // worker, end it and keep the link alive.
    constexpr juce::uint32 linkHeader = 0x712baf04;
    constexpr size_t specialMessageSize = 8;
    constexpr const char* startMessage = "__ipc_st";
    constexpr const char* killMessage = "__ipc_k_";
    constexpr const char* pingMessage = "__ipc_p_";

    juce::MemoryBlock special (const char* message)
    {
        return { message, specialMessageSize };
    }

    // Both ends ping every second; a link that hears nothing for this long is lost.
    constexpr int linkTimeoutMs = 8000;
} // namespace

//==============================================================================
/** The pipe to one child and the thread that pings it. Its handlers run on the framework's
    link thread and on the ping thread. */
class ScannerProcess::Link : public juce::InterprocessConnection,
                             private juce::Thread
{
public:
    explicit Link (ScannerProcess& ownerToTell)
        : juce::InterprocessConnection (false, linkHeader)
        , juce::Thread ("IPC ping")
        , owner (ownerToTell)
    {
    }

    ~Link() override { close(); }

    /** Creates the pipe under a new name; false when it cannot be made. */
    bool open (const juce::String& name)
    {
        return createPipe (name, linkTimeoutMs, true);
    }

    void startPinging()
    {
        heard();
        startThread (juce::Thread::Priority::low);
    }

    void close()
    {
        stopThread (10000);
        disconnect();
    }

private:
    void heard() noexcept { countdown = linkTimeoutMs / 1000 + 1; }

    void connectionMade() override {}
    void connectionLost() override { owner.handleConnectionLost(); }

    void messageReceived (const juce::MemoryBlock& message) override
    {
        heard();

        if (! (message.getSize() == specialMessageSize && message.matches (pingMessage, specialMessageSize)))
            owner.handleMessageFromWorker (message);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            if (--countdown <= 0 || ! sendMessage (special (pingMessage)))
            {
                owner.handleConnectionLost();
                return;
            }

            wait (1000);
        }
    }

    ScannerProcess& owner;
    std::atomic<int> countdown{ 0 };

    JUCE_DECLARE_NON_COPYABLE (Link)
};

ScannerProcess::ScannerProcess() = default;

ScannerProcess::~ScannerProcess()
{
    // Ends the child while this object's handlers can still be called.
    killWorkerProcess();
}

bool ScannerProcess::launch (const juce::File& executable)
{
    killWorkerProcess();

    // The pipe exists before the child looks for it. A name already taken (a pipe left by a
    // program that crashed) is not shared: another is drawn.
    auto newLink = std::make_unique<Link> (*this);
    juce::String pipeName;

    for (int attempt = 0; attempt < 5 && pipeName.isEmpty(); ++attempt)
    {
        const auto name = "p" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());

        if (newLink->open (name))
            pipeName = name;
    }

    if (pipeName.isEmpty())
        return false;

    ProcessSpawn::Request request;
    request.arguments = { executable.getFullPathName(), "--" + PluginScanner::processUID + ":" + pipeName };
    const auto pid = ProcessSpawn::start (request);

    if (pid <= 0)
        return false;

    // The child ends on its own once the link goes; nobody waits for it.
    ProcessSpawn::reapWhenEnded (pid);
    child = (int) pid;
    link = std::move (newLink);
    link->startPinging();

    {
        const std::lock_guard<std::mutex> lock (mutex);
        launched = true;
    }

    link->sendMessage (special (startMessage));
    return true;
}

bool ScannerProcess::sendMessageToWorker (const juce::MemoryBlock& message)
{
    return link != nullptr && link->sendMessage (message);
}

void ScannerProcess::killWorkerProcess()
{
    if (link == nullptr)
        return;

    link->sendMessage (special (killMessage));
    link->close();
    link.reset();
}

bool ScannerProcess::isUsable()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return launched && ! connectionLost;
}

ScannerProcess::Response ScannerProcess::waitForResponse (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    wake.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this]
                   { return gotReply || connectionLost; });

    Response response;

    // A reply that came in before the link went is the file's whole answer: the child may end
    // right after it (a plugin that crashes as it is unloaded) without costing the file. The
    // loss stays noted, so the next file gets a new child.
    if (gotReply)
    {
        response.kind = 1;
        response.xml = std::move (reply);
        gotReply = false;
        return response;
    }

    if (connectionLost)
    {
        response.kind = 2;
        connectionLost = false;
    }

    return response;
}

int ScannerProcess::waitUntilReady (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    wake.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this]
                   { return ready || connectionLost; });

    if (ready)
        return 1;

    return connectionLost ? 2 : 0;
}

void ScannerProcess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    const auto text = message.toString();
    const std::lock_guard<std::mutex> lock (mutex);

    if (text == PluginScanner::readyMessage)
        ready = true;
    else
    {
        reply = juce::parseXML (text);
        gotReply = true;
    }

    wake.notify_one();
}

void ScannerProcess::handleConnectionLost()
{
    const std::lock_guard<std::mutex> lock (mutex);
    connectionLost = true;
    wake.notify_one();
}

//==============================================================================
OutOfProcessScanner::OutOfProcessScanner (std::function<bool()> shouldStopToUse)
    : shouldStop (std::move (shouldStopToUse))
{
}

OutOfProcessScanner::~OutOfProcessScanner()
{
    process.reset();
}

juce::File OutOfProcessScanner::scannerExecutable()
{
    const auto named = juce::SystemStats::getEnvironmentVariable ("ZELVANT_SCANNER_EXECUTABLE", {});

    if (named.isNotEmpty() && juce::File::isAbsolutePath (named))
        if (const juce::File file (named); file.existsAsFile())
            return file;

    // The file the system runs, not the name the program was started by: that may be a name
    // found through PATH, which the framework would take as relative to the working folder.
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath);
}

bool OutOfProcessScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    const auto request = makeRequest (format.getName(), fileOrIdentifier);

    // A child that served earlier files may have ended since its last reply, which shows only
    // when the request cannot be written or the link is reported lost. That is not this file's
    // fault: it gets a try of its own with a new child before it is blamed.
    if (process != nullptr && ! process->isUsable())
        process.reset();

    const auto deadlineMs = replyDeadlineForTestsMs.load() > 0 ? replyDeadlineForTestsMs.load() : replyDeadlineMs;

    for (;;)
    {
        const auto fresh = process == nullptr;

        if (fresh)
        {
            const auto start = startChild();

            if (start == Start::stopped)
                return true; // the child stays up until the scan ends

            if (start == Start::failed)
                break;
        }

        if (! process->isUsable() || ! process->sendMessageToWorker (request))
        {
            process.reset();

            if (! fresh)
                continue;

            break;
        }

        const auto startedMs = juce::Time::getMillisecondCounter();
        int kind = 0;

        for (;;)
        {
            if (stopRequested())
                return true; // the child stays up until the scan ends

            auto response = process->waitForResponse (stopPollMs);
            kind = response.kind;

            if (kind != 0)
            {
                if (response.xml != nullptr)
                {
                    for (auto* element : response.xml->getChildIterator())
                    {
                        auto description = std::make_unique<juce::PluginDescription>();

                        if (description->loadFromXml (*element))
                            result.add (description.release());
                    }
                }

                break;
            }

            if (juce::Time::getMillisecondCounter() - startedMs >= (juce::uint32) deadlineMs)
            {
                Log::notice ("Scanning \"" + fileOrIdentifier + "\" gave up after "
                             + juce::String (deadlineMs / 1000) + " s");
                process->killWorkerProcess();
                break;
            }
        }

        if (kind == 1)
            return true;

        process.reset();

        if (kind == 2 && ! fresh && result.isEmpty())
            continue;

        break;
    }

    Log::notice ("Scanning \"" + fileOrIdentifier + "\" failed");
    return false;
}

OutOfProcessScanner::Start OutOfProcessScanner::startChild()
{
    // A child whose link goes before it has said it started never got as far as the file: the
    // executable could not run, or the machine was too busy to start it within the link's
    // timeout. That is no fault of the file, so another child is tried.
    for (int attempt = 0; attempt < maxStartAttempts; ++attempt)
    {
        process = std::make_unique<ScannerProcess>();

        if (process->launch (scannerExecutable()))
        {
            const auto startedMs = juce::Time::getMillisecondCounter();

            for (;;)
            {
                if (stopRequested())
                    return Start::stopped;

                const auto state = process->waitUntilReady (stopPollMs);

                if (state == 1)
                    return Start::started;

                if (state == 2 || juce::Time::getMillisecondCounter() - startedMs >= (juce::uint32) startDeadlineMs)
                    break;
            }
        }

        process.reset();
    }

    return Start::failed;
}

bool OutOfProcessScanner::stopRequested() const
{
    return shouldExit() || (shouldStop != nullptr && shouldStop());
}

void OutOfProcessScanner::scanFinished()
{
    process.reset();
}
