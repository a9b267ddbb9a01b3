/*
 * Checks the reading of versions and manifests with tables, then runs real update checks against
 * local HTTPS test servers. A check takes its address from the static manifestUrlForTests, which
 * must be set before checkNow, and its answer comes back through the callback while dispatchUntil
 * runs the message loop. The servers count connections and keep the requested paths, so a test
 * sees what was asked as well as what was answered. The fixture sets up a trusted authority first
 * and clears the address afterwards.
 */
#include "app/UpdateCheck.h"
#include "app/UpdateChecker.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using UpdateCheck::Latest;

namespace
{
    // The length comes from size(), so invalid UTF-8 and an empty body reach the parser byte for
    // byte.
    juce::MemoryBlock bytesOf (const std::string& text)
    {
        return { text.data(), text.size() };
    }

    /** A manifest padded with blanks to exactly size bytes. */
    std::string manifestOfSize (size_t size)
    {
        // This text has 54 characters. A smaller size is not allowed, because the unsigned
        // subtraction below would wrap round.
        std::string text = R"({"version": "1.5.0", "url": "https://example.org/get"})";
        // The blanks go in right after the opening brace, where JSON allows them, so the parsed
        // content stays the same. A size of 200 takes 146 blanks.
        text.insert (1, size - text.size(), ' ');
        return text;
    }

    /** The test process trusts a certificate authority of its own; servers get certificates
        from it (or, to be refused, from another one). */
    class UpdateCheckerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (authority.isValid());
            ASSERT_TRUE (trust.isActive()) << trust.getError();
        }

        // The address is static and outlives the test; left set, it would send a later checker to
        // a server that is gone.
        void TearDown() override { UpdateChecker::manifestUrlForTests.clear(); }

        struct Answer
        {
            std::optional<Latest> result;
            bool quiet = false;
            // isRunning() as seen from inside the callback. The tests expect false: a check counts
            // as over before its answer is handled.
            bool runningWhenHandled = true;
            double afterMs = 0;
        };

        /** One check of the address, to its answer (nothing when none came within the limit). */
        std::optional<Answer> checkOnce (const juce::String& address, int limitMs = 30000)
        {
            std::vector<Answer> answers;
            const auto start = juce::Time::getMillisecondCounterHiRes();
            // The callback has to ask the checker, which does not exist yet when the lambda is
            // made. The pointer is set before checkNow, so the callback finds it filled.
            UpdateChecker* self = nullptr;

            UpdateChecker checker ([&] (const std::optional<Latest>& result, bool quiet)
                                   { answers.push_back ({ result, quiet, self->isRunning(), juce::Time::getMillisecondCounterHiRes() - start }); });
            self = &checker;

            UpdateChecker::manifestUrlForTests = address;

            if (! checker.checkNow (false) || ! dispatchUntil ([&]
                                                               { return ! answers.empty(); },
                                                               limitMs))
                return std::nullopt;

            return answers.front();
        }

        // Must stay above trust, which is built from it: members are made in this order and
        // destroyed in reverse.
        TestAuthority authority{ "Quenora Test Authority" };
        TrustedAuthority trust{ authority };
    };
} // namespace

