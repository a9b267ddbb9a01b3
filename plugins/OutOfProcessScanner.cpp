#include "plugins/OutOfProcessScanner.h"

#include "platform/Log.h"
#include "plugins/PluginScanner.h"

std::atomic<int> OutOfProcessScanner::replyDeadlineForTestsMs { 0 };

namespace
{
    // How often the waiting scan thread looks at the stop request.
    constexpr int stopPollMs = 50;

    juce::MemoryBlock makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier)
    {
        juce::MemoryBlock request;
        juce::MemoryOutputStream out (request, false);
        out.writeString (formatName);
        out.writeString (fileOrIdentifier);
        out.flush();
        return request;
    }
}

//==============================================================================
ScannerProcess::~ScannerProcess()
{
    // Ends the child while this object's handlers can still be called.
    killWorkerProcess();
}

bool ScannerProcess::launch (const juce::File& executable)
{
    launched = launchWorkerProcess (executable, PluginScanner::processUID, 0, 0);
    return launched;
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

    if (! gotReply && ! connectionLost)
        return response;

    response.kind = connectionLost ? 2 : 1;
    response.xml = std::move (reply);
    gotReply = false;
    connectionLost = false;
    return response;
}

void ScannerProcess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    const std::lock_guard<std::mutex> lock (mutex);
    reply = juce::parseXML (message.toString());
    gotReply = true;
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

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

bool OutOfProcessScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    const auto request = makeRequest (format.getName(), fileOrIdentifier);

    // A child that ended after its last reply (noticed now, or only when the request cannot be
    // written to it) is not this file's fault: the file gets a new child before it is blamed.
    if (process != nullptr && ! process->isUsable())
        process.reset();

    bool sent = false;

    for (bool fresh = false; ! fresh;)
    {
        if (process == nullptr)
        {
            process = std::make_unique<ScannerProcess>();
            process->launch (scannerExecutable());
            fresh = true;
        }

        if (process->isUsable() && process->sendMessageToWorker (request))
        {
            sent = true;
            break;
        }

        process.reset();
    }

    bool outcome = false;

    if (sent)
    {
        const auto deadlineMs = replyDeadlineForTestsMs.load() > 0 ? replyDeadlineForTestsMs.load() : replyDeadlineMs;
        const auto startedMs = juce::Time::getMillisecondCounter();

        for (;;)
        {
            if (shouldExit() || (shouldStop != nullptr && shouldStop()))
                return true; // the child stays up until the scan ends

            auto response = process->waitForResponse (stopPollMs);

            if (response.kind != 0)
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

                outcome = response.kind == 1;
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
    }

    if (! outcome)
    {
        Log::notice ("Scanning \"" + fileOrIdentifier + "\" failed");
        process.reset();
    }

    return outcome;
}

void OutOfProcessScanner::scanFinished()
{
    process.reset();
}
