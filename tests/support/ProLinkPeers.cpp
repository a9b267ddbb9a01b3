/*
 * Gives tests the far end of a connection over IPv6 TCP sockets, a record of logged lines, and
 * network namespaces to run in. Received bytes pass from the socket into the frame reader's
 * buffer, from which both whole frames and raw bytes are taken, so the two ways of reading share
 * one stream. Apart from nextUnpumped, the timed reads and waits alternate short polls with short
 * runs of the message loop. A namespace belongs to a thread and a socket stays in the one it was
 * made in, so a namespace must be entered before the sockets and threads meant for it are made.
 */
#include "tests/support/ProLinkPeers.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <utility>

namespace ProLinkPeers
{
    namespace
    {
        double nowMs()
        {
            return juce::Time::getMillisecondCounterHiRes();
        }

        sockaddr_in6 addressOf (const juce::String& text, int port, unsigned scope)
        {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons ((uint16_t) port);
            // A link-local address means something only together with an interface, which the
            // scope index names; ::1 needs none and takes 0.
            address.sin6_scope_id = scope;
            ::inet_pton (AF_INET6, text.toRawUTF8(), &address.sin6_addr);
            return address;
        }

        bool runCommand (const juce::StringArray& arguments, juce::String* output = nullptr)
        {
            juce::ChildProcess child;

            if (! child.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                return false;

            // Reading to the end comes before the wait: a child that filled its output pipe would
            // otherwise block and not finish.
            const auto text = child.readAllProcessOutput();
            child.waitForProcessToFinish (10000);

            if (output != nullptr)
                *output = text;

            return child.getExitCode() == 0;
        }

        int openOwnNamespace()
        {
            // Goes through thread-self because namespaces are per thread; /proc/self would show
            // the one of the main thread. The open descriptor also keeps the namespace alive and
            // is what setns later takes to return to it.
            return ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        }
    } // namespace

    void pump (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    //==============================================================================
    Connection::Connection (int descriptor)
        : fd (descriptor)
    {
    }

    Connection::~Connection()
    {
        close();
    }

    // The source is left with -1, so its destructor does not close the descriptor that now belongs
    // here.
    Connection::Connection (Connection&& other) noexcept
        : closed (other.closed)
        , reader (std::move (other.reader))
        , fd (std::exchange (other.fd, -1))
    {
    }

    Connection& Connection::operator= (Connection&& other) noexcept
    {
        if (this != &other)
        {
            // The descriptor held so far must be closed first, or it would leak when overwritten.
            close();
            fd = std::exchange (other.fd, -1);
            closed = other.closed;
            reader = std::move (other.reader);
        }
        return *this;
    }

    void Connection::close()
    {
        // Storing -1 makes a second call harmless, such as the destructor's after an explicit
        // close. The closed flag stays as it was, since it records only what the peer did.
        if (fd >= 0)
            ::close (std::exchange (fd, -1));
    }

    bool Connection::send (const juce::MemoryBlock& bytes)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        size_t left = bytes.getSize();

        // A send may take only part of the data: of 100000 bytes the first may accept 60000, and
        // the loop goes on with the other 40000. The two seconds apply to each wait for room, not
        // to the whole block.
        while (left > 0)
        {
            pollfd p{ fd, POLLOUT, 0 };

            if (::poll (&p, 1, 2000) <= 0)
                return false;

            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE, which by default ends the test process.
            const auto sent = ::send (fd, data, left, MSG_NOSIGNAL);

            if (sent <= 0)
                return false;

            data += sent;
            left -= (size_t) sent;
        }

        return true;
    }

    bool Connection::receiveSome (int waitMilliseconds)
    {
        if (fd < 0 || closed)
            return false;

        pollfd p{ fd, POLLIN, 0 };

        if (::poll (&p, 1, waitMilliseconds) <= 0)
            return false;

        char buffer[65536];
        const auto received = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (received <= 0)
        {
            // Zero bytes mean the peer ended its side in order; an error such as a reset counts as
            // closed too. EAGAIN and EINTR only mean nothing was read this time, so the connection
            // stays usable.
            if (received == 0 || (errno != EAGAIN && errno != EINTR))
                closed = true;

            return false;
        }

        reader.buffer.append (buffer, (size_t) received);
        return true;
    }

