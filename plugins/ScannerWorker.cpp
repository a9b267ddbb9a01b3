/*
 * Answers scan requests in the child process. A request arrives on the link's thread and is tried
 * there first; if that finds nothing, it is queued and scanned again on the message thread, which
 * replies even when the result is empty. One mutex covers both scanning and the queue, so the two
 * threads take turns with the formats. Beside them, a polling thread ends the process once the
 * parent or the link's files are gone.
 */
#include "plugins/ScannerWorker.h"

#include "platform/ThreadName.h"
#include "plugins/PluginScanner.h"

#include <unistd.h>

ParentWatchdog::ParentWatchdog()
    : juce::Thread ("scanner watchdog")
{
}

ParentWatchdog::~ParentWatchdog()
{
    stopThread (1000);
}

void ParentWatchdog::watchPipe (const juce::StringArray& pipeFiles)
{
    // The thread already runs when connect() calls this; until then the list is empty and only the
    // parent's id is checked.
    const std::lock_guard<std::mutex> lock (mutex);
    pipe = pipeFiles;
}

void ParentWatchdog::run()
{
    ParentProcessWatch::launcher = (int) getppid();
    ThreadName::setForCurrentThread (getThreadName());

    while (! threadShouldExit())
    {
        if ((int) getppid() != ParentProcessWatch::launcher)
            ParentProcessWatch::endThisProcessNow();

        {
            const std::lock_guard<std::mutex> lock (mutex);

            for (auto& path : pipe)
                if (! juce::File (path).exists())
                    ParentProcessWatch::endThisProcessNow();
        }

        // Sets the polling interval, so a lost parent is noticed within about a second;
        // stopThread() wakes the wait early.
        wait (1000);
    }
}

void ParentProcessWatch::endThisProcessNow()
{
    _exit (0);
}

//==============================================================================
ScannerWorker::ScannerWorker()
{
    formats.addFormat (new juce::VST3PluginFormat());
    // Audio Units come second where the system has them; this build hosts none.
    watchdog.startThread (juce::Thread::Priority::normal);
}

ScannerWorker::~ScannerWorker()
{
    watchdog.stopThread (1000);
    // An update still queued must not run once the members it uses are destroyed.
    cancelPendingUpdate();
}

bool ScannerWorker::connect (const juce::String& commandLine)
{
    if (! initialiseFromCommandLine (commandLine, PluginScanner::processUID))
        return false;

    // Where the link's pipe lies, by the framework's naming: its two files go when the parent
    // closes the link.
    const auto prefix = "--" + PluginScanner::processUID + ":";
    const auto pipeName = commandLine.fromFirstOccurrenceOf (prefix, false, false)
                              .upToFirstOccurrenceOf (" ", false, false)
                              .trim();
    const auto base = juce::File::isAbsolutePath (pipeName) ? pipeName
                                                            : "/tmp/" + juce::File::createLegalFileName (pipeName);
    // Set only after the pipe has opened: the watchdog takes one missing file as the parent's
    // leaving. For the pipe name "p1" the files are /tmp/p1_in and /tmp/p1_out.
    watchdog.watchPipe ({ base + "_in", base + "_out" });

    // The parent hands out no file before this arrives: a child that never gets this far has
    // failed to start, which is no fault of the file it would have been given.
    const auto ready = PluginScanner::readyMessage.toStdString();
    sendMessageToCoordinator (juce::MemoryBlock (ready.data(), ready.size()));
    return true;
}

juce::OwnedArray<juce::PluginDescription> ScannerWorker::scan (const juce::MemoryBlock& request)
{
    // Reads the request in place, without a copy, so the block must outlive this stream.
    juce::MemoryInputStream in (request, false);
    const auto formatName = in.readString();
    const auto fileOrIdentifier = in.readString();

    juce::PluginDescription wanted;
    wanted.fileOrIdentifier = fileOrIdentifier;
    wanted.uniqueId = 0;
    wanted.deprecatedUid = 0;

    juce::OwnedArray<juce::PluginDescription> found;
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    // Off the message thread, a format that cannot load there is skipped, and the empty result
    // makes the caller queue the request.
    for (auto* format : formats.getFormats())
        if (format->getName() == formatName
            && (onMessageThread || format->requiresUnblockedMessageThreadDuringCreation (wanted)))
            format->findAllTypesForFile (found, fileOrIdentifier);

    return found;
}

void ScannerWorker::send (const juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    juce::XmlElement list ("LIST");

    for (auto* description : descriptions)
        list.addChildElement (description->createXml().release());

    const auto text = list.toString();
    const juce::MemoryBlock message (text.toRawUTF8(), text.getNumBytesAsUTF8());
    sendMessageToCoordinator (message);
}

void ScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    const auto found = scan (message);

    if (! found.isEmpty())
    {
        send (found);
        return;
    }

    // Loading needs the message thread: the request is done again there.
    pending.push_back (message);
    triggerAsyncUpdate();
}

void ScannerWorker::handleAsyncUpdate()
{
    // Several triggers can merge into one callback, so this drains the whole queue, freeing the
    // lock between requests.
    for (;;)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (pending.empty())
            return;

        send (scan (pending.front()));
        // Removed only after the scan, which reads from the queued block itself.
        pending.pop_front();
    }
}

void ScannerWorker::handleConnectionLost()
{
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        messageManager->stopDispatchLoop();
}
