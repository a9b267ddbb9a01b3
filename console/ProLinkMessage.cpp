/*
 * Converts a Message to an OSC packet and back, and turns messages and texts into log lines.
 * encode and decode mirror each other: the address, a tag text that begins with a comma, then the
 * data in tag order, with each item starting on a multiple of 4. decode refuses a packet whose
 * structure is wrong, but bad UTF-8 inside a text is only replaced, by textFromUtf8. Log text is
 * built in a std::string and made a juce::String at the end. The functions share no mutable state,
 * so calls need no particular order.
 */
#include "console/ProLinkMessage.h"
#include "console/ProLinkBytes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#ifndef QUENORA_OSC_DOMAIN
#error "QUENORA_OSC_DOMAIN must name the domain of the console-link address prefix"
#endif

namespace ProLink
{
    namespace
    {
        constexpr juce::juce_wchar replacementCharacter = 0xfffd;

        // The last line takes whatever is left as an ArrayClose. A new kind of Argument needs its
        // own branch before it, or it would be written as "]".
        const char* tagOf (const Argument& argument)
        {
            if (std::holds_alternative<int> (argument))
                return "i";

            if (std::holds_alternative<float> (argument))
                return "f";

            if (std::holds_alternative<juce::String> (argument))
                return "s";

            if (auto* b = std::get_if<bool> (&argument))
                return *b ? "T" : "F";

            return std::holds_alternative<ArrayOpen> (argument) ? "[" : "]";
        }

        // A text of L bytes is followed by 4 - (L mod 4) zero bytes: always at least one, so the
        // text is terminated, and the next item starts on a multiple of 4.
        void appendPadded (juce::MemoryBlock& out, const char* text, size_t length)
        {
            static constexpr char zeros[4]{};
            out.append (text, length);
            // A text of 5 bytes gets 3 zeros and takes 8; one of 8 bytes gets 4 and takes 12.
            out.append (zeros, 4 - length % 4);
        }

