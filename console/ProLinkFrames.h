#pragma once

#include "console/ProLinkMessage.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>

/** The byte layouts of the console link: TCP frames, the hello, the discovery probe and the
    announcement. Every integer on the wire is big-endian. Nothing here owns a socket. */
namespace ProLink
{
    /** The type word of a frame. The reader passes any other value through unchanged. */
    enum class FrameType : uint32_t
    {
        hello = 1,       // first frame on a new link: the sender's identity and display name
        helloAnswer = 2, // on TCP, the answer to a console's hello; as a datagram, an announcement
        keepAlive = 4,
        message = 5 // one OSC message as payload
    };

    constexpr size_t headerSize = 16;

    /** Where a hello's name length sits; the name follows it. */
    constexpr size_t helloNameOffset = 44;

    /** What a program writes in the length word of its own hello. Not a length: readers skip it. */
    constexpr uint32_t helloLengthWord = 500;

    /** Past these the stream is taken as garbage rather than waited for. */
    constexpr uint32_t maxHelloNameBytes = 4096;
    constexpr uint32_t maxPayloadBytes = 0x100000;

    constexpr size_t probeSize = 12;
    constexpr size_t announcementAddressSize = 18;
    constexpr size_t minAnnouncementSize = 64;

    /** The port a console is taken to listen on when its announcement says 0. */
    constexpr int defaultConsolePort = 667;

    /** Discovery: the link-local multicast group and port that probes go to. */
    constexpr const char* discoveryGroup = "ff12::7776";
    constexpr int discoveryPort = 40123;

    /** One received frame. */
    struct Frame
    {
        FrameType type = FrameType::keepAlive;
        juce::String name;              // the sender's display name, hello frames only
        std::optional<Message> message; // message frames whose payload decodes
        juce::MemoryBlock raw;          // the frame exactly as received, header included, for the relay
    };

    /** The 16-byte header with the type and the payload's size, followed by the payload. */
    juce::MemoryBlock frame (FrameType type, const juce::MemoryBlock& payload);

    /** Our hello: the header with 500 in its length word, 0, 00 01 00 00, the 16 raw bytes of
        `identity`, the name's UTF-8 length and the name. 44 + n bytes. */
    juce::MemoryBlock makeHello (const juce::Uuid& identity, const juce::String& displayName);

    /** The 12-byte discovery probe: the first three words of a hello header. */
    juce::MemoryBlock makeProbe();

    /** A keep-alive frame: the header alone. */
    juce::MemoryBlock makeKeepAlive();

    /** True for a datagram of at least 12 bytes whose first three words are 1, "Wave", 1. */
    bool isProbe (const void* data, size_t size);

    /** The answer to a probe: 65 + n bytes for a name of n UTF-8 bytes. `address` points to an
        18-byte address block, or is null for none (18 zero bytes are sent). The id is padded on
        the right with '0' and cut to 16 characters. */
    juce::MemoryBlock makeAnnouncement (int port, const juce::String& id, const juce::String& name, const uint8_t* address);

    /** What a console's announcement tells. */
    struct Announcement
    {
        bool addressGiven = false; // the console is reached at the datagram's source address either way
        int port = defaultConsolePort;
        juce::String id;
        juce::String name;
    };

    /** Reads a received announcement; nothing for a datagram that is not one. */
    std::optional<Announcement> readAnnouncement (const void* data, size_t size);

    /** Cuts one TCP link's byte stream into frames. The owner appends every received chunk to
        `buffer`, then calls next() as long as it yields frames, then checks `broken`. Bytes of an
        incomplete frame stay in `buffer` for the next chunk. One reader per link. */
    class FrameReader
    {
    public:
        juce::MemoryBlock buffer;

        /** Set when the stream can no longer be trusted (wrong version or magic, a hello name or
            a payload past its limit). It never clears: the owner ends the link. */
        bool broken = false;

        /** The next complete frame, or nothing. A message frame whose payload does not decode is
            still yielded, without a message. */
        std::optional<Frame> next();
    };
} // namespace ProLink
