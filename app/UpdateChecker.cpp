#include "app/UpdateChecker.h"

#include "platform/HttpsGet.h"

#include <juce_events/juce_events.h>

juce::String UpdateChecker::manifestUrlForTests;

UpdateChecker::UpdateChecker (ResultHandler handlerToUse)
    : handler (std::move (handlerToUse))
{
}

UpdateChecker::~UpdateChecker()
{
    shutdown();
}

bool UpdateChecker::checkNow (bool quiet)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! *alive || running.exchange (true))
        return false;

    // The previous check's thread has handed its answer on and is at most on its way out.
    if (thread.joinable())
        thread.join();

    const auto address = manifestUrlForTests.isNotEmpty() ? manifestUrlForTests : UpdateCheck::manifestUrl;
    request = std::make_shared<HttpsGet>();

    thread = std::thread ([this, fetcher = request, token = alive, address, quiet]
                          {
        juce::Thread::setCurrentThreadName ("update check");

        HttpsGet::Options options;
        options.connectTimeoutMs = 8000;
        options.maxRedirects = 5;
        options.maxBodyBytes = UpdateCheck::maxManifestBytes;

        auto response = fetcher->fetch (address, options);

        if (response.outcome == HttpsGet::Response::Outcome::cancelled)
            return;

        // An error page is no manifest, and a body cut at the limit is none either.
        const auto answered = response.outcome == HttpsGet::Response::Outcome::answered
                              && response.status >= 200 && response.status <= 299;

        // Posting fails, and the answer is dropped, once the message loop has gone. The
        // token is read on the message thread, where shutdown() clears it.
        juce::MessageManager::callAsync ([this, token, answered, body = std::move (response.body), quiet]
                                         {
            if (! *token)
                return;

            finish (answered ? UpdateCheck::readManifest (body) : std::nullopt, quiet); }); });

    return true;
}

void UpdateChecker::finish (std::optional<UpdateCheck::Latest> result, bool quiet)
{
    running = false;

    if (handler != nullptr)
        handler (result, quiet);
}

void UpdateChecker::shutdown()
{
    JUCE_ASSERT_MESSAGE_THREAD

    *alive = false;

    if (request != nullptr)
        request->cancel();

    if (thread.joinable())
        thread.join();

    request.reset();
}
