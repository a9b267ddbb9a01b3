/*
 * Pins the exact bytes of stream frames and discovery datagrams, and the rules for reading them
 * back. Expected data is written as tables of hex digits and quoted text: hex brings a table and a
 * produced block to one comparable form, and bytes turns a table into input for the readers. The
 * datagram readers get one whole datagram per call. The FrameReader tests append to its buffer,
 * call next, then use broken and the bytes left in buffer to tell waiting for more from refusing
 * the stream.
 */
#include "console/ProLinkFrames.h"
#include "tests/console/ProLinkTestBytes.h"

#include <gtest/gtest.h>

using ProLinkTestBytes::bytes;
using ProLinkTestBytes::hex;

namespace
{
    const std::string zeros18 = "000000000000000000000000000000000000";

    juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
    {
        juce::MemoryBlock out;

        for (const auto& p : parts)
            out.append (p.getData(), p.getSize());

        return out;
    }
} // namespace

TEST (ProLinkFrames, FramesCarryBigEndianHeaderThenPayload)
{
    // The header is four 4-byte words: version 1, 'Wave', the frame type and the payload size. An
    // empty payload still gets its size word, so these frames are 16 bytes long.
    EXPECT_EQ (hex (ProLink::frame (ProLink::FrameType::helloAnswer, {})), hex ("00000001 'Wave' 00000002 00000000"));
    EXPECT_EQ (hex (ProLink::frame (ProLink::FrameType::keepAlive, {})), hex ("00000001 'Wave' 00000004 00000000"));
    EXPECT_EQ (hex (ProLink::frame (ProLink::FrameType::message, bytes ("'/x' 0000 ',' 000000"))),
               hex ("00000001 'Wave' 00000005 00000008 '/x' 0000 ',' 000000"));

    // 300 is 0x012C, two different non-zero bytes, so a swapped byte order would show. The whole
    // frame is 16 + 300 = 316 bytes.
    juce::MemoryBlock large (300, true);
    const auto framed = ProLink::frame (ProLink::FrameType::message, large);
    EXPECT_EQ (framed.getSize(), 316u);
    EXPECT_EQ (hex (juce::MemoryBlock (framed.getData(), 16)), hex ("00000001 'Wave' 00000005 0000012C"));
}

