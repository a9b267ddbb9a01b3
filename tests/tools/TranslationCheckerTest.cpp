/*
 * Holds the translation checker to exact messages by running its three steps: scanning sources,
 * reading tables and comparing the two. The table cases go through problemsWith, which sets the
 * table bytes of a case against one small fixture program and returns the reading problems
 * followed by those of the comparison. One test loads accepted tables with JUCE's LocalisedStrings
 * to show that both readers agree, and one starts the built tool on real folders and checks its
 * output and exit code. Expected line numbers follow from the layout of the fixture strings, so a
 * line added there shifts them.
 */
#include "tools/translations/TranslationChecker.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
    using TranslationChecker::Problem;

    // Joins each text to its line, as in "Plain @5", so one comparison checks texts, order and
    // places.
    std::vector<std::string> textsOf (const TranslationChecker::SourceScan& scan)
    {
        std::vector<std::string> texts;

        for (const auto& t : scan.texts)
            texts.push_back (t.text + " @" + std::to_string (t.line));

        return texts;
    }

    std::vector<std::string> linesOf (const std::vector<Problem>& problems)
    {
        std::vector<std::string> lines;

        for (const auto& p : problems)
            lines.push_back (p.toString());

        return lines;
    }

    // The fixture program: three texts, one of them with two placeholders.
    const char* const fixtureSource = "void f (juce::String v, int a, int b)\n"
                                      "{\n"
                                      "    show (juce::translate (\"Cancel\"));\n"
                                      "    show (trf (\"Version %1\", v));\n"
                                      "    show (trf (\"%1 of %2\", a, b));\n"
                                      "}\n";

    const char* const header = "language: Spanish\ncountries: es\n";

    // A complete table: a moved placeholder and a key repeated with the same translation are fine.
    const char* const goodEntries = "\"Cancel\" = \"Cancelar\"\n"
                                    "\"Version %1\" = \"Versi\xc3\xb3n %1\"\n"
                                    "\"%1 of %2\" = \"%2: %1\"\n"
                                    "\"Cancel\" = \"Cancelar\"\n";

    // Gives the checker's verdict on one table: first the problems found while reading, then those
    // of the comparison, which runs even after reading has failed. The name matters, because the
    // first line must state the language that the file is named after.
    std::vector<std::string> problemsWith (const std::string& tableBytes, const std::string& tableName = "res/Spanish.txt")
    {
        const auto scan = TranslationChecker::scanSource (fixtureSource, "src/f.cpp", "quenora.test");
        EXPECT_TRUE (scan.problems.empty());

        const auto table = TranslationChecker::readTable (tableBytes, tableName);
        auto lines = linesOf (table.problems);

        for (auto& line : linesOf (TranslationChecker::compare (scan.texts, { table })))
            lines.push_back (line);

        return lines;
    }
} // namespace

