/*
 * Performs one HTTPS transfer on the calling thread by driving a curl easy handle through a multi
 * handle, whose wait another thread can interrupt. fetch sets the options, publishes the multi
 * handle under multiLock, alternates between performing and polling, withdraws the handle and
 * turns curl's result into a Response. cancel sets a flag that nothing clears again, then wakes
 * the poll if a transfer is published.
 */
#include "platform/HttpsGet.h"

#include <curl/curl.h>

#include <memory>

namespace
{
    void initialiseCurlOnce()
    {
        // curl's global set-up must run once before any handle exists.
        static std::once_flag once;
        std::call_once (once, []
                        { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }

    struct Transfer
    {
        juce::MemoryBlock body;
        size_t limit = 0;
        bool tooLarge = false;
    };

    // curl delivers the body in pieces, and one that would pass the limit is dropped whole. With a
    // limit of 65536 and 65000 bytes kept, a piece of 536 still fits while one of 537 ends the
    // transfer.
    size_t keepBody (char* data, size_t size, size_t count, void* userData)
    {
        auto& transfer = *static_cast<Transfer*> (userData);
        const auto bytes = size * count;

        if (transfer.body.getSize() + bytes > transfer.limit)
        {
            transfer.tooLarge = true;
            return 0; // anything but the size given ends the transfer
        }

        transfer.body.append (data, bytes);
        return bytes;
    }

    struct EasyDeleter
    {
        void operator() (CURL* handle) const { curl_easy_cleanup (handle); }
    };

    struct MultiDeleter
    {
        void operator() (CURLM* handle) const { curl_multi_cleanup (handle); }
    };
} // namespace

HttpsGet::Response HttpsGet::fetch (const juce::String& url, const Options& options)
{
    Response response;

    if (cancelled.load())
    {
        response.outcome = Response::Outcome::cancelled;
        return response;
    }

    initialiseCurlOnce();

    std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());

    if (easy == nullptr || multi == nullptr)
    {
        // The outcome is left at its default, failed, here and in the set-up failure below.
        response.error = "curl could not be set up";
        return response;
    }

    Transfer transfer;
    transfer.limit = options.maxBodyBytes;

    // As the framework's web stream does it: the connection time-out also bounds a stalled
    // transfer, through curl's low-speed limit, whose time is in whole seconds.
    const auto stallSeconds = static_cast<long> ((options.connectTimeoutMs + 999) / 1000);
    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
    auto* handle = easy.get();

    // The chain stops at the first option curl refuses. Adding the handle to the multi comes last,
    // so a failed set-up has nothing to remove again. stallSeconds was rounded up (8000 ms gives
    // 8, 8001 gives 9), since a time of 0 would switch the low-speed check off.
    const auto ready = curl_easy_setopt (handle, CURLOPT_URL, url.toRawUTF8()) == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L) == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_MAXREDIRS, static_cast<long> (options.maxRedirects)) == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (options.connectTimeoutMs)) == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, keepBody) == CURLE_OK
                       && curl_easy_setopt (handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
                       && curl_multi_add_handle (multi.get(), handle) == CURLM_OK;

    if (! ready)
    {
        response.error = "the request could not be set up";
        return response;
    }

    {
        const std::lock_guard<std::mutex> lock (multiLock);
        runningMulti = multi.get();
    }

    // cancel() sets the flag before it looks for the handle: either it wakes the poll below, or
    // the loop sees the flag before it waits.
    auto result = CURLE_OK;
    // Stays false only when the loop ends because of cancel(). A cancel that comes after the
    // transfer has ended therefore doesn't discard its result.
    auto finished = false;

    while (! cancelled.load())
    {
        int running = 0;

        if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            finished = true;
            break;
        }

        if (running == 0)
        {
            int left = 0;

            // The result has to be read before the easy handle is removed from the multi, as its
            // message does not outlive the removal.
            while (auto* message = curl_multi_info_read (multi.get(), &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                    result = message->data.result;

            finished = true;
            break;
        }

        // Returns on socket activity, on a wakeup or after a second at most. A wakeup sent just
        // before the poll begins still makes it return at once.
        if (curl_multi_poll (multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            finished = true;
            break;
        }
    }

    {
        // Withdrawn before the multi handle is destroyed at the end of fetch. cancel() holds the
        // same lock while it wakes, so it can't reach a handle that is gone.
        const std::lock_guard<std::mutex> lock (multiLock);
        runningMulti = nullptr;
    }

    // Stays 0 when no response came. The status is filled in for a cancelled or too large transfer
    // as well.
    long status = 0;
    curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle (multi.get(), handle);
    response.status = static_cast<int> (status);

    // tooLarge is tested before result, because the 0 from keepBody makes curl report a write
    // error too.
    if (! finished)
        response.outcome = Response::Outcome::cancelled;
    else if (transfer.tooLarge)
        response.outcome = Response::Outcome::tooLarge;
    else if (result != CURLE_OK)
        response.error = curl_easy_strerror (result);
    else
    {
        // Answered says nothing of success: a 404 ends here as well, with its status and body.
        response.outcome = Response::Outcome::answered;
        response.body = std::move (transfer.body);
    }

    return response;
}

void HttpsGet::cancel()
{
    // A cancel that finds no handle published yet still counts, since fetch checks the flag before
    // its first perform.
    cancelled = true;

    const std::lock_guard<std::mutex> lock (multiLock);

    if (runningMulti != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (runningMulti));
}
