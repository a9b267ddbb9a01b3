/*
 * Runs a small HTTPS server on loopback for tests, with certificates from an authority made on the
 * spot. The authority signs itself and then issues a server identity; its PEM text is mounted over
 * the system's certificate folder, in the test process's own mount namespace, so that a client
 * there accepts the server. The server handles one connection at a time on a thread of its own and
 * shares the requested paths, the counters and the current connection with the test. Set-up
 * failures end a constructor early and leave a text in error, or an empty identity, and the
 * destructors undo just what was reached.
 */
#include "tests/support/HttpsTestServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Takes over the key, which is freed with the last copy of the pointer. A null key gives a
    // pointer that still compares equal to nullptr, and freeing null does nothing.
    std::shared_ptr<void> ownKey (EVP_PKEY* key)
    {
        return { key, [] (void* k)
                 { EVP_PKEY_free (static_cast<EVP_PKEY*> (k)); } };
    }

    std::shared_ptr<void> ownCertificate (X509* certificate)
    {
        return { certificate, [] (void* c)
                 { X509_free (static_cast<X509*> (c)); } };
    }

    // Adds one extension from its text form, such as "critical,CA:TRUE". False when OpenSSL cannot
    // make sense of the value or cannot add it.
    bool addExtension (X509* certificate, X509* issuer, int nid, const char* value)
    {
        X509V3_CTX context;
        X509V3_set_ctx_nodb (&context);
        // Values such as "hash" and "keyid" are worked out from the subject's and the issuer's
        // certificates, so both have to be in the context before the text is read.
        X509V3_set_ctx (&context, issuer, certificate, nullptr, nullptr, 0);

        auto* extension = X509V3_EXT_conf_nid (nullptr, &context, nid, value);

        if (extension == nullptr)
            return false;

        // Position -1 appends. The certificate takes a copy, so the extension is freed here
        // whether or not it was added.
        const auto added = X509_add_ext (certificate, extension, -1) == 1;
        X509_EXTENSION_free (extension);
        return added;
    }

    /** A certificate for key with that common name, signed by the issuer (itself when null). */
    X509* makeCertificate (EVP_PKEY* key, const juce::String& commonName, long serial, X509* issuer, EVP_PKEY* issuerKey, const std::vector<std::pair<int, juce::String>>& extensions)
    {
        auto* certificate = X509_new();

        if (certificate == nullptr)
            return nullptr;

        // Version 2 means X.509 v3, as the field counts from zero; extensions need v3. The
        // validity runs from an hour ago to a day ahead, so a slightly slow clock does no harm.
        // The first step that fails skips the rest.
        auto ok = X509_set_version (certificate, 2) == 1
                  && ASN1_INTEGER_set (X509_get_serialNumber (certificate), serial) == 1
                  && X509_gmtime_adj (X509_getm_notBefore (certificate), -3600) != nullptr
                  && X509_gmtime_adj (X509_getm_notAfter (certificate), 86400) != nullptr
                  && X509_set_pubkey (certificate, key) == 1
                  && X509_NAME_add_entry_by_txt (X509_get_subject_name (certificate), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*> (commonName.toRawUTF8()), -1, -1, 0) == 1
                  && X509_set_issuer_name (certificate, X509_get_subject_name (issuer != nullptr ? issuer : certificate)) == 1;

        // The extensions follow the public key and the issuer name, because the key identifiers
        // are derived from them.
        for (auto& [nid, value] : extensions)
            ok = ok && addExtension (certificate, issuer != nullptr ? issuer : certificate, nid, value.toRawUTF8());

        // The signature covers everything set above, so it comes last. X509_sign returns the
        // signature's length, hence the test for more than 0 and not for 1.
        ok = ok && X509_sign (certificate, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0;

        if (! ok)
        {
            X509_free (certificate);
            return nullptr;
        }

        return certificate;
    }

    // The link reads like "mnt:[4026531840]"; two processes with the same text share a mount
    // namespace. readlink adds no terminator, so the length is passed on. Empty when the link
    // cannot be read.
    juce::String inodeOfMountNamespace (const juce::String& process)
    {
        char target[256] = {};
        const auto length = ::readlink (("/proc/" + process + "/ns/mnt").toRawUTF8(), target, sizeof (target) - 1);
        return length > 0 ? juce::String (target, (size_t) length) : juce::String();
    }

    // Continues after a partial write until all bytes are out. A size of 0 succeeds without
    // touching the connection, which is how an empty body passes.
    bool writeAll (SSL* ssl, const void* data, size_t size)
    {
        size_t written = 0;

        while (written < size)
        {
            size_t done = 0;

            if (SSL_write_ex (ssl, static_cast<const char*> (data) + written, size - written, &done) != 1)
                return false;

            written += done;
        }

        return true;
    }

    juce::String reasonOf (int status)
    {
        switch (status)
        {
            case 200:
                return "OK";
            case 301:
                return "Moved Permanently";
            case 302:
                return "Found";
            case 404:
                return "Not Found";
            case 500:
                return "Internal Server Error";
            default:
                return "Status";
        }
    }
} // namespace