// Literals are read as the compiler reads them, and only those that are a translating call's
// first argument count: not comments, not other strings, not other objects' members of the same
// name, not text built at run time.
TEST (TranslationChecker, SourceTextsAreReadAsTheCompilerReadsThem)
{
    const char* const source = R"SRC(// juce::translate ("in a line comment")
/* TRANS ("in a block comment") */
#define TRANS(stringLiteral) juce::translate (stringLiteral)
juce::String trf (const juce::String& text, int value);
auto a = juce::translate ("Plain");
auto b = TRANS ("Quote \" and\nbreak");
auto c = trf ("Adjacent " "literals %1", x);
auto d = trf ("Across "
              "lines %1 of %2", x, y);
auto e = juce::translate (juce::CharPointer_UTF8 ("Wait\xe2\x80\xa6"));
auto f = translate (juce::String::fromUTF8 ("Caf\xc3\xa9 %1" " ok"));
const char* g = NEEDS_TRANS ("Marked");
auto h = juce::translate ("Visit " QUENORA_WEBSITE_HOST " today");
auto i = juce::translate (R"x(Raw "quoted")x");
auto j = juce::translate (variable);
auto k = juce::translate ("Built " + name);
auto l = rect.translate (3, 4);
auto m = other->translate ("Someone else's member");
auto n = Other::translate ("Someone else's function");
char q = '"'; auto o = juce::translate ("After a quote character");
auto p = juce::translate (juce::CharPointer_UTF8 ("Octal \101, hex \x42, universal \u00e9"));
const char* r = "juce::translate (\"inside a string\")";
int big = 1'000'000; auto s = trf ("After digit separators %1", big);
auto t = ::trf ("Global %1", 1);
auto u = juce::translate ("Spliced \
line");
auto v = juce::translate (CharPointer_UTF8 ("Unqualified \xe2\x80\x9c%1\xe2\x80\x9d"));
auto w = juce::translate ("Long " "run" " of " "three");
)SRC";

    const auto scan = TranslationChecker::scanSource (source, "x.cpp", "quenora.test");

    EXPECT_TRUE (scan.problems.empty()) << ::testing::PrintToString (linesOf (scan.problems));
    EXPECT_EQ (textsOf (scan), (std::vector<std::string>{
                                   "Plain @5",
                                   "Quote \" and\nbreak @6",
                                   "Adjacent literals %1 @7",
                                   "Across lines %1 of %2 @8",
                                   "Wait\xe2\x80\xa6 @10",
                                   "Caf\xc3\xa9 %1 ok @11",
                                   "Marked @12",
                                   "Visit quenora.test today @13",
                                   "Raw \"quoted\" @14",
                                   "After a quote character @20",
                                   "Octal A, hex B, universal \xc3\xa9 @21",
                                   "After digit separators %1 @23",
                                   "Global %1 @24",
                                   "Spliced line @25",
                                   "Unqualified \xe2\x80\x9c%1\xe2\x80\x9d @27",
                                   "Long run of three @28",
                               }));
}

// A source text the tables could never match is reported where it is written.
TEST (TranslationChecker, SourceTextsNoTableCanMatchAreReported)
{
    struct Case
    {
        const char* source;
        std::string problem;
    };

    const Case cases[]{
        { "auto a = juce::translate (\"Caf\xc3\xa9\");",
          "x.cpp:1: a translated text with characters outside ASCII in a plain literal (write it as juce::CharPointer_UTF8 (\"...\")): \"Caf\xc3\xa9\"" },
        { "auto a = trf (\"\\xe2\\x80\\xa6 %1\", v);",
          "x.cpp:1: a translated text with characters outside ASCII in a plain literal (write it as juce::CharPointer_UTF8 (\"...\")): \"\xe2\x80\xa6 %1\"" },
        { "auto a = juce::translate (juce::CharPointer_UTF8 (\"\\xff\"));", "x.cpp:1: a translated text that is not valid UTF-8" },
        { "auto a = juce::translate (\"\\x100\");", "x.cpp:1: a translated text with an escape out of range" },
        { "auto a = juce::translate (\"\\q\");", "x.cpp:1: a translated text with an unknown escape \\q" },
        { "\nauto a = juce::translate (\"unended);\n", "x.cpp:2: a translated text with a string that does not end on its line" },
    };

    for (const auto& c : cases)
    {
        const auto scan = TranslationChecker::scanSource (c.source, "x.cpp", "quenora.test");

        // A reported text is left out of the scan's texts, so a comparison with tables would not
        // name it again.
        EXPECT_TRUE (scan.texts.empty()) << c.source;
        EXPECT_EQ (linesOf (scan.problems), std::vector<std::string> ({ c.problem })) << c.source;
    }
}

