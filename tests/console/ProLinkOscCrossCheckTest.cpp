// Our OSC bytes checked against liblo, an OSC implementation written by other people: what one
// writes, the other must read back exactly, and both must write the same bytes. liblo 0.31 has
// no array marks, so "[" and "]" are checked against byte tables in ProLinkMessageTest instead.

#include "console/ProLinkMessage.h"
#include "console/ProLinkSession.h"
#include "tests/console/ProLinkTestBytes.h"

#include <lo/lo.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

using ProLinkTestBytes::hex;

namespace
{
    using ProLink::Argument;
    using ProLink::Message;

    // liblo's messages are C objects that have to be released with lo_message_free; owning them
    // this way frees them on early returns and failed ASSERTs too.
    struct LoMessageDeleter
    {
        void operator() (lo_message m) const { lo_message_free (m); }
    };

    using LoMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, LoMessageDeleter>;

    // Adds the arguments in order, each with the liblo call for its type. get_if matches the held
    // type exactly, so a bool cannot slip through as an int. An array mark fails the running test
    // but does not stop it, and the message comes back without that argument.
    LoMessage toLiblo (const Message& message)
    {
        LoMessage m (lo_message_new());

        for (const auto& argument : message.arguments)
        {
            if (auto* i = std::get_if<int> (&argument))
                lo_message_add_int32 (m.get(), *i);
            else if (auto* f = std::get_if<float> (&argument))
                lo_message_add_float (m.get(), *f);
            else if (auto* s = std::get_if<juce::String> (&argument))
                lo_message_add_string (m.get(), s->toRawUTF8());
            else if (auto* b = std::get_if<bool> (&argument))
                *b ? lo_message_add_true (m.get()) : lo_message_add_false (m.get());
            else
                ADD_FAILURE() << "liblo has no array marks";
        }

        return m;
    }

    juce::MemoryBlock serialisedByLiblo (const Message& message)
    {
        auto m = toLiblo (message);
        size_t size = 0;
        // With a null target liblo allocates the buffer itself and reports its size. The caller
        // owns it, so it is copied into the block and then released with free, as it comes from
        // malloc.
        auto* data = lo_message_serialise (m.get(), message.address.toRawUTF8(), nullptr, &size);
        juce::MemoryBlock block (data, size);
        std::free (data);
        return block;
    }

    // What liblo reads from our bytes, as our own message type so the two can be compared.
    std::optional<Message> readByLiblo (juce::MemoryBlock bytes)
    {
        int result = 0;
        LoMessage m (lo_message_deserialise (bytes.getData(), bytes.getSize(), &result));

        if (m == nullptr)
            return std::nullopt;

        Message message;
        // A liblo message does not carry its path, so the path is taken from the raw bytes.
        message.address = juce::String::fromUTF8 (lo_get_path (bytes.getData(), (ssize_t) bytes.getSize()));

        // The type string comes without the leading comma, so types[i] and argv[i] belong to the
        // same argument.
        const juce::String types (lo_message_get_types (m.get()));
        auto** argv = lo_message_get_argv (m.get());

        // liblo's argument pointers point into its packed data, only 4-byte aligned: read the
        // bytes rather than the union's members.
        const auto read = [] (const lo_arg* a, auto value)
        {
            // value only picks the type and so the number of bytes to copy; its content is
            // overwritten. liblo has already turned the numbers into host byte order.
            std::memcpy (&value, a, sizeof (value));
            return value;
        };

        for (int i = 0; i < lo_message_get_argc (m.get()); ++i)
        {
            switch (types[i])
            {
                case LO_INT32:
                    message.arguments.emplace_back ((int) read (argv[i], int32_t{}));
                    break;
                case LO_FLOAT:
                    message.arguments.emplace_back (read (argv[i], float{}));
                    break;
                case LO_STRING:
                    message.arguments.emplace_back (juce::String::fromUTF8 (reinterpret_cast<const char*> (argv[i])));
                    break;
                // True and false have no data, so the tag alone is the value and argv is not
                // touched.
                case LO_TRUE:
                    message.arguments.emplace_back (true);
                    break;
                case LO_FALSE:
                    message.arguments.emplace_back (false);
                    break;
                default:
                    ADD_FAILURE() << "unexpected type " << (char) types[i];
                    return std::nullopt;
            }
        }

        return message;
    }

