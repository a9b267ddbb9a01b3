/*
 * Pins how messages turn into OSC bytes and back, how malformed input is refused or repaired, and
 * how messages are written to the log. Many tests walk a table of cases; decodeTable turns a byte
 * table into data and decodes it, so a refused message shows as an empty optional. Structure is
 * handled strictly, since one bad tag or missing byte drops the whole message, while text is
 * repaired: malformed UTF-8 becomes replacement characters and the message still counts.
 */
#include "console/ProLinkMessage.h"
#include "tests/console/ProLinkTestBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ProLinkTestBytes::bytes;
using ProLinkTestBytes::hex;

namespace
{
    using ProLink::Argument;
    using ProLink::ArrayClose;
    using ProLink::ArrayOpen;
    using ProLink::Message;

    std::optional<Message> decodeTable (const std::string& table)
    {
        const auto data = bytes (table);
        return ProLink::decode (data.getData(), data.getSize());
    }
} // namespace

TEST (ProLinkMessage, EncodesAddressTagsAndArgumentsPadded)
{
    struct Case
    {
        const char* what;
        Message message;
        std::string expected;
    };

    // Addresses, tag text and strings end with at least one zero and are padded to a multiple of
    // 4, so '/abc' gets four zeros and 'ab' gets two. In the third row ',isTf' takes 5 + 3 bytes,
    // then come 7, 'ab' and 1.5 as 3FC00000; true lives in its tag alone and adds no data, as do
    // false and array marks.
    const Case cases[]{
        { "no arguments", { "/x", {} }, "'/x' 0000 ',' 000000" },
        { "address of exactly 4 bytes", { "/abc", {} }, "'/abc' 00000000 ',' 000000" },
        { "int, string, true, float",
          { "/x", { 7, juce::String ("ab"), true, 1.5f } },
          "'/x' 0000 ',isTf' 000000 00000007 'ab' 0000 3FC00000" },
        { "negative int, false, arrays",
          { "/x", { -2, false, ArrayOpen{}, 0, ArrayClose{} } },
          "'/x' 0000 ',iF[i]' 0000 FFFFFFFE 00000000" },
        { "empty and 4-byte strings", { "/x", { juce::String(), juce::String ("abcd") } }, "'/x' 0000 ',ss' 00 00000000 'abcd' 00000000" },
        { "UTF-8 string", { "/x", { juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9") } }, "'/x' 0000 ',s' 0000 C3A974C3A9 000000" },
        { "negative zero and infinity", { "/x", { -0.0f, std::numeric_limits<float>::infinity() } }, "'/x' 0000 ',ff' 00 80000000 7F800000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto encoded = ProLink::encode (c.message);
        // Comparing bytes also pins the sign of -0.0, which == on floats cannot tell from 0.0.
        EXPECT_EQ (hex (encoded), hex (c.expected));

        const auto decoded = ProLink::decode (encoded.getData(), encoded.getSize());
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ (*decoded, c.message);
    }
}

TEST (ProLinkMessage, DecodesAddressOnlyAndIgnoresPaddingAndTrailingBytes)
{
    const auto bare = decodeTable ("'/x' 0000");
    ASSERT_TRUE (bare.has_value());
    EXPECT_EQ (bare->address, "/x");
    EXPECT_TRUE (bare->arguments.empty());

    // The first zero ends a text: the FF and EE in the padding make no difference, and bytes after
    // the last announced argument are left alone.
    const auto sloppy = decodeTable ("'/x' 00FF ',is' 00 00000009 'ab' 00EE 'trailing garbage'");
    ASSERT_TRUE (sloppy.has_value());
    EXPECT_EQ (*sloppy, (Message{ "/x", { 9, juce::String ("ab") } }));

    const auto commaOnly = decodeTable ("'/x' 0000 ',' 000000");
    ASSERT_TRUE (commaOnly.has_value());
    EXPECT_TRUE (commaOnly->arguments.empty());
}

TEST (ProLinkMessage, MalformedInputYieldsNoMessage)
{
    struct Case
    {
        const char* what;
        std::string table;
    };

    // Padding may hold other bytes but must be there: '/x' 00 is 3 bytes where 4 are needed. A tag
    // outside the known set spoils the whole message even when its data is complete, as with the
    // blob and the 8-byte 'd'.
    const Case cases[]{
        { "empty", "" },
        { "no zero byte", "'/abc'" },
        { "address padding cut short", "'/x' 00" },
        { "address padding missing after 4 bytes", "'/abc' 000000" },
        { "empty address", "00000000 ',' 000000" },
        { "address without slash", "'x/y' 00 ',' 000000" },
        { "tag text without comma", "'/x' 0000 'i' 000000 00000001" },
        { "empty tag text", "'/x' 0000 00000000" },
        { "tag text not terminated", "'/x' 0000 ',iii'" },
        { "tag text padding cut short", "'/x' 0000 ',iiii' 00" },
        { "ints announced, none given", "'/x' 0000 ',ii' 00" },
        { "blob tag", "'/x' 0000 ',b' 0000 00000001 41000000" },
        { "unknown tag", "'/x' 0000 ',d' 0000 0000000000000000" },
        { "int with 3 data bytes", "'/x' 0000 ',i' 0000 000000" },
        { "float with no data", "'/x' 0000 ',f' 0000" },
        { "second int missing", "'/x' 0000 ',ii' 00 00000001" },
        { "string not terminated", "'/x' 0000 ',s' 0000 'abcd'" },
        { "string padding cut short", "'/x' 0000 ',s' 0000 'abcde' 00" },
        { "non-ASCII tag", "'/x' 0000 ',' C3A9 00" },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (decodeTable (c.table).has_value()) << c.what;

    // A null pointer must be refused even when a non-zero size comes with it.
    EXPECT_FALSE (ProLink::decode (nullptr, 8).has_value());
}

TEST (ProLinkMessage, MalformedUtf8TextIsReplacedNotTrusted)
{
    struct Case
    {
        const char* what;
        std::string table;
        juce::String expected;
    };

    const auto r = juce::String::charToString (0xfffd);

    // Each byte that belongs to no valid sequence becomes one U+FFFD, so the overlong pair C0 AF
    // gives two and the surrogate ED A0 80 gives three. A zero byte is replaced as well rather
    // than ending the text, because the size passed in sets its length.
    const Case cases[]{
        { "valid", "'a' C3A9 'b'", juce::String::fromUTF8 ("a\xc3\xa9"
                                                           "b") },
        { "four-byte", "F09F8EB9", juce::String::charToString (0x1f3b9) },
        { "lone continuation byte", "'a' 80 'b'", "a" + r + "b" },
        { "overlong slash", "C0AF", r + r },
        { "surrogate", "EDA080", r + r + r },
        { "past U+10FFFF", "F4908080", r + r + r + r },
        { "cut sequence", "'a' E282", "a" + r + r },
        { "NUL", "'a' 00 'b'", "a" + r + "b" },
        { "Latin-1", "'caf' E9", "caf" + r },
    };

    for (const auto& c : cases)
    {
        const auto data = bytes (c.table);
        EXPECT_EQ (ProLink::textFromUtf8 (data.getData(), data.getSize()), c.expected) << c.what;
    }

    // The same rule holds for addresses and string arguments of a message.
    const auto decoded = decodeTable ("'/x' FF 00 ',s' 0000 'ok' C0 00");
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (decoded->address, "/x" + r);
    EXPECT_EQ (decoded->arguments.at (0), Argument (juce::String ("ok") + r));
}

TEST (ProLinkMessage, IntAtRoundsFloatsHalvesAwayFromZero)
{
    const Message message{ "/x",
                           { 7,
                             2.5f,
                             -2.5f,
                             2.4f,
                             -0.5f,
                             juce::String ("3"),
                             true,
                             ArrayOpen{},
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             3.0e9f,
                             -2147483648.0f,
                             2147483520.0f,
                             std::numeric_limits<int>::min() } };

    // Matched to the arguments by index. Halves go away from zero, so -2.5 gives -3 and -0.5 gives
    // -1. A string, bool or array mark has no int value, nor has NaN, infinity or 3.0e9, which
    // lies beyond 2147483647. 2147483520 is the largest float below 2^31, so both ends of the
    // range are covered.
    const std::optional<int> expected[]{
        7,
        3,
        -3,
        2,
        -1,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::numeric_limits<int>::min(),
        2147483520,
        std::numeric_limits<int>::min()
    };

    ASSERT_EQ (std::size (expected), message.arguments.size());

    for (size_t i = 0; i < message.arguments.size(); ++i)
        EXPECT_EQ (message.intAt (i), expected[i]) << "argument " << i;

    EXPECT_EQ (message.intAt (message.arguments.size()), std::nullopt);
    EXPECT_EQ (Message{}.intAt (0), std::nullopt);
}

TEST (ProLinkMessage, AddressesUseOurDomainAndCommandsAreTheLastPart)
{
    EXPECT_EQ (ProLink::addressPrefix(), juce::String ("/") + QUENORA_OSC_DOMAIN + "/remote/");
    EXPECT_EQ (ProLink::addressFor ("ResultCommand"), juce::String ("/") + QUENORA_OSC_DOMAIN + "/remote/ResultCommand");

    // command is the text after the last slash, whatever domain comes before it; a closing slash
    // therefore gives an empty command.
    EXPECT_EQ ((Message{ "/any.where/remote/RecallSnapshot", {} }).command(), "RecallSnapshot");
    EXPECT_EQ ((Message{ "/RecallSnapshot", {} }).command(), "RecallSnapshot");
    EXPECT_EQ ((Message{ "/a/b/", {} }).command(), "");
}

TEST (ProLinkMessage, LogTextEscapesControlCharacters)
{
    struct Case
    {
        juce::String text, expected;
    };

    const Case cases[]{
        { "Desk 1", "Desk 1" },
        { juce::String::fromUTF8 ("Caf\xc3\xa9 \xe4\xb8\xad"), juce::String::fromUTF8 ("Caf\xc3\xa9 \xe4\xb8\xad") },
        { "a\nProLink: connected to evil", "a\\nProLink: connected to evil" },
        { "a\r\tb", "a\\r\\tb" },
        { "bell\a esc\x1b[31m", "bell\\x07 esc\\x1B[31m" },
        { "del\x7f", "del\\x7F" },
        { "c1" + juce::String::charToString (0x85), "c1\\x85" },
        { "ls" + juce::String::charToString (0x2028) + "ps" + juce::String::charToString (0x2029), "ls\\u2028ps\\u2029" },
        { "back\\slash \"quoted\"", "back\\\\slash \"quoted\"" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ProLink::escapeForLog (c.text), c.expected) << c.text;
}

TEST (ProLinkMessage, DescribeWritesEveryArgumentKindSafely)
{
    const Message message{ "/some.where/remote/Store\nSnapshot",
                           { -3, 1.5f, juce::String ("a\"b\n"), true, false, ArrayOpen{}, 0, ArrayClose{} } };

    // Only the command part of the address is written. Strings stand in quotes, so unlike in
    // escapeForLog a quote inside them is escaped too.
    EXPECT_EQ (ProLink::describe (message), "Store\\nSnapshot [-3, 1.5, \"a\\\"b\\n\", T, F, [, 0, ]]");
    EXPECT_EQ (ProLink::describe (Message{ "/x/Ping", {} }), "Ping []");
    EXPECT_FALSE (ProLink::describe (message).containsAnyOf ("\n\r"));
}

TEST (ProLinkMessage, LongTextsAreLoggedShortWithWhatWasLeftOut)
{
    const auto a300 = juce::String::repeatedString ("a", 300);
    // The expected texts below hold fixed counts, so they fit only a limit of 256: 300 - 256 = 44
    // left out.
    const auto shown = juce::String::repeatedString ("a", (int) ProLink::maxLoggedCharacters);
    // 257 characters of 4 UTF-8 bytes each: cut at 256 and reported as 1 more, so the limit counts
    // characters, not bytes.
    const auto emoji = juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4"), 257);

    // clang-format off
    const std::pair<ProLink::Message, juce::String> cases[] = {
        { { "/x/remote/Cmd", { juce::String::repeatedString ("a", (int) ProLink::maxLoggedCharacters) } }, "Cmd [\"" + shown + "\"]" },
        { { "/x/remote/Cmd", { a300, 5 } },        "Cmd [\"" + shown + "\"... (44 more characters), 5]" },
        { { "/x/remote/" + a300, {} },             shown + "... (44 more characters) []" },
        { { "/x/remote/Cmd", { emoji } },          "Cmd [\"" + juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4"), 256) + "\"... (1 more characters)]" },
    };
    // clang-format on

    for (auto& [message, expected] : cases)
        EXPECT_EQ (ProLink::describe (message), expected);

    // Escaping stays whole for the log's other texts, however long.
    EXPECT_EQ (ProLink::escapeForLog (juce::String::repeatedString ("\n\x01", 1000)), juce::String::repeatedString ("\\n\\x01", 1000));
}