//==============================================================================
TestAuthority::TestAuthority (const juce::String& commonName)
{
    auto key = ownKey (EVP_EC_gen ("P-256"));

    if (key == nullptr)
        return;

    // With no issuer given it signs itself. CA:TRUE and keyCertSign let a verifier accept what
    // this key signs, and the subject key identifier is what "keyid" in the issued certificates
    // points to.
    auto* certificate = makeCertificate (static_cast<EVP_PKEY*> (key.get()), commonName, 1, nullptr, nullptr, { { NID_basic_constraints, "critical,CA:TRUE" }, { NID_key_usage, "critical,keyCertSign,cRLSign" }, { NID_subject_key_identifier, "hash" } });

    if (certificate == nullptr)
        return;

    // Key and certificate are stored only once both exist, so the identity is never half filled.
    identity.key = key;
    identity.certificate = ownCertificate (certificate);
}

TestAuthority::~TestAuthority() = default;

TestAuthority::Identity TestAuthority::issue (const juce::String& subjectAltNames) const
{
    if (! isValid())
        return {};

    auto key = ownKey (EVP_EC_gen ("P-256"));

    if (key == nullptr)
        return {};

    // The serial moves on even when no certificate results, so no two certificates of this
    // authority share one.
    auto* certificate = makeCertificate (static_cast<EVP_PKEY*> (key.get()),
                                         "Quenora test server",
                                         nextSerial++,
                                         static_cast<X509*> (identity.certificate.get()),
                                         static_cast<EVP_PKEY*> (identity.key.get()),
                                         { { NID_basic_constraints, "critical,CA:FALSE" },
                                           { NID_key_usage, "critical,digitalSignature" },
                                           { NID_ext_key_usage, "serverAuth" },
                                           { NID_subject_alt_name, subjectAltNames },
                                           { NID_authority_key_identifier, "keyid" } });

    if (certificate == nullptr)
        return {};

    return { ownCertificate (certificate), key };
}

juce::String TestAuthority::certificatePem() const
{
    if (! isValid())
        return {};

    std::unique_ptr<BIO, decltype (&BIO_free)> out (BIO_new (BIO_s_mem()), BIO_free);

    if (out == nullptr || PEM_write_bio_X509 (out.get(), static_cast<X509*> (identity.certificate.get())) != 1)
        return {};

    // data points into the BIO's own memory; the string copies it before the BIO is freed on
    // return.
    char* data = nullptr;
    const auto size = BIO_get_mem_data (out.get(), &data);
    return juce::String (data, (size_t) size);
}

//==============================================================================
TrustedAuthority::TrustedAuthority (const TestAuthority& authority)
{
    // Only a mount namespace of the test process's own: the same as its parent's would be
    // the machine's.
    const auto own = inodeOfMountNamespace ("self");

    if (own.isEmpty() || own == inodeOfMountNamespace (juce::String (::getppid())))
    {
        error = "the test process has no mount namespace of its own (it needs CAP_SYS_ADMIN)";
        return;
    }

    // Mounts made here must not travel to any other namespace.
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        error = "the mounts could not be made private";
        return;
    }

    const auto pem = authority.certificatePem();

    if (pem.isEmpty())
    {
        error = "the authority has no certificate";
        return;
    }

    // A folder this process alone made: test processes running side by side each trust their
    // own authority, and a name merely free when looked at may be taken by another at once.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quenora-trusted-ca-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
    {
        error = "the certificate folder could not be made: " + juce::String (::strerror (errno));
        return;
    }

    // mkdtemp has put the real name into pattern. The folder is noted before the next steps can
    // fail, so that the destructor removes it in those cases too.
    folder = juce::File (juce::String (pattern));
    ::chmod (pattern.c_str(), 0755); // readable as /etc/ssl/certs is

    if (! folder.getChildFile ("ca-certificates.crt").replaceWithText (pem))
    {
        error = "the certificate folder could not be written";
        return;
    }

    // The bind mount hides the system's certificates behind the folder, which holds this one
    // authority, so public servers are not trusted meanwhile.
    if (::mount (folder.getFullPathName().toRawUTF8(), certificateFolder, nullptr, MS_BIND, nullptr) != 0)
    {
        error = "bind mount over " + juce::String (certificateFolder) + " failed: " + juce::String (::strerror (errno));
        return;
    }

    mounted = true;
}