// Each piece between dots is read on its own: leading blanks and a sign are allowed, reading stops
// at the first character that is no digit, and a piece without digits counts as 0.
TEST (UpdateCheck, VersionPartsAreReadLikeAtoi)
{
    struct Case
    {
        const char* text;
        std::vector<int> parts;
    };

    // 1.5-beta.3 splits into 1, 5-beta and 3 and gives 1, 5, 3. A lone dot has two empty pieces
    // and gives 0, 0, while an empty or blank text has no parts at all. A number that is too large
    // stops at the highest int, 2147483647.
    const Case cases[] = {
        { "1.4.2", { 1, 4, 2 } },
        { "  1.4.2\t", { 1, 4, 2 } },
        { "", {} },
        { "   ", {} },
        { "1..2", { 1, 0, 2 } },
        { "2rc", { 2 } },
        { "1.5-beta.3", { 1, 5, 3 } },
        { "v2", { 0 } },
        { ".", { 0, 0 } },
        { "1. 4.+2", { 1, 4, 2 } },
        { "-1.4", { -1, 4 } },
        { "99999999999.1", { 2147483647, 1 } },
        { "\"1\".2", { 0, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (UpdateCheck::parts (c.text), c.parts);
    }
}

TEST (UpdateCheck, NewerOnlyWhenTheNumbersAreGreater)
{
    struct Case
    {
        const char* candidate;
        const char* current;
        bool newer;
    };

    const Case cases[] = {
        { "1.4.2", "1.4.2", false },
        { "1.4.2.0", "1.4.2", false },
        { "1.4.2", "1.4.2.0", false },
        { "1.4.10", "1.4.2", true },
        { "1.5", "1.4.2", true },
        { "1.4.2.1", "1.4.2", true },
        { "2", "1.4.2", true },
        { "1.4.1", "1.4.2", false },
        { "v2", "1.4.2", false },
        { "", "1.4.2", false },
        { "0.0.1", "", true },
        { "1.4.2rc1", "1.4.2", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.candidate) + " against " + c.current);
        EXPECT_EQ (UpdateCheck::isNewer (c.candidate, c.current), c.newer);
    }
}

TEST (UpdateCheck, ManifestGivesTheVersionAndAnHttpsAddressOrNothing)
{
    const juce::String root = UpdateCheck::defaultDownloadUrl;
    ASSERT_EQ (root, "https://" QUENORA_WEBSITE_HOST);
    ASSERT_EQ (UpdateCheck::manifestUrl, "https://" QUENORA_WEBSITE_HOST "/version.json");

    struct Case
    {
        const char* name;
        std::string body;
        std::optional<Latest> expected;
    };

    // Invalid UTF-8 refuses the body even outside the version: the plain version key after the
    // overlong one does not help. A number is taken as text, 1.5 as "1.5". The last body nests
    // 100000 arrays, which must end in no result and not in an exhausted stack.
    const Case cases[] = {
        { "text version and https url", R"({"version": "1.5.0", "url": "https://example.org/get"})", Latest{ "1.5.0", "https://example.org/get" } },
        { "blanks around both", R"({"url": "  https://example.org/get ", "version": " 1.5.0\n"})", Latest{ "1.5.0", "https://example.org/get" } },
        { "other keys ignored", R"({"version": "1.5.0", "notes": [1, 2], "url": "https://a.example/x"})", Latest{ "1.5.0", "https://a.example/x" } },
        { "number version", R"({"version": 1.5, "url": "https://example.org/get"})", Latest{ "1.5", "https://example.org/get" } },
        { "whole number version", R"({"version": 2})", Latest{ "2", root } },
        { "v2 is a version", R"({"version": "v2"})", Latest{ "v2", root } },
        { "no url", R"({"version": "1.5.0"})", Latest{ "1.5.0", root } },
        { "plain http url", R"({"version": "1.5.0", "url": "http://example.org/get"})", Latest{ "1.5.0", root } },
        { "capital scheme", R"({"version": "1.5.0", "url": "HTTPS://example.org/get"})", Latest{ "1.5.0", root } },
        { "script url", R"j({"version": "1.5.0", "url": "javascript:alert(1)"})j", Latest{ "1.5.0", root } },
        { "number url", R"({"version": "1.5.0", "url": 443})", Latest{ "1.5.0", root } },
        { "empty version", R"({"version": "", "url": "https://example.org/get"})", std::nullopt },
        { "blank version", R"({"version": " \t ", "url": "https://example.org/get"})", std::nullopt },
        { "no version", R"({"url": "https://example.org/get"})", std::nullopt },
        { "null version", R"({"version": null})", std::nullopt },
        { "true version", R"({"version": true})", std::nullopt },
        { "object version", R"({"version": {"major": 2}})", std::nullopt },
        { "array", R"([{"version": "1.5.0"}])", std::nullopt },
        { "bare number", "2", std::nullopt },
        { "bare text", R"("1.5.0")", std::nullopt },
        { "not JSON", "version=1.5.0", std::nullopt },
        { "HTML page", "<html><body><h1>404 Not Found</h1></body></html>", std::nullopt },
        { "text after the object", R"({"version": "1.5.0"} trailing)", std::nullopt },
        { "empty body", "", std::nullopt },
        { "invalid UTF-8 in the version", "{\"version\": \"1.5\xff\"}", std::nullopt },
        { "invalid UTF-8 outside strings", "{\"version\": \"1.5.0\"}\xc0\xaf", std::nullopt },
        { "overlong UTF-8 in a key", "{\"versi\xc1\xafn\": \"1.5.0\", \"version\": \"1.5.0\"}", std::nullopt },
        { "non-ASCII version kept", "{\"version\": \"1.5.0 \xc3\xa9t\xc3\xa9\"}", Latest{ juce::String (juce::CharPointer_UTF8 ("1.5.0 \xc3\xa9t\xc3\xa9")), root } },
        { "deeply nested", std::string (100000, '[') + std::string (100000, ']'), std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (UpdateCheck::readManifest (bytesOf (c.body)), c.expected);
    }
}

TEST_F (UpdateCheckerTest, AnswersOnlyAWholeBodyOfASuccessfulResponse)
{
    const auto manifest = manifestOfSize (200);

    HttpsTestServer server (authority.issue(), [manifest] (const juce::String& path)
                            {
        if (path == "/ok")            return HttpsTestServer::json (manifest);
        if (path == "/created")       return HttpsTestServer::json (manifest, 201);
        if (path == "/not-found")     return HttpsTestServer::json (manifest, 404);
        if (path == "/server-error")  return HttpsTestServer::json (manifest, 500);
        if (path == "/error-page")    return HttpsTestServer::json ("<html><h1>Service Unavailable</h1></html>", 503);
        // 65536 bytes is the largest body accepted. One byte more gives no result, although the
        // manifest in it is valid.
        if (path == "/limit")         return HttpsTestServer::json (manifestOfSize (64 * 1024));
        if (path == "/over-limit")    return HttpsTestServer::json (manifestOfSize (64 * 1024 + 1));
        if (path == "/large")         return HttpsTestServer::json (manifestOfSize (1024 * 1024));
        if (path == "/moved")         return HttpsTestServer::redirect ("/ok");
        if (path == "/loop-a")        return HttpsTestServer::redirect ("/loop-b", 301);
        if (path == "/loop-b")        return HttpsTestServer::redirect ("/loop-a", 301);
        if (path.startsWith ("/hop")) // /hopN sends on to /hop(N-1); /hop0 answers
        {
            // /hop5 gives 5 and redirects to /hop4, and so on down to /hop0, which makes five
            // redirects before the manifest.
            const auto n = path.substring (4).getIntValue();
            return n == 0 ? HttpsTestServer::json (manifest) : HttpsTestServer::redirect ("/hop" + juce::String (n - 1));
        }
        return HttpsTestServer::json ("{}", 404); });

    ASSERT_TRUE (server.isRunning()) << server.getError();

    const std::optional<Latest> found = Latest{ "1.5.0", "https://example.org/get" };
    const auto plainHttp = server.url ("/ok").replace ("https://", "http://");

    struct Case
    {
        juce::String path;
        std::optional<Latest> expected;
        juce::StringArray requested;
    };

    // The redirect limit shows in the paths: /hop5 needs five redirects and succeeds, /hop6 needs
    // six and is given up after the request for /hop1. The loop ends the same way, after six
    // requests. A 201 counts as success, while an error status refuses even a valid manifest.
    const Case cases[] = {
        { "/ok", found, { "/ok" } },
        { "/created", found, { "/created" } },
        { "/not-found", std::nullopt, { "/not-found" } },
        { "/server-error", std::nullopt, { "/server-error" } },
        { "/error-page", std::nullopt, { "/error-page" } },
        { "/limit", found, { "/limit" } },
        { "/over-limit", std::nullopt, { "/over-limit" } },
        { "/large", std::nullopt, { "/large" } },
        { "/moved", found, { "/moved", "/ok" } },
        { "/hop5", found, { "/hop5", "/hop4", "/hop3", "/hop2", "/hop1", "/hop0" } },
        { "/hop6", std::nullopt, { "/hop6", "/hop5", "/hop4", "/hop3", "/hop2", "/hop1" } },
        { "/loop-a", std::nullopt, { "/loop-a", "/loop-b", "/loop-a", "/loop-b", "/loop-a", "/loop-b" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The server keeps its paths from case to case, so those seen before this check are cut
        // off below.
        const auto before = server.requestedPaths().size();
        const auto answer = checkOnce (server.url (c.path));
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (answer->result, c.expected);
        EXPECT_FALSE (answer->quiet);
        EXPECT_FALSE (answer->runningWhenHandled);

        auto requested = server.requestedPaths();
        requested.removeRange (0, before);
        EXPECT_EQ (requested, c.requested);
    }

    // Only HTTPS is spoken: an address, or a redirect, to plain HTTP is not followed.
    HttpsTestServer toPlain (authority.issue(), [plainHttp] (const juce::String&)
                             { return HttpsTestServer::redirect (plainHttp); });
    ASSERT_TRUE (toPlain.isRunning()) << toPlain.getError();

    // The first address is plain HTTP itself, the second is an HTTPS server that redirects there.
    // Neither may bring a result or a new request to server.
    for (const auto& address : { plainHttp, toPlain.url ("/version.json") })
    {
        SCOPED_TRACE (address);
        const auto before = server.requestedPaths().size();
        const auto answer = checkOnce (address);
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (answer->result, std::nullopt);
        EXPECT_EQ (server.requestedPaths().size(), before);
    }
}

// A server is accepted when a trusted authority signed its certificate and the certificate names
// the address asked for. One without the other is not enough.
TEST_F (UpdateCheckerTest, RefusesServersItCannotVerify)
{
    const auto manifest = manifestOfSize (100);
    // Each server would give the same valid manifest, so the certificate alone decides the result.
    const auto answer = [manifest] (const juce::String&)
    { return HttpsTestServer::json (manifest); };

    TestAuthority stranger ("Some Other Authority");
    ASSERT_TRUE (stranger.isValid());

    struct Case
    {
        const char* name;
        TestAuthority::Identity identity;
        bool verified;
    };

    // Each refused row has one thing wrong: the second has the right address but an unknown
    // signer, the third a trusted signer but another name.
    const Case cases[] = {
        { "our authority, our address", authority.issue ("IP:127.0.0.1"), true },
        { "an unknown authority", stranger.issue ("IP:127.0.0.1"), false },
        { "another name", authority.issue ("DNS:other.invalid"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HttpsTestServer server (c.identity, answer);
        ASSERT_TRUE (server.isRunning()) << server.getError();

        const auto result = checkOnce (server.url ("/version.json"));
        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (result->result.has_value(), c.verified);

        // A refused server was reached, and never asked.
        EXPECT_EQ (server.connectionsAccepted(), 1);
        EXPECT_EQ (server.requestsAnswered(), c.verified ? 1 : 0);
    }
}

// Two ways to hang: one server stays silent in the handshake, the other after it. The same time
// limit must cover both.
TEST_F (UpdateCheckerTest, AServerThatNeverAnswersGivesNoResultAfterEightSeconds)
{
    for (auto behaviour : { HttpsTestServer::Behaviour::silent, HttpsTestServer::Behaviour::mute })
    {
        SCOPED_TRACE (behaviour == HttpsTestServer::Behaviour::silent ? "no TLS handshake" : "no HTTP response");
        HttpsTestServer server (authority.issue(), {}, behaviour);
        ASSERT_TRUE (server.isRunning()) << server.getError();

        // Waits longer than the 30 s checked below, so a late answer fails there with its time
        // instead of going missing.
        const auto answer = checkOnce (server.url ("/version.json"), 60000);
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (answer->result, std::nullopt);
        EXPECT_EQ (server.connectionsAccepted(), 1);

        // Not sooner than the connection time-out; later only by what a loaded machine adds.
        EXPECT_GE (answer->afterMs, 8000.0);
        EXPECT_LT (answer->afterMs, 30000.0);
    }
}

TEST_F (UpdateCheckerTest, ARequestWhileOneRunsIsDroppedAndTheNextAnswerAllowsANewOne)
{
    HttpsTestServer server (authority.issue(), [] (const juce::String&)
                            { return HttpsTestServer::json (R"({"version": "1.5.0"})"); });
    ASSERT_TRUE (server.isRunning()) << server.getError();
    // Set here because checkOnce makes a new checker for each call, and this test needs one
    // checker for two checks.
    UpdateChecker::manifestUrlForTests = server.url ("/version.json");

    // Gets one entry for each answer, so it tells how many came and with which flag.
    std::vector<bool> quietFlags;
    UpdateChecker checker ([&] (const std::optional<Latest>& result, bool quiet)
                           {
        EXPECT_TRUE (result.has_value());
        quietFlags.push_back (quiet); });

    EXPECT_TRUE (checker.checkNow (false));
    EXPECT_TRUE (checker.isRunning());
    // Dropped whatever the flag: neither call queues a second check or changes the flag of the
    // running one.
    EXPECT_FALSE (checker.checkNow (true));
    EXPECT_FALSE (checker.checkNow (false));

    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! quietFlags.empty(); }));
    // Runs what is still in the message queue, so an answer to a dropped request would show up
    // below.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (quietFlags, std::vector<bool>{ false });
    EXPECT_EQ (server.requestsAnswered(), 1);
    EXPECT_EQ (server.connectionsAccepted(), 1);

    // Once answered, the next request starts a check of its own.
    EXPECT_TRUE (checker.checkNow (true));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return quietFlags.size() == 2; }));
    EXPECT_EQ (quietFlags, (std::vector<bool>{ false, true }));
    EXPECT_EQ (server.requestsAnswered(), 2);
}

TEST_F (UpdateCheckerTest, ShutdownDuringACheckCancelsItAtOnceAndDropsItsAnswer)
{
    for (auto behaviour : { HttpsTestServer::Behaviour::silent, HttpsTestServer::Behaviour::mute })
    {
        SCOPED_TRACE (behaviour == HttpsTestServer::Behaviour::silent ? "in the TLS handshake" : "waiting for the response");
        HttpsTestServer server (authority.issue(), {}, behaviour);
        ASSERT_TRUE (server.isRunning()) << server.getError();
        UpdateChecker::manifestUrlForTests = server.url ("/version.json");

        int answers = 0;
        UpdateChecker checker ([&] (const std::optional<Latest>&, bool)
                               { ++answers; });

        ASSERT_TRUE (checker.checkNow (false));

        // Well inside the request: connected, and for the mute server asked.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return server.connectionsAccepted() == 1
                                             && (behaviour == HttpsTestServer::Behaviour::silent || server.requestedPaths().size() == 1); }));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        checker.shutdown();
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;

        // Waiting for curl's time-out would take the rest of the 8 s.
        EXPECT_LT (tookMs, 3000.0);
        // A checker that has been shut down takes no new request.
        EXPECT_FALSE (checker.checkNow (false));

        // An answer posted just before the cancel would be delivered here; it must not reach the
        // callback.
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (answers, 0);
    }
}
