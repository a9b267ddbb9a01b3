// The translation check: reads the program's sources and its translation tables and reports every
// way they disagree, one line each ("file:line: what"), failing when there is any.
//
//   quenora_translation_check [--website-host HOST] --sources DIR... --table FILE...
//   quenora_translation_check [--website-host HOST] --sources DIR... --list-keys
//
// --list-keys prints every text the program translates, once each, sorted, as a table writes it
// between its quotes ("key" with \" and \n escaped), for translators to work from.

#include "TranslationChecker.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

namespace
{
    namespace fs = std::filesystem;

    // Replaces bytes with the whole file. An empty file is a success with no bytes; false means
    // that it could not be opened or read.
    bool readFile (const fs::path& path, std::string& bytes)
    {
        // Binary mode keeps carriage returns on every platform, so that readTable can report them.
        std::ifstream in (path, std::ios::binary);

        if (! in)
            return false;

        bytes.assign (std::istreambuf_iterator<char> (in), {});
        return ! in.bad();
    }

    // The result is the exit status: 2 when the check could not be carried out, as opposed to 1
    // for problems found.
    int usage()
    {
        std::cerr << "usage: quenora_translation_check [--website-host HOST] --sources DIR... (--table FILE... | --list-keys)\n";
        return 2;
    }

    /** Every C++ source under the folders, in a fixed order. */
    bool sourceFiles (const std::vector<std::string>& folders, std::vector<fs::path>& files)
    {
        for (const auto& folder : folders)
        {
            // These overloads put a failure into error instead of throwing. The loop stops on it
            // and the check after the loop reports it.
            std::error_code error;

            if (! fs::is_directory (folder, error))
            {
                std::cerr << folder << ": not a folder\n";
                return false;
            }

            for (fs::recursive_directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
            {
                const auto extension = it->path().extension();

                // The extension must match exactly: .hpp, .mm or .CPP files are passed over.
                if (it->is_regular_file() && (extension == ".cpp" || extension == ".h"))
                    files.push_back (it->path());
            }

            if (error)
            {
                std::cerr << folder << ": " << error.message() << "\n";
                return false;
            }
        }

        // Directories are listed in no particular order. Sorting makes the reports, and the place
        // named as a text's first use, the same on each run.
        std::sort (files.begin(), files.end());
        return true;
    }
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> sourceFolders, tableFiles;
    std::string websiteHost;
    bool listKeys = false;
    // The list that plain arguments currently go to. It is null before --sources or --table and
    // after the other options, where a plain argument is an error.
    std::vector<std::string>* collecting = nullptr;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);

        if (argument == "--sources")
            collecting = &sourceFolders;
        else if (argument == "--table")
            collecting = &tableFiles;
        else if (argument == "--list-keys")
            listKeys = true, collecting = nullptr;
        else if (argument == "--website-host" && i + 1 < argc)
            websiteHost = argv[++i], collecting = nullptr;
        else if (collecting != nullptr && ! argument.starts_with ("--"))
            collecting->push_back (argument);
        else
            return usage();
    }

    // The comparison holds when both --list-keys and tables are given (true == true) or neither is
    // (false == false); exactly one is required.
    if (sourceFolders.empty() || listKeys == ! tableFiles.empty())
        return usage();

    std::vector<fs::path> files;

    if (! sourceFiles (sourceFolders, files))
        return 2;

    // Filled across all files before anything is judged, since a table entry may be used by any of
    // them.
    std::vector<TranslationChecker::UsedText> used;
    std::vector<TranslationChecker::Problem> problems;

    for (const auto& file : files)
    {
        std::string code;

        if (! readFile (file, code))
        {
            std::cerr << file.string() << ": cannot be read\n";
            return 2;
        }

        auto scan = TranslationChecker::scanSource (code, file.string(), websiteHost);
        used.insert (used.end(), scan.texts.begin(), scan.texts.end());
        problems.insert (problems.end(), scan.problems.begin(), scan.problems.end());
    }

    if (listKeys)
    {
        // The set both sorts the texts and drops repeats; used has one element for each call
        // found.
        std::set<std::string> keys;

        for (const auto& text : used)
            keys.insert (text.text);

        for (const auto& key : keys)
            std::cout << '"' << TranslationChecker::escaped (key) << "\"\n";
    }
    else
    {
        std::vector<TranslationChecker::Table> tables;

        for (const auto& file : tableFiles)
        {
            std::string bytes;

            if (! readFile (file, bytes))
            {
                std::cerr << file << ": cannot be read\n";
                return 2;
            }

            // The table's own problems are copied out; its entries stay in tables for compare.
            tables.push_back (TranslationChecker::readTable (bytes, file));
            problems.insert (problems.end(), tables.back().problems.begin(), tables.back().problems.end());
        }

        const auto differences = TranslationChecker::compare (used, tables);
        problems.insert (problems.end(), differences.begin(), differences.end());
    }

    // Problems go to the error stream, so the list of keys on standard output can be redirected on
    // its own.
    for (const auto& problem : problems)
        std::cerr << problem.toString() << "\n";

    // This applies to --list-keys too: the keys are already printed, but a source problem still
    // makes the exit status 1.
    if (! problems.empty())
    {
        std::cerr << "Translations: " << problems.size() << " problem" << (problems.size() == 1 ? "" : "s")
                  << ". Every translated text needs its entry in each table, in the same change.\n";
        return 1;
    }

    if (! listKeys)
    {
        std::set<std::string> distinct;

        for (const auto& text : used)
            distinct.insert (text.text);

        std::cout << "Translations: " << distinct.size() << " translated texts, every table complete\n";
    }

    return 0;
}
