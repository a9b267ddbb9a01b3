/*
 * Builds and parses the link's byte layouts. Builders append fields in wire order, so the order of
 * the calls is the layout, and the parsers read the same fields back at fixed offsets. Each built
 * block begins with appendHeaderStart. Received datagrams are checked with startsHeader, while
 * FrameReader::next compares version and magic itself because it accepts any type. Message
 * payloads are handed to decode and received texts to textFromUtf8.
 */
#include "console/ProLinkFrames.h"
#include "console/ProLinkBytes.h"

#include <algorithm>
#include <cstring>

namespace ProLink
{
    namespace
    {
        constexpr uint32_t version = 1;
        constexpr uint8_t magic[4]{ 'W', 'a', 'v', 'e' };
        constexpr uint8_t formatWord[4]{ 0x00, 0x01, 0x00, 0x00 };
        constexpr size_t identitySize = 16;

        // Writes 12 bytes and leaves the fourth header word to the caller, since it differs by
        // type: the payload size in frame(), 500 in a hello, 0 in an announcement.
        void appendHeaderStart (juce::MemoryBlock& out, FrameType type)
        {
            appendWord (out, version);
            out.append (magic, sizeof (magic));
            appendWord (out, (uint32_t) type);
        }

        // Reads 12 bytes without a size check, so callers must check the size first.
        bool startsHeader (const uint8_t* p, FrameType type)
        {
            return readWord (p) == version && std::memcmp (p + 4, magic, sizeof (magic)) == 0 && readWord (p + 8) == (uint32_t) type;
        }

        // Text of at most `size` bytes that ends at the first zero byte.
        juce::String zeroTerminatedText (const uint8_t* p, size_t size)
        {
            // The search stops at `size`: an id that fills all 16 bytes has no zero and is taken
            // whole.
            const auto* end = static_cast<const uint8_t*> (std::memchr (p, 0, size));
            return textFromUtf8 (p, end != nullptr ? size_t (end - p) : size);
        }
    } // namespace

    juce::MemoryBlock frame (FrameType type, const juce::MemoryBlock& payload)
    {
        juce::MemoryBlock out;
        out.ensureSize (headerSize + payload.getSize());
        // ensureSize changes the block's size, not just its storage. Without this reset the header
        // would land after unset bytes.
        out.setSize (0);
        appendHeaderStart (out, type);
        appendWord (out, (uint32_t) payload.getSize());
        out.append (payload.getData(), payload.getSize());
        return out;
    }

    juce::MemoryBlock makeHello (const juce::Uuid& identity, const juce::String& displayName)
    {
        juce::MemoryBlock out;
        appendHeaderStart (out, FrameType::hello);
        appendWord (out, helloLengthWord);
        appendWord (out, 0);
        // This lands at offset 20 and the identity at 24 to 39, which puts the name length at 40
        // and the name at helloNameOffset, where next() looks for them.
        out.append (formatWord, sizeof (formatWord));
        out.append (identity.getRawData(), identitySize);

        const auto nameBytes = displayName.getNumBytesAsUTF8();
        appendWord (out, (uint32_t) nameBytes);
        out.append (displayName.toRawUTF8(), nameBytes);
        return out;
    }

    juce::MemoryBlock makeProbe()
    {
        juce::MemoryBlock out;
        appendHeaderStart (out, FrameType::hello);
        return out;
    }

    juce::MemoryBlock makeKeepAlive()
    {
        return frame (FrameType::keepAlive, {});
    }

    bool isProbe (const void* data, size_t size)
    {
        // The size test must come first, as startsHeader reads 12 bytes. Longer datagrams pass
        // too; the rest is ignored.
        return data != nullptr && size >= probeSize && startsHeader (static_cast<const uint8_t*> (data), FrameType::hello);
    }