// Unmounts before the folder is deleted. MNT_DETACH takes the mount away even while a file below
// it is still open.
TrustedAuthority::~TrustedAuthority()
{
    if (mounted)
        ::umount2 (certificateFolder, MNT_DETACH);

    if (folder != juce::File())
        folder.deleteRecursively();
}

//==============================================================================
HttpsTestServer::HttpsTestServer (const TestAuthority::Identity& identity, Handler handlerToUse, Behaviour behaviourToUse)
    : handler (std::move (handlerToUse))
    , behaviour (behaviourToUse)
{
    auto* ssl = SSL_CTX_new (TLS_server_method());

    if (ssl == nullptr)
    {
        error = "no TLS context";
        return;
    }

    // Owned from here on, so each early return below frees the context.
    context = { ssl, [] (void* c)
                { SSL_CTX_free (static_cast<SSL_CTX*> (c)); } };

    // The certificate goes in first, so that loading the key also checks that the two belong
    // together. The context holds its own references to both.
    if (identity.certificate == nullptr
        || SSL_CTX_use_certificate (ssl, static_cast<X509*> (identity.certificate.get())) != 1
        || SSL_CTX_use_PrivateKey (ssl, static_cast<EVP_PKEY*> (identity.key.get())) != 1)
    {
        error = "the server's certificate could not be used";
        return;
    }

    // The server thread waits in poll without a time limit; a byte in this pipe is what wakes it
    // to stop.
    int wake[2];

    if (::pipe2 (wake, O_CLOEXEC) != 0)
    {
        error = "no pipe";
        return;
    }

    wakeRead = wake[0];
    wakeWrite = wake[1];

    // The port is left at 0, so the system picks a free one and servers running side by side do
    // not collide. getsockname then tells which it was.
    const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    if (fd < 0
        || ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (fd, 16) != 0
        || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        error = "no listening socket on loopback";

        if (fd >= 0)
            ::close (fd);

        return;
    }

    port = ntohs (address.sin_port);
    listener = fd;
    // Started last, because run() uses the listener, the pipe and the context without any lock.
    thread = std::thread ([this]
                          { run(); });
}

HttpsTestServer::~HttpsTestServer()
{
    // No thread means the constructor ended early, and there is nobody to wake.
    if (thread.joinable())
    {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write (wakeWrite, &stop, 1);

        // A connection being served stops reading and writing at once.
        if (const auto connection = current.load(); connection >= 0)
            ::shutdown (connection, SHUT_RDWR);

        // The thread adds to held without a lock, so the descriptors are closed only after it has
        // ended.
        thread.join();
    }

    for (auto fd : held)
        ::close (fd);

    for (auto fd : { listener, wakeRead, wakeWrite })
        if (fd >= 0)
            ::close (fd);
}

juce::String HttpsTestServer::url (const juce::String& path) const
{
    return "https://127.0.0.1:" + juce::String (port) + path;
}

juce::StringArray HttpsTestServer::requestedPaths() const
{
    const std::lock_guard<std::mutex> lock (pathsLock);
    return paths;
}

HttpsTestServer::Response HttpsTestServer::json (const juce::String& text, int status)
{
    Response response;
    response.status = status;
    response.headers = "Content-Type: application/json\r\n";
    // The byte count leaves out the terminator, so Content-Length matches the text even where a
    // character takes several bytes.
    response.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return response;
}

HttpsTestServer::Response HttpsTestServer::bytes (const juce::MemoryBlock& body, int status)
{
    Response response;
    response.status = status;
    response.body = body;
    return response;
}

