#include "console/ProLinkClient.h"

#include "platform/Log.h"
#include "platform/MemoryBlocks.h"
#include "platform/MonotonicClock.h"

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
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace
{
    constexpr int discoveryWindowMs = 1500;
    constexpr size_t largestDiscoveryRead = 1500;
    constexpr int connectTimeoutMs = 3000;
    constexpr size_t largestConsoleRead = 8192;
    constexpr double silenceLimit = 5.0;
    constexpr double consoleKeepAliveInterval = 1.0;
    constexpr int sendPieceTimeoutMs = 2000;
    constexpr double pauseAfterLinkEnded = 1.0;
    constexpr double pauseAfterNoConsole = 2.0;
    constexpr int relayStepMs = 100;

    constexpr int relayPortFirst = 667;
    constexpr int listenBacklog = 2;
    constexpr size_t largestProbeRead = 256;
    constexpr size_t largestRackRead = 8192;
    constexpr double rackKeepAliveInterval = 0.5;
    constexpr size_t pendingLimit = 0x100000;
    constexpr int maxRackSnapshotNames = 1024;

    void logLine (const juce::String& text)
    {
        Log::notice ("ProLink: " + text);
    }

    // Set by the link thread for the time of one link: what keeps the link alive while a request
    // waits in ProLinkClient::ask. Every client has a link thread of its own.
    thread_local std::function<void()> whileAsking;

    /** One socket descriptor, closed when the object goes. Moved, never copied. */
    class Socket
    {
    public:
        Socket() = default;
        explicit Socket (int descriptor)
            : fd (descriptor)
        {
        }
        ~Socket() { close(); }

        Socket (Socket&& other) noexcept
            : fd (std::exchange (other.fd, -1))
        {
        }

        Socket& operator= (Socket&& other) noexcept
        {
            if (this != &other)
            {
                close();
                fd = std::exchange (other.fd, -1);
            }
            return *this;
        }

        bool isOpen() const noexcept { return fd >= 0; }
        int get() const noexcept { return fd; }

        void close()
        {
            if (fd >= 0)
                ::close (std::exchange (fd, -1));
        }

        /** Sends every byte, waiting at most 2000 ms for the socket to take each piece. False
            when the send stopped early. */
        bool sendAll (const void* data, size_t size) const
        {
            const auto* bytes = static_cast<const char*> (data);

            while (size > 0)
            {
                pollfd p{ fd, POLLOUT, 0 };

                if (::poll (&p, 1, sendPieceTimeoutMs) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                    return false;

                const auto sent = ::send (fd, bytes, size, MSG_NOSIGNAL);

                if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    continue;

                if (sent <= 0)
                    return false;

                bytes += sent;
                size -= (size_t) sent;
            }

            return true;
        }

        bool sendAll (const juce::MemoryBlock& block) const { return sendAll (block.getData(), block.getSize()); }

    private:
        int fd = -1;

        JUCE_DECLARE_NON_COPYABLE (Socket)
    };

    void setNonBlocking (int fd)
    {
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL, 0) | O_NONBLOCK);
    }

    void setNoDelay (int fd)
    {
        const int on = 1;
        ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    }

    /** One adapter as the link uses it. */
    struct Interface
    {
        unsigned index = 0;
        juce::String name;
        juce::String label;
    };

    std::vector<Interface> interfaces()
    {
        ifaddrs* list = nullptr;

        if (::getifaddrs (&list) != 0)
            return {};

        std::vector<Interface> result;

        for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
        {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6 || entry->ifa_name == nullptr)
                continue;

            const auto flags = entry->ifa_flags;

            if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_POINTOPOINT) != 0)
                continue;

            const auto index = ::if_nametoindex (entry->ifa_name);

            if (index == 0 || std::any_of (result.begin(), result.end(), [index] (const Interface& i)
                                           { return i.index == index; }))
                continue;

            // On this system an adapter's display name is its name.
            const juce::String name (juce::CharPointer_UTF8 (entry->ifa_name));
            auto label = name + " (" + name + ")";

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

    bool isLoopback (const sockaddr_in6& address)
    {
        return IN6_IS_ADDR_LOOPBACK (&address.sin6_addr);
    }

    bool isLinkLocal (const sockaddr_in6& address)
    {
        return IN6_IS_ADDR_LINKLOCAL (&address.sin6_addr);
    }

    /** Whether a peer may use the relay: this computer, or the console's own network link. */
    bool admitted (const sockaddr_storage& peer, uint32_t consoleScope)
    {
        if (peer.ss_family != AF_INET6)
            return false;

        const auto& address = reinterpret_cast<const sockaddr_in6&> (peer);

        if (isLoopback (address))
            return true;

        return isLinkLocal (address) && (consoleScope == 0 || address.sin6_scope_id == consoleScope);
    }

    /** The console chosen for the next connection. */
    struct Target
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        juce::String name;
        juce::String id;
    };

    std::optional<Target> resolve (const juce::String& fixedAddress)
    {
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

    /** A console's answer to our probes. */
    struct Answer
    {
        Target target;
        juce::String id;
        juce::String name;
    };

    /** Sends the probe on every chosen adapter and reads the answers for 1500 ms. Returns the
        console to connect to, if any; a console that is neither ours nor the followed one is
        left in `stranger`. */
    std::optional<Target> discover (const juce::String& adapter, const juce::String& identity, const juce::String& followedId, std::optional<Answer>& stranger, juce::Thread& thread)
    {
        Socket socket (::socket (AF_INET6, SOCK_DGRAM, 0));

        if (! socket.isOpen())
            return std::nullopt;

        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;

        if (::bind (socket.get(), reinterpret_cast<const sockaddr*> (&any), sizeof (any)) != 0)
            return std::nullopt;

        const auto probe = ProLink::makeProbe();
        const int hops = 1;
        ::setsockopt (socket.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof (hops));

        for (const auto& i : interfaces())
        {
            if (adapter.isNotEmpty() && i.name != adapter)
                continue;

            const unsigned index = i.index;
            ::setsockopt (socket.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof (index));

            sockaddr_in6 group{};
            group.sin6_family = AF_INET6;
            group.sin6_port = htons ((uint16_t) ProLink::discoveryPort);
            group.sin6_scope_id = index;
            ::inet_pton (AF_INET6, ProLink::discoveryGroup, &group.sin6_addr);
            ::sendto (socket.get(), probe.getData(), probe.getSize(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&group), sizeof (group));
        }

        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) discoveryWindowMs;
        char buffer[largestDiscoveryRead];

        for (;;)
        {
            const auto nowMs = juce::Time::getMillisecondCounter();

            if (nowMs >= end || thread.threadShouldExit())
                return std::nullopt;

            pollfd p{ socket.get(), POLLIN, 0 };

            if (::poll (&p, 1, (int) juce::jmin<juce::uint32> (end - nowMs, (juce::uint32) relayStepMs)) <= 0)
                continue;

            sockaddr_storage source{};
            socklen_t sourceLength = sizeof (source);
            const auto received = ::recvfrom (socket.get(), buffer, sizeof (buffer), 0, reinterpret_cast<sockaddr*> (&source), &sourceLength);

            if (received <= 0 || source.ss_family != AF_INET6)
                continue;

            const auto announcement = ProLink::readAnnouncement (buffer, (size_t) received);

            if (! announcement.has_value() || announcement->id == identity)
                continue;

            Target target;
            std::memcpy (&target.address, &source, sourceLength);
            target.length = sourceLength;
            reinterpret_cast<sockaddr_in6&> (target.address).sin6_port = htons ((uint16_t) announcement->port);
            target.name = announcement->name;
            target.id = announcement->id;

            if (followedId.isEmpty() || announcement->id == followedId)
                return target;

            stranger = Answer{ target, announcement->id, announcement->name };
        }
    }

    /** Connects without blocking for longer than the time-out. */
    Socket connectTo (const Target& target, juce::Thread& thread)
    {
        Socket socket (::socket (target.address.ss_family, SOCK_STREAM, 0));

        if (! socket.isOpen())
            return {};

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
            const auto ready = ::poll (&p, 1, (int) juce::jmin<juce::uint32> (end - nowMs, (juce::uint32) relayStepMs));

            if (ready < 0)
                return {};

            if (ready == 0)
                continue;

            if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return {};

            int error = 0;
            socklen_t length = sizeof (error);

            if (::getsockopt (socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                return {};

            return socket;
        }
    }

    juce::MemoryBlock keepAliveFrame()
    {
        return ProLink::frame (ProLink::FrameType::keepAlive, {});
    }

    bool isTouchAndTurn (const ProLink::Frame& f)
    {
        if (! f.message.has_value())
            return false;

        const auto command = f.message->command();
        return command == "ChangeControllerValue" || command == "SwitchControllerValue";
    }

    /** The rack's snapshot names from its GiveListOfSnapshot (id, count, then number/name pairs). */
    juce::StringArray rackSnapshotNames (const ProLink::Message& message)
    {
        const auto& arguments = message.arguments;
        const auto count = arguments.size() > 1 ? message.intAt (1).value_or (0) : 0;
        const auto pairs = arguments.size() < 3 ? 0 : juce::jmin ((int) ((arguments.size() - 2) / 2), maxRackSnapshotNames);
        const auto taken = juce::jmin (count, pairs);

        juce::StringArray names;

        for (int k = 0; k < taken; ++k)
        {
            const auto* text = std::get_if<juce::String> (&arguments[(size_t) (3 + 2 * k)]);
            names.add (text != nullptr ? *text : juce::String());
        }

        return names;
    }
} // namespace

