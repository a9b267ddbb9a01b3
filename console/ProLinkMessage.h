#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

namespace ProLink
{
    /** Marks the start of an array among a message's arguments ("[" on the wire). */
    struct ArrayOpen
    {
        bool operator== (const ArrayOpen&) const = default;
    };

    /** Marks the end of an array among a message's arguments ("]" on the wire). */
    struct ArrayClose
    {
        bool operator== (const ArrayClose&) const = default;
    };

    /** One OSC argument: 32-bit integer "i", float "f", string "s", bool "T"/"F", or an array mark. */
    using Argument = std::variant<int, float, juce::String, bool, ArrayOpen, ArrayClose>;

    /** One OSC 1.0 message as carried on the console link. Plain value. */
    struct Message
    {
        juce::String address;
        std::vector<Argument> arguments;

        /** The argument at `index` read as an integer: an int as it is, a float rounded to the
            nearest integer with halves away from zero. Nothing past the last argument, for any
            other kind, and for a float that is not finite or does not fit an int. */
        std::optional<int> intAt (size_t index) const;

        /** What a received message asks for: the text after the last "/" of its address. */
        juce::String command() const;

        bool operator== (const Message&) const = default;
    };

    /** "/", our domain, "/remote/": the start of every address we send. */
    juce::String addressPrefix();

    /** The address we send a command under: the prefix followed by the command. */
    juce::String addressFor (const juce::String& command);

    /** The message's OSC bytes. Cannot fail. */
    juce::MemoryBlock encode (const Message& message);

    /** The message held in `size` bytes at `data`, or nothing when they are not a well-formed
        message. Bytes after the last argument and the values of padding bytes are ignored. Safe
        for any input: this reads what a peer on the network sent. */
    std::optional<Message> decode (const void* data, size_t size);

    /** Text from bytes that should be UTF-8. Malformed sequences and NUL bytes become U+FFFD
        rather than being trusted, since the bytes come from a peer. */
    juce::String textFromUtf8 (const void* data, size_t size);

    /** A peer's text made safe for one log line: control characters (C0, DEL, C1, and the
        Unicode line and paragraph separators) and the backslash are written as escapes, so
        that a name or an address cannot start a forged line or pass for an escape itself. */
    juce::String escapeForLog (const juce::String& text);

    /** How many characters of one text of the peer a log line shows. */
    constexpr size_t maxLoggedCharacters = 256;

    /** A received message for the log: its command, " [", the arguments joined with ", ", "]".
        Ints in decimal, floats in JUCE's default text, strings in double quotes, bools as T or F,
        array marks as [ and ]. Every text of the peer goes through escapeForLog, and a double
        quote inside a string argument is escaped so that it cannot end the string early. The
        command and each string show at most maxLoggedCharacters characters, a longer one followed
        by "... (N more characters)". Takes time in proportion to the text it gives. */
    juce::String describe (const Message& message);
} // namespace ProLink