    std::optional<ProLink::Frame> Connection::next (int timeoutMilliseconds)
    {
        const auto end = nowMs() + timeoutMilliseconds;

        for (;;)
        {
            // The buffer is tried before the closed flag and the clock, so frames that came before
            // the peer closed are still handed out, and a time-out of 0 still returns a frame
            // already received.
            if (auto f = reader.next())
                return f;

            if (closed || nowMs() >= end)
                return std::nullopt;

            receiveSome (5);
            pump (1);
        }
    }

    std::optional<ProLink::Frame> Connection::nextUnpumped (int timeoutMilliseconds)
    {
        const auto end = nowMs() + timeoutMilliseconds;

        for (;;)
        {
            if (auto f = reader.next())
                return f;

            if (closed || nowMs() >= end)
                return std::nullopt;

            receiveSome (5);
        }
    }

    juce::MemoryBlock Connection::readBytes (size_t count, int timeoutMilliseconds)
    {
        const auto end = nowMs() + timeoutMilliseconds;

        while (reader.buffer.getSize() < count && ! closed && nowMs() < end)
        {
            receiveSome (5);
            pump (1);
        }

        // On time-out or close the result is shorter than asked. What goes beyond count stays for
        // later reads: with 14 bytes buffered and a count of 10, the last 4 remain.
        const auto taken = juce::jmin (count, reader.buffer.getSize());
        juce::MemoryBlock result (reader.buffer.getData(), taken);
        reader.buffer.removeSection (0, taken);
        return result;
    }

    bool Connection::waitClosed (int timeoutMilliseconds)
    {
        const auto end = nowMs() + timeoutMilliseconds;

        while (! closed && nowMs() < end)
        {
            // The end of the stream shows only after the data before it has been read, so the wait
            // has to keep receiving.
            receiveSome (5);
            pump (1);
        }

        return closed;
    }

    //==============================================================================
    Listener::Listener (const juce::String& address, unsigned scope)
    {
        fd = ::socket (AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the system pick a free port; getsockname below then reads back which one it
        // was. If bind or listen fails, port() stays 0 and accept returns an empty connection at
        // once.
        auto local = addressOf (address, 0, scope);

        if (::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0 || ::listen (fd, 4) != 0)
        {
            ::close (std::exchange (fd, -1));
            return;
        }

        socklen_t length = sizeof (local);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &length);
        boundPort = ntohs (local.sin6_port);
    }

    Listener::~Listener()
    {
        if (fd >= 0)
            ::close (fd);
    }

    Connection Listener::accept (int timeoutMilliseconds)
    {
        const auto end = nowMs() + timeoutMilliseconds;

        while (fd >= 0 && nowMs() < end)
        {
            pollfd p{ fd, POLLIN, 0 };

            if (::poll (&p, 1, 5) > 0)
                return Connection (::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC));

            pump (1);
        }

        return {};
    }