//==============================================================================
/** What the link thread keeps beyond one link, and what the relay reads of it. */
struct ProLinkClient::LinkValues
{
    juce::String identity;          // the link identity text
    juce::String consoleName;       // from the last console hello
    juce::MemoryBlock consoleHello; // the last console hello, as received
    uint32_t consoleScope = 0;      // interface of the last console reached over IPv6
    bool linkUp = false;
};

//==============================================================================
/** The relay that lets one rack application reach the console through us. Runs on the link
    thread only. */
class ProLinkClient::Relay
{
public:
    Relay (ProLinkClient& clientToUse, LinkValues& valuesToUse)
        : client (clientToUse)
        , values (valuesToUse)
    {
    }

    bool hasListener() const { return listener.isOpen(); }
    bool hasRackHello() const { return rackHello.getSize() > 0; }
    size_t rackHelloSize() const { return rackHello.getSize(); }
    const juce::MemoryBlock& storedRackHello() const { return rackHello; }
    const juce::String& storedRackName() const { return rackNameFromHello; }

    void open()
    {
        listener = openListener (relayPortFirst);

        if (! listener.isOpen())
            listener = openListener (0);

        if (listener.isOpen())
        {
            sockaddr_in6 bound{};
            socklen_t length = sizeof (bound);
            ::getsockname (listener.get(), reinterpret_cast<sockaddr*> (&bound), &length);
            port = ntohs (bound.sin6_port);
            setNonBlocking (listener.get());
        }

        discovery = openDiscovery();
    }