HttpsTestServer::Response HttpsTestServer::redirect (const juce::String& location, int status)
{
    Response response;
    response.status = status;
    // Each header line brings its own line end, as serve() puts just the closing blank line after
    // them.
    response.headers = "Location: " + location + "\r\n";
    return response;
}

void HttpsTestServer::run()
{
    // A client that hangs up before the answer is written makes the write fail, not the
    // process end: SIGPIPE is a signal of the writing thread, held here.
    sigset_t pipeSignal;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

    for (;;)
    {
        pollfd fds[2] = { { listener, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        // The wake pipe is looked at before the listener, so a client waiting at that moment is
        // not served any more.
        if (fds[1].revents != 0)
            return;

        const auto connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection < 0)
            continue;

        // Counted before the handshake, so clients that are kept waiting or fail the handshake
        // count as well.
        ++accepted;

        // The client is connected but its handshake gets no reply. The open descriptor keeps it
        // waiting instead of seeing the connection end.
        if (behaviour == Behaviour::silent)
        {
            held.push_back (connection);
            continue;
        }

        // Published so that the destructor can break off a read or write in progress. It is reset
        // before the close, as the number may be given to another descriptor afterwards.
        current = connection;
        const auto keep = serve (connection);
        current = -1;

        if (keep)
            held.push_back (connection);
        else
            ::close (connection);
    }
}

// Handles one request and returns true when the connection has to stay open, which is the case for
// mute alone. Closing the descriptor is left to the caller, since SSL_set_fd does not take it
// over.
bool HttpsTestServer::serve (int connection)
{
    // A client that stops half-way does not hold the server for ever.
    timeval limit{ 10, 0 };
    ::setsockopt (connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    ::setsockopt (connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));

    std::unique_ptr<SSL, decltype (&SSL_free)> ssl (SSL_new (static_cast<SSL_CTX*> (context.get())), SSL_free);

    if (ssl == nullptr || SSL_set_fd (ssl.get(), connection) != 1 || SSL_accept (ssl.get()) != 1)
    {
        // OpenSSL's error queue belongs to the thread, so what is left in it could be taken for an
        // error of the next connection.
        ERR_clear_error();
        return false;
    }

    std::string request;
    char buffer[4096];

    // Reads up to the blank line that ends the headers; a request body is not waited for. The
    // search covers all that has arrived, so a blank line split over two reads is found. At 65536
    // bytes it goes on with what it has.
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 65536)
    {
        size_t got = 0;

        if (SSL_read_ex (ssl.get(), buffer, sizeof (buffer), &got) != 1)
        {
            ERR_clear_error();
            return false;
        }

        request.append (buffer, got);
    }

    // "GET /path HTTP/1.1"
    const auto firstLine = juce::String (request.substr (0, request.find ("\r\n")));
    // "GET /version.json HTTP/1.1" gives "/version.json", with a query left on if there is one.
    const auto path = firstLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

    {
        const std::lock_guard<std::mutex> lock (pathsLock);
        // Noted before the answer goes out, so a client that has its answer finds its path in the
        // list.
        paths.add (path);
    }

    if (behaviour == Behaviour::mute)
    {
        // The handshake is done and the request read, but no answer follows. The session moves to
        // heldTls, as it would otherwise be freed on return.
        heldTls.push_back ({ ssl.release(), [] (void* p)
                             { SSL_free (static_cast<SSL*> (p)); } });
        return true;
    }

    // The handler runs on the server's thread, not the test's. Without one, each path gets a 404
    // with an empty body.
    const auto response = handler != nullptr ? handler (path) : json ({}, 404);
    const auto head = "HTTP/1.1 " + juce::String (response.status) + " " + reasonOf (response.status) + "\r\n"
                      + "Content-Length: " + juce::String ((juce::int64) response.body.getSize()) + "\r\n"
                      + "Connection: close\r\n"
                      + response.headers + "\r\n";

    if (writeAll (ssl.get(), head.toRawUTF8(), head.getNumBytesAsUTF8())
        && writeAll (ssl.get(), response.body.getData(), response.body.getSize()))
    {
        // Counts only answers written in full. The client may have read the body shortly before
        // the count goes up.
        ++answered;
        // Sends the TLS close notice, so the client sees an orderly end and not a connection cut
        // short.
        SSL_shutdown (ssl.get());
    }

    ERR_clear_error();
    return false;
}
