#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <sys/socket.h>
#include <vector>

/** The sockets of the console link: a socket descriptor's owner, the network adapters the link
    can use, who may use the relay, and connecting to a console. Link thread only. */
namespace ProLink
{
    /** The longest the link thread waits on its sockets at a time, so that it can be stopped
        promptly and the relay keeps being served. */
    constexpr int socketStepMs = 100;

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

        Socket (Socket&& other) noexcept;
        Socket& operator= (Socket&& other) noexcept;

        bool isOpen() const noexcept { return fd >= 0; }
        int get() const noexcept { return fd; }

        void close();

        /** Sends every byte, waiting at most 2000 ms for the socket to take each piece. False
            when the send stopped early. */
        bool sendAll (const void* data, size_t size) const;

        bool sendAll (const juce::MemoryBlock& block) const { return sendAll (block.getData(), block.getSize()); }

    private:
        int fd = -1;

        JUCE_DECLARE_NON_COPYABLE (Socket)
    };

    void setNonBlocking (int fd);
    void setNoDelay (int fd);

    /** One adapter as the link uses it. */
    struct Interface
    {
        unsigned index = 0;
        juce::String name;
        juce::String label;
    };

    /** The adapters that are up, take multicast and have an IPv6 address, loopback and
        point-to-point links left out, in the system's order. */
    std::vector<Interface> interfaces();

    /** Whether a peer may use the relay: this computer, or the console's own network link. */
    bool admitted (const sockaddr_storage& peer, uint32_t consoleScope);

    /** The console chosen for the next connection. */
    struct Target
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        juce::String name;
        juce::String id;
    };

    /** The console at a fixed "host:port" ("[address]:port" for IPv6), if the name resolves. */
    std::optional<Target> resolve (const juce::String& fixedAddress);

    /** Connects without blocking for longer than the time-out. */
    Socket connectTo (const Target& target, juce::Thread& thread);
} // namespace ProLink
