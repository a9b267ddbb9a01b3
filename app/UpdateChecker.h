#pragma once

#include "app/UpdateCheck.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class HttpsGet;

/** Fetches the update manifest on a thread of its own and hands what it says to the message
    thread. The application owns one, and shuts it down before it goes.

    One check at a time: a request made while a check runs is dropped, not queued. The thread
    only fetches: the answer is read and handed on on the message thread, where the check ends
    (isRunning() turns false before the handler runs, so the handler may start the next one).
    Every failure (no connection within 8 s, a TLS failure, more than 5 redirects, a status
    outside 200-299, a body over 64 KiB, a body that is no manifest) is handed on as no result.

    Message thread only, but for the thread it runs.
*/
class UpdateChecker
{
public:
    /** What a check found (nothing when it failed), and whether it was asked quietly. */
    using ResultHandler = std::function<void (const std::optional<UpdateCheck::Latest>& result, bool quiet)>;

    explicit UpdateChecker (ResultHandler handler);

    /** shutdown(). */
    ~UpdateChecker();

    /** Starts a check and returns at once; false, and nothing happens, when one runs. */
    bool checkNow (bool quiet);

    /** From the start of a check until its answer reaches the message thread. */
    bool isRunning() const noexcept { return running.load(); }

    /** Cancels a running request, waits for its thread and drops its answer; later requests
        start nothing. For the application's shut-down: no thread is left inside the HTTPS
        client while the program tears down. */
    void shutdown();

    /** Tests only: when not empty, the address fetched instead of UpdateCheck::manifestUrl.
        The application sets it from the environment variable QUENORA_UPDATE_MANIFEST_URL, which
        tests of the whole program set so that no run asks the real website. Read on the
        message thread when a check starts. */
    static juce::String manifestUrlForTests;

private:
    void finish (std::optional<UpdateCheck::Latest> result, bool quiet);

    ResultHandler handler;

    // Exchanged with true to start a check: the gate against overlapping checks.
    std::atomic<bool> running{ false };

    std::thread thread;
    std::shared_ptr<HttpsGet> request; // the running check's, for shutdown() to cancel

    // Posted answers look at this before touching the checker.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};
