#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** JSON that comes from outside the program (session files, the autosave, a downloaded
    manifest) is read here, and the session file is written here.

    The reader takes any text without trusting it: it does not recurse, so no nesting can
    exhaust the stack; it reads nothing past the end of the text; it refuses text after the
    value and nesting deeper than `maxDepth`. What it gives back is a juce::var, so that the
    rules each caller applies to the values stay as they are:
    - an object is a juce::DynamicObject with its keys in file order (a repeated key keeps
      its first place and its last value; the empty key is skipped),
    - an integer of up to 18 digits is an int when its magnitude is below 2^31, else an int64;
      a longer integer and every number with a fraction or exponent is a double, which is
      infinite when the number is too large for one,
    - a string is decoded with \u escapes of surrogate pairs joined; a lone surrogate, a
      "\u0000" and any byte that is not well-formed UTF-8 become U+FFFD.

    The writer is JUCE's, whose bytes stay as they are, except that a control character is
    always written as a JSON escape (JUCE writes BEL as "\a", which JSON does not have) and a
    text that is not well-formed UTF-8 is written with U+FFFD in place of each bad byte.
*/
namespace JsonText
{
    /** Containers nested deeper than this are refused. */
    constexpr int maxDepth = 64;

    /** Reads one JSON value from `size` bytes of UTF-8 at `data`. On success `result` holds the
        value; on failure `result` is void and the Result's message says where and why, as
        "line:column: error: reason". */
    juce::Result read (const void* data, size_t size, juce::var& result);

    /** Reads one JSON value from a text, as above. */
    juce::Result read (const juce::String& text, juce::var& result);

    /** The JSON text of `value`: juce::JSON::toString's, with the two mends above. */
    juce::String write (const juce::var& value, bool allOnOneLine = false);

    /** True when the bytes are well-formed UTF-8 throughout (no stray continuation byte, no
        overlong form, no surrogate, nothing above U+10FFFF). */
    bool isWellFormedUtf8 (const void* data, size_t size);

    /** The text with each byte that does not belong to well-formed UTF-8 replaced by U+FFFD. */
    juce::String withValidUtf8 (const juce::String& text);
} // namespace JsonText