    Connection connectTo (const juce::String& address, int port, unsigned scope, const juce::String& sourceAddress)
    {
        const int fd = ::socket (AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (sourceAddress.isNotEmpty())
        {
            // Port 0 fixes only the source address and leaves the source port to the system.
            auto source = addressOf (sourceAddress, 0, scope);
            ::bind (fd, reinterpret_cast<const sockaddr*> (&source), sizeof (source));
        }

        const auto target = addressOf (address, port, scope);

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&target), sizeof (target)) != 0)
        {
            ::close (fd);
            return {};
        }

        return Connection (fd);
    }

    // Matches two views of the kernel: the links in /proc/self/fd name this process's sockets by
    // inode, as in "socket:[12345]", and the tcp6 table lists an inode with each socket. The table
    // is that of the calling thread's namespace and holds IPv6 sockets only.
    std::vector<int> listeningPorts (int except)
    {
        std::set<juce::String> ownSockets;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        {
            char target[256]{};
            // readlink writes no terminating zero, so the string below is built from the returned
            // length.
            const auto length = ::readlink (entry.getFile().getFullPathName().toRawUTF8(), target, sizeof (target) - 1);

            if (length > 0)
            {
                const juce::String link (target, (size_t) length);

                if (link.startsWith ("socket:["))
                    ownSockets.insert (link.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));
            }
        }

        std::vector<int> ports;
        juce::StringArray rows;
        rows.addLines (juce::File ("/proc/thread-self/net/tcp6").loadFileAsString());

        for (const auto& row : rows)
        {
            juce::StringArray fields;
            fields.addTokens (row, " ", "");
            fields.removeEmptyStrings();

            // sl local rem st tx:rx tr:when retr uid timeout inode
            if (fields.size() < 10 || fields[3] != "0A" || ownSockets.count (fields[9]) == 0)
                continue;

            // State 0A is a listening socket. The local address ends in its port in hex, so
            // "...:1F90" gives 8080.
            const auto port = fields[1].fromLastOccurrenceOf (":", false, false).getHexValue32();

            if (port != except)
                ports.push_back (port);
        }

        return ports;
    }

    //==============================================================================
    LogLines::LogLines()
        : sink ([this] (Log::Level, const juce::String& line)
                {
                // Text and time are added under one lock, so that entry i of stamps always belongs
                // to line i; timesOf relies on it.
                const std::lock_guard<std::mutex> guard (mutex);
                collected.add (line);
                stamps.push_back (nowMs() / 1000.0); })
    {
    }

    juce::StringArray LogLines::lines() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return collected;
    }

    int LogLines::count (const juce::String& line) const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        int n = 0;

        for (const auto& l : collected)
            if (l == line)
                ++n;

        return n;
    }

    bool LogLines::waitFor (const juce::String& line, int timeoutMilliseconds, int times) const
    {
        const auto end = nowMs() + timeoutMilliseconds;

        // count takes the lock and lets it go before pump runs. Holding it across pump would
        // deadlock as soon as a call delivered there logged a line, since the mutex is not
        // recursive.
        while (count (line) < times)
        {
            if (nowMs() >= end)
                return false;

            pump (10);
        }

        return true;
    }

    std::vector<double> LogLines::timesOf (const juce::String& line) const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        std::vector<double> result;

        for (int i = 0; i < collected.size(); ++i)
            if (collected[i] == line)
                result.push_back (stamps[(size_t) i]);

        return result;
    }

    //==============================================================================
    PrivateNetwork::PrivateNetwork()
    {
        // Must be opened before unshare, after which the thread's own entry already points to the
        // new namespace.
        original = openOwnNamespace();

        if (original < 0 || ::unshare (CLONE_NEWNET) != 0)
        {
            // Back to -1, so that isPrivate() tells the failure and the destructor leaves the
            // thread's namespace alone.
            if (original >= 0)
                ::close (std::exchange (original, -1));

            return;
        }

        // A new namespace starts with its loopback interface down.
        const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);

        if (::ioctl (fd, SIOCGIFFLAGS, &request) == 0)
        {
            // Adds the up flag to the flags just read, so the others the interface has are kept.
            request.ifr_flags = (short) (request.ifr_flags | IFF_UP);
            ::ioctl (fd, SIOCSIFFLAGS, &request);
        }

        ::close (fd);
    }

    PrivateNetwork::~PrivateNetwork()
    {
        // setns moves only the calling thread, so the object must be destroyed on the thread that
        // made it.
        if (original >= 0)
        {
            ::setns (original, CLONE_NEWNET);
            ::close (original);
        }
    }

    //==============================================================================
    VethPair::VethPair()
    {
        // Process id and counter keep names apart between parallel processes and between pairs of
        // one process. Process 4321 gives its first pair "quenora-4321x0-a" and "qv4321x0a"; the
        // device prefix is short because Linux allows an interface name only 15 characters.
        static std::atomic<int> counter{ 0 };
        const auto tag = juce::String (::getpid()) + "x" + juce::String (counter++);
        nameA = "quenora-" + tag + "-a";
        nameB = "quenora-" + tag + "-b";
        deviceA = "qv" + tag + "a";
        deviceB = "qv" + tag + "b";

        if (::geteuid() != 0)
        {
            problem = "network namespaces need root";
            return;
        }

        if (! runCommand ({ "ip", "netns", "add", nameA }) || ! runCommand ({ "ip", "netns", "add", nameB }))
        {
            problem = "ip netns add failed (is iproute2 installed?)";
            return;
        }

        // Has to come before the pair is made, as a new interface takes its IPv6 settings from
        // conf.default.
        for (auto sideA : { true, false })
        {
            // No duplicate address detection: the link-local address is usable at once.
            run (sideA, "sysctl -q -w net.ipv6.conf.default.accept_dad=0");
            run (sideA, "sysctl -q -w net.ipv6.conf.all.accept_dad=0");
            run (sideA, "ip link set lo up");
        }

        if (! runCommand ({ "ip", "link", "add", deviceA, "netns", nameA, "type", "veth", "peer", "name", deviceB, "netns", nameB }))
        {
            problem = "could not make a veth pair";
            return;
        }

        run (true, "ip link set " + deviceA + " up");
        run (false, "ip link set " + deviceB + " up");

        // The kernel assigns the link-local addresses some time after the links come up, so both
        // sides are asked up to 100 times, 50 ms apart.
        for (int attempt = 0; attempt < 100 && (linkLocalA.isEmpty() || linkLocalB.isEmpty()); ++attempt)
        {
            for (auto sideA : { true, false })
            {
                juce::String output;
                runCommand ({ "ip", "netns", "exec", sideA ? nameA : nameB, "ip", "-6", "-o", "addr", "show", "dev", sideA ? deviceA : deviceB, "scope", "link" }, &output);

                // A tentative address cannot be bound yet and is asked for again. From "inet6
                // fe80::1/64 scope link" the text between the marker and the slash is kept,
                // "fe80::1".
                if (output.contains ("inet6 ") && ! output.contains ("tentative"))
                {
                    const auto address = output.fromFirstOccurrenceOf ("inet6 ", false, false).upToFirstOccurrenceOf ("/", false, false);
                    (sideA ? linkLocalA : linkLocalB) = address;
                }
            }

            if (linkLocalA.isEmpty() || linkLocalB.isEmpty())
                juce::Thread::sleep (50);
        }

        if (linkLocalA.isEmpty() || linkLocalB.isEmpty())
            problem = "the veth pair got no link-local addresses";
    }

    VethPair::~VethPair()
    {
        // Leaves first, because a thread still inside would keep its namespace alive after the
        // name is deleted.
        leave();
        runCommand ({ "ip", "netns", "del", nameA });
        runCommand ({ "ip", "netns", "del", nameB });
    }

    bool VethPair::run (bool sideA, const juce::String& command)
    {
        juce::StringArray arguments{ "ip", "netns", "exec", sideA ? nameA : nameB };
        // Splits at spaces and knows no quotes, so an argument that contains a space cannot be
        // passed.
        arguments.addTokens (command, " ", "");
        return runCommand (arguments);
    }

    bool VethPair::enter (bool sideA)
    {
        // Saved on the first call only: after entering a and then b, leave() still returns to
        // where the thread began.
        if (original < 0)
            original = openOwnNamespace();

        const int fd = ::open (("/var/run/netns/" + (sideA ? nameA : nameB)).toRawUTF8(), O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return false;

        const bool entered = ::setns (fd, CLONE_NEWNET) == 0;
        ::close (fd);
        return entered;
    }

    void VethPair::leave()
    {
        // Does nothing when no namespace was saved, so the destructor may call it again. It must
        // run on the thread that called enter, the one setns moves back.
        if (original >= 0)
        {
            ::setns (original, CLONE_NEWNET);
            ::close (std::exchange (original, -1));
        }
    }
} // namespace ProLinkPeers