    void closeAll()
    {
        dropRack();
        listener.close();
        discovery.close();
    }

    void dropRack()
    {
        rack.close();
        reader = {};
        rackHello.reset();
        rackNameFromHello.clear();
        pending.reset();
    }

    /** Sends to the rack, if one is connected. False when the send stopped early. */
    bool sendToRack (const juce::MemoryBlock& bytes) const
    {
        return ! rack.isOpen() || rack.sendAll (bytes);
    }

    juce::MemoryBlock takePending()
    {
        juce::MemoryBlock taken;
        taken.swapWith (pending);
        return taken;
    }

    /** Waits at most 100 ms for the console socket (if given) and the relay's sockets, and
        serves the relay. True when the console socket is ready to be read. */
    bool step (const Socket* console, bool relaying)
    {
        pollfd fds[4]{};
        int count = 0;
        int consoleAt = -1, listenerAt = -1, discoveryAt = -1, rackAt = -1;

        const auto add = [&] (int fd, int& at)
        {
            fds[count] = { fd, POLLIN, 0 };
            at = count++;
        };

        if (console != nullptr && console->isOpen())
            add (console->get(), consoleAt);
        if (listener.isOpen())
            add (listener.get(), listenerAt);
        if (discovery.isOpen())
            add (discovery.get(), discoveryAt);
        if (rack.isOpen())
            add (rack.get(), rackAt);

        if (count == 0)
        {
            client.wait (relayStepMs);
            return false;
        }

        if (::poll (fds, (nfds_t) count, relayStepMs) < 0)
            return false;

        const auto ready = [&] (int at)
        { return at >= 0 && (fds[at].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0; };

        if (ready (discoveryAt))
            answerProbe();

        if (ready (listenerAt))
            acceptRack();

        bool gone = false;

        if (ready (rackAt) && rack.isOpen())
            gone = ! readRack (relaying && consoleAt >= 0 ? console : nullptr);

        if (! gone && rack.isOpen() && MonotonicClock::seconds() - lastKeepAlive >= rackKeepAliveInterval)
        {
            lastKeepAlive = MonotonicClock::seconds();
            gone = ! rack.sendAll (keepAliveFrame());
        }

        if (gone)
            rackGone();

        return ready (consoleAt);
    }

private:
    static Socket openListener (int portToTry)
    {
        Socket socket (::socket (AF_INET6, SOCK_STREAM, 0));

        if (! socket.isOpen())
            return {};

        const int on = 1;
        ::setsockopt (socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));

        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons ((uint16_t) portToTry);

        if (::bind (socket.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (socket.get(), listenBacklog) != 0)
            return {};

        return socket;
    }

    static Socket openDiscovery()
    {
        Socket socket (::socket (AF_INET6, SOCK_DGRAM, 0));

        if (! socket.isOpen())
            return {};

        const int on = 1;
        ::setsockopt (socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        ::setsockopt (socket.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof (on));

        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons ((uint16_t) ProLink::discoveryPort);

        if (::bind (socket.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
            return {};

        for (const auto& i : interfaces())
        {
            ipv6_mreq request{};
            ::inet_pton (AF_INET6, ProLink::discoveryGroup, &request.ipv6mr_multiaddr);
            request.ipv6mr_interface = i.index;
            ::setsockopt (socket.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof (request));
        }

        return socket;
    }

    void answerProbe()
    {
        char buffer[largestProbeRead];
        sockaddr_storage source{};
        socklen_t length = sizeof (source);
        const auto received = ::recvfrom (discovery.get(), buffer, sizeof (buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&source), &length);

        if (received <= 0 || ! admitted (source, values.consoleScope) || ! ProLink::isProbe (buffer, (size_t) received))
            return;

        if (values.consoleName.isEmpty() || ! (values.linkUp || rack.isOpen()))
            return;

        const auto answer = ProLink::makeAnnouncement (port,
                                                       values.identity,
                                                       values.consoleName + " (" + AppVariant::name.toUpperCase() + ")",
                                                       rack.isOpen() ? rackAddress : nullptr);
        ::sendto (discovery.get(), answer.getData(), answer.getSize(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&source), length);
    }

    void acceptRack()
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof (peer);
        Socket incoming (::accept (listener.get(), reinterpret_cast<sockaddr*> (&peer), &length));

        if (! incoming.isOpen())
            return;

        if (! admitted (peer, values.consoleScope))
        {
            logLine ("a connection to the relay from outside the console's link was turned away");
            return;
        }

        if (rack.isOpen() || values.consoleHello.isEmpty())
            return;

        setNonBlocking (incoming.get());
        setNoDelay (incoming.get());
        dropRack();
        rack = std::move (incoming);

        const auto& address = reinterpret_cast<const sockaddr_in6&> (peer);
        rackAddress[0] = uint8_t ((port >> 8) & 0xff);
        rackAddress[1] = uint8_t (port & 0xff);
        std::memcpy (rackAddress + 2, &address.sin6_addr, 16);
        lastKeepAlive = MonotonicClock::seconds();
        rack.sendAll (values.consoleHello);
    }

    /** Reads what the rack sent. False when the rack is gone. */
    bool readRack (const Socket* console)
    {
        char buffer[largestRackRead];
        const auto received = ::recv (rack.get(), buffer, sizeof (buffer), 0);

        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;

        if (received <= 0)
            return false;

        reader.buffer.append (buffer, (size_t) received);

        while (auto f = reader.next())
        {
            if (f->type == ProLink::FrameType::keepAlive)
                continue;

            if (f->type == ProLink::FrameType::hello)
            {
                rackHello = std::move (f->raw);
                rackNameFromHello = f->name;
                logLine (ProLink::escapeForLog (f->name) + " connects to the console through " + AppVariant::name.toUpperCase());
                setClientRackName (f->name);
                client.restart = true;
                continue;
            }

            if (f->message.has_value())
            {
                const auto command = f->message->command();

                if (command == "NotifyTouchAndTurnControlOwnership")
                    client.rackHasTouchAndTurn = true;
                else if (command == "GiveListOfSnapshot" && hasRackHello())
                {
                    auto names = rackSnapshotNames (*f->message);
                    auto* owner = &client;
                    client.post ([owner, names]
                                 {
                                     if (owner->onRackSnapshotNames)
                                         owner->onRackSnapshotNames (names); });
                }
            }

            if (console != nullptr)
            {
                console->sendAll (f->raw);
            }
            else if (hasRackHello())
            {
                if (pending.getSize() + f->raw.getSize() > pendingLimit)
                {
                    logLine ("the rack talked on with no console to hear it - disconnected");
                    return false;
                }

                pending.append (f->raw.getData(), f->raw.getSize());
            }
        }

        return ! reader.broken;
    }

    void rackGone()
    {
        logLine ((rackNameFromHello.isNotEmpty() ? ProLink::escapeForLog (rackNameFromHello) : juce::String ("a rack"))
                 + " left " + AppVariant::name.toUpperCase() + "'s relay");
        const auto hadHello = hasRackHello();
        dropRack();
        setClientRackName ({});
        client.rackHasTouchAndTurn = false;

        if (hadHello)
            client.restart = true;
    }

    void setClientRackName (const juce::String& name)
    {
        bool changed = false;
        {
            const juce::ScopedLock sl (client.lock);
            changed = client.rackName != name;
            client.rackName = name;
        }

        if (changed)
        {
            auto* owner = &client;
            client.post ([owner]
                         { owner->sendChangeMessage(); });
        }
    }

    ProLinkClient& client;
    LinkValues& values;

    Socket listener;
    Socket discovery;
    Socket rack;
    int port = 0;
    uint8_t rackAddress[ProLink::announcementAddressSize]{};
    ProLink::FrameReader reader;
    juce::MemoryBlock rackHello;
    juce::String rackNameFromHello;
    juce::MemoryBlock pending;
    double lastKeepAlive = 0.0;
};

//==============================================================================
ProLinkClient::ProLinkClient()
    : juce::Thread ("ProLink")
{
}

ProLinkClient::~ProLinkClient()
{
    *alive = false;
    enabled = false;
    notify();
    stopThread (5000);
}

void ProLinkClient::setEnabled (bool on)
{
    if (enabled.exchange (on) == on)
        return;

    if (on)
    {
        if (! started)
        {
            started = true;
            startThread();
        }

        notify();
    }
    else
    {
        notify();
        setState (State::off, {});
    }

    if (onEnabledChanged)
        onEnabledChanged (on);
}

void ProLinkClient::setNetworkInterface (const juce::String& name)
{
    {
        const juce::ScopedLock sl (lock);

        if (networkInterface == name)
            return;

        networkInterface = name;
    }

    restart = true;
    notify();

    if (onInterfaceChanged)
        onInterfaceChanged (name);
}

void ProLinkClient::setRelay (bool on)
{
    if (relay.exchange (on) == on)
        return;

    notify();

    if (onRelayChanged)
        onRelayChanged (on);
}

void ProLinkClient::restartLink()
{
    restart = true;
    notify();
}

ProLinkClient::State ProLinkClient::state() const
{
    const juce::ScopedLock sl (lock);
    return currentState;
}

void ProLinkClient::setState (State newState, const juce::String& newDetail)
{
    bool wasConnected = false;
    {
        const juce::ScopedLock sl (lock);

        if (newState == currentState && newDetail == detail)
            return;

        wasConnected = currentState == State::connected;
        currentState = newState;
        detail = newDetail;

        if (newState != State::connected)
        {
            consoleSession.clear();
            outgoing.reset();
        }
    }

    post ([this]
          { sendChangeMessage(); });

    if (wasConnected && newState != State::connected)
        post ([this]
              {
                  if (onOperationMode)
                      onOperationMode (false); });
}

void ProLinkClient::rememberConsole (const juce::String& id, const juce::String& name)
{
    {
        const juce::ScopedLock sl (lock);

        if (followed.has_value() && followed->id == id && followed->name == name)
            return;

        followed = KnownConsole{ id, name };
        offered.reset();
    }

    post ([this, id, name]
          {
              if (onConsoleRemembered)
                  onConsoleRemembered (id, name); });
}

void ProLinkClient::offerStranger (const KnownConsole& console)
{
    {
        const juce::ScopedLock sl (lock);

        if (console.id == lastOfferedId)
            return;

        lastOfferedId = console.id;
        offered = console;
    }

    logLine ("a console that is not the one followed answers: " + ProLink::escapeForLog (console.name));
    post ([this]
          { sendChangeMessage(); });
}

void ProLinkClient::post (std::function<void()> function)
{
    juce::MessageManager::callAsync ([token = alive, f = std::move (function)]
                                     {
                                         if (*token)
                                             f(); });
}

// The question runs on the message thread and its answer is returned. When the message thread has
// not begun it within timeoutMilliseconds, it never runs and the answer is false; one that has
// begun is waited for however long it takes, the link kept alive meanwhile.
bool ProLinkClient::ask (std::function<bool()> question, int timeoutMilliseconds)
{
    // Who has the question: the message thread once it begins to answer, the link thread once
    // it has given up before that. Whichever takes it first decides, so that a question given up
    // never runs later, and one that has begun is always waited for: the console is never told
    // "failed" for a change that happens.
    enum : int
    {
        waiting,
        answering,
        givenUp
    };

    struct Answer
    {
        juce::WaitableEvent done;
        std::atomic<int> owner{ waiting };
        std::atomic<bool> result{ false };
    };

    auto answer = std::make_shared<Answer>();

    if (! juce::MessageManager::callAsync ([token = alive, answer, q = std::move (question)]
                                           {
                                              auto expected = (int) waiting;

                                              if (*token && answer->owner.compare_exchange_strong (expected, answering))
                                                  answer->result = q();

                                              answer->done.signal(); }))
        return false;

    // Waited in short slices so that shutting down never waits for the message thread, which
    // is then busy destroying this object and will answer nothing; between them the link is
    // kept alive.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    for (;;)
    {
        if (threadShouldExit() || ! *alive)
            return false;

        const auto left = end - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0.0)
        {
            auto expected = (int) waiting;

            if (answer->owner.compare_exchange_strong (expected, givenUp))
            {
                logLine ("a request of the console is turned down: the program did not take it up within "
                         + juce::String (timeoutMilliseconds) + " ms");
                return false;
            }
        }

        if (answer->done.wait (left <= 0.0 ? 10 : juce::jlimit (1, 10, (int) left)))
            return answer->result;

        if (whileAsking)
            whileAsking();
    }
}

juce::String ProLinkClient::addressFromEnvironment()
{
    return juce::SystemStats::getEnvironmentVariable ("ZELVANT_PROLINK_ADDRESS", {}).trim();
}

std::vector<ProLinkClient::NetworkInterface> ProLinkClient::availableInterfaces()
{
    std::vector<NetworkInterface> result;

    for (const auto& i : interfaces())
        result.push_back ({ i.name, i.label });

    return result;
}

void ProLinkClient::clearRackName()
{
    bool wasSet = false;
    {
        const juce::ScopedLock sl (lock);
        wasSet = rackName.isNotEmpty();
        rackName.clear();
    }

    if (wasSet)
        post ([this]
              { sendChangeMessage(); });
}

void ProLinkClient::pause (Relay& relayState, double seconds)
{
    const auto start = MonotonicClock::seconds();

    while (MonotonicClock::seconds() - start < seconds && enabled && ! threadShouldExit())
        relayState.step (nullptr, false);
}

void ProLinkClient::installBridges (ProLink::Session& session, bool rackAttached)
{
    // With a rack attached our replies are thrown away and the rack answers the console, so
    // nothing waits for the message thread then: the question is only handed over.
    const auto asking = [this, rackAttached] (std::function<bool()> question, int timeoutMilliseconds)
    {
        if (rackAttached)
        {
            post ([q = std::move (question)]
                  { q(); });
            return true;
        }

        return ask (std::move (question), timeoutMilliseconds);
    };

    constexpr int snapshotEditMs = 3000;
    constexpr int sessionFileMs = 15000;

    session.onSnapshotList = [this]
    {
        const juce::ScopedLock sl (lock);
        return snapshotNames;
    };

    session.onRecall = [this] (int number)
    {
        post ([this, number]
              {
                  if (onRecall)
                      onRecall (number); });
    };

    session.onTempo = [this] (double bpm)
    {
        post ([this, bpm]
              {
                  if (onTempo)
                      onTempo (bpm);
                  sendChangeMessage(); });
    };

    const auto sessionFile = [this, asking] (const juce::String& name, std::function<bool (const juce::String&)> ProLinkClient::*callback)
    {
        {
            const juce::ScopedLock sl (lock);
            consoleSession = name;
        }

        post ([this]
              { sendChangeMessage(); });
        return asking ([this, name, callback]
                       { return (this->*callback) && (this->*callback) (name); },
                       sessionFileMs);
    };

    session.onLoadSession = [sessionFile] (const juce::String& name)
    { return sessionFile (name, &ProLinkClient::onLoadSession); };
    session.onSaveSession = [sessionFile] (const juce::String& name)
    { return sessionFile (name, &ProLinkClient::onSaveSession); };
    session.onSyncStatus = [this]
    { return syncStatus.load(); };

    session.onStoreSnapshotAs = [this, asking] (int number, const juce::String& name)
    { return asking ([this, number, name]
                     { return onStoreSnapshotAs && onStoreSnapshotAs (number, name); },
                     snapshotEditMs); };

    session.onInsertSnapshot = [this, asking] (int number, const juce::String& name)
    { return asking ([this, number, name]
                     { return onInsertSnapshot && onInsertSnapshot (number, name); },
                     snapshotEditMs); };

    session.onRenameSnapshot = [this, asking] (int number, const juce::String& name)
    { return asking ([this, number, name]
                     { return onRenameSnapshot && onRenameSnapshot (number, name); },
                     snapshotEditMs); };

    session.onDeleteSnapshot = [this, asking] (int number)
    { return asking ([this, number]
                     { return onDeleteSnapshot && onDeleteSnapshot (number); },
                     snapshotEditMs); };

    session.onController = [this] (int ticks)
    {
        post ([this, ticks]
              {
                  if (onController)
                      onController (ticks); });
    };

    session.onSwitchController = [this] (bool pressed)
    {
        post ([this, pressed]
              {
                  if (onSwitchController)
                      onSwitchController (pressed); });
    };

    session.onOperationMode = [this] (int mode)
    {
        post ([this, remote = mode != 0]
              {
                  if (onOperationMode)
                      onOperationMode (remote); });
    };

    session.onUnknownRequest = [rackAttached] (const ProLink::Message& message)
    {
        if (! rackAttached)
            logLine ("the console asked for " + ProLink::escapeForLog (message.address) + ", which is turned down");
    };
}

void ProLinkClient::run()
{
    LinkValues values;
    values.identity = uuid.toString().substring (0, 16).toUpperCase();
    Relay relayState (*this, values);

    while (! threadShouldExit())
    {
        // 1. Switched off: nothing open, sleep until woken.
        if (! enabled)
        {
            relayState.closeAll();
            clearRackName();
            wait (-1);
            continue;
        }

        // 2. The relay's sockets follow its switch.
        if (relay && ! relayState.hasListener())
        {
            relayState.open();
        }
        else if (! relay && relayState.hasListener())
        {
            relayState.closeAll();
            clearRackName();
        }

        // 3. Begin an attempt.
        setState (State::looking, {});

        juce::String fixedAddress, adapter, name;
        juce::Uuid identity;
        {
            const juce::ScopedLock sl (lock);
            fixedAddress = consoleAddress;
            adapter = networkInterface;
            identity = uuid;
            name = displayName;
        }

        restart = false;
        values.linkUp = false;

        juce::String followedId;
        {
            const juce::ScopedLock sl (lock);
            followedId = followed.has_value() ? followed->id : juce::String();
        }

        // 4. Choose the console.
        std::optional<Target> target;

        if (fixedAddress.isNotEmpty())
        {
            target = resolve (fixedAddress);
        }
        else
        {
            std::optional<Answer> stranger;
            target = discover (adapter, values.identity, followedId, stranger, *this);

            if (stranger.has_value())
            {
                std::optional<KnownConsole> followedNow;
                {
                    const juce::ScopedLock sl (lock);
                    followedNow = followed;
                }

                if (followedNow.has_value() && followedNow->name == stranger->name)
                    rememberConsole (stranger->id, stranger->name);
                else
                    offerStranger ({ stranger->id, stranger->name });
            }

            if (target.has_value() && target->id.isNotEmpty())
                rememberConsole (target->id, target->name);
        }

        // 5. No console.
        if (! target.has_value() || ! enabled || threadShouldExit())
        {
            pause (relayState, pauseAfterNoConsole);
            continue;
        }

        // 6. Connect.
        if (target->address.ss_family == AF_INET6)
            values.consoleScope = reinterpret_cast<const sockaddr_in6&> (target->address).sin6_scope_id;

        setState (State::connecting, {});
        auto console = connectTo (*target, *this);

        if (! console.isOpen())
        {
            logLine ("could not connect to " + ProLink::escapeForLog (target->name));
            pause (relayState, pauseAfterNoConsole);
            continue;
        }

        // 7. Introduce the program: with the rack's hello while a rack waits to be relayed.
        const auto rackHelloSizeAtStart = relayState.rackHelloSize();
        const bool rackAttached = rackHelloSizeAtStart != 0;
        ProLink::Session session;
        session.rackName = AppVariant::name.toUpperCase();
        installBridges (session, rackAttached);

        ProLink::FrameReader reader;
        auto lastReceived = MonotonicClock::seconds();
        bool sending = relayState.hasRackHello() ? console.sendAll (relayState.storedRackHello())
                                                 : console.sendAll (ProLink::makeHello (identity, name));
        bool connected = false;
        bool relaying = false;
        double lastKeepAlive = 0.0;

        // A request that waits for the message thread (a session may take 15 s) keeps the link
        // alive: nothing is read meanwhile, but the keep-alives go on.
        whileAsking = [&]
        {
            if (connected && sending && MonotonicClock::seconds() - lastKeepAlive >= consoleKeepAliveInterval)
            {
                sending = console.sendAll (keepAliveFrame());
                lastKeepAlive = MonotonicClock::seconds();
            }
        };

        // 8. Carry frames.
        while (sending && enabled && ! restart && ! threadShouldExit())
        {
            if (relayState.step (&console, relaying))
            {
                char buffer[largestConsoleRead];
                const auto received = ::recv (console.get(), buffer, sizeof (buffer), 0);
                const bool nothingYet = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);

                if (received <= 0 && ! nothingYet)
                    break;

                if (received > 0)
                {
                    reader.buffer.append (buffer, (size_t) received);
                    lastReceived = MonotonicClock::seconds();
                }

                while (auto f = reader.next())
                {
                    if (f->type == ProLink::FrameType::hello && ! connected)
                    {
                        values.linkUp = true;
                        MemoryBlocks::assign (values.consoleHello, f->raw);
                        values.consoleName = f->name;

                        auto line = "connected to " + ProLink::escapeForLog (values.consoleName);

                        if (rackAttached)
                            line << " for " << ProLink::escapeForLog (relayState.storedRackName());

                        logLine (line);
                        setState (State::connected, values.consoleName);

                        if (rackAttached)
                        {
                            auto pendingBytes = relayState.takePending();

                            if (sending)
                                sending = pendingBytes.isEmpty() ? console.sendAll (ProLink::frame (ProLink::FrameType::helloAnswer, {}))
                                                                 : console.sendAll (pendingBytes);

                            relaying = true;
                            connected = true;
                            continue;
                        }

                        // The console's hello is answered below like any other frame.
                        connected = true;
                    }

                    if (f->message.has_value())
                        logLine ("the console says " + ProLink::describe (*f->message));

                    // The touch-and-turn control goes to whoever owns it, never to both.
                    const bool touchAndTurn = isTouchAndTurn (*f);

                    if (touchAndTurn && relaying && rackHasTouchAndTurn)
                    {
                        if (sending)
                            sending = relayState.sendToRack (f->raw);
                        continue;
                    }

                    const bool handled = f->type == ProLink::FrameType::hello || f->type == ProLink::FrameType::message;

                    if (relaying)
                    {
                        // The rack answers the console; our own reply is thrown away.
                        if (! touchAndTurn && f->type != ProLink::FrameType::hello && f->type != ProLink::FrameType::keepAlive && sending)
                            sending = relayState.sendToRack (f->raw);

                        if (handled)
                            session.handle (*f);

                        continue;
                    }

                    if (! handled)
                        continue;

                    // The time spent answering is no silence of the console's: what it sent
                    // meanwhile waits in the socket to be read.
                    const auto handlingFrom = MonotonicClock::seconds();
                    const auto reply = session.handle (*f);
                    lastReceived += MonotonicClock::seconds() - handlingFrom;

                    if (! reply.isEmpty() && sending)
                        sending = console.sendAll (reply);
                }

                if (reader.broken)
                    break;
            }

            // A rack arrived with its hello, or left after sending one: make the link again.
            if ((relayState.rackHelloSize() == 0) != (rackHelloSizeAtStart == 0))
                break;

            if (MonotonicClock::seconds() - lastReceived > silenceLimit)
                break;

            if (connected && MonotonicClock::seconds() - lastKeepAlive >= consoleKeepAliveInterval)
            {
                if (sending)
                    sending = console.sendAll (keepAliveFrame());

                lastKeepAlive = MonotonicClock::seconds();
            }

            juce::MemoryBlock queued;
            {
                const juce::ScopedLock sl (lock);
                queued.swapWith (outgoing);
            }

            if (! queued.isEmpty() && relaying)
            {
                // While the rack speaks for us, only our taking back of the touch-and-turn
                // control reaches the console.
                ProLink::FrameReader queuedReader;
                queuedReader.buffer.swapWith (queued);

                while (auto f = queuedReader.next())
                {
                    if (f->message.has_value() && f->message->command() == "NotifyTouchAndTurnControlOwnership")
                    {
                        rackHasTouchAndTurn = false;
                        queued.append (f->raw.getData(), f->raw.getSize());
                    }
                }
            }

            if (! queued.isEmpty())
            {
                if (! sending)
                    break;

                sending = console.sendAll (queued);
            }
        }

        // 9. Link end.
        whileAsking = nullptr;

        if (connected)
            logLine ("the connection to " + ProLink::escapeForLog (target->name) + " ended");

        console.close();
        values.linkUp = false;

        if (enabled && ! threadShouldExit())
        {
            setState (State::looking, {});

            if (! restart)
                pause (relayState, pauseAfterLinkEnded);
        }
    }

    relayState.closeAll();
}