    // Samples shared by the three comparisons below. Strings of 0, 1, 3, 4 and 5 bytes step around
    // the 4-byte padding, ints reach both ends of their range, and floats include -0.0, the
    // subnormal 1.0e-40 and infinity. Array marks must stay out, as toLiblo fails on them.
    std::vector<Message> sampleMessages()
    {
        const auto address = ProLink::addressFor ("GiveListOfSnapshot");
        return {
            { "/x", {} },
            { "/abc", {} },
            { address, { 0 } },
            { address, { 7, juce::String ("ab"), true, 1.5f } },
            { address, { std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), -1 } },
            { address, { -0.0f, 1.0e-40f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::infinity(), 120.4f } },
            { address, { juce::String(), juce::String ("a"), juce::String ("abc"), juce::String ("abcd"), juce::String ("abcde") } },
            { address, { juce::String::fromUTF8 ("Ch\xc3\xb6r \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x8e\xb9") } },
            { address, { true, false, false, true } },
            { address, { 3, 2, 4, juce::String ("Verse"), 9, juce::String ("Chorus") } },
            { ProLink::addressFor ("NotifyRemoteOperation"), { 6, 602 } },
            ProLink::Session::succeeded (8, ProLink::addressFor ("RecallSnapshot")),
            ProLink::Session::failed (-5, "/desk.example/remote/LoadSession"),
            { juce::String::fromUTF8 ("/caf\xc3\xa9/remote/Ping"), { 1 } },
        };
    }

    // == on floats takes -0.0 and 0.0 as equal, so bits are compared instead. Only positions where
    // a holds a float are checked; other differences are left to the comparison of whole messages
    // that the callers make first.
    bool sameFloatBits (const Message& a, const Message& b)
    {
        // Comes first because the loop indexes b by a's count.
        if (a.arguments.size() != b.arguments.size())
            return false;

        for (size_t i = 0; i < a.arguments.size(); ++i)
            if (auto* fa = std::get_if<float> (&a.arguments[i]))
                if (auto* fb = std::get_if<float> (&b.arguments[i]); fb == nullptr || std::bit_cast<uint32_t> (*fa) != std::bit_cast<uint32_t> (*fb))
                    return false;

        return true;
    }
} // namespace

TEST (ProLinkOscCrossCheck, LibloReadsWhatWeEncode)
{
    for (const auto& message : sampleMessages())
    {
        SCOPED_TRACE (ProLink::describe (message).toStdString());
        const auto read = readByLiblo (ProLink::encode (message));
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (*read, message);
        EXPECT_TRUE (sameFloatBits (*read, message));
    }
}

TEST (ProLinkOscCrossCheck, WeDecodeWhatLibloSerialises)
{
    for (const auto& message : sampleMessages())
    {
        SCOPED_TRACE (ProLink::describe (message).toStdString());
        const auto bytes = serialisedByLiblo (message);
        const auto decoded = ProLink::decode (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ (*decoded, message);
        EXPECT_TRUE (sameFloatBits (*decoded, message));
    }
}

TEST (ProLinkOscCrossCheck, BothWriteTheSameBytes)
{
    // The two round trips are not enough here: decode ignores what padding holds, so a difference
    // there would show only in the bytes.
    for (const auto& message : sampleMessages())
        EXPECT_EQ (hex (ProLink::encode (message)), hex (serialisedByLiblo (message))) << ProLink::describe (message);
}

TEST (ProLinkOscCrossCheck, TypesWeDoNotSpeakYieldNoMessage)
{
    LoMessage m (lo_message_new());
    // The int in front is valid, so this shows that one unknown argument drops the whole message
    // instead of yielding a shortened one.
    lo_message_add_int32 (m.get(), 1);
    lo_message_add_double (m.get(), 2.0);

    size_t size = 0;
    auto* data = lo_message_serialise (m.get(), "/x/remote/SetTempo", nullptr, &size);
    // decode reads liblo's buffer directly, so it has to run before the free.
    EXPECT_FALSE (ProLink::decode (data, size).has_value());
    std::free (data);

    LoMessage withInt64 (lo_message_new());
    lo_message_add_int32 (withInt64.get(), 1);
    lo_message_add_int64 (withInt64.get(), 2);
    // data is reused, which is why the first buffer is freed above; size is overwritten by the
    // call.
    data = lo_message_serialise (withInt64.get(), "/x/remote/RecallSnapshot", nullptr, &size);
    EXPECT_FALSE (ProLink::decode (data, size).has_value());
    std::free (data);
}
