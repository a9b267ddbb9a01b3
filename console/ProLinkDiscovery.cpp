/*
 * Sends one multicast probe through each chosen IPv6 interface, then polls the same UDP socket
 * until a fitting console answers, the time window closes or the thread is told to exit. Probe and
 * answers share the socket, so the bind has to come before the sends. Datagrams that fail to
 * parse, or that carry our own id, are dropped and the wait goes on.
 */
#include "console/ProLinkDiscovery.h"

#include "console/ProLinkFrames.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>

namespace
{
    constexpr int discoveryWindowMs = 1500;
    constexpr size_t largestDiscoveryRead = 1500;
} // namespace

namespace ProLink
{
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
        // One hop keeps the probe on the local link: routers do not forward it.
        const int hops = 1;
        ::setsockopt (socket.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof (hops));

        for (const auto& i : interfaces())
        {
            if (adapter.isNotEmpty() && i.name != adapter)
                continue;

            // The outgoing interface is a setting of the socket, so it is set again before each
            // send. Send results are not checked: an adapter that cannot send does not stop the
            // others.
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

            // The wait is cut to the smaller of the time left and one step, so that the exit
            // request is looked at between steps.
            pollfd p{ socket.get(), POLLIN, 0 };

            if (::poll (&p, 1, (int) juce::jmin<juce::uint32> (end - nowMs, (juce::uint32) socketStepMs)) <= 0)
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
            // The address and scope come from the datagram's source, but its source port is
            // replaced by the announced one, which is where the console listens.
            reinterpret_cast<sockaddr_in6&> (target.address).sin6_port = htons ((uint16_t) announcement->port);
            target.name = announcement->name;
            target.id = announcement->id;

            if (followedId.isEmpty() || announcement->id == followedId)
                return target;

            // A later stranger replaces an earlier one. This is reached only while a console is
            // being followed.
            stranger = Answer{ target, announcement->id, announcement->name };
        }
    }
} // namespace ProLink
