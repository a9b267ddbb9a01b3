#include "console/ProLinkRelay.h"

#include "platform/MonotonicClock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <utility>

namespace
{
    constexpr int relayPortFirst = 667;
    constexpr int listenBacklog = 2;
    constexpr size_t largestProbeRead = 256;
    constexpr size_t largestRackRead = 8192;
    constexpr double rackKeepAliveInterval = 0.5;
    constexpr size_t pendingLimit = 0x100000;
    constexpr int maxRackSnapshotNames = 1024;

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

void ProLinkClient::Relay::open()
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
        ProLink::setNonBlocking (listener.get());
    }

    discovery = openDiscovery();
}

void ProLinkClient::Relay::closeAll()
{
    dropRack();
    listener.close();
    discovery.close();
}

void ProLinkClient::Relay::dropRack()
{
    rack.close();
    reader = {};
    rackHello.reset();
    rackNameFromHello.clear();
    pending.reset();
}

bool ProLinkClient::Relay::sendToRack (const juce::MemoryBlock& bytes) const
{
    return ! rack.isOpen() || rack.sendAll (bytes);
}

juce::MemoryBlock ProLinkClient::Relay::takePending()
{
    juce::MemoryBlock taken;
    taken.swapWith (pending);
    return taken;
}

bool ProLinkClient::Relay::step (const ProLink::Socket* console, bool relaying)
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
        client.wait (ProLink::socketStepMs);
        return false;
    }

    if (::poll (fds, (nfds_t) count, ProLink::socketStepMs) < 0)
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
        gone = ! rack.sendAll (ProLink::makeKeepAlive());
    }

    if (gone)
        rackGone();

    return ready (consoleAt);
}

ProLink::Socket ProLinkClient::Relay::openListener (int portToTry)
{
    ProLink::Socket socket (::socket (AF_INET6, SOCK_STREAM, 0));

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

ProLink::Socket ProLinkClient::Relay::openDiscovery()
{
    ProLink::Socket socket (::socket (AF_INET6, SOCK_DGRAM, 0));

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

    for (const auto& i : ProLink::interfaces())
    {
        ipv6_mreq request{};
        ::inet_pton (AF_INET6, ProLink::discoveryGroup, &request.ipv6mr_multiaddr);
        request.ipv6mr_interface = i.index;
        ::setsockopt (socket.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof (request));
    }

    return socket;
}

void ProLinkClient::Relay::answerProbe()
{
    char buffer[largestProbeRead];
    sockaddr_storage source{};
    socklen_t length = sizeof (source);
    const auto received = ::recvfrom (discovery.get(), buffer, sizeof (buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&source), &length);

    if (received <= 0 || ! ProLink::admitted (source, values.consoleScope) || ! ProLink::isProbe (buffer, (size_t) received))
        return;

    if (values.consoleName.isEmpty() || ! (values.linkUp || rack.isOpen()))
        return;

    const auto answer = ProLink::makeAnnouncement (port,
                                                   values.identity,
                                                   values.consoleName + " (" + AppVariant::name.toUpperCase() + ")",
                                                   rack.isOpen() ? rackAddress : nullptr);
    ::sendto (discovery.get(), answer.getData(), answer.getSize(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&source), length);
}

void ProLinkClient::Relay::acceptRack()
{
    sockaddr_storage peer{};
    socklen_t length = sizeof (peer);
    ProLink::Socket incoming (::accept (listener.get(), reinterpret_cast<sockaddr*> (&peer), &length));

    if (! incoming.isOpen())
        return;

    if (! ProLink::admitted (peer, values.consoleScope))
    {
        ProLinkClient::logLine ("a connection to the relay from outside the console's link was turned away");
        return;
    }

    if (rack.isOpen() || values.consoleHello.isEmpty())
        return;

    ProLink::setNonBlocking (incoming.get());
    ProLink::setNoDelay (incoming.get());
    dropRack();
    rack = std::move (incoming);

    const auto& address = reinterpret_cast<const sockaddr_in6&> (peer);
    rackAddress[0] = uint8_t ((port >> 8) & 0xff);
    rackAddress[1] = uint8_t (port & 0xff);
    std::memcpy (rackAddress + 2, &address.sin6_addr, 16);
    lastKeepAlive = MonotonicClock::seconds();
    rack.sendAll (values.consoleHello);
}

bool ProLinkClient::Relay::readRack (const ProLink::Socket* console)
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
            ProLinkClient::logLine (ProLink::escapeForLog (f->name) + " connects to the console through " + AppVariant::name.toUpperCase());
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
                ProLinkClient::logLine ("the rack talked on with no console to hear it - disconnected");
                return false;
            }

            pending.append (f->raw.getData(), f->raw.getSize());
        }
    }

    return ! reader.broken;
}

void ProLinkClient::Relay::rackGone()
{
    ProLinkClient::logLine ((rackNameFromHello.isNotEmpty() ? ProLink::escapeForLog (rackNameFromHello) : juce::String ("a rack"))
                            + " left " + AppVariant::name.toUpperCase() + "'s relay");
    const auto hadHello = hasRackHello();
    dropRack();
    setClientRackName ({});
    client.rackHasTouchAndTurn = false;

    if (hadHello)
        client.restart = true;
}

void ProLinkClient::Relay::setClientRackName (const juce::String& name)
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
