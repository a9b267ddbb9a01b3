/*
 * Pins down how JsonText turns text into juce::var values and back. The reading tests feed raw
 * bytes to JsonText::read and compare either the value or the exact error message, which carries
 * line and column counted from 1. The writing test sets JsonText::write against JUCE's own writer,
 * then reads the written text again to show that both directions agree. Bad input falls into two
 * groups: broken structure refuses the whole text, while broken characters inside a string are
 * replaced by U+FFFD and reading goes on.
 */
#include "core/JsonText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    juce::String repeated (const char* piece, int times)
    {
        return juce::String::repeatedString (piece, times);
    }

    /** What reading gives, in one line: the value as one-line JSON (strings as their UTF-8 with
        each character outside ASCII as U+XXXX), or "error: " and the message. */
    juce::String outcome (const void* data, size_t size)
    {
        juce::var value;
        auto result = JsonText::read (data, size, value);

        if (result.failed())
        {
            // The variable starts out void, so this shows that a refused text leaves no half-built
            // value behind for the caller.
            EXPECT_TRUE (value.isVoid());
            return "error: " + result.getErrorMessage();
        }

        // JSON has no notation for infinity, so such a double is named by its sign here and never
        // reaches the JSON writer below.
        if (value.isDouble() && ! std::isfinite ((double) value))
            return (double) value > 0 ? "double inf" : "double -inf";

        // The prefix is needed because an int and an int64 look alike as JSON text: 42 would print
        // the same for both. Kinds other than these three get no prefix.
        juce::String kind = value.isInt() ? "int " : value.isInt64() ? "int64 "
                                                 : value.isDouble()  ? "double "
                                                                     : "";
        return kind + juce::JSON::toString (value, true);
    }

    juce::String outcome (const juce::String& text)
    {
        // The byte count leaves out the terminating null, so the reader sees just the characters
        // of the text. An empty string arrives as size 0 and gives the "unexpected end of input"
        // case.
        return outcome (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
} // namespace

// Whole numbers take the smallest kind the reader allows: 2147483647 is an int, 999999999999999999
// an int64, and 99999999999999999999 falls back to the double 1.0e20. The lowest 32-bit value,
// -2147483648, comes back as int64, not int. Leading zeros are accepted, so "-007" is -7. An
// exponent beyond the range of a double is no error: 1e400 gives infinity, and -0.5e-5000 gives
// zero with its sign kept. After the value only white space may follow.
TEST (JsonText, HostileAndUnusualTextsAreReadOrRefusedSafely)
{
    // At 50000 levels, a reader that recursed without a limit could run out of stack. The error
    // names the bracket that breaks the limit: with 64 levels allowed, that is the 65th "[", at
    // column 65.
    const auto deepArrays = repeated ("[", 50000) + repeated ("]", 50000);
    // Each level is the five characters {"a": so 64 levels fill columns 1 to 320 and the 65th
    // brace stands at column 321.
    const auto deepObjects = repeated ("{\"a\":", 50000) + "1" + repeated ("}", 50000);
    // Exactly maxDepth levels must still be read, which fixes the limit as inclusive.
    const auto deepest = repeated ("[", JsonText::maxDepth) + repeated ("]", JsonText::maxDepth);
    const auto oneTooDeep = "\n  " + repeated ("[", JsonText::maxDepth + 1) + repeated ("]", JsonText::maxDepth + 1);

    // clang-format off
    const std::pair<juce::String, juce::String> cases[] = {
        { deepArrays,                    "error: 1:65: error: nested deeper than 64 levels" },
        { deepObjects,                   "error: 1:321: error: nested deeper than 64 levels" },
        { oneTooDeep,                    "error: 2:67: error: nested deeper than 64 levels" },
        { deepest,                       repeated ("[", JsonText::maxDepth) + repeated ("]", JsonText::maxDepth) },
        { "-",                           "error: 1:2: error: syntax error while parsing value - invalid number; expected digit after '-'; last read: '-'" },
        { "{\"a\": -",                   "error: 1:8: error: syntax error while parsing value - invalid number; expected digit after '-'; last read: '-'" },
        { "[1, -]",                      "error: 1:6: error: syntax error while parsing value - invalid number; expected digit after '-'; last read: '-]'" },
        { "",                            "error: 1:1: error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal" },
        { "null",                        "null" },
        { "42",                          "int 42" },
        { "42 garbage",                  "error: 1:4: error: syntax error while parsing value - invalid literal; last read: '42 g'; expected end of input" },
        { "{} x",                        "error: 1:4: error: syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input" },
        { "{}\r\n\t ",                   "{}" },
        { "[1] [2]",                     "error: 1:5: error: syntax error while parsing value - unexpected '['; expected end of input" },
        { "{\"a\": 1,}",                 "error: 1:9: error: syntax error while parsing object key - unexpected '}'; expected string literal" },
        { "'single'",                    "error: 1:1: error: syntax error while parsing value - invalid literal; last read: '''" },
        { "2147483647",                  "int 2147483647" },
        { "-2147483648",                 "int64 -2147483648" },
        { "999999999999999999",          "int64 999999999999999999" },
        { "99999999999999999999",        "double 1.0e20" },
        { "-007",                        "int -7" },
        { "00.5",                        "double 0.5" },
        { "0",                           "int 0" },
        { "1.5e3",                       "double 1500.0" },
        { "1e400",                       "double inf" },
        { "-1e99999999999",              "double -inf" },
        { "1e5000",                      "double inf" },
        { "-0.5e-5000",                  "double -0.0" },
        { "1e-99999999999",              "double 0.0" },
    };
    // clang-format on

    for (auto& [text, expected] : cases)
        EXPECT_EQ (outcome (text), expected) << text.substring (0, 80);
}

// An escaped surrogate pair is joined: D83C and DFA4 give 0x10000 + 0x3C * 0x400 + 0x3A4 =
// U+1F3A4, the bytes f0 9f 8e a4. A half without its partner becomes one U+FFFD, and after a lone
// high half the next escape is looked at afresh, so high, high, low gives U+FFFD and then the
// joined character. Malformed UTF-8 is replaced byte by byte: the overlong c0 af gives two, the
// encoded surrogate ed a0 80 three, and f4 90 80 80, above U+10FFFF, four.
TEST (JsonText, StringsKeepEveryCharacterAndReplaceWhatIsBroken)
{
    // The UTF-8 bytes of U+FFFD. An escaped null turns into it too, since a null inside a
    // null-terminated string would cut off what follows.
    const auto fffd = "\xef\xbf\xbd";

    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        { R"("\ud83c\udfa4 Vox")",            "\xf0\x9f\x8e\xa4 Vox" }, // joined: five characters
        { R"("\uD83C\uDFA4")",                "\xf0\x9f\x8e\xa4" },
        { "\"\xf0\x9f\x8e\xa4 raw\"",         "\xf0\x9f\x8e\xa4 raw" },
        { R"("\u00e9\u20ac\t\u0007\u001b\/")", "\xc3\xa9\xe2\x82\xac\t\x07\x1b/" },
        { R"("\ud83c Vox")",                  std::string (fffd) + " Vox" },  // high alone
        { R"("\udfa4")",                      fffd },                          // low alone
        { R"("\udfa4\ud83c")",                std::string (fffd) + fffd },     // in the wrong order
        { R"("\ud83c\ud83c\udfa4")",          std::string (fffd) + "\xf0\x9f\x8e\xa4" },
        { R"("\ud83c\u0041")",                std::string (fffd) + "A" },
        { R"("\ud83c\\udfa4")",               std::string (fffd) + "\\udfa4" }, // an escaped backslash, no escape
        { R"("a\u0000b")",                    std::string ("a") + fffd + "b" },
        { "\"a\xff" "b\xc0\xaf" "c\xed\xa0\x80" "d\xf4\x90\x80\x80" "e\xe2\x82\"",
          std::string ("a") + fffd + "b" + fffd + fffd + "c" + fffd + fffd + fffd + "d" + fffd + fffd + fffd + fffd + "e" + fffd + fffd },
        { R"("\"quoted\" \\ back")",          "\"quoted\" \\ back" },
    };
    // clang-format on

    for (auto& [json, expected] : cases)
    {
        juce::var value;
        auto result = JsonText::read (json.data(), json.size(), value);
        ASSERT_TRUE (result.wasOk()) << json << ": " << result.getErrorMessage();
        EXPECT_EQ (value.toString(), juce::String::fromUTF8 (expected.data(), (int) expected.size())) << json;
        // Compares the bytes themselves, so that a difference which decoding into a juce::String
        // might even out still shows.
        EXPECT_EQ (std::string (value.toString().toRawUTF8()), expected) << json;
    }

    // Keys are decoded alike.
    juce::var object;
    // The first key holds a full pair and the second a lone low half. They must end up as two
    // different properties, the second one named U+FFFD.
    ASSERT_TRUE (JsonText::read (R"({"\ud83c\udfa4": 1, "\udfa4": 2})", object).wasOk());
    EXPECT_EQ ((int) object[juce::Identifier (juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4"))], 1);
    EXPECT_EQ ((int) object[juce::Identifier (juce::String::fromUTF8 (fffd))], 2);

    // A string cut off by the end of the text, or an escape cut off inside it, is refused.
    for (const char* cut : { "\"abc", "\"\\ud83c", "\"\\ud83c\\u", "\"\\", "[\"\\u12" })
        EXPECT_TRUE (JsonText::read (juce::String (cut), object).failed()) << cut;
}

TEST (JsonText, WriterKeepsJuceBytesButWritesJsonForEveryText)
{
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("plain", "a \"b\" \\ c/\t\r\n\b\f");
    object->setProperty ("emoji", juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4 Vox"));
    // A real BEL is followed by a backslash and the letter a as plain text. A writer that merely
    // replaced every "\a" in finished JSON could damage the second, which must stay an escaped
    // backslash and an a.
    object->setProperty ("controls", juce::String::fromUTF8 ("\x07\\a\x01\x1f\x7f"));
    object->setProperty ("list", juce::Array<juce::var>{ 1, 2.5, true, juce::var() });
    const juce::var value (object.get());

    // Only the BEL changes: JUCE's writer gives "\a", which JSON does not have.
    const auto juceText = juce::JSON::toString (value);
    const auto ours = JsonText::write (value);
    // Makes sure JUCE's text really holds the sequence replaced below. Without it the replacement
    // would change nothing and the comparison would no longer test the BEL.
    ASSERT_TRUE (juceText.contains ("\\a\\\\a"));
    EXPECT_EQ (ours, juceText.replace ("\\a\\\\a", "\\u0007\\\\a"));
    EXPECT_EQ (JsonText::write (value, true), juce::JSON::toString (value, true).replace ("\\a\\\\a", "\\u0007\\\\a"));

    juce::var back;
    ASSERT_TRUE (JsonText::read (ours, back).wasOk());
    for (auto* key : { "plain", "emoji", "controls" })
        EXPECT_EQ (back[key].toString(), value[key].toString()) << key;

    // Text that is not well-formed UTF-8, as a plugin or a device driver may hand over, is
    // written with U+FFFD for each bad byte; the value handed in is left as it was.
    const auto broken = juce::String (juce::CharPointer_UTF8 ("a\xff"
                                                              "b\xed\xa0\x80"
                                                              "c"));
    // Checks that juce::String has kept the bad bytes; had it repaired them, the writer would get
    // nothing broken to handle. The literals are split because b and c are hex digits and would
    // otherwise be taken into the escape before them.
    ASSERT_EQ (std::string (broken.toRawUTF8()), "a\xff"
                                                 "b\xed\xa0\x80"
                                                 "c");
    auto holder = juce::DynamicObject::Ptr (new juce::DynamicObject());
    holder->setProperty ("name", broken);
    // The same text also sits inside an array, so the repair has to reach nested values and not
    // just direct properties.
    holder->setProperty ("more", juce::Array<juce::var>{ broken });
    const juce::var brokenValue (holder.get());

    const auto written = JsonText::write (brokenValue);
    EXPECT_EQ (written, "{\r\n  \"name\": \"a\\ufffdb\\ufffd\\ufffd\\ufffdc\",\r\n  \"more\": [\r\n    \"a\\ufffdb\\ufffd\\ufffd\\ufffdc\"\r\n  ]\r\n}");
    EXPECT_EQ (std::string (brokenValue["name"].toString().toRawUTF8()), "a\xff"
                                                                         "b\xed\xa0\x80"
                                                                         "c");
    // Reading back yields U+FFFD characters and not the original bytes, so the replacement can't
    // be undone from the written text.
    ASSERT_TRUE (JsonText::read (written, back).wasOk());
    EXPECT_EQ (back["name"].toString(), juce::String::fromUTF8 ("a\xef\xbf\xbd"
                                                                "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                                                                "c"));
}
