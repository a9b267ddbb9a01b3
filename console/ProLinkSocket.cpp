/*
 * Gives the console link its POSIX networking: finding adapters, judging peers, looking up an
 * address, connecting and sending. resolve() fills a Target, connectTo() turns a Target into an
 * open Socket, and that Socket stays non-blocking, which is why sendAll() polls before it sends.
 * Failures come back as an empty list, an empty optional, a closed Socket or false, without the
 * system's error code. A descriptor belongs to a Socket from the moment it is made, so an early
 * return closes it.
 */
#include "console/ProLinkSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace
{
    constexpr int sendPieceTimeoutMs = 2000;
    constexpr int connectTimeoutMs = 3000;

    bool isLoopback (const sockaddr_in6& address)
    {
        return IN6_IS_ADDR_LOOPBACK (&address.sin6_addr);
    }

    bool isLinkLocal (const sockaddr_in6& address)
    {
        return IN6_IS_ADDR_LINKLOCAL (&address.sin6_addr);
    }
} // namespace

namespace ProLink
{
    Socket::Socket (Socket&& other) noexcept
        : fd (std::exchange (other.fd, -1))
    {
    }

    Socket& Socket::operator= (Socket&& other) noexcept
    {
        // Without this test a self-move would close the descriptor and leave the object holding
        // -1.
        if (this != &other)
        {
            close();
            fd = std::exchange (other.fd, -1);
        }
        return *this;
    }

    void Socket::close()
    {
        // The member becomes -1 before the system call, so a second close() or the destructor does
        // nothing. Closing the same number twice could hit an unrelated descriptor that has since
        // been given that number.
        if (fd >= 0)
            ::close (std::exchange (fd, -1));
    }

    bool Socket::sendAll (const void* data, size_t size) const
    {
        const auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            // The wait starts afresh for each piece: 2000 ms limits one stall, not the whole
            // block, so three slow pieces may take nearly 6 s.
            pollfd p{ fd, POLLOUT, 0 };

            if (::poll (&p, 1, sendPieceTimeoutMs) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return false;

            // With MSG_NOSIGNAL a connection closed by the peer shows up as an error here;
            // otherwise SIGPIPE would by default end the process.
            const auto sent = ::send (fd, bytes, size, MSG_NOSIGNAL);

            // No byte was taken in these cases, so the same piece goes back to the poll.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;

            if (sent <= 0)
                return false;

            // A send may take only part: of 1000 bytes with 600 taken, the next round offers the
            // 400 that start at offset 600.
            bytes += sent;
            size -= (size_t) sent;
        }

        return true;
    }

    void setNonBlocking (int fd)
    {
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL, 0) | O_NONBLOCK);
    }

    void setNoDelay (int fd)
    {
        const int on = 1;
        ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    }

    std::vector<Interface> interfaces()
    {
        ifaddrs* list = nullptr;

        if (::getifaddrs (&list) != 0)
            return {};

        std::vector<Interface> result;

        for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
        {
            // The list has one entry per address, not per adapter, and an entry may have no
            // address. Only IPv6 entries start a result, so an adapter with IPv4 alone is left
            // out.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6 || entry->ifa_name == nullptr)
                continue;

            const auto flags = entry->ifa_flags;

            if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_POINTOPOINT) != 0)
                continue;

            const auto index = ::if_nametoindex (entry->ifa_name);

            // An index of 0 means the name could not be looked up. The search drops repeats: an
            // adapter with two IPv6 addresses comes by twice but is listed once.
            if (index == 0 || std::any_of (result.begin(), result.end(), [index] (const Interface& i)
                                           { return i.index == index; }))
                continue;

            // On this system an adapter's display name is its name.
            const juce::String name (juce::CharPointer_UTF8 (entry->ifa_name));
            auto label = name + " (" + name + ")";

            // A second walk finds the adapter's first IPv4 address, for the label only. Without
            // one the label stays as it is, such as "eth0 (eth0)".
            for (auto* other = list; other != nullptr; other = other->ifa_next)
            {
                if (other->ifa_addr != nullptr && other->ifa_addr->sa_family == AF_INET && other->ifa_name != nullptr
                    && std::strcmp (other->ifa_name, entry->ifa_name) == 0)
                {
                    char text[INET_ADDRSTRLEN]{};

                    if (::inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (other->ifa_addr)->sin_addr, text, sizeof (text)) != nullptr)
                        label << "  " << text;

                    break;
                }
            }

            result.push_back ({ index, name, label });
        }

        ::freeifaddrs (list);
        return result;
    }

    bool admitted (const sockaddr_storage& peer, uint32_t consoleScope)
    {
        if (peer.ss_family != AF_INET6)
            return false;

        const auto& address = reinterpret_cast<const sockaddr_in6&> (peer);

        if (isLoopback (address))
            return true;

        // Link-local addresses are unique only within one link, so the scope id tells the adapters
        // apart. With consoleScope 3 a peer on scope 3 passes and one on 4 does not; 0 accepts any
        // scope.
        return isLinkLocal (address) && (consoleScope == 0 || address.sin6_scope_id == consoleScope);
    }

    std::optional<Target> resolve (const juce::String& fixedAddress)
    {
        // Cutting at the last colon leaves the colons inside an IPv6 address alone; its brackets
        // are then removed, as getaddrinfo() expects the bare address.
        auto host = fixedAddress.upToLastOccurrenceOf (":", false, false);
        const auto port = fixedAddress.fromLastOccurrenceOf (":", false, false);

        if (host.startsWith ("[") && host.endsWith ("]"))
            host = host.substring (1, host.length() - 1);

        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;

        if (::getaddrinfo (host.toRawUTF8(), port.toRawUTF8(), &hints, &found) != 0 || found == nullptr)
            return std::nullopt;

        Target target;

        // Only the first result is used. If it does not fit, length stays 0, which gives the empty
        // result below once the list has been freed.
        if (found->ai_addrlen <= sizeof (target.address))
        {
            std::memcpy (&target.address, found->ai_addr, found->ai_addrlen);
            target.length = found->ai_addrlen;
            target.name = host;
        }

        ::freeaddrinfo (found);

        if (target.length == 0)
            return std::nullopt;

        return target;
    }

    Socket connectTo (const Target& target, juce::Thread& thread)
    {
        Socket socket (::socket (target.address.ss_family, SOCK_STREAM, 0));

        if (! socket.isOpen())
            return {};

        // Has to come before connect(), which would otherwise block for the system's own time-out
        // and ignore a request to stop the thread.
        setNonBlocking (socket.get());
        setNoDelay (socket.get());

        if (::connect (socket.get(), reinterpret_cast<const sockaddr*> (&target.address), target.length) == 0)
            return socket;

        if (errno != EINPROGRESS)
            return {};

        // Waited in short slices only so that the thread can still be stopped promptly.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) connectTimeoutMs;

        for (;;)
        {
            const auto nowMs = juce::Time::getMillisecondCounter();

            if (nowMs >= end || thread.threadShouldExit())
                return {};

            pollfd p{ socket.get(), POLLOUT, 0 };
            // Waits for the shorter of one step and the time left: with 40 ms to go it polls for
            // 40, not 100.
            const auto ready = ::poll (&p, 1, (int) juce::jmin<juce::uint32> (end - nowMs, (juce::uint32) socketStepMs));

            if (ready < 0)
                return {};

            if (ready == 0)
                continue;

            if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return {};

            int error = 0;
            socklen_t length = sizeof (error);

            // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
            // succeeded.
            if (::getsockopt (socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                return {};

            return socket;
        }
    }
} // namespace ProLink