    juce::MemoryBlock makeAnnouncement (int port, const juce::String& id, const juce::String& name, const uint8_t* address)
    {
        juce::MemoryBlock out;
        appendHeaderStart (out, FrameType::helloAnswer);
        appendWord (out, 0);
        out.append (formatWord, sizeof (formatWord));

        if (address != nullptr)
        {
            out.append (address, announcementAddressSize);
        }
        else
        {
            const uint8_t none[announcementAddressSize]{};
            out.append (none, sizeof (none));
        }

        // High byte first: port 667 is 0x029b and goes out as 02 9b, at offsets 38 and 39.
        const uint8_t portBytes[]{ uint8_t ((uint32_t) port >> 8), uint8_t (port) };
        out.append (portBytes, sizeof (portBytes));
        appendWord (out, 1);

        // An id of "A1" becomes "A1" and fourteen '0' characters. The padding also ensures there
        // are 16 bytes to copy below.
        const auto identity = id.paddedRight ('0', (int) identitySize).substring (0, (int) identitySize);
        out.append (identity.toRawUTF8(), identitySize);

        const auto nameBytes = name.getNumBytesAsUTF8();
        appendWord (out, (uint32_t) nameBytes);
        out.append (name.toRawUTF8(), nameBytes);

        // The closing zero is not counted in the name length. With an empty name the datagram is
        // 65 bytes.
        const uint8_t terminator = 0;
        out.append (&terminator, 1);
        return out;
    }

    std::optional<Announcement> readAnnouncement (const void* rawData, size_t size)
    {
        // The minimum covers every fixed field, so the reads up to offset 63 need no further
        // check.
        if (rawData == nullptr || size < minAnnouncementSize)
            return std::nullopt;

        const auto* data = static_cast<const uint8_t*> (rawData);

        if (! startsHeader (data, FrameType::helloAnswer))
            return std::nullopt;

        Announcement announcement;
        announcement.addressGiven = std::any_of (data + 20, data + 20 + announcementAddressSize, [] (uint8_t b)
                                                 { return b != 0; });

        const auto port = (int) ((uint32_t (data[38]) << 8) | data[39]);
        announcement.port = port != 0 ? port : defaultConsolePort;

        announcement.id = zeroTerminatedText (data + 44, identitySize);

        // A name of 256 bytes or more does not fit one datagram as the console sends it: the
        // length is taken as garbage and the name left empty.
        if (data[60] == 0 && data[61] == 0 && data[62] == 0)
        {
            const size_t nameBytes = data[63];

            // The size test protects the read of data[64]. A name cut short is dropped, but the
            // announcement is still accepted.
            if (nameBytes != 0 && size >= minAnnouncementSize + nameBytes && data[64] != 0)
                announcement.name = zeroTerminatedText (data + 64, nameBytes);
        }

        return announcement;
    }

    // Nothing is removed from `buffer` until a whole frame is there, so an incomplete one is
    // simply parsed again from its start on the next call.
    std::optional<Frame> FrameReader::next()
    {
        if (broken || buffer.getSize() < headerSize)
            return std::nullopt;

        const auto* data = static_cast<const uint8_t*> (buffer.getData());
        const auto available = buffer.getSize();

        if (readWord (data) != version || std::memcmp (data + 4, magic, sizeof (magic)) != 0)
        {
            broken = true;
            return std::nullopt;
        }

        Frame result;
        result.type = (FrameType) readWord (data + 8);
        size_t frameSize = 0;

        if (result.type == FrameType::hello)
        {
            // A hello's length word is not a length (we send 500 there ourselves): only the
            // name length at offset 40 counts.
            if (available < helloNameOffset)
                return std::nullopt;

            const auto nameBytes = readWord (data + 40);

            // The limit is tested before the name has arrived, so a garbage length breaks the link
            // at once instead of waiting for bytes.
            if (nameBytes > maxHelloNameBytes)
            {
                broken = true;
                return std::nullopt;
            }

            frameSize = helloNameOffset + nameBytes;

            if (available < frameSize)
                return std::nullopt;

            result.name = textFromUtf8 (data + helloNameOffset, nameBytes);
        }
        else
        {
            const auto payloadBytes = readWord (data + 12);

            if (payloadBytes > maxPayloadBytes)
            {
                broken = true;
                return std::nullopt;
            }

            // A length word of 100 makes a frame of 116 bytes. Unknown types are measured this way
            // too, so the reader can step over them.
            frameSize = headerSize + payloadBytes;

            if (available < frameSize)
                return std::nullopt;

            if (result.type == FrameType::message)
                result.message = decode (data + headerSize, payloadBytes);
        }

        // `data` points into `buffer`, so the raw copy must be taken before the section is
        // removed.
        result.raw.replaceAll (data, frameSize);
        buffer.removeSection (0, frameSize);
        return result;
    }
} // namespace ProLink
