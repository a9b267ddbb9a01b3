#pragma once

#include <string>
#include <string_view>
#include <vector>

/** Checks the translation tables against the texts the program translates.

    The program's texts are read from its sources as the compiler would see them: every literal
    passed to juce::translate, translate, TRANS, as the first argument of trf, or marked with
    NEEDS_TRANS (for texts that reach translation through a variable or a table). Adjacent
    literals join, escapes are undone, juce::CharPointer_UTF8 ("…") and juce::String::fromUTF8
    ("…") carry UTF-8 text, and the website-host build setting (QUENORA_WEBSITE_HOST) inside a run
    of literals stands for its value. A call whose text is built at run time is not a key and is
    skipped.

    A table is held to the carried format: UTF-8 without a byte-order mark, every line ended by
    one line feed, no empty lines, comments or outer blanks, "language: <file name>" and
    "countries: <codes>" first, then one entry per line, "key" = "translation", with \" and \n
    the only escapes. The program's loader is laxer; a table that passes here reads the same there.

    Plain C++ with no library, so that it builds and runs on any machine that builds the program.
*/
namespace TranslationChecker
{
    /** Something wrong, where it is. line is 0 for a whole file. */
    struct Problem
    {
        std::string file;
        int line = 0;
        std::string message;

        /** "file:line: message", or "file: message". */
        std::string toString() const;
    };

    /** A text the program translates, and where (the line of its first literal). */
    struct UsedText
    {
        std::string text; // UTF-8, escapes undone
        std::string file;
        int line = 0;
    };

    struct SourceScan
    {
        std::vector<UsedText> texts;
        std::vector<Problem> problems;
    };

    /** The translated texts of one source file, in order. Problems are texts the tables cannot
        match: non-ASCII bytes in a plain literal (juce::String reads those as Latin-1, so the
        text looked up is not the one written), invalid UTF-8, or an escape out of range. */
    SourceScan scanSource (std::string_view code, const std::string& fileName, const std::string& websiteHost);

    struct Entry
    {
        std::string key;         // escapes undone
        std::string translation; // escapes undone
        int line = 0;
    };

    struct Table
    {
        std::string file;
        std::vector<Entry> entries; // every well-formed entry line, in order
        std::vector<Problem> problems;
    };

    /** Reads a table from its bytes, checking the format. fileName names it in problems, and
        its base name (without folders and extension) is the language its header must name. */
    Table readTable (std::string_view bytes, const std::string& fileName);

    /** Every way the tables and the program's texts disagree: a text missing from a table, an
        entry the program does not use, a translation whose placeholders (%1 to %9) are not its
        key's, a key repeated with another translation, and a text that no table line could
        hold. Format problems of the tables are not repeated here. */
    std::vector<Problem> compare (const std::vector<UsedText>& used, const std::vector<Table>& tables);

    /** The text as a table writes it between its quotes: \" and \n escaped. */
    std::string escaped (const std::string& text);
} // namespace TranslationChecker
