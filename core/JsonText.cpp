#include "core/JsonText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
    //==============================================================================
    // UTF-8

    const char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

    /** The length of the well-formed UTF-8 sequence at `s`, or 0 when it is not one (a stray or
        missing continuation byte, an overlong form, a surrogate, a value past U+10FFFF). */
    size_t sequenceLength (const uint8_t* s, size_t available)
    {
        const auto lead = s[0];

        if (lead < 0x80)
            return 1;

        size_t length = 0;
        uint8_t low = 0x80, high = 0xbf; // the range of the second byte

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            length = 2;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
        {
            return 0;
        }

        if (available < length || s[1] < low || s[1] > high)
            return 0;

        for (size_t i = 2; i < length; ++i)
            if ((s[i] & 0xc0) != 0x80)
                return 0;

        return length;
    }

    bool isValidUtf8 (const char* data, size_t size)
    {
        const auto* s = reinterpret_cast<const uint8_t*> (data);

        for (size_t i = 0; i < size;)
        {
            if (s[i] < 0x80)
            {
                ++i;
                continue;
            }

            const auto length = sequenceLength (s + i, size - i);

            if (length == 0)
                return false;

            i += length;
        }

        return true;
    }

    /** Appends `size` bytes, each one that is not part of well-formed UTF-8 (and each NUL, which
        a juce::String cannot hold) as U+FFFD. */
    void appendValidUtf8 (std::string& out, const char* data, size_t size)
    {
        const auto* s = reinterpret_cast<const uint8_t*> (data);

        for (size_t i = 0; i < size;)
        {
            if (s[i] == 0)
            {
                out += replacement;
                ++i;
            }
            else if (s[i] < 0x80)
            {
                out += (char) s[i++];
            }
            else if (const auto length = sequenceLength (s + i, size - i); length == 0)
            {
                out += replacement;
                ++i;
            }
            else
            {
                out.append (data + i, length);
                i += length;
            }
        }
    }

    juce::String stringFrom (const std::string& bytes)
    {
        if (bytes.find ('\0') == std::string::npos && isValidUtf8 (bytes.data(), bytes.size()))
            return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

        std::string clean;
        clean.reserve (bytes.size() + 8);
        appendValidUtf8 (clean, bytes.data(), bytes.size());
        return juce::String::fromUTF8 (clean.data(), (int) clean.size());
    }

    //==============================================================================
    // Preparing the text for the parser, in one pass that keeps it as it is except for:
    // - a lone surrogate escape, which becomes "\ufffd" (the parser would refuse the file);
    // - a byte inside a string that is not well-formed UTF-8, which becomes U+FFFD (likewise);
    // - leading zeros of a number, which are dropped;
    // - a number with more than 18 integer digits or more than 3 exponent digits, which is
    //   rewritten in a short scientific form of nearly the same value, its exponent held within
    //   +-4000. Such a number never fits an integer key, and what the value rules make of a
    //   huge or tiny double (infinite, zero) does not change; the parser's long double then
    //   always holds it without overflowing.
    // The pass also notes where the nesting first goes deeper than allowed, for the message.

    constexpr size_t maxIntegerDigits = 18;
    constexpr size_t maxExponentDigits = 3;
    constexpr long long exponentLimit = 4000;

    static_assert (std::numeric_limits<long double>::max_exponent10 > exponentLimit + 20,
                   "the parser's numbers must hold every exponent the preparing pass lets through");

    bool isDigit (char c) { return c >= '0' && c <= '9'; }

    std::optional<uint32_t> hexAt (const char* in, size_t size, size_t i)
    {
        if (i + 4 > size)
            return {};

        uint32_t value = 0;

        for (size_t k = i; k < i + 4; ++k)
        {
            const auto c = in[k];
            const auto digit = (c >= '0' && c <= '9')   ? c - '0'
                               : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                               : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                        : -1;

            if (digit < 0)
                return {};

            value = value * 16 + (uint32_t) digit;
        }

        return value;
    }

    bool isHighSurrogate (uint32_t v) { return v >= 0xd800 && v <= 0xdbff; }
    bool isLowSurrogate (uint32_t v) { return v >= 0xdc00 && v <= 0xdfff; }

    /** Copies a string's bytes from just after its opening quote through its closing quote (or
        to the end of the text); returns the index after what was copied. */
    size_t copyString (const char* in, size_t size, size_t i, std::string& out)
    {
        while (i < size)
        {
            const auto c = in[i];

            if (c == '"')
            {
                out += c;
                return i + 1;
            }

            if (c == '\\')
            {
                if (auto unit = i + 1 < size && in[i + 1] == 'u' ? hexAt (in, size, i + 2) : std::nullopt)
                {
                    if (isHighSurrogate (*unit) && i + 7 < size && in[i + 6] == '\\' && in[i + 7] == 'u')
                    {
                        if (auto next = hexAt (in, size, i + 8); next && isLowSurrogate (*next))
                        {
                            out.append (in + i, 12);
                            i += 12;
                            continue;
                        }
                    }

                    if (isHighSurrogate (*unit) || isLowSurrogate (*unit))
                        out += "\\ufffd";
                    else
                        out.append (in + i, 6);

                    i += 6;
                    continue;
                }

                // Any other escape is the parser's to judge; an ASCII byte after the backslash is
                // copied with it so that an escaped quote does not end the string here.
                out += c;

                if (++i < size && (uint8_t) in[i] < 0x80)
                    out += in[i++];

                continue;
            }

            if ((uint8_t) c < 0x80)
            {
                out += c;
                ++i;
            }
            else if (const auto length = sequenceLength (reinterpret_cast<const uint8_t*> (in + i), size - i); length == 0)
            {
                out += replacement;
                ++i;
            }
            else
            {
                out.append (in + i, length);
                i += length;
            }
        }

        return i;
    }

    /** Copies or rewrites the number whose first digit is at `i`; returns the index after it. */
    size_t copyNumber (const char* in, size_t size, size_t i, std::string& out)
    {
        const auto start = i;

        while (i < size && in[i] == '0')
            ++i;

        const auto integerStart = i;

        while (i < size && isDigit (in[i]))
            ++i;

        const std::string integerDigits (in + integerStart, i - integerStart);
        std::string fraction;

        if (i < size && in[i] == '.')
        {
            const auto fractionStart = ++i;

            while (i < size && isDigit (in[i]))
                ++i;

            fraction.assign (in + fractionStart, i - fractionStart);
        }

        bool negativeExponent = false;
        std::string exponentDigits;

        if (i < size && (in[i] == 'e' || in[i] == 'E'))
        {
            auto j = i + 1;

            if (j < size && (in[j] == '+' || in[j] == '-'))
                negativeExponent = in[j++] == '-';

            const auto digitsStart = j;

            while (j < size && isDigit (in[j]))
                ++j;

            if (j > digitsStart)
            {
                exponentDigits.assign (in + digitsStart, j - digitsStart);
                exponentDigits.erase (0, std::min (exponentDigits.find_first_not_of ('0'), exponentDigits.size()));
                i = j;
            }
        }

        if (integerDigits.size() <= maxIntegerDigits && exponentDigits.size() <= maxExponentDigits)
        {
            // Leading zeros, which JSON does not allow, are read as they always were: "007" is 7.
            const auto zeros = integerStart - start;

            if (zeros > 1 || (zeros == 1 && ! integerDigits.empty()))
            {
                if (integerDigits.empty())
                    out += '0';

                out.append (in + integerStart, i - integerStart);
            }
            else
            {
                out.append (in + start, i - start);
            }

            return i;
        }

        long long exponent = exponentDigits.size() > maxExponentDigits
                                 ? exponentLimit
                                 : (exponentDigits.empty() ? 0 : std::stoll (exponentDigits));

        if (negativeExponent)
            exponent = -exponent;

        // d1 d2 ... dn . f  e x  ==  d1 . d2 ... dn f  e (x + n - 1)
        std::string mantissa = "0", rest = fraction;

        if (! integerDigits.empty())
        {
            mantissa = integerDigits.substr (0, 1);
            rest = integerDigits.substr (1) + fraction;
            exponent += (long long) integerDigits.size() - 1;
        }

        exponent = std::clamp (exponent, -exponentLimit, exponentLimit);
        out += mantissa + "." + (rest.empty() ? std::string ("0") : rest) + "e" + std::to_string (exponent);
        return i;
    }

    struct Prepared
    {
        std::string text;
        std::optional<size_t> tooDeepAt; // offset in the original text
    };

    Prepared prepare (const char* in, size_t size)
    {
        Prepared result;
        auto& out = result.text;
        out.reserve (size + 16);
        int depth = 0;

        for (size_t i = 0; i < size;)
        {
            const auto c = in[i];

            if (c == '"')
            {
                out += c;
                i = copyString (in, size, i + 1, out);
                continue;
            }

            if (isDigit (c))
            {
                i = copyNumber (in, size, i, out);
                continue;
            }

            if (c == '[' || c == '{')
            {
                if (++depth > JsonText::maxDepth && ! result.tooDeepAt)
                    result.tooDeepAt = i;
            }
            else if ((c == ']' || c == '}') && depth > 0)
            {
                --depth;
            }

            out += c;
            ++i;
        }

        return result;
    }

    //==============================================================================
    // Parsing

    // Numbers with a fraction or exponent are read as long double only to pass the parser's
    // overflow check; their value is taken from their text as a double.
    using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

    class VarBuilder final : public nlohmann::json_sax<Json>
    {
    public:
        juce::var root;
        bool tooDeep = false;
        std::string parserMessage;

        bool null() override { return add ({}); }
        bool boolean (bool value) override { return add (value); }

        bool number_integer (number_integer_t value) override
        {
            // Below 2^31 in magnitude an int, as juce::var's own JSON reading gives.
            const auto magnitude = value < 0 ? 0 - (uint64_t) value : (uint64_t) value;
            return add ((magnitude >> 31) != 0 ? juce::var ((juce::int64) value) : juce::var ((int) value));
        }

        bool number_unsigned (number_unsigned_t value) override
        {
            if (value <= (uint64_t) std::numeric_limits<juce::int64>::max())
                return number_integer ((number_integer_t) value);

            return add ((double) value);
        }

        bool number_float (number_float_t, const string_t& text) override
        {
            // strtod gives the nearest double, and an infinity for a number too large for one.
            return add (std::strtod (text.c_str(), nullptr));
        }

        bool string (string_t& value) override { return add (stringFrom (value)); }

        bool binary (binary_t&) override { return false; } // never produced from text

        bool start_object (std::size_t) override
        {
            juce::var object (new juce::DynamicObject());
            return push (object);
        }

        bool key (string_t& name) override
        {
            pendingKey = name.empty() ? juce::Identifier() : juce::Identifier (stringFrom (name));
            return true;
        }

        bool end_object() override { return pop(); }

        bool start_array (std::size_t) override
        {
            juce::var array (juce::Array<juce::var>{});
            return push (array);
        }

        bool end_array() override { return pop(); }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception& e) override
        {
            parserMessage = e.what();
            return false;
        }

    private:
        std::vector<juce::var> open; // the containers not yet closed, innermost last
        juce::Identifier pendingKey;

        bool add (const juce::var& value)
        {
            if (open.empty())
            {
                root = value;
                return true;
            }

            auto& parent = open.back();

            if (auto* array = parent.getArray())
                array->add (value);
            else if (auto* object = parent.getDynamicObject(); object != nullptr && pendingKey.isValid())
                object->setProperty (pendingKey, value);

            return true;
        }

        bool push (const juce::var& container)
        {
            if ((int) open.size() >= JsonText::maxDepth)
            {
                tooDeep = true;
                return false;
            }

            // A juce::var holding an array or object refers to it: the copy placed in the parent
            // and the one kept open are the same container.
            add (container);
            open.push_back (container);
            return true;
        }

        bool pop()
        {
            if (! open.empty())
                open.pop_back();

            return true;
        }
    };

    /** "line:column" of a byte offset, counting characters from 1 as a text editor does. */
    juce::String positionOf (const char* in, size_t offset)
    {
        int line = 1, column = 1;

        for (size_t i = 0; i < offset; ++i)
        {
            if (in[i] == '\n')
            {
                ++line;
                column = 1;
            }
            else if (((uint8_t) in[i] & 0xc0) != 0x80)
            {
                ++column;
            }
        }

        return juce::String (line) + ":" + juce::String (column);
    }

    /** The parser's message in the form "line:column: error: reason", the reason cut short when
        it quotes a long stretch of the text. */
    juce::String describeParserMessage (const std::string& message)
    {
        constexpr size_t maxReason = 200;
        std::string where, reason = message;

        if (auto close = reason.find ("] "); close != std::string::npos)
            reason.erase (0, close + 2);

        if (auto at = reason.find (" at line "); at != std::string::npos)
        {
            const auto column = reason.find (", column ", at);
            const auto colon = reason.find (": ", at);

            if (column != std::string::npos && colon != std::string::npos && column < colon)
            {
                where = reason.substr (at + 9, column - (at + 9)) + ":" + reason.substr (column + 9, colon - (column + 9)) + ": ";
                reason.erase (0, colon + 2);
            }
        }

        if (reason.size() > maxReason)
        {
            auto cut = maxReason;

            while (cut > 0 && ((uint8_t) reason[cut] & 0xc0) == 0x80)
                --cut;

            reason = reason.substr (0, cut) + "...";
        }

        std::string text = where + "error: ";
        appendValidUtf8 (text, reason.data(), reason.size());
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    //==============================================================================
    // Writing

    bool hasMalformedText (const juce::var& value)
    {
        if (value.isString())
        {
            const auto& text = value.toString();
            return ! isValidUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        if (auto* array = value.getArray())
            return std::any_of (array->begin(), array->end(), [] (const juce::var& v)
                                { return hasMalformedText (v); });

        if (auto* object = value.getDynamicObject())
            for (auto& property : object->getProperties())
                if (hasMalformedText (property.value))
                    return true;

        return false;
    }

    void mendText (juce::var& value)
    {
        if (value.isString())
            value = JsonText::withValidUtf8 (value.toString());
        else if (auto* array = value.getArray())
            for (auto& element : *array)
                mendText (element);
        else if (auto* object = value.getDynamicObject())
            for (auto& property : object->getProperties())
                if (auto* v = object->getProperties().getVarPointer (property.name))
                    mendText (*v);
    }

    /** JUCE writes BEL as "\a"; JSON spells it "\u0007". Every backslash the writer puts out
        starts an escape (a backslash of the text itself comes out as "\\"). */
    juce::String withBellEscaped (const juce::String& text)
    {
        if (! text.contains ("\\a"))
            return text;

        const auto* in = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        std::string out;
        out.reserve (size + 64);

        for (size_t i = 0; i < size;)
        {
            if (in[i] == '\\' && i + 1 < size)
            {
                if (in[i + 1] == 'a')
                    out += "\\u0007";
                else
                    out.append (in + i, 2);

                i += 2;
            }
            else
            {
                out += in[i++];
            }
        }

        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }
} // namespace

namespace JsonText
{
    juce::Result read (const void* data, size_t size, juce::var& result)
    {
        result = juce::var();

        const auto* in = static_cast<const char*> (data);

        if (in == nullptr)
            size = 0;

        const auto prepared = prepare (in, size);
        VarBuilder builder;
        bool parsed = false;

        try
        {
            const auto* text = prepared.text.data();
            parsed = Json::sax_parse (text, text + prepared.text.size(), &builder);
        }
        catch (const std::exception& e)
        {
            // The parser reports through the builder; only running out of memory lands here.
            builder.parserMessage = e.what();
        }

        if (parsed)
        {
            result = std::move (builder.root);
            return juce::Result::ok();
        }

        if (builder.tooDeep)
        {
            const auto where = prepared.tooDeepAt ? positionOf (in, *prepared.tooDeepAt) + ": " : juce::String();
            return juce::Result::fail (where + "error: nested deeper than " + juce::String (maxDepth) + " levels");
        }

        return juce::Result::fail (describeParserMessage (builder.parserMessage));
    }

    juce::Result read (const juce::String& text, juce::var& result)
    {
        return read (text.toRawUTF8(), text.getNumBytesAsUTF8(), result);
    }

    juce::String write (const juce::var& value, bool allOnOneLine)
    {
        if (! hasMalformedText (value))
            return withBellEscaped (juce::JSON::toString (value, allOnOneLine));

        auto mended = value.clone();
        mendText (mended);
        return withBellEscaped (juce::JSON::toString (mended, allOnOneLine));
    }

    bool isWellFormedUtf8 (const void* data, size_t size)
    {
        return isValidUtf8 (static_cast<const char*> (data), size);
    }

    juce::String withValidUtf8 (const juce::String& text)
    {
        const auto* bytes = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();

        if (isValidUtf8 (bytes, size))
            return text;

        std::string clean;
        clean.reserve (size + 16);
        appendValidUtf8 (clean, bytes, size);
        return juce::String::fromUTF8 (clean.data(), (int) clean.size());
    }
} // namespace JsonText
