#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** HTTPS on loopback for tests, with certificates made at run time: a certificate authority,
    server certificates it signs, the authority made the one the test process trusts, and a
    small server that answers GET requests.

    Usage:

        TestAuthority authority ("Test CA");
        TrustedAuthority trust (authority);              // libcurl now trusts it alone
        ASSERT_TRUE (trust.isActive()) << trust.getError();
        HttpsTestServer server (authority.issue(), [] (const juce::String& path)
                                { return HttpsTestServer::json ("{}"); });
        // fetch server.url ("/version.json") through the real TLS verification

    OpenSSL makes the certificates and runs the server, so that it is independent of the GnuTLS
    behind the program's libcurl.
*/
class TestAuthority
{
public:
    /** A new key and a self-signed authority certificate with that common name, valid from an
        hour ago for a day. */
    explicit TestAuthority (const juce::String& commonName);
    ~TestAuthority();

    /** A server's key and certificate. */
    struct Identity
    {
        std::shared_ptr<void> certificate; // X509
        std::shared_ptr<void> key;         // EVP_PKEY
    };

    /** A server certificate signed by this authority for the names given as subject alternative
        names in OpenSSL's form ("IP:127.0.0.1", "DNS:localhost"). */
    Identity issue (const juce::String& subjectAltNames = "IP:127.0.0.1") const;

    /** The authority's certificate in PEM. */
    juce::String certificatePem() const;

    bool isValid() const noexcept { return identity.certificate != nullptr; }

private:
    Identity identity;
    mutable long nextSerial = 2;

    JUCE_DECLARE_NON_COPYABLE (TestAuthority)
};

/** For its lifetime, the certificate authorities the process trusts are the given one alone: a
    folder holding its certificate (as ca-certificates.crt) is bind-mounted over /etc/ssl/certs.

    That folder is where Debian's libcurl looks: the GnuTLS build, which the program loads, reads
    every certificate in it (its CA path), and the OpenSSL build reads ca-certificates.crt in
    it (its CA bundle). The mount is made only inside the test process's private mount namespace
    (JackServer::isolateSharedMemory, in main), so the machine's own store is untouched; in any
    other namespace nothing is mounted and isActive() says so.
*/
class TrustedAuthority
{
public:
    explicit TrustedAuthority (const TestAuthority& authority);
    ~TrustedAuthority();

    bool isActive() const noexcept { return mounted; }
    const juce::String& getError() const noexcept { return error; }

    static constexpr const char* certificateFolder = "/etc/ssl/certs";

private:
    juce::File folder;
    bool mounted = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (TrustedAuthority)
};

/** An HTTPS server on 127.0.0.1 (a free port), answering each connection's one GET request
    through the handler and closing the connection. It runs on a thread of its own, one
    connection at a time; the handler runs there. */
class HttpsTestServer
{
public:
    struct Response
    {
        int status = 200;
        /** Header lines to add, each ending in "\r\n". */
        juce::String headers;
        juce::MemoryBlock body;
    };

    using Handler = std::function<Response (const juce::String& path)>;

    enum class Behaviour
    {
        answer,
        /** Connections are accepted and held, and nothing is ever said on them, TLS included. */
        silent,
        /** The TLS handshake is made and the request read, and then nothing is ever said. */
        mute,
    };

    HttpsTestServer (const TestAuthority::Identity& identity, Handler handler, Behaviour behaviour = Behaviour::answer);
    ~HttpsTestServer();

    bool isRunning() const noexcept { return listener >= 0; }
    const juce::String& getError() const noexcept { return error; }

    /** "https://127.0.0.1:<port>" followed by the path. */
    juce::String url (const juce::String& path) const;

    /** TCP connections accepted so far. */
    int connectionsAccepted() const noexcept { return accepted.load(); }
    /** Requests read and answered so far. */
    int requestsAnswered() const noexcept { return answered.load(); }
    /** The paths requested so far, in order. */
    juce::StringArray requestedPaths() const;

    static Response json (const juce::String& text, int status = 200);
    static Response bytes (const juce::MemoryBlock& body, int status = 200);
    static Response redirect (const juce::String& location, int status = 302);

private:
    void run();
    /** True when the connection is to be held open. */
    bool serve (int connection);

    Handler handler;
    Behaviour behaviour;
    std::shared_ptr<void> context; // SSL_CTX
    int listener = -1, port = 0;
    int wakeRead = -1, wakeWrite = -1;
    juce::String error;

    std::atomic<int> accepted{ 0 }, answered{ 0 };
    std::atomic<int> current{ -1 }; // the connection being served, for the destructor to cut
    mutable std::mutex pathsLock;
    juce::StringArray paths;
    std::vector<int> held;                      // silent and mute connections, closed at the end
    std::vector<std::shared_ptr<void>> heldTls; // the mute connections' SSL
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (HttpsTestServer)
};
