/*
 * Finds the literal texts that C++ sources pass to translating calls, reads translation tables and
 * reports where the two disagree. scanSource has Lexer split the code into tokens, picks out the
 * calls by name and reads their first argument; readTable checks a table line by line and keeps
 * the well-formed entries; compare then matches texts with entries in both directions. Both sides
 * are matched byte for byte after their escapes are undone. Faults are collected as Problem values
 * and the work goes on, so one bad literal or line does not keep others from being reported.
 */
#include "TranslationChecker.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace TranslationChecker
{
    namespace
    {
        //==============================================================================
        bool isIdentifierStart (unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
        // These helpers take unsigned char because a byte above 127 is negative where char is
        // signed.
        bool isDigit (unsigned char c) { return c >= '0' && c <= '9'; }
        // Bytes from 0x80 up count as letters, so an identifier written in UTF-8 stays one token.
        bool isIdentifierChar (unsigned char c) { return isIdentifierStart (c) || isDigit (c); }
        bool isHexDigit (unsigned char c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
        // Valid just for characters that isHexDigit accepts. Setting bit 0x20 makes a letter
        // lower-case: 'B' becomes 'b', and 'b' - 'a' + 10 = 11.
        int hexValue (unsigned char c) { return isDigit (c) ? c - '0' : (c | 0x20) - 'a' + 10; }

        // The first byte carries the length mark and the top bits, each further byte six bits:
        // U+00E9 becomes c3 a9. The range is not checked here; a surrogate is encoded as it stands
        // and isValidUtf8 refuses it later.
        void appendUtf8 (std::string& out, std::uint32_t codePoint)
        {
            if (codePoint < 0x80)
            {
                out += (char) codePoint;
            }
            else if (codePoint < 0x800)
            {
                out += (char) (0xc0 | (codePoint >> 6));
                out += (char) (0x80 | (codePoint & 0x3f));
            }
            else if (codePoint < 0x10000)
            {
                out += (char) (0xe0 | (codePoint >> 12));
                out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
                out += (char) (0x80 | (codePoint & 0x3f));
            }
            else
            {
                out += (char) (0xf0 | (codePoint >> 18));
                out += (char) (0x80 | ((codePoint >> 12) & 0x3f));
                out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
                out += (char) (0x80 | (codePoint & 0x3f));
            }
        }

        /** The length of the well-formed UTF-8 sequence at text[i], or 0. */
        size_t utf8SequenceLength (std::string_view text, size_t i)
        {
            const auto c = (unsigned char) text[i];

            if (c < 0x80)
                return 1;

            size_t length = 0;
            std::uint32_t codePoint = 0;

            // The leading bits give the length, the rest begin the code point. A continuation byte
            // (10xxxxxx) or one from 0xf8 up cannot start a sequence.
            if ((c & 0xe0) == 0xc0)
                length = 2, codePoint = c & 0x1f;
            else if ((c & 0xf0) == 0xe0)
                length = 3, codePoint = c & 0x0f;
            else if ((c & 0xf8) == 0xf0)
                length = 4, codePoint = c & 0x07;
            else
                return 0;

            // The sequence is cut off by the end of the text.
            if (i + length > text.size())
                return 0;

            for (size_t k = 1; k < length; ++k)
            {
                const auto next = (unsigned char) text[i + k];

                if ((next & 0xc0) != 0x80)
                    return 0;

                codePoint = (codePoint << 6) | (next & 0x3f);
            }

            // Indexed by length: the smallest code point that needs that many bytes. c0 af decodes
            // to 0x2f, below the 0x80 for two bytes, and is refused as an overlong form.
            static constexpr std::uint32_t smallest[]{ 0, 0, 0x80, 0x800, 0x10000 };

            if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return 0;

            return length;
        }

        bool isValidUtf8 (std::string_view text)
        {
            // Moves on by whole sequences. A length of 0 must return at once, or i would stand
            // still. An empty text is valid.
            for (size_t i = 0; i < text.size();)
            {
                const auto length = utf8SequenceLength (text, i);

                if (length == 0)
                    return false;

                i += length;
            }

            return true;
        }

        //==============================================================================
        enum class TokenKind
        {
            identifier,
            literal,
            punctuation
        };

        // Owns its text, so tokens stay usable after the source they came from is gone.
        struct Token
        {
            TokenKind kind;
            std::string text; // a literal's value, escapes undone
            // The line a token starts on, also for a literal that runs over several.
            int line = 0;
            bool plainNonAscii = false; // a literal without prefix holding bytes above 127
            std::string error;          // a literal that could not be read, and why
        };

        /** Splits C++ source into identifiers, string literals and punctuation; numbers, character
            literals, comments and blanks are skipped. Enough of the language for finding calls
            and reading their literal arguments exactly. */
        class Lexer
        {
        public:
            explicit Lexer (std::string_view code)
                : s (code)
            {
            }

            // Makes a single pass; a second call would find pos at the end and return nothing.
            // Each branch moves pos forward, so the loop ends, and each one that passes a line
            // feed must count it in line.
            std::vector<Token> run()
            {
                std::vector<Token> tokens;

                while (pos < s.size())
                {
                    const auto c = (unsigned char) s[pos];

                    if (c == '\n')
                    {
                        ++line;
                        ++pos;
                    }
                    else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
                    {
                        ++pos;
                    }
                    else if (c == '\\' && at (pos + 1) == '\n')
                    {
                        // A line joined to the next by a backslash: no token, but the line still
                        // counts.
                        pos += 2;
                        ++line;
                    }
                    else if (c == '/' && at (pos + 1) == '/')
                    {
                        // Comments have to be taken out before quotes are looked at, or the
                        // apostrophe in a comment's "don't" would start a character literal.
                        skipLineComment();
                    }
                    else if (c == '/' && at (pos + 1) == '*')
                    {
                        skipBlockComment();
                    }
                    else if (isIdentifierStart (c))
                    {
                        readIdentifierOrPrefixedLiteral (tokens);
                    }
                    else if (isDigit (c) || (c == '.' && isDigit ((unsigned char) at (pos + 1))))
                    {
                        // Numbers are skipped whole, so the separator in 1'000 is not taken for
                        // the start of a character literal. A leading dot counts when a digit
                        // follows, as in .5.
                        skipNumber();
                    }
                    else if (c == '"')
                    {
                        tokens.push_back (readLiteral ({}));
                    }
                    else if (c == '\'')
                    {
                        skipCharacterLiteral();
                    }
                    else if (c == ':' && at (pos + 1) == ':')
                    {
                        // "::" and "->" are kept as one token because the functions that look for
                        // calls compare them as such.
                        tokens.push_back ({ TokenKind::punctuation, "::", line });
                        pos += 2;
                    }
                    else if (c == '-' && at (pos + 1) == '>')
                    {
                        tokens.push_back ({ TokenKind::punctuation, "->", line });
                        pos += 2;
                    }
                    else
                    {
                        // Other characters become tokens of one character, which is enough to find
                        // parentheses, commas and dots.
                        tokens.push_back ({ TokenKind::punctuation, std::string (1, (char) c), line });
                        ++pos;
                    }
                }

                return tokens;
            }

        private:
            // Past the end it gives '\0', so looking ahead needs no check of its own.
            char at (size_t i) const { return i < s.size() ? s[i] : '\0'; }

            void skipLineComment()
            {
                // Stops on the line feed without passing it, so that run counts the line.
                while (pos < s.size() && s[pos] != '\n')
                {
                    // A backslash at the end of the line carries the comment on to the next.
                    if (s[pos] == '\\' && at (pos + 1) == '\n')
                    {
                        // Steps over the backslash; the increment below then steps over the line
                        // feed, which the loop condition therefore does not see.
                        ++line;
                        ++pos;
                    }

                    ++pos;
                }
            }

            void skipBlockComment()
            {
                const auto end = s.find ("*/", pos + 2);
                const auto stop = end == std::string_view::npos ? s.size() : end + 2;
                line += (int) std::count (s.begin() + (std::ptrdiff_t) pos, s.begin() + (std::ptrdiff_t) stop, '\n');
                pos = stop;
            }

            // pp-number: digits, letters, dots, digit separators and signed exponents.
            void skipNumber()
            {
                // The caller has already seen that this character belongs to the number. Passing
                // it first also makes s[pos - 1] valid below.
                ++pos;

                while (pos < s.size())
                {
                    const auto c = (unsigned char) s[pos];

                    // Keeps 1e-5 together. 0xe+1 is taken as one number too, as the preprocessor
                    // does.
                    if ((c == '+' || c == '-') && std::string_view ("eEpP").find (s[pos - 1]) != std::string_view::npos)
                        ++pos;
                    else if (c == '\'' && isIdentifierChar ((unsigned char) at (pos + 1)))
                        pos += 2;
                    else if (isIdentifierChar (c) || c == '.')
                        ++pos;
                    else
                        break;
                }
            }

            void skipCharacterLiteral()
            {
                ++pos;

                // An escape is passed as two characters, so the quote inside '\'' does not end the
                // literal. Stopping at a line feed limits a stray apostrophe to its own line.
                while (pos < s.size() && s[pos] != '\'' && s[pos] != '\n')
                    pos += s[pos] == '\\' ? 2 : 1;

                // A backslash as the very last character carries pos one past the end, so the
                // bound is checked again.
                if (pos < s.size() && s[pos] == '\'')
                    ++pos;
            }

            void readIdentifierOrPrefixedLiteral (std::vector<Token>& tokens)
            {
                const auto start = pos;

                while (pos < s.size() && isIdentifierChar ((unsigned char) s[pos]))
                    ++pos;

                const std::string name (s.substr (start, pos - start));
                // A prefix counts only when the quote follows directly; in L "x" the L is an
                // identifier of its own.
                static const std::set<std::string> prefixes{ "u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR" };

                // Names ending in R are kept out of the character case below, since raw character
                // literals do not exist.
                if (prefixes.count (name) != 0 && at (pos) == '"')
                    tokens.push_back (readLiteral (name));
                else if (prefixes.count (name) != 0 && name.back() != 'R' && at (pos) == '\'')
                    skipCharacterLiteral();
                else
                    tokens.push_back ({ TokenKind::identifier, name, line });
            }

            // Expects pos on the opening quote. It returns a token even for a broken literal, with
            // the reason in error, so that the call it belongs to can be reported.
            Token readLiteral (const std::string& prefix)
            {
                // The line is stored before the body is read, because the body may move line on.
                Token token{ TokenKind::literal, {}, line };
                const bool raw = ! prefix.empty() && prefix.back() == 'R';
                // Tells readEscape whether \x and octal escapes stand for one byte or for one
                // character.
                const bool narrow = prefix.empty() || prefix == "u8" || prefix == "R" || prefix == "u8R";
                ++pos; // the opening quote

                if (raw)
                    readRawBody (token);
                else
                    readBody (token, narrow);

                // A user-defined suffix ("..."_s, "..."sv) belongs to the literal.
                while (pos < s.size() && isIdentifierChar ((unsigned char) s[pos]))
                    ++pos;

                token.plainNonAscii = prefix.empty() && std::any_of (token.text.begin(), token.text.end(), [] (char c)
                                                                     { return (unsigned char) c >= 0x80; });
                return token;
            }

            // Backslashes and line feeds in a raw string are part of its text, so the body is
            // copied without undoing escapes.
            void readRawBody (Token& token)
            {
                const auto open = s.find ('(', pos);

                // The language allows at most 16 characters between the quote and the parenthesis.
                // On this error pos stays behind the quote and lexing goes on from there.
                if (open == std::string_view::npos || open - pos > 16)
                {
                    token.error = "a raw string without its opening parenthesis";
                    return;
                }

                // R"ab(text)ab" ends at )ab", so a plain )" inside the text does not end it.
                const auto terminator = ")" + std::string (s.substr (pos, open - pos)) + "\"";
                const auto end = s.find (terminator, open + 1);

                if (end == std::string_view::npos)
                {
                    token.error = "a raw string that never ends";
                    // What follows cannot be told apart from the string, so the rest of the file
                    // is given up.
                    pos = s.size();
                    return;
                }

                token.text = std::string (s.substr (open + 1, end - open - 1));
                line += (int) std::count (token.text.begin(), token.text.end(), '\n');
                pos = end + terminator.size();
            }

            // Leaves pos behind the closing quote. When the string does not end, pos stays on the
            // line feed, so run counts it and reads the next line afresh.
            void readBody (Token& token, bool narrow)
            {
                while (true)
                {
                    if (pos >= s.size() || s[pos] == '\n')
                    {
                        token.error = "a string that does not end on its line";
                        return;
                    }

                    const auto c = s[pos++];

                    if (c == '"')
                        return;

                    if (c != '\\')
                    {
                        token.text += c;
                        continue;
                    }

                    // A string continued on the next line: neither the backslash nor the line feed
                    // enters the text.
                    if (at (pos) == '\n')
                    {
                        ++pos;
                        ++line;
                        continue;
                    }

                    readEscape (token, narrow);
                }
            }

            // Called with pos just behind the backslash. It appends the decoded character or sets
            // error; in both cases readBody carries on towards the closing quote.
            void readEscape (Token& token, bool narrow)
            {
                // At the end of the source e is '\0', which falls through to the unknown escapes.
                const auto e = at (pos++);

                switch (e)
                {
                    case 'n':
                        token.text += '\n';
                        return;
                    case 't':
                        token.text += '\t';
                        return;
                    case 'r':
                        token.text += '\r';
                        return;
                    case 'a':
                        token.text += '\a';
                        return;
                    case 'b':
                        token.text += '\b';
                        return;
                    case 'f':
                        token.text += '\f';
                        return;
                    case 'v':
                        token.text += '\v';
                        return;
                    case '\\':
                    case '\'':
                    case '"':
                    case '?':
                        token.text += e;
                        return;
                    default:
                        break;
                }

                std::uint32_t value = 0;
                bool tooLarge = false;

                if (e >= '0' && e <= '7')
                {
                    // At most three octal digits: \101 is (1 * 8 + 0) * 8 + 1 = 65, the letter A.
                    value = (std::uint32_t) (e - '0');

                    for (int k = 0; k < 2 && at (pos) >= '0' && at (pos) <= '7'; ++k)
                        value = value * 8 + (std::uint32_t) (s[pos++] - '0');
                }
                else if (e == 'x')
                {
                    if (! isHexDigit ((unsigned char) at (pos)))
                    {
                        token.error = "\\x without hexadecimal digits";
                        return;
                    }

                    // Takes as many hexadecimal digits as follow, as the language does: "\xe9a" is
                    // the single value 0xe9a, out of range in a narrow literal, and not e9
                    // followed by an a.
                    while (isHexDigit ((unsigned char) at (pos)))
                    {
                        value = value * 16 + (std::uint32_t) hexValue ((unsigned char) s[pos++]);
                        // Stays set once the limit is passed, because value can wrap round in 32
                        // bits: \x100000000 ends at 0.
                        tooLarge = tooLarge || value > 0x10ffff;
                    }
                }
                else if (e == 'u' || e == 'U')
                {
                    const int digits = e == 'u' ? 4 : 8;

                    for (int k = 0; k < digits; ++k)
                    {
                        if (! isHexDigit ((unsigned char) at (pos)))
                        {
                            token.error = std::string ("\\") + e + " without its " + std::to_string (digits) + " hexadecimal digits";
                            return;
                        }

                        value = value * 16 + (std::uint32_t) hexValue ((unsigned char) s[pos++]);
                    }

                    if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                        token.error = "a universal character name that names no character";
                    else
                        appendUtf8 (token.text, value);

                    return;
                }
                else
                {
                    token.error = std::string ("an unknown escape \\") + e;
                    return;
                }

                // In a narrow literal an octal or hexadecimal escape is one byte; in a wide one,
                // one character.
                if (narrow ? value > 0xff : tooLarge)
                    token.error = "an escape out of range";
                else if (narrow)
                    token.text += (char) value;
                else
                    appendUtf8 (token.text, value);
            }

            // A view and not a copy: the source must stay alive until run has returned.
            std::string_view s;
            // The next character not yet read.
            size_t pos = 0;
            int line = 1;
        };

        //==============================================================================
        bool isIdentifier (const std::vector<Token>& tokens, size_t i, const char* name)
        {
            // An index past the end gives false, so callers can look several tokens ahead without
            // checking the size.
            return i < tokens.size() && tokens[i].kind == TokenKind::identifier && tokens[i].text == name;
        }

        bool isPunctuation (const std::vector<Token>& tokens, size_t i, const char* text)
        {
            return i < tokens.size() && tokens[i].kind == TokenKind::punctuation && tokens[i].text == text;
        }

        // The first argument of a call, put together from one or more literals.
        struct TextArgument
        {
            std::string text;
            // The line of the first literal, which is where problems are reported.
            int line = 0;
            bool plainNonAscii = false;
            // The first error among the literals; empty when all could be read.
            std::string error;
            size_t end = 0; // the token after the argument
        };

        // This identifier may stand between literals. It counts as one more piece of text, whose
        // value the caller supplies.
        const char* const websiteHostSetting = "QUENORA_WEBSITE_HOST";

        /** Adjacent literals, and the website-host setting among them. */
        std::optional<TextArgument> readRun (const std::vector<Token>& tokens, size_t i, const std::string& websiteHost)
        {
            TextArgument argument;
            argument.line = i < tokens.size() ? tokens[i].line : 0;
            auto j = i;

            for (;; ++j)
            {
                // Joined as the language joins them: "Open " "file" becomes "Open file", and that
                // is the key a table must hold.
                if (j < tokens.size() && tokens[j].kind == TokenKind::literal)
                {
                    argument.text += tokens[j].text;
                    argument.plainNonAscii = argument.plainNonAscii || tokens[j].plainNonAscii;

                    if (argument.error.empty())
                        argument.error = tokens[j].error;
                }
                else if (isIdentifier (tokens, j, websiteHostSetting))
                {
                    argument.text += websiteHost;
                }
                else
                {
                    break;
                }
            }

            // Neither a literal nor the setting stands here. The empty result lets
            // readTextArgument try the wrapped forms.
            if (j == i)
                return std::nullopt;

            argument.end = j;
            return argument;
        }

        /** A literal text as a call's first argument: a run of literals, or one inside
            juce::CharPointer_UTF8 (...) or juce::String::fromUTF8 (...). */
        std::optional<TextArgument> readTextArgument (const std::vector<Token>& tokens, size_t i, const std::string& websiteHost)
        {
            if (auto run = readRun (tokens, i, websiteHost))
                return run;

            // The namespace is optional. Only the local index moves on.
            if (isIdentifier (tokens, i, "juce") && isPunctuation (tokens, i + 1, "::"))
                i += 2;

            size_t open = 0;

            if (isIdentifier (tokens, i, "CharPointer_UTF8") && isPunctuation (tokens, i + 1, "("))
                open = i + 1;
            else if (isIdentifier (tokens, i, "String") && isPunctuation (tokens, i + 1, "::") && isIdentifier (tokens, i + 2, "fromUTF8") && isPunctuation (tokens, i + 3, "("))
                open = i + 3;
            else
                return std::nullopt;

            auto run = readRun (tokens, open + 1, websiteHost);

            // The wrapper must close right after the literals. With a second argument, such as a
            // length, the text is not taken as a key.
            if (! run || ! isPunctuation (tokens, run->end, ")"))
                return std::nullopt;

            // These wrappers declare their bytes to be UTF-8, so characters outside ASCII are in
            // order here.
            run->plainNonAscii = false;
            // Steps over the closing parenthesis, so that scanSource finds the same token next as
            // after a bare literal.
            run->end += 1;
            return run;
        }

        // Goes by tokens alone, without knowing types. A declaration such as String trf (const
        // String& text) passes too; scanSource drops it because no literal follows the
        // parenthesis.
        bool isTranslatingCall (const std::vector<Token>& tokens, size_t i)
        {
            static const std::set<std::string> names{ "translate", "TRANS", "trf", "NEEDS_TRANS" };

            if (tokens[i].kind != TokenKind::identifier || names.count (tokens[i].text) == 0 || ! isPunctuation (tokens, i + 1, "("))
                return false;

            // With no token in front there is no scope or object to rule the call out, and the
            // look back below would leave the vector.
            if (i == 0)
                return true;

            // Another object's member of the same name is not ours.
            if (isPunctuation (tokens, i - 1, ".") || isPunctuation (tokens, i - 1, "->"))
                return false;

            // juce::translate and a global ::translate count, Other::translate does not. An
            // identifier before the "::" is taken for a scope.
            if (isPunctuation (tokens, i - 1, "::"))
                return i < 2 || tokens[i - 2].kind != TokenKind::identifier || tokens[i - 2].text == "juce";

            return true;
        }

        // A set, because a translation may change the order or repeat a number: "%2 of %1" gives 1
        // and 2. One digit is read, so "%10" counts as %1.
        std::set<int> placeholdersOf (const std::string& text)
        {
            std::set<int> numbers;

            // Written as i + 1 < size because size - 1 would wrap round for an empty text.
            for (size_t i = 0; i + 1 < text.size(); ++i)
                if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9')
                    numbers.insert (text[i + 1] - '0');

            return numbers;
        }

        // Writes the numbers for a message: 1 and 3 become "%1 %3".
        std::string listed (const std::set<int>& numbers)
        {
            if (numbers.empty())
                return "none";

            std::string text;

            for (auto n : numbers)
                text += (text.empty() ? "%" : " %") + std::to_string (n);

            return text;
        }

        std::string quoted (const std::string& text) { return "\"" + escaped (text) + "\""; }

        //==============================================================================
        std::string baseNameOf (const std::string& path)
        {
            // "tables/de.txt" gives "de": the folders go first, so a dot in a folder's name does
            // no harm.
            const auto slash = path.find_last_of ('/');
            auto name = slash == std::string::npos ? path : path.substr (slash + 1);
            const auto dot = name.find_last_of ('.');
            // A name whose sole dot comes first, such as ".txt", is kept whole and not cut down to
            // nothing.
            return dot == std::string::npos || dot == 0 ? name : name.substr (0, dot);
        }

        // Accepts codes of two or three lower-case letters with one blank between them, such as
        // "de at ch".
        bool isCountryList (std::string_view codes)
        {
            if (codes.empty())
                return false;

            size_t letters = 0;

            // Runs one step past the last character, so the last code is checked in the same way
            // as those ended by a blank. Two blanks in a row give a code of 0 letters and are
            // refused.
            for (size_t i = 0; i <= codes.size(); ++i)
            {
                if (i == codes.size() || codes[i] == ' ')
                {
                    if (letters < 2 || letters > 3)
                        return false;

                    letters = 0;
                }
                else if (codes[i] >= 'a' && codes[i] <= 'z')
                {
                    ++letters;
                }
                else
                {
                    return false;
                }
            }

            return true;
        }

        /** Reads a quoted text at line[pos] (on the opening quote); pos ends after the closing
            quote. The escapes are those the loader undoes and that a table may use. */
        std::optional<std::string> readQuoted (std::string_view line, size_t& pos, std::string& why)
        {
            // why is written on failure alone, so it keeps its earlier value when the text is
            // read.
            if (pos >= line.size() || line[pos] != '"')
            {
                why = "a quoted text was expected";
                return std::nullopt;
            }

            std::string text;

            for (++pos; pos < line.size(); ++pos)
            {
                const auto c = line[pos];

                if (c == '"')
                {
                    // Left behind the quote, where readTable looks for " = " or the end of the
                    // line.
                    ++pos;
                    return text;
                }

                if (c == '\\')
                {
                    const auto e = pos + 1 < line.size() ? line[pos + 1] : '\0';

                    if (e != '"' && e != 'n')
                    {
                        why = "a backslash that is neither \\\" nor \\n";
                        return std::nullopt;
                    }

                    text += e == 'n' ? '\n' : '"';
                    // Passes the backslash; the loop's own increment passes the character after
                    // it.
                    ++pos;
                    continue;
                }

                text += c;
            }

            why = "a quoted text without its closing quote";
            return std::nullopt;
        }

        /** Characters a table line cannot carry: the loader ends a line at a carriage return,
            and takes a backslash for the start of an escape. */
        bool holdsUnwritableCharacter (const std::string& text)
        {
            // A line feed is allowed because escaped writes it as \n.
            return std::any_of (text.begin(), text.end(), [] (char c)
                                { return c == '\\' || ((unsigned char) c < 0x20 && c != '\n') || c == 0x7f; });
        }
    } // namespace

    //==============================================================================
    std::string Problem::toString() const
    {
        return file + (line > 0 ? ":" + std::to_string (line) : std::string()) + ": " + message;
    }

    // Reverses what readQuoted undoes. A backslash is copied as it is, so the way back holds only
    // for texts that have none.
    std::string escaped (const std::string& text)
    {
        std::string out;

        for (auto c : text)
        {
            if (c == '"')
                out += "\\\"";
            else if (c == '\n')
                out += "\\n";
            else
                out += c;
        }

        return out;
    }

    // Returns texts in source order, repeats included. A call whose literal is faulty gives a
    // problem instead of a text.
    SourceScan scanSource (std::string_view code, const std::string& fileName, const std::string& websiteHost)
    {
        SourceScan scan;
        const auto tokens = Lexer (code).run();

        // Visits arguments as well, so a translating call nested in another one's arguments is
        // found.
        for (size_t i = 0; i < tokens.size(); ++i)
        {
            if (! isTranslatingCall (tokens, i))
                continue;

            // i is the name and i + 1 the parenthesis, so the argument begins at i + 2.
            const auto argument = readTextArgument (tokens, i + 2, websiteHost);

            // Text made at run time is not a key: it reaches translation through a marked text.
            // A literal that could not be read may have swallowed what followed it.
            if (! argument || (argument->error.empty() && ! isPunctuation (tokens, argument->end, ",") && ! isPunctuation (tokens, argument->end, ")")))
                continue;

            // The read error comes first, because the text may then be incomplete and the checks
            // after it would judge a fragment.
            if (! argument->error.empty())
                scan.problems.push_back ({ fileName, argument->line, "a translated text with " + argument->error });
            else if (argument->plainNonAscii)
                scan.problems.push_back ({ fileName, argument->line, "a translated text with characters outside ASCII in a plain literal (write it as juce::CharPointer_UTF8 (\"...\")): " + quoted (argument->text) });
            else if (! isValidUtf8 (argument->text))
                scan.problems.push_back ({ fileName, argument->line, "a translated text that is not valid UTF-8" });
            else
                scan.texts.push_back ({ argument->text, fileName, argument->line });
        }

        return scan;
    }

    // A line with a fault is reported and skipped, so entries holds well-formed pairs only, and
    // later lines are still read.
    Table readTable (std::string_view bytes, const std::string& fileName)
    {
        Table table{ fileName, {}, {} };
        auto problem = [&] (int line, std::string message)
        { table.problems.push_back ({ fileName, line, std::move (message) }); };

        if (bytes.substr (0, 3) == "\xef\xbb\xbf")
        {
            problem (1, "a byte-order mark at the start");
            // Taken off after the report, or the first line would fail its comparison as well.
            bytes.remove_prefix (3);
        }

        if (bytes.empty())
        {
            problem (0, "an empty file");
            return table;
        }

        // The final line feed ends the last line and does not begin another. It is removed so that
        // the loop below does not report an empty line after it.
        if (bytes.back() != '\n')
            problem (0, "the last line is not ended by a line feed");
        else
            bytes.remove_suffix (1);

        // The file name decides the language: de.txt must begin with "language: de".
        const auto language = baseNameOf (fileName);
        int lineNumber = 0;

        // Uses <= so that an empty line at the very end is still seen. After the last line start
        // is size + 1, which ends the loop.
        for (size_t start = 0; start <= bytes.size();)
        {
            auto end = bytes.find ('\n', start);

            if (end == std::string_view::npos)
                end = bytes.size();

            const auto line = bytes.substr (start, end - start);
            start = end + 1;
            // Counted before the checks, so a skipped line does not shift the numbers of those
            // after it.
            ++lineNumber;

            if (! isValidUtf8 (line))
            {
                problem (lineNumber, "a line that is not valid UTF-8");
                continue;
            }

            if (line.empty())
            {
                problem (lineNumber, "an empty line");
                continue;
            }

            // The control character check below would catch this too; coming first gives it the
            // clearer message.
            if (line.find ('\r') != std::string_view::npos)
            {
                problem (lineNumber, "a carriage return (lines end with a line feed alone)");
                continue;
            }

            // front and back need a character, which the check for an empty line has ensured.
            if (line.front() == ' ' || line.front() == '\t' || line.back() == ' ' || line.back() == '\t')
            {
                problem (lineNumber, "blanks at the start or the end of the line");
                continue;
            }

            if (std::any_of (line.begin(), line.end(), [] (char c)
                             { return (unsigned char) c < 0x20 || c == 0x7f; }))
            {
                problem (lineNumber, "a control character");
                continue;
            }

            if (lineNumber == 1)
            {
                if (line != "language: " + language)
                    problem (lineNumber, "the first line is not \"language: " + language + "\"");

                // Skipped even when it is wrong, so a bad header is not reported again as a bad
                // entry.
                continue;
            }

            if (lineNumber == 2)
            {
                // "countries: " has 11 characters. A shorter line fails the first comparison, so
                // substr (11), which would throw for it, is not reached.
                if (line.substr (0, 11) != "countries: " || ! isCountryList (line.substr (11)))
                    problem (lineNumber, "the second line is not \"countries: \" and lower-case country codes");

                continue;
            }

            // Carried through both calls of readQuoted, so that each part is read from where the
            // one before it ended.
            size_t pos = 0;
            std::string why;
            const auto key = readQuoted (line, pos, why);
            std::optional<std::string> translation;

            if (key)
            {
                // One blank on each side of the sign is required; "key"="text" is refused.
                if (line.substr (pos, 3) == " = ")
                {
                    pos += 3;
                    translation = readQuoted (line, pos, why);
                }
                else
                {
                    why = "no \" = \" after the key";
                }
            }

            if (! key || ! translation)
            {
                problem (lineNumber, "not an entry (\"key\" = \"translation\"): " + why);
                continue;
            }

            if (pos != line.size())
            {
                problem (lineNumber, "more after the translation's closing quote");
                continue;
            }

            if (key->empty() || translation->empty())
            {
                problem (lineNumber, key->empty() ? "an empty key" : "an empty translation of " + quoted (*key));
                continue;
            }

            table.entries.push_back ({ *key, *translation, lineNumber });
        }

        // Lines with faults count here, so this speaks up just when the file has fewer than two
        // lines.
        if (lineNumber < 2)
            problem (0, "the header lines \"language:\" and \"countries:\" are missing");

        return table;
    }

    // Problems in the source texts come first, then those of each table: its entries in file
    // order, then its missing translations. The maps point into used and tables, which must not
    // change during the call.
    std::vector<Problem> compare (const std::vector<UsedText>& used, const std::vector<Table>& tables)
    {
        std::vector<Problem> problems;
        // Ordered by text, so missing translations are listed alphabetically, each with the place
        // of its first use.
        std::map<std::string, const UsedText*> firstUse;

        for (const auto& text : used)
        {
            // A text used in ten places is judged, and reported, once.
            if (firstUse.count (text.text) != 0)
                continue;

            firstUse[text.text] = &text;

            if (text.text.empty())
                problems.push_back ({ text.file, text.line, "an empty translated text" });
            else if (holdsUnwritableCharacter (text.text))
                problems.push_back ({ text.file, text.line, "a translated text that no table line can hold (a backslash, tab, carriage return or other control character): " + quoted (text.text) });
        }

        for (const auto& table : tables)
        {
            std::map<std::string, const Entry*> entries;

            for (const auto& entry : table.entries)
            {
                // A repeated key with the same translation passes silently. The first entry stays
                // the one in force and the one that later repeats are compared with.
                if (auto earlier = entries.find (entry.key); earlier != entries.end())
                {
                    if (earlier->second->translation != entry.translation)
                        problems.push_back ({ table.file, entry.line, quoted (entry.key) + " is translated again, differently from line " + std::to_string (earlier->second->line) });

                    continue;
                }

                // Entered before the check for use, so a second copy of an unused key is treated
                // as a repeat and not reported as unused again.
                entries[entry.key] = &entry;

                if (firstUse.count (entry.key) == 0)
                {
                    problems.push_back ({ table.file, entry.line, quoted (entry.key) + " is not a text the program uses" });
                    continue;
                }

                // For the key "%1 of %2", "%2: %1" passes, while a translation holding just %1 is
                // reported.
                const auto expected = placeholdersOf (entry.key);
                const auto found = placeholdersOf (entry.translation);

                if (expected != found)
                    problems.push_back ({ table.file, entry.line, "the translation of " + quoted (entry.key) + " holds placeholders " + listed (found) + ", its key " + listed (expected) });
            }

            // The other direction: texts without an entry. Empty and unwritable texts were
            // reported above and would otherwise come up again for each table. The line is 0
            // because a missing entry has none.
            for (const auto& [text, use] : firstUse)
                if (! text.empty() && ! holdsUnwritableCharacter (text) && entries.count (text) == 0)
                    problems.push_back ({ table.file, 0, "no translation of " + quoted (text) + " (used at " + use->file + ":" + std::to_string (use->line) + ")" });
        }

        return problems;
    }
} // namespace TranslationChecker