        void appendPadded (juce::MemoryBlock& out, const juce::String& text)
        {
            // The length is in UTF-8 bytes, not characters, since the padding depends on the
            // encoded size.
            appendPadded (out, text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        // Where the item after a zero-terminated text starts, given the offset of its zero byte.
        size_t afterText (size_t zeroOffset)
        {
            // A zero at offset 5 gives 8, and a zero at 8 gives 12. This works because each item
            // starts on a multiple of 4. The result may lie past the end of the packet, so callers
            // compare it with the size.
            return (zeroOffset & ~size_t (3)) + 4;
        }

        std::optional<size_t> findZero (const uint8_t* data, size_t from, size_t size)
        {
            // Keeps `size - from` from wrapping, and covers an empty packet. The offset returned
            // below counts from `data`, not from `from`.
            if (from >= size)
                return std::nullopt;

            if (auto* zero = static_cast<const uint8_t*> (std::memchr (data + from, 0, size - from)))
                return size_t (zero - data);

            return std::nullopt;
        }

        // Length of the well-formed UTF-8 sequence at p (at most `left` bytes), or 0 when the bytes
        // there are not one: overlong forms, surrogates and code points above U+10FFFF are refused.
        size_t validSequenceLength (const uint8_t* p, size_t left, juce::juce_wchar& codePoint)
        {
            // Read before `left` is looked at, so callers must pass at least one byte. `codePoint`
            // is written only when the result is not 0.
            const auto lead = p[0];

            if (lead == 0)
                return 0; // a juce::String cannot hold a NUL; it would cut the text short

            if (lead < 0x80)
            {
                codePoint = lead;
                return 1;
            }

            // The lead byte gives the length and the top bits of the value. `minimum` is the
            // smallest code point that needs that many bytes, which is how overlong forms are
            // found at the end.
            size_t length = 0;
            uint32_t value = 0, minimum = 0;

            if ((lead & 0xe0) == 0xc0)
            {
                length = 2;
                value = lead & 0x1f;
                minimum = 0x80;
            }
            else if ((lead & 0xf0) == 0xe0)
            {
                length = 3;
                value = lead & 0x0f;
                minimum = 0x800;
            }
            else if ((lead & 0xf8) == 0xf0)
            {
                length = 4;
                value = lead & 0x07;
                minimum = 0x10000;
            }
            else
            {
                return 0;
            }

            // A sequence cut off by the end of the text is refused before its missing bytes are
            // read.
            if (length > left)
                return 0;

            for (size_t i = 1; i < length; ++i)
            {
                if ((p[i] & 0xc0) != 0x80)
                    return 0;

                // Each following byte adds six bits: e2 82 ac starts with 0x02, becomes 0x82, then
                // 0x20ac.
                value = (value << 6) | (p[i] & 0x3f);
            }

            // The bytes c0 80 give 0, which is below 0x80, and so are refused as overlong.
            if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                return 0;

            codePoint = (juce::juce_wchar) value;
            return length;
        }

        void appendHexEscape (std::string& out, juce::juce_wchar c)
        {
            char text[16];

            if (c < 0x100)
                std::snprintf (text, sizeof (text), "\\x%02X", (unsigned) c);
            else
                std::snprintf (text, sizeof (text), "\\u%04X", (unsigned) c);

            out += text;
        }

        bool isControl (juce::juce_wchar c)
        {
            // Besides the C0 and C1 controls and DEL, this takes in the Unicode line and paragraph
            // separators, which could split a log line.
            return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
        }

        /** The escaped form of at most `limit` characters of the text, built in one pass: a
            juce::String looks for its own end on every append, which made long texts quadratic. */
        std::string escaped (const juce::String& text, bool quoteToo, size_t limit = std::numeric_limits<size_t>::max())
        {
            std::string result;
            // Capped by `limit`, so that a huge text that will be cut does not reserve its full
            // size.
            result.reserve (std::min ((size_t) text.getNumBytesAsUTF8(), limit) + 16);
            size_t count = 0;

            // `count` counts characters of the source, not of the result: a newline uses up one of
            // the limit although it is written as two characters.
            for (auto p = text.getCharPointer(); ! p.isEmpty() && count < limit; ++count)
            {
                const auto c = p.getAndAdvance();

                // Doubling the backslash keeps a text that holds a backslash and an "n" apart from
                // one that holds a newline.
                if (c == '\\')
                    result += "\\\\";
                else if (quoteToo && c == '"')
                    result += "\\\"";
                else if (c == '\n')
                    result += "\\n";
                else if (c == '\r')
                    result += "\\r";
                else if (c == '\t')
                    result += "\\t";
                else if (isControl (c))
                    appendHexEscape (result, c);
                else
                {
                    // A code point takes at most 4 bytes in UTF-8. write() moves the pointer on,
                    // so its distance from the start of the array is the number of bytes written.
                    char bytes[8];
                    juce::CharPointer_UTF8 writer (bytes);
                    writer.write (c);
                    result.append (bytes, (size_t) (writer.getAddress() - bytes));
                }
            }

            return result;
        }

        juce::String fromUtf8 (const std::string& text)
        {
            return juce::String::fromUTF8 (text.data(), (int) text.size());
        }

        /** A text for the log: escaped, in double quotes when `quoted`, and cut after its first
            `maxLoggedCharacters` characters with a note of how many were left out. */
        void appendLogged (std::string& out, const juce::String& text, bool quoted)
        {
            if (quoted)
                out += '"';

            out += escaped (text, quoted, maxLoggedCharacters);

            if (quoted)
                out += '"';

            // A text never has more characters than bytes, so characters are counted only when the
            // bytes exceed the limit. A text 3 characters too long gets "... (3 more characters)",
            // placed after the closing quote.
            if (text.getNumBytesAsUTF8() > maxLoggedCharacters)
                if (const auto length = (size_t) text.length(); length > maxLoggedCharacters)
                    out += "... (" + std::to_string (length - maxLoggedCharacters) + " more characters)";
        }
    } // namespace

    // Numbers only: a bool, a text or an array mark gives nothing, just as an index past the end
    // does.
    std::optional<int> Message::intAt (size_t index) const
    {
        if (index >= arguments.size())
            return std::nullopt;

        const auto& argument = arguments[index];

        if (auto* i = std::get_if<int> (&argument))
            return *i;

        if (auto* f = std::get_if<float> (&argument))
        {
            // std::round rounds halves away from zero. A NaN, an infinity or a value past the
            // int range has no integer reading; converting it would be undefined.
            const auto rounded = std::round ((double) *f);

            // Written as a negated range test because comparisons with NaN are false, which sends
            // NaN to the return. Comparing as double matters at the top: the float 2147483648 is
            // one past the largest int and is refused, where a comparison in float would let it
            // through.
            if (! (rounded >= (double) std::numeric_limits<int>::min() && rounded <= (double) std::numeric_limits<int>::max()))
                return std::nullopt;

            return (int) rounded;
        }

        return std::nullopt;
    }

    juce::String Message::command() const
    {
        // Takes the part after the last slash, so this undoes addressFor only for a command
        // without a slash of its own. An address with no slash comes back whole.
        return address.fromLastOccurrenceOf ("/", false, false);
    }

    juce::String addressPrefix()
    {
        return juce::String ("/") + QUENORA_OSC_DOMAIN + "/remote/";
    }

    juce::String addressFor (const juce::String& command)
    {
        // The prefix already ends in a slash, so `command` is given without one.
        return addressPrefix() + command;
    }

    // The address "/a" with the int 5 takes 12 bytes: 4 for the padded address, 4 for the padded
    // ",i" and 4 for the number. The address is not checked here, but decode refuses one that does
    // not begin with a slash.
    juce::MemoryBlock encode (const Message& message)
    {
        juce::MemoryBlock out;
        appendPadded (out, message.address);

        // The comma is written even without arguments, so the tag text is present in each encoded
        // packet.
        juce::String tags (",");

        for (const auto& argument : message.arguments)
        {
            tags << tagOf (argument);
        }

        appendPadded (out, tags);

        // Must go through the arguments in the same order as the tag loop, since the tags alone
        // tell the reader what each piece of data is.
        for (const auto& argument : message.arguments)
        {
            // Bools and array marks are all in the tag; they carry no data.
            if (auto* i = std::get_if<int> (&argument))
                appendWord (out, (uint32_t) *i);
            else if (auto* f = std::get_if<float> (&argument))
                appendWord (out, std::bit_cast<uint32_t> (*f));
            else if (auto* s = std::get_if<juce::String> (&argument))
                appendPadded (out, *s);
        }

        return out;
    }

    // `position` stays a multiple of 4 and never passes `size` once checked; the reads below rely
    // on that. A failure gives up the whole message, so no partial one is returned. Array marks
    // are not checked for balance, and bytes after the last argument are ignored.
    std::optional<Message> decode (const void* rawData, size_t size)
    {
        if (rawData == nullptr)
            return std::nullopt;

        const auto* data = static_cast<const uint8_t*> (rawData);

        const auto addressEnd = findZero (data, 0, size);

        if (! addressEnd)
            return std::nullopt;

        auto position = afterText (*addressEnd);

        // An address whose padding is cut off is refused. data[0] can be read because a zero byte
        // was found, so the packet is not empty.
        if (position > size || data[0] != '/')
            return std::nullopt;

        Message message;
        message.address = textFromUtf8 (data, *addressEnd);

        // A packet that ends after its address is accepted as a message without arguments.
        if (position == size)
            return message;

        const auto tagsStart = position;
        const auto tagsEnd = findZero (data, tagsStart, size);

        if (! tagsEnd)
            return std::nullopt;

        position = afterText (*tagsEnd);

        if (position > size || data[tagsStart] != ',')
            return std::nullopt;

        // Every tag is one ASCII character, so a tag text with any other byte is refused below
        // as an unknown tag; that covers tag texts that are not valid UTF-8.
        for (auto t = tagsStart + 1; t < *tagsEnd; ++t)
        {
            switch (data[t])
            {
                case 'T':
                    message.arguments.emplace_back (true);
                    break;

                case 'F':
                    message.arguments.emplace_back (false);
                    break;

                case '[':
                    message.arguments.emplace_back (ArrayOpen{});
                    break;

                case ']':
                    message.arguments.emplace_back (ArrayClose{});
                    break;

                case 'i':
                case 'f':
                {
                    // The subtraction cannot wrap because `position` is at most `size` here.
                    if (size - position < 4)
                        return std::nullopt;

                    const auto word = readWord (data + position);
                    position += 4;

                    if (data[t] == 'i')
                        message.arguments.emplace_back ((int) word);
                    else
                        message.arguments.emplace_back (std::bit_cast<float> (word));

                    break;
                }

                case 's':
                {
                    const auto end = findZero (data, position, size);

                    // The padding has to fit as well as the text. With "abcd" at offset 8 the zero
                    // is at 12 and the next item at 16, so `size` must be at least 16.
                    if (! end || afterText (*end) > size)
                        return std::nullopt;

                    message.arguments.emplace_back (textFromUtf8 (data + position, *end - position));
                    position = afterText (*end);
                    break;
                }

                // The data size of an unknown tag is not known, so the arguments after it could
                // not be located.
                default:
                    return std::nullopt;
            }
        }

        return message;
    }

    // The first pass only checks, so valid text is converted directly. Text with a bad byte is
    // rebuilt code point by code point, with one replacement character for each refused byte: 61
    // ff 62 becomes "a", U+FFFD, "b". A zero byte counts as bad too, so it does not end the text
    // early.
    juce::String textFromUtf8 (const void* rawData, size_t size)
    {
        if (rawData == nullptr || size == 0)
            return {};

        const auto* data = static_cast<const uint8_t*> (rawData);
        juce::juce_wchar codePoint = 0;
        bool valid = true;

        for (size_t i = 0; i < size && valid;)
        {
            const auto length = validSequenceLength (data + i, size - i, codePoint);
            valid = length != 0;
            i += length;
        }

        if (valid)
            return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

        std::vector<juce::juce_wchar> codePoints;
        // Each code point uses up at least one byte, so `size` entries are enough, and one more
        // holds the closing zero.
        codePoints.reserve (size + 1);

        for (size_t i = 0; i < size;)
        {
            const auto length = validSequenceLength (data + i, size - i, codePoint);

            if (length == 0)
            {
                codePoints.push_back (replacementCharacter);
                // Steps over one byte only, so that valid text right after a broken sequence is
                // kept: e2 41 becomes U+FFFD and "A".
                ++i;
            }
            else
            {
                codePoints.push_back (codePoint);
                i += length;
            }
        }

        // The string constructor below finds the end of the text by this zero.
        codePoints.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
    }

    juce::String escapeForLog (const juce::String& text)
    {
        // No length limit here, and double quotes are left as they are.
        return fromUtf8 (escaped (text, false));
    }

    // The command "go" with 1, true and the text "x" is written as go [1, T, "x"]. Command and
    // texts are both escaped and cut by appendLogged, which, with the cap on arguments, bounds the
    // length of the line.
    juce::String describe (const Message& message)
    {
        // A frame of a mebibyte may hold a hundred thousand arguments: the line shows this many,
        // then "... (N more arguments)".
        constexpr size_t maxLoggedArguments = 32;

        std::string out;
        appendLogged (out, message.command(), false);
        out += " [";
        bool first = true;
        size_t shown = 0;

        for (const auto& argument : message.arguments)
        {
            if (! std::exchange (first, false))
                out += ", ";

            // `shown` is compared before it is raised, so 32 arguments are written and the 33rd
            // brings the note: 40 arguments end in "... (8 more arguments)". With exactly 32 the
            // loop ends first and there is no note.
            if (shown++ == maxLoggedArguments)
            {
                out += "... (" + std::to_string (message.arguments.size() - maxLoggedArguments) + " more arguments)";
                break;
            }

            if (auto* i = std::get_if<int> (&argument))
                out += std::to_string (*i);
            else if (auto* f = std::get_if<float> (&argument))
                out += juce::String (*f).toStdString();
            else if (auto* s = std::get_if<juce::String> (&argument))
                appendLogged (out, *s, true);
            else
                out += tagOf (argument); // T, F, [ and ] are written as their tags
        }

        out += "]";
        return fromUtf8 (out);
    }
} // namespace ProLink