// Each way a table and the program disagree fails with the file, the line where there is one,
// and the key.
TEST (TranslationChecker, EachDisagreementIsNamedWithFileAndKey)
{
    struct Case
    {
        const char* what;
        std::string table;
        std::vector<std::string> problems;
    };

    const std::string good = std::string (header) + goodEntries;

    const Case cases[]{
        { "a complete table", good, {} },
        { "a key missing",
          std::string (header) + "\"Cancel\" = \"Cancelar\"\n\"%1 of %2\" = \"%1 de %2\"\n",
          { "res/Spanish.txt: no translation of \"Version %1\" (used at src/f.cpp:4)" } },
        { "a key the program does not use",
          good + "\"Gone\" = \"Ido\"\n",
          { "res/Spanish.txt:7: \"Gone\" is not a text the program uses" } },
        { "another placeholder",
          std::string (header) + "\"Cancel\" = \"Cancelar\"\n\"Version %1\" = \"Versi\xc3\xb3n %1\"\n\"%1 of %2\" = \"%1 de %3\"\n",
          { "res/Spanish.txt:5: the translation of \"%1 of %2\" holds placeholders %1 %3, its key %1 %2" } },
        { "a placeholder lost",
          std::string (header) + "\"Cancel\" = \"Cancelar\"\n\"Version %1\" = \"Versi\xc3\xb3n\"\n\"%1 of %2\" = \"%2: %1\"\n",
          { "res/Spanish.txt:4: the translation of \"Version %1\" holds placeholders none, its key %1" } },
        { "a key repeated with another translation",
          good + "\"Cancel\" = \"Anular\"\n",
          { "res/Spanish.txt:7: \"Cancel\" is translated again, differently from line 3" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (problemsWith (c.table), c.problems) << c.what;
}

// Each break of the line format fails at its line. The broken line is an extra one, so that
// only the format speaks.
TEST (TranslationChecker, EachBreakOfTheFormatIsNamedWithItsLine)
{
    struct Case
    {
        const char* what;
        std::string table;
        std::string problem;
    };

    const std::string good = std::string (header) + goodEntries;

    const Case cases[]{
        { "a byte-order mark", "\xef\xbb\xbf" + good, "res/Spanish.txt:1: a byte-order mark at the start" },
        { "no line feed at the end", good + "\"Cancel\" = \"Cancelar\"", "res/Spanish.txt: the last line is not ended by a line feed" },
        { "a carriage return", good + "\"Cancel\" = \"Cancelar\"\r\n", "res/Spanish.txt:7: a carriage return (lines end with a line feed alone)" },
        { "an empty line", std::string (header) + "\n" + goodEntries, "res/Spanish.txt:3: an empty line" },
        { "an empty line at the end", good + "\n", "res/Spanish.txt:7: an empty line" },
        { "a leading blank", good + " \"Cancel\" = \"Cancelar\"\n", "res/Spanish.txt:7: blanks at the start or the end of the line" },
        { "a trailing blank", good + "\"Cancel\" = \"Cancelar\" \n", "res/Spanish.txt:7: blanks at the start or the end of the line" },
        { "a tab inside", good + "\"Cancel\" =\t\"Cancelar\"\n", "res/Spanish.txt:7: a control character" },
        { "a comment", good + "# Spanish\n", "res/Spanish.txt:7: not an entry (\"key\" = \"translation\"): a quoted text was expected" },
        { "a line comment", good + "// Spanish\n", "res/Spanish.txt:7: not an entry (\"key\" = \"translation\"): a quoted text was expected" },
        { "another language on the first line", "language: Espa\xc3\xb1ol\ncountries: es\n" + std::string (goodEntries), "res/Spanish.txt:1: the first line is not \"language: Spanish\"" },
        { "an upper-case country code", "language: Spanish\ncountries: ES\n" + std::string (goodEntries), "res/Spanish.txt:2: the second line is not \"countries: \" and lower-case country codes" },
        { "an escape the format has not", good + "\"Cancel\" = \"Can\\tcelar\"\n", "res/Spanish.txt:7: not an entry (\"key\" = \"translation\"): a backslash that is neither \\\" nor \\n" },
        { "a key without its closing quote", good + "\"Cancel = \"Cancelar\"\n", "res/Spanish.txt:7: not an entry (\"key\" = \"translation\"): no \" = \" after the key" },
        { "no blanks around the equals sign", good + "\"Cancel\"=\"Cancelar\"\n", "res/Spanish.txt:7: not an entry (\"key\" = \"translation\"): no \" = \" after the key" },
        { "a translation without its closing quote", good + "\"Cancel\" = \"Cancelar\n", "res/Spanish.txt:7: not an entry (\"key\" = \"translation\"): a quoted text without its closing quote" },
        { "text after the translation", good + "\"Cancel\" = \"Cancelar\" // ok\n", "res/Spanish.txt:7: more after the translation's closing quote" },
        { "an empty translation", good + "\"Cancel\" = \"\"\n", "res/Spanish.txt:7: an empty translation of \"Cancel\"" },
        { "an empty key", good + "\"\" = \"Nada\"\n", "res/Spanish.txt:7: an empty key" },
        { "not UTF-8", good + "\"Cancel\" = \"Cancel\xe9\"\n", "res/Spanish.txt:7: a line that is not valid UTF-8" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (problemsWith (c.table), std::vector<std::string> ({ c.problem })) << c.what;

    // An empty table translates nothing, so further lines may follow. Reading problems come first
    // in problemsWith, which makes the front line the one about the file itself.
    EXPECT_EQ (problemsWith ("", "res/Spanish.txt").front(), "res/Spanish.txt: an empty file");
}

// A text that no table line can carry is named once, where the program uses it.
TEST (TranslationChecker, TextsNoTableLineCanCarryAreNamedAtTheirUse)
{
    const auto scan = TranslationChecker::scanSource ("auto a = juce::translate (\"Tab\\there\");\nauto b = juce::translate (\"Back\\\\slash\");\n", "y.cpp", "quenora.test");
    // A table with a header and no entries lacks both texts. The expected list still has one line
    // for each, so the complaint at the use replaces the one about a missing translation.
    const auto table = TranslationChecker::readTable (header, "res/Spanish.txt");

    EXPECT_EQ (linesOf (TranslationChecker::compare (scan.texts, { table })),
               (std::vector<std::string>{
                   "y.cpp:1: a translated text that no table line can hold (a backslash, tab, carriage return or other control character): \"Tab\there\"",
                   "y.cpp:2: a translated text that no table line can hold (a backslash, tab, carriage return or other control character): \"Back\\slash\"",
               }));
}

// The program's loader reads every entry the checker accepts as the checker reads it: the
// carried tables, and a table with every escape and characters outside ASCII.
TEST (TranslationChecker, LoaderReadsAcceptedTablesAsTheCheckerDoes)
{
    const juce::File resources (juce::File (QUENORA_TEST_SOURCE_DIR).getSiblingFile ("resources"));
    std::vector<std::pair<std::string, std::string>> tables;

    // A file that is not found loads as an empty string, which readTable reports as a problem, so
    // a moved table fails the test instead of being skipped.
    for (auto* name : { "Spanish.txt", "Chinese.txt" })
        tables.emplace_back (std::string ("resources/") + name, resources.getChildFile (name).loadFileAsString().toStdString());

    // The name is Chinese.txt again because the first line must match it. The entries bring both
    // escapes, a percent sign that starts no placeholder, and a key given twice with one
    // translation.
    tables.emplace_back ("Chinese.txt",
                         "language: Chinese\ncountries: cn\n"
                         "\"Save changes to \\\"%1\\\"?\" = \"\xe4\xbf\x9d\xe5\xad\x98\xe2\x80\x9c%1\xe2\x80\x9d\xef\xbc\x9f\"\n"
                         "\"One\\nTwo \\\"quoted\\\"\\n\" = \"\xe4\xb8\x80\\n\xe4\xba\x8c\"\n"
                         "\"It's \xe2\x89\x88 100%\" = \"\xe7\xba\xa6 100%\"\n"
                         "\"Again\" = \"\xe5\x86\x8d\"\n"
                         "\"Again\" = \"\xe5\x86\x8d\"\n");

    for (const auto& [name, bytes] : tables)
    {
        SCOPED_TRACE (name);
        const auto table = TranslationChecker::readTable (bytes, name);
        // Agreement is only expected for accepted tables, and one without entries would pass the
        // loop below with nothing checked, so both assertions stop the test.
        ASSERT_TRUE (table.problems.empty()) << ::testing::PrintToString (linesOf (table.problems));
        ASSERT_FALSE (table.entries.empty());

        const juce::LocalisedStrings loaded (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), false);
        std::set<std::string> keys;

        for (const auto& entry : table.entries)
        {
            keys.insert (entry.key);
            // LocalisedStrings returns the text itself when it knows no translation, so an entry
            // the loader dropped shows here unless its translation equals its key.
            EXPECT_EQ (loaded.translate (juce::String::fromUTF8 (entry.key.data(), (int) entry.key.size())).toStdString(), entry.translation) << entry.key;
        }

        // The number of mappings closes that gap and also reveals extra ones. The set counts a
        // repeated key once, as the loader does: the last table has five entry lines but four
        // keys.
        EXPECT_EQ ((size_t) loaded.getMappings().size(), keys.size());
    }
}

// The tool as the build runs it: sources in folders, tables by path, problems on the error
// output and a failing exit; the key list for translators.
TEST (TranslationChecker, ToolChecksFoldersAndListsKeys)
{
    TempHome home;
    const auto root = home.folder();
    ASSERT_TRUE (root.getChildFile ("src/deeper").createDirectory());
    // The two false flags ask for UTF-8 without a byte-order mark. The last argument keeps plain
    // line feeds, where JUCE would by default write carriage returns, which the table reader
    // refuses.
    ASSERT_TRUE (root.getChildFile ("src/f.cpp").replaceWithText (fixtureSource, false, false, "\n"));
    // A header one folder down shows that the search goes deeper and takes .h files. Its text
    // needs both escapes when the tool prints it.
    ASSERT_TRUE (root.getChildFile ("src/deeper/g.h").replaceWithText ("inline auto g() { return juce::translate (\"Open \" QUENORA_WEBSITE_HOST \"\\n\\\"now\\\"\"); }\n", false, false, "\n"));
    // This file must be passed over: the expected four texts are three from f.cpp and one from
    // g.h.
    ASSERT_TRUE (root.getChildFile ("src/notes.txt").replaceWithText ("juce::translate (\"not a source\")", false, false, "\n"));

    const auto goodTable = root.getChildFile ("Spanish.txt");
    ASSERT_TRUE (goodTable.replaceWithText (juce::String::fromUTF8 (header) + juce::String::fromUTF8 (goodEntries) + "\"Open quenora.test\\n\\\"now\\\"\" = \"Abrir quenora.test\\n\\\"ya\\\"\"\n", false, false, "\n"));
    const auto badTable = root.getChildFile ("Chinese.txt");
    ASSERT_TRUE (badTable.replaceWithText ("language: Chinese\ncountries: cn\n\"Cancel\" = \"%1\"\n", false, false, "\n"));

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        juce::StringArray output;
    };

    const auto tool = juce::String (QUENORA_TRANSLATION_CHECK);
    const auto src = root.getChildFile ("src").getFullPathName();
    const auto f = root.getChildFile ("src/f.cpp").getFullPathName();

    // Exit code 0 stands for success, 1 for tables with problems and 2 for a call the tool cannot
    // carry out. Missing keys and the key list come sorted, so "%1 of %2" precedes "Cancel", as
    // the percent sign sorts before letters. Keys are printed as a table holds them, with \n and
    // \" still escaped. The last call asks for neither tables nor a key list and gets the usage
    // line.
    const Case cases[]{
        { { tool, "--website-host", "quenora.test", "--sources", src, "--table", goodTable.getFullPathName() },
          0,
          { "Translations: 4 translated texts, every table complete" } },
        { { tool, "--website-host", "quenora.test", "--sources", src, "--table", goodTable.getFullPathName(), badTable.getFullPathName() },
          1,
          { badTable.getFullPathName() + ":3: the translation of \"Cancel\" holds placeholders %1, its key none",
            badTable.getFullPathName() + ": no translation of \"%1 of %2\" (used at " + f + ":5)",
            badTable.getFullPathName() + ": no translation of \"Open quenora.test\\n\\\"now\\\"\" (used at " + root.getChildFile ("src/deeper/g.h").getFullPathName() + ":1)",
            badTable.getFullPathName() + ": no translation of \"Version %1\" (used at " + f + ":4)",
            "Translations: 4 problems. Every translated text needs its entry in each table, in the same change." } },
        { { tool, "--website-host", "quenora.test", "--sources", src, "--list-keys" },
          0,
          { "\"%1 of %2\"", "\"Cancel\"", "\"Open quenora.test\\n\\\"now\\\"\"", "\"Version %1\"" } },
        { { tool, "--sources", root.getChildFile ("nowhere").getFullPathName(), "--list-keys" },
          2,
          { root.getChildFile ("nowhere").getFullPathName() + ": not a folder" } },
        { { tool, "--sources", src },
          2,
          { "usage: quenora_translation_check [--website-host HOST] --sources DIR... (--table FILE... | --list-keys)" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (c.arguments));
        // The output is read to its end before waiting, because a tool blocked on a full pipe
        // would not finish.
        const auto output = process.readAllProcessOutput();
        ASSERT_TRUE (process.waitForProcessToFinish (20000));

        EXPECT_EQ ((int) process.getExitCode(), c.exitCode);
        EXPECT_EQ (juce::StringArray::fromLines (output.trimEnd()), c.output);
    }
}
