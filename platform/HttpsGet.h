#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

/** A plain HTTPS GET over libcurl, made on the calling thread, which another thread may cancel
    at any moment.

    The framework's web stream waits in select() on curl's sockets for as long as curl asks
    (during a TLS handshake, the rest of the connection time-out) and cannot be woken: a
    program that quits during a check would wait up to that long for the thread. Here the
    transfer waits in curl_multi_poll, which cancel() wakes at once.

    Only HTTPS is spoken, redirects included, and the peer's certificate is verified against
    the system's certificate authorities (curl's defaults). A body is kept up to a limit; a
    longer one ends the transfer.
*/
class HttpsGet
{
public:
    struct Options
    {
        /** For the connection, TLS handshake included; a transfer that then delivers less than
            100 bytes a second for this long (rounded up to whole seconds) is given up too. */
        int connectTimeoutMs = 8000;
        int maxRedirects = 5;
        /** A body longer than this is not read to its end. */
        size_t maxBodyBytes = 64 * 1024;
    };

    struct Response
    {
        enum class Outcome
        {
            answered,  // a response came to its end; status and body are its
            failed,    // no response: no connection, a TLS or protocol failure, too many redirects...
            tooLarge,  // the body was longer than maxBodyBytes
            cancelled, // cancel() was called
        };

        Outcome outcome = Outcome::failed;
        /** The HTTP status of the last response, 0 when there was none. */
        int status = 0;
        /** The body, when answered. */
        juce::MemoryBlock body;
        /** curl's reason, when failed. */
        juce::String error;
    };

    HttpsGet() = default;
    ~HttpsGet() = default;

    /** Fetches the address and returns once the transfer has ended. One fetch at a time. */
    Response fetch (const juce::String& url, const Options& options);

    /** From any thread: a running fetch returns soon after with Outcome::cancelled, and every
        later fetch at once. */
    void cancel();

    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    std::atomic<bool> cancelled{ false };

    // The running transfer's multi handle, for cancel() to wake; null between transfers.
    std::mutex multiLock;
    void* runningMulti = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HttpsGet)
};