TEST (ProLinkFrames, HelloCarriesFixedLengthWordIdentityAndName)
{
    const uint8_t raw[16]{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    // A hello has 44 fixed bytes before the name: the 16-byte header, two words, 16 identity bytes
    // and the name length, so 'Desk' gives 48. Its length word is 0x1F4 = 500 although only 32
    // bytes follow the header here, which is why the reader must not rely on it.
    const auto hello = ProLink::makeHello (juce::Uuid (raw), "Desk");

    EXPECT_EQ (hello.getSize(), 48u);
    EXPECT_EQ (hex (hello),
               hex ("00000001 'Wave' 00000001 000001F4 00000000 00010000"
                    "000102030405060708090A0B0C0D0E0F 00000004 'Desk'"));

    // A name is counted in UTF-8 bytes, not characters.
    const auto accented = ProLink::makeHello (juce::Uuid (raw), juce::String::fromUTF8 ("\xc3\xa9"));
    EXPECT_EQ (accented.getSize(), 46u);
    // The name length sits at offset 40, so these 6 bytes are that word and the name: 2 bytes for
    // one character.
    EXPECT_EQ (hex (juce::MemoryBlock (static_cast<const char*> (accented.getData()) + 40, 6)), hex ("00000002 C3A9"));
}

TEST (ProLinkFrames, ProbeIsTheFirstThreeWordsOfAHello)
{
    EXPECT_EQ (hex (ProLink::makeProbe()), hex ("00000001 'Wave' 00000001"));

    struct Case
    {
        std::string datagram;
        bool probe;
    };

    // A probe needs its first 12 bytes to match exactly; what follows does not matter. Each
    // refused row spoils one thing: the size, the type, the version or the magic.
    const Case cases[]{
        { "00000001 'Wave' 00000001", true },
        { "00000001 'Wave' 00000001 DEADBEEF 00", true }, // trailing bytes are ignored
        { "00000001 'Wave' 000000", false },              // 11 bytes
        { "00000001 'Wave' 00000002", false },
        { "00000002 'Wave' 00000001", false },
        { "00000001 'Wavf' 00000001", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        const auto datagram = bytes (c.datagram);
        EXPECT_EQ (ProLink::isProbe (datagram.getData(), datagram.getSize()), c.probe) << c.datagram;
    }
}

TEST (ProLinkFrames, AnnouncementWithoutAddressIsSixtyFivePlusNameBytes)
{
    // Fixed parts: five words (20), address (18), port (2), one word (4), identity (16), name
    // length (4) and a closing zero (1), 65 in all, plus 4 for 'Desk'. Port 667 is 0x029B. A short
    // identity is filled up to 16 with the character '0', not with zero bytes, and a null address
    // is written as 18 zeros.
    const auto announcement = ProLink::makeAnnouncement (667, "ABC", "Desk", nullptr);

    EXPECT_EQ (announcement.getSize(), 69u);
    EXPECT_EQ (hex (announcement),
               hex ("00000001 'Wave' 00000002 00000000 00010000" + zeros18 + "029B 00000001 'ABC0000000000000' 00000004 'Desk' 00"));
}

TEST (ProLinkFrames, AnnouncementCarriesAddressBlockAndCutsLongIds)
{
    uint8_t address[18];

    for (int i = 0; i < 18; ++i)
        address[i] = (uint8_t) (0xa0 + i);

    // 40000 is 0x9C40, above the signed 16-bit range, so the port must be handled as unsigned. The
    // 20-character identity is cut to its first 16, and an empty name leaves a zero length and the
    // closing zero, 65 bytes in all.
    const auto announcement = ProLink::makeAnnouncement (40000, "0123456789ABCDEFGHIJ", "", address);

    EXPECT_EQ (announcement.getSize(), 65u);
    EXPECT_EQ (hex (announcement),
               hex ("00000001 'Wave' 00000002 00000000 00010000 A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1"
                    "9C40 00000001 '0123456789ABCDEF' 00000000 00"));

    const auto read = ProLink::readAnnouncement (announcement.getData(), announcement.getSize());
    ASSERT_TRUE (read.has_value());
    EXPECT_TRUE (read->addressGiven);
    EXPECT_EQ (read->port, 40000);
    EXPECT_EQ (read->id, "0123456789ABCDEF");
    EXPECT_EQ (read->name, "");
}

TEST (ProLinkFrames, AnnouncementsAreReadByTheirRules)
{
    const std::string head = "00000001 'Wave' 00000002 DEADBEEF 00010000";

    struct Case
    {
        const char* what;
        std::string datagram;
        bool taken;
        bool addressGiven;
        int port;
        juce::String id, name;
    };

    // Without a name a datagram is 64 bytes, which is also the least the reader takes; the closing
    // zero is not required. Port 0 falls back to 667, and one non-zero byte among the 18 is enough
    // to count as an address. A name length that runs past the end, such as 9 with 5 bytes left,
    // costs only the name: port and identity are still given. Texts end at their first zero byte.
    const Case cases[]{
        { "made by us", head + zeros18 + "029B 00000001 'ABC0000000000000' 00000004 'Desk' 00", true, false, 667, "ABC0000000000000", "Desk" },
        { "port 0 means 667", head + zeros18 + "0000 00000001 'ABC0000000000000' 00000004 'Desk' 00", true, false, 667, "ABC0000000000000", "Desk" },
        { "one address byte set", head + "000000000000000000000000000000000001" + "1234 00000001 'ABC0000000000000' 00000000", true, true, 0x1234, "ABC0000000000000", "" },
        { "name length 256", head + zeros18 + "029B 00000001 'ABC0000000000000' 00000100 'Desk' 00", true, false, 667, "ABC0000000000000", "" },
        { "name longer than the datagram", head + zeros18 + "029B 00000001 'ABC0000000000000' 00000009 'Desk' 00", true, false, 667, "ABC0000000000000", "" },
        { "name starting with a zero", head + zeros18 + "029B 00000001 'ABC0000000000000' 00000004 00'esk' 00", true, false, 667, "ABC0000000000000", "" },
        { "name cut at a zero", head + zeros18 + "029B 00000001 'ABC0000000000000' 00000004 'De' 00'k' 00", true, false, 667, "ABC0000000000000", "De" },
        { "identity cut at a zero", head + zeros18 + "029B 00000001 'AB' 00 'C000000000000' 00000000", true, false, 667, "AB", "" },
        { "empty identity", head + zeros18 + "029B 00000001 00 '123456789012345' 00000000", true, false, 667, "", "" },
        { "exactly 64 bytes", head + zeros18 + "029B FFFFFFFF 'ABC0000000000000' 00000000", true, false, 667, "ABC0000000000000", "" },
        { "63 bytes", head + zeros18 + "029B 00000001 'ABC0000000000000' 000000", false, false, 0, "", "" },
        { "a probe", "00000001 'Wave' 00000001 00000000 00010000" + zeros18 + "029B 00000001 'ABC0000000000000' 00000000", false, false, 0, "", "" },
        { "wrong magic", "00000001 'WAVE' 00000002 00000000 00010000" + zeros18 + "029B 00000001 'ABC0000000000000' 00000000", false, false, 0, "", "" },
        { "wrong version", "00000000 'Wave' 00000002 00000000 00010000" + zeros18 + "029B 00000001 'ABC0000000000000' 00000000", false, false, 0, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto datagram = bytes (c.datagram);
        const auto read = ProLink::readAnnouncement (datagram.getData(), datagram.getSize());

        // Must be an ASSERT: a mismatch would otherwise lead to reading an empty optional below.
        // It ends the whole test, so later rows do not run.
        ASSERT_EQ (read.has_value(), c.taken);

        if (! c.taken)
            continue;

        EXPECT_EQ (read->addressGiven, c.addressGiven);
        EXPECT_EQ (read->port, c.port);
        EXPECT_EQ (read->id, c.id);
        EXPECT_EQ (read->name, c.name);
    }
}

TEST (ProLinkFrames, FrameReaderWaitsForAWholeHeader)
{
    const auto keepAlive = bytes ("00000001 'Wave' 00000004 00000000");
    ProLink::FrameReader reader;

    // One byte short of the 16-byte header: the reader must give nothing, keep all 15 bytes and
    // not call the stream broken.
    reader.buffer.append (keepAlive.getData(), 15);
    EXPECT_FALSE (reader.next().has_value());
    EXPECT_EQ (reader.buffer.getSize(), 15u);
    EXPECT_FALSE (reader.broken);

    reader.buffer.append (static_cast<const char*> (keepAlive.getData()) + 15, 1);
    const auto frame = reader.next();
    ASSERT_TRUE (frame.has_value());
    EXPECT_EQ (frame->type, ProLink::FrameType::keepAlive);
    // raw is the whole frame, header included, and taking it removes exactly those bytes from
    // buffer.
    EXPECT_EQ (frame->raw, keepAlive);
    EXPECT_EQ (reader.buffer.getSize(), 0u);
    EXPECT_FALSE (reader.next().has_value());
}

TEST (ProLinkFrames, FrameReaderKeepsHalfAFrameForTheNextChunk)
{
    const auto keepAlive = bytes ("00000001 'Wave' 00000004 00000000");
    const auto message = bytes ("00000001 'Wave' 00000005 00000010 '/abc' 00000000 ',i' 0000 00000007");
    // 14 bytes end inside the size word (offsets 12 to 15), so the reader cannot yet know how long
    // the message is.
    const auto half = juce::MemoryBlock (message.getData(), 14);

    ProLink::FrameReader reader;
    reader.buffer = joined ({ keepAlive, half });

    const auto first = reader.next();
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->type, ProLink::FrameType::keepAlive);
    EXPECT_FALSE (reader.next().has_value());
    EXPECT_EQ (reader.buffer, half);

    reader.buffer.append (static_cast<const char*> (message.getData()) + 14, message.getSize() - 14);
    const auto second = reader.next();
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->type, ProLink::FrameType::message);
    EXPECT_EQ (second->raw, message);
    ASSERT_TRUE (second->message.has_value());
    EXPECT_EQ (second->message->address, "/abc");
    EXPECT_EQ (second->message->intAt (0), 7);
    EXPECT_FALSE (reader.broken);
}

TEST (ProLinkFrames, FrameReaderBreaksOnForeignOrOversizedStreams)
{
    struct Case
    {
        const char* what;
        std::string stream;
    };

    // The limits are 4096 bytes for a hello name and 0x100000 for a message payload. The oversized
    // rows carry no payload, so refusal has to come from the length alone, before more bytes
    // arrive. Lengths must be treated as unsigned: 80000000 would turn negative as a signed int,
    // and 16 + FFFFFFFF would wrap to 15 in 32 bits.
    const Case cases[]{
        { "version 2", "00000002 'Wave' 00000004 00000000" },
        { "version 0", "00000000 'Wave' 00000004 00000000" },
        { "wrong magic", "00000001 'wave' 00000004 00000000" },
        { "hello name of 4097 bytes", "00000001 'Wave' 00000001 000001F4 00000000 00010000 000102030405060708090A0B0C0D0E0F 00001001" },
        { "hello name length with the top bit set", "00000001 'Wave' 00000001 000001F4 00000000 00010000 000102030405060708090A0B0C0D0E0F 80000000" },
        { "message of 1048577 bytes", "00000001 'Wave' 00000005 00100001" },
        { "other type of 4 GiB", "00000001 'Wave' 00000003 FFFFFFFF" },
        { "garbage after a good frame", "00000001 'Wave' 00000004 00000000 'GET / HTTP/1.1' 0D0A" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProLink::FrameReader reader;
        reader.buffer = bytes (c.stream);

        while (reader.next())
        {
        }

        EXPECT_TRUE (reader.broken);

        // Broken stays broken, even when a good frame follows.
        reader.buffer = bytes ("00000001 'Wave' 00000004 00000000");
        // The flag outlives the buffer: once a boundary is lost, nothing tells where the next
        // frame starts, so only a fresh reader can go on.
        EXPECT_FALSE (reader.next().has_value());
        EXPECT_TRUE (reader.broken);
    }
}

TEST (ProLinkFrames, FrameReaderWaitsForAPayloadOfExactlyTheLimit)
{
    ProLink::FrameReader reader;
    reader.buffer = bytes ("00000001 'Wave' 00000005 00100000");
    EXPECT_FALSE (reader.next().has_value());
    EXPECT_FALSE (reader.broken);

    // One byte short of the limit, to catch a reader that hands out the frame too early.
    juce::MemoryBlock payload (0x100000 - 1, true);
    reader.buffer.append (payload.getData(), payload.getSize());
    EXPECT_FALSE (reader.next().has_value());
    EXPECT_FALSE (reader.broken);

    reader.buffer.append ("x", 1);
    const auto frame = reader.next();
    ASSERT_TRUE (frame.has_value());
    EXPECT_EQ (frame->raw.getSize(), 16u + 0x100000);
    EXPECT_FALSE (frame->message.has_value()); // zeros are no OSC message
    EXPECT_EQ (reader.buffer.getSize(), 0u);
}

TEST (ProLinkFrames, FrameReaderReadsHelloByItsNameLengthAlone)
{
    // The length word says 0, the name length 3: the frame is 44 + 3 bytes.
    const auto hello = bytes ("00000001 'Wave' 00000001 00000000 FFFFFFFF 12345678 000102030405060708090A0B0C0D0E0F 00000003 'Mix'");
    ASSERT_EQ (hello.getSize(), 47u);

    ProLink::FrameReader reader;
    // 43 bytes lack the last byte of the name length, so the size is not known yet; the 3 bytes
    // after that complete the length and leave the name one byte short.
    reader.buffer.append (hello.getData(), 43);
    EXPECT_FALSE (reader.next().has_value());
    reader.buffer.append (static_cast<const char*> (hello.getData()) + 43, 3);
    EXPECT_FALSE (reader.next().has_value());

    const auto keepAlive = bytes ("00000001 'Wave' 00000004 00000000");
    reader.buffer.append (static_cast<const char*> (hello.getData()) + 46, 1);
    reader.buffer.append (keepAlive.getData(), keepAlive.getSize());

    const auto frame = reader.next();
    ASSERT_TRUE (frame.has_value());
    EXPECT_EQ (frame->type, ProLink::FrameType::hello);
    EXPECT_EQ (frame->name, "Mix");
    EXPECT_EQ (frame->raw, hello);
    EXPECT_FALSE (frame->message.has_value());
    EXPECT_EQ (reader.buffer, keepAlive);

    // Our own hello, with 500 in its length word, reads back the same way.
    reader = {};
    reader.buffer = ProLink::makeHello (juce::Uuid(), "QUENORA 0.1.0");
    const auto own = reader.next();
    ASSERT_TRUE (own.has_value());
    EXPECT_EQ (own->name, "QUENORA 0.1.0");
    EXPECT_EQ (reader.buffer.getSize(), 0u);
}

TEST (ProLinkFrames, FrameReaderPassesOtherTypesAndBadPayloadsThrough)
{
    ProLink::FrameReader reader;
    reader.buffer = bytes ("00000001 'Wave' 00000003 00000004 DEADBEEF"
                           "00000001 'Wave' 00000005 00000004 'abc' 00"
                           "00000001 'Wave' 00000001 00000000 00000000 00010000 000102030405060708090A0B0C0D0E0F 00001000");

    const auto other = reader.next();
    ASSERT_TRUE (other.has_value());
    EXPECT_EQ ((uint32_t) other->type, 3u);
    EXPECT_TRUE (other->name.isEmpty());
    EXPECT_FALSE (other->message.has_value());
    EXPECT_EQ (other->raw.getSize(), 20u);

    // 'abc' has no leading slash and cannot be decoded, but the header still gave the frame's end.
    // So raw is handed over with message left empty, and the stream goes on.
    const auto undecodable = reader.next();
    ASSERT_TRUE (undecodable.has_value());
    EXPECT_EQ (undecodable->type, ProLink::FrameType::message);
    EXPECT_FALSE (undecodable->message.has_value());
    EXPECT_EQ (undecodable->raw.getSize(), 20u);

    // A hello announcing a name of exactly 4096 bytes is waited for, not refused.
    EXPECT_FALSE (reader.next().has_value());
    EXPECT_FALSE (reader.broken);
    EXPECT_EQ (reader.buffer.getSize(), 44u);
}

TEST (ProLinkFrames, FrameReaderGivesTheSameFramesWhateverTheChunking)
{
    ProLink::Message message{ "/q/remote/RecallSnapshot", { 3, 4.5f, juce::String ("x") } };
    const auto stream = joined ({ ProLink::makeHello (juce::Uuid(), "Desk"),
                                  ProLink::frame (ProLink::FrameType::keepAlive, {}),
                                  ProLink::frame (ProLink::FrameType::message, ProLink::encode (message)),
                                  ProLink::frame (ProLink::FrameType::helloAnswer, {}) });

    // 1 and 3 split headers and payloads at many offsets, 16 is a header's size and 17 one more,
    // so cuts drift against the frames; the last size delivers everything at once.
    for (size_t chunk : { size_t (1), size_t (3), size_t (16), size_t (17), stream.getSize() })
    {
        SCOPED_TRACE (chunk);
        ProLink::FrameReader reader;
        std::vector<ProLink::Frame> frames;

        for (size_t offset = 0; offset < stream.getSize(); offset += chunk)
        {
            reader.buffer.append (static_cast<const char*> (stream.getData()) + offset, std::min (chunk, stream.getSize() - offset));

            // Must be a loop: with the whole stream in one chunk, a single append brings four
            // frames.
            while (auto f = reader.next())
                frames.push_back (std::move (*f));
        }

        EXPECT_FALSE (reader.broken);
        EXPECT_EQ (reader.buffer.getSize(), 0u);
        ASSERT_EQ (frames.size(), 4u);
        EXPECT_EQ (frames[0].name, "Desk");
        EXPECT_EQ (frames[1].type, ProLink::FrameType::keepAlive);
        EXPECT_EQ (frames[2].message, message);
        EXPECT_EQ (frames[3].type, ProLink::FrameType::helloAnswer);

        // Joining the raw bytes must give the stream again, which shows that no byte was lost,
        // doubled or changed between frames.
        juce::MemoryBlock rejoined;

        for (const auto& f : frames)
            rejoined.append (f.raw.getData(), f.raw.getSize());

        EXPECT_EQ (rejoined, stream);
    }
}
