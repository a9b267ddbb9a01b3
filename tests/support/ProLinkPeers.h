#pragma once

#include "console/ProLinkFrames.h"
#include "platform/Log.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>
#include <vector>

/** Peers of the console link for tests: a console and a rack of our own that speak the wire
    format over real sockets. While they wait they keep the message loop running, so that the
    client's posted calls arrive. Use them on the test's (message) thread. */
namespace ProLinkPeers
{
    /** Runs the message loop for about `milliseconds`. */
    void pump (int milliseconds);

    /** One TCP connection with the frames it received. */
    class Connection
    {
    public:
        Connection() = default;
        explicit Connection (int descriptor);
        ~Connection();
        Connection (Connection&&) noexcept;
        Connection& operator= (Connection&&) noexcept;

        bool isOpen() const noexcept { return fd >= 0; }
        void close();

        bool send (const juce::MemoryBlock& bytes);

        /** The next frame within the time, pumping the message loop; nothing on time-out or when
            the peer closed (see closed). */
        std::optional<ProLink::Frame> next (int timeoutMilliseconds);

        /** Like next, but leaves the message loop alone: for a test that keeps the message
            thread busy meanwhile. */
        std::optional<ProLink::Frame> nextUnpumped (int timeoutMilliseconds);

        /** Raw bytes exactly as they came, up to `count`, within the time. */
        juce::MemoryBlock readBytes (size_t count, int timeoutMilliseconds);

        /** True once the peer closed or reset the connection. Reads (and discards into the frame
            reader) whatever arrives meanwhile. */
        bool waitClosed (int timeoutMilliseconds);

        bool closed = false;
        ProLink::FrameReader reader;

    private:
        bool receiveSome (int waitMilliseconds);

        int fd = -1;
        JUCE_DECLARE_NON_COPYABLE (Connection)
    };

    /** A TCP listener on [::1] (or on a given address), port chosen by the system. */
    class Listener
    {
    public:
        explicit Listener (const juce::String& address = "::1", unsigned scope = 0);
        ~Listener();

        int port() const noexcept { return boundPort; }

        /** The next connection within the time, pumping the message loop. */
        Connection accept (int timeoutMilliseconds);

    private:
        int fd = -1;
        int boundPort = 0;
        JUCE_DECLARE_NON_COPYABLE (Listener)
    };

    /** Connects to [address%scope]:port over TCP; a closed connection on failure. Pumps. */
    Connection connectTo (const juce::String& address, int port, unsigned scope = 0, const juce::String& sourceAddress = {});

    /** TCP ports this process listens on, other than `except`. */
    std::vector<int> listeningPorts (int except);

    /** Every line logged while it exists. */
    class LogLines
    {
    public:
        LogLines();

        juce::StringArray lines() const;
        int count (const juce::String& line) const;

        /** Waits (pumping) until `line` was logged `times` times. */
        bool waitFor (const juce::String& line, int timeoutMilliseconds, int times = 1) const;

        /** When each copy of `line` was logged, seconds of the hi-res counter. */
        std::vector<double> timesOf (const juce::String& line) const;

    private:
        mutable std::mutex mutex;
        juce::StringArray collected;
        std::vector<double> stamps;
        Log::Sink sink;
    };

    /** Gives the calling thread (and every thread or process it starts while this exists) a
        fresh network namespace with only a loopback interface, when the process may make one
        (root). Keeps tests of parallel processes from meeting on fixed ports. */
    class PrivateNetwork
    {
    public:
        PrivateNetwork();
        ~PrivateNetwork();

        bool isPrivate() const noexcept { return original >= 0; }

    private:
        int original = -1;
        JUCE_DECLARE_NON_COPYABLE (PrivateNetwork)
    };

    /** Two network namespaces joined by a veth pair, made with ip(8): side "a" and side "b",
        each interface up with its IPv6 link-local address ready. The object enters "a" or "b"
        for the calling thread with enter(); threads started meanwhile stay there. Everything is
        removed when the object goes. */
    class VethPair
    {
    public:
        VethPair();
        ~VethPair();

        /** Empty when it works, else why it could not be made. */
        juce::String problem;

        juce::String nameA, nameB;     // namespace names
        juce::String deviceA, deviceB; // interface names inside them
        juce::String linkLocalA, linkLocalB;

        /** Moves the calling thread into namespace a or b; leave() returns it to where it was. */
        bool enter (bool sideA);
        void leave();

        /** Runs a command line inside one side (ip netns exec). */
        bool run (bool sideA, const juce::String& command);

    private:
        int original = -1;
        JUCE_DECLARE_NON_COPYABLE (VethPair)
    };
} // namespace ProLinkPeers
