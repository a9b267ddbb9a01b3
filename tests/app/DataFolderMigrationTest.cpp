/*
 * Builds folders of older names beside the data folder, runs migrateOldDataFolder, and compares
 * the folder it returns and the files it leaves with what is expected. Each test, or each row of a
 * table, starts with its own TempHome, before any path is asked for, so that the folders of one
 * case cannot decide another. makeFile and makeLink lay out the older folder, and contentsOf turns
 * the result into a sorted list that can be compared at once. The tests cover which folder is
 * chosen, how its settings file is renamed, and what happens to links, pipes and folders that may
 * not be read.
 */
#include "app/DataFolderMigration.h"
#include "app/Settings.h"

#include "base/AppData.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // A failed ASSERT returns from this helper alone: the test is marked as failed, but the caller
    // goes on with its next line. It also needs a function that returns void, so the helper cannot
    // hand back the file.
    void makeFile (const juce::File& file, const juce::String& text)
    {
        // Creates the missing parents too, so "Sessions/Gala/show.json" needs no folder made
        // beforehand. A folder that is already there counts as success.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // Plain UTF-8 without a byte order mark, and "\n" kept as it is, so that the text read
        // back later equals the text given here.
        ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
    }

    // Stores the target as it is given, without resolving it. A relative target is looked up from
    // the folder that holds the link: "loop" named "loop" leads to itself, and ".." leads to the
    // parent of that folder. The folder must exist already.
    void makeLink (const juce::File& link, const juce::String& target)
    {
        ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
    }

    /** Every file and folder under root, as paths relative to it, sorted. */
    juce::StringArray contentsOf (const juce::File& root)
    {
        // Hidden entries are listed too, as the flags do not ask to skip them; the test with
        // ".hidden" relies on it.
        juce::StringArray paths;

        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
            paths.add (entry.getFile().getRelativePathFrom (root));

        // The iterator promises no order. The sort heeds letter case, so capitals come before
        // small letters: "Sessions" stands before "linked.json". Expected lists must be written in
        // that order.
        paths.sort (false);
        return paths;
    }

    // Serves twice: as text to compare after the copy, and as a real settings file that Settings
    // can open and read AutoRouting from.
    juce::String settingsWithAutoRouting() { return "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"AutoRouting\" val=\"1\"/></PROPERTIES>\n"; }
} // namespace

// The first older folder is copied whole, but for the markers its last run left; its settings
// take our name, and the older folder is left as it was.
TEST (DataFolderMigration, OlderFolderIsCopiedWithItsSettingsRenamed)
{
    TempHome home;
    const auto data = AppData::folder();
    const auto zelvant = data.getSiblingFile ("ZELVANT");

    makeFile (zelvant.getChildFile ("ZELVANT.settings"), settingsWithAutoRouting());
    makeFile (zelvant.getChildFile ("Autosave.json"), "{\"channels\": []}");
    makeFile (zelvant.getChildFile ("VST3 Plugins.xml"), "<KNOWNPLUGINS/>");
    makeFile (zelvant.getChildFile (".hidden"), "h");
    makeFile (zelvant.getChildFile ("Sessions/Gala/show.json"), "{}");
    // Each of these four names must be missing from the listing of the new folder below.
    for (auto* marker : { "probe-in-progress", "clean-exit", "engine-running", "crash-restarts" })
        makeFile (zelvant.getChildFile (marker), "left by the last run");
    // A second candidate, to show that the folders are not merged: nothing of it may turn up in
    // the result.
    makeFile (data.getSiblingFile ("BRISQUEL/BRISQUEL.settings"), "<PROPERTIES/>");
    // Taken before the migration, so that a file moved or renamed in the older folder, instead of
    // copied, shows up as a difference.
    const auto olderBefore = contentsOf (zelvant);

    EXPECT_EQ (migrateOldDataFolder(), zelvant);

    EXPECT_EQ (contentsOf (data), juce::StringArray (".hidden", "Autosave.json", "QUENORA.settings", "Sessions", "Sessions/Gala", "Sessions/Gala/show.json", "VST3 Plugins.xml"));
    EXPECT_EQ (data.getChildFile ("QUENORA.settings").loadFileAsString(), settingsWithAutoRouting());
    EXPECT_EQ (data.getChildFile ("Autosave.json").loadFileAsString(), "{\"channels\": []}");
    EXPECT_EQ (data.getChildFile ("Sessions/Gala/show.json").loadFileAsString(), "{}");
    EXPECT_EQ (contentsOf (zelvant), olderBefore);

    // Reads the setting through the program's own Settings, which shows that the new name is the
    // one it opens.
    juce::ApplicationProperties properties;
    EXPECT_TRUE (Settings::read (Settings::open (properties), Settings::autoRouting));

    // Once there is a data folder, nothing is taken over again.
    ASSERT_TRUE (data.getChildFile ("QUENORA.settings").deleteFile());
    // An empty File means that nothing was taken over. ZELVANT is still there with its settings,
    // so it is the existing data folder that stops a second copy, even though its settings file is
    // gone.
    EXPECT_EQ (migrateOldDataFolder(), juce::File());
    EXPECT_FALSE (data.getChildFile ("QUENORA.settings").exists());
}

// Which older folder is taken over, if any: the first that is a folder, in the order of the
// build's candidates.
TEST (DataFolderMigration, FirstOlderFolderOfTheCandidatesIsTakenOver)
{
    enum class Kind
    {
        // What to create under a candidate's name before the migration runs.
        folder,
        file,
        linkLoop
    };

    struct Present
    {
        const char* name;
        Kind kind;
    };

    // One layout of sibling folders and the name of the folder expected to be taken over, nullptr
    // for none.
    struct Case
    {
        const char* what;
        const char* dataName;
        std::vector<Present> present;
        const char* takenOver;
    };

    // The candidates depend on the name of the build. "QUENORA BETA" takes QUENORA even with
    // ZELVANT beside it, and takes nothing when just ZELVANT and BRISQUEL are there. "Quenora" and
    // "QUENORA" count as two different folders, which needs a file system that heeds letter case.
    const Case cases[]{
        { "both older folders", "QUENORA", { { "ZELVANT", Kind::folder }, { "BRISQUEL", Kind::folder } }, "ZELVANT" },
        { "the oldest alone", "QUENORA", { { "BRISQUEL", Kind::folder } }, "BRISQUEL" },
        { "a file by the first name", "QUENORA", { { "ZELVANT", Kind::file }, { "BRISQUEL", Kind::folder } }, "BRISQUEL" },
        { "a link to itself by the first name", "QUENORA", { { "ZELVANT", Kind::linkLoop }, { "BRISQUEL", Kind::folder } }, "BRISQUEL" },
        { "none", "QUENORA", {}, nullptr },
        { "a file by each name", "QUENORA", { { "ZELVANT", Kind::file }, { "BRISQUEL", Kind::file } }, nullptr },
        { "a variant build", "QUENORA BETA", { { "ZELVANT", Kind::folder }, { "QUENORA", Kind::folder } }, "QUENORA" },
        { "a variant build beside the older products", "QUENORA BETA", { { "ZELVANT", Kind::folder }, { "BRISQUEL", Kind::folder } }, nullptr },
        { "a variant named in another letter case", "Quenora", { { "QUENORA", Kind::folder } }, "QUENORA" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempHome home;
        // The data folder of the build under test, next to the usual one. It is not created here,
        // since an existing one would end the migration early.
        const auto data = AppData::folder().getSiblingFile (c.dataName);

        for (const auto& p : c.present)
        {
            const auto older = data.getSiblingFile (p.name);

            switch (p.kind)
            {
                case Kind::folder:
                    // Two files tell the outcome apart: the settings file should change its name,
                    // while "from ZELVANT" keeps its own and so names the folder the copy came
                    // from.
                    makeFile (older.getChildFile (juce::String (p.name) + ".settings"), p.name);
                    makeFile (older.getChildFile (juce::String ("from ") + p.name), p.name);
                    break;
                case Kind::file:
                    makeFile (older, p.name);
                    break;
                case Kind::linkLoop:
                    // makeLink creates no folders, unlike makeFile, so the parent has to be made
                    // first. The link's target is its own name in the same folder, which can never
                    // be resolved.
                    ASSERT_TRUE (older.getParentDirectory().createDirectory());
                    makeLink (older, p.name);
                    break;
            }
        }

        const auto taken = migrateOldDataFolder (data, c.dataName);

        // With nothing to take over, no empty data folder may be left behind either. The checks
        // after this block use takenOver as a name and must not see nullptr.
        if (c.takenOver == nullptr)
        {
            EXPECT_EQ (taken, juce::File());
            EXPECT_FALSE (data.exists());
            continue;
        }

        EXPECT_EQ (taken, data.getSiblingFile (c.takenOver));
        // For "QUENORA BETA" taking over QUENORA this is "QUENORA BETA.settings" and "from
        // QUENORA"; the capital sorts first.
        EXPECT_EQ (contentsOf (data), juce::StringArray (juce::String (c.dataName) + ".settings", juce::String ("from ") + c.takenOver));
        EXPECT_EQ (data.getChildFile (juce::String (c.dataName) + ".settings").loadFileAsString(), c.takenOver);
        EXPECT_TRUE (data.getSiblingFile (c.takenOver).getChildFile (juce::String (c.takenOver) + ".settings").existsAsFile());
    }
}

// The older settings replace a file of our name that came along; a settings "file" that is a
// folder is not renamed, and neither is the file when what holds our name cannot be removed.
TEST (DataFolderMigration, SettingsRenameCases)
{
    // The two flags say whether each settings name is a folder rather than a file in the older
    // folder; both names are present in each row.
    struct Case
    {
        const char* what;
        bool oldIsFolder;
        bool ourNameIsFolder;
        juce::StringArray expectedContents;
        const char* expectedOurs; // the text of QUENORA.settings, or nullptr when it is a folder
    };

    // In the first row "older" ends up under our name and the old name is gone. In the other two
    // both entries stay where they were, so the copy holds a folder with "inside" next to a file.
    const Case cases[]{
        { "both names present", false, false, { "QUENORA.settings" }, "older" },
        { "the older settings are a folder", true, false, { "QUENORA.settings", "ZELVANT.settings", "ZELVANT.settings/inside" }, "ours" },
        { "our name is a folder that holds something", false, true, { "QUENORA.settings", "QUENORA.settings/inside", "ZELVANT.settings" }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempHome home;
        const auto data = AppData::folder();
        const auto zelvant = data.getSiblingFile ("ZELVANT");

        // Adding "/inside" makes makeFile create the settings name itself as a folder, and one
        // that is not empty.
        makeFile (c.oldIsFolder ? zelvant.getChildFile ("ZELVANT.settings/inside") : zelvant.getChildFile ("ZELVANT.settings"), "older");
        // Our name is placed in the older folder, not in the data folder, whose existence would
        // prevent the migration.
        makeFile (c.ourNameIsFolder ? zelvant.getChildFile ("QUENORA.settings/inside") : zelvant.getChildFile ("QUENORA.settings"), "ours");

        EXPECT_EQ (migrateOldDataFolder(), zelvant);
        EXPECT_EQ (contentsOf (data), c.expectedContents);

        if (c.expectedOurs != nullptr)
        {
            EXPECT_EQ (data.getChildFile ("QUENORA.settings").loadFileAsString(), c.expectedOurs);
        }
    }
}

// What is not a plain file or a folder is left behind: the copy neither waits on a pipe nor
// follows a link back into itself. A link to a plain file brings the file.
TEST (DataFolderMigration, OlderFolderWithPipesAndLinksIsCopiedWithoutHanging)
{
    TempHome home;
    const auto data = AppData::folder();
    const auto zelvant = data.getSiblingFile ("ZELVANT");

    makeFile (zelvant.getChildFile ("Autosave.json"), "{}");
    // Opening a pipe for reading waits until someone opens it for writing, which nobody does here:
    // a copy that tried it would hang the test.
    ASSERT_EQ (::mkfifo (zelvant.getChildFile ("ZELVANT.settings").getFullPathName().toRawUTF8(), 0600), 0);
    makeFile (home.folder().getChildFile ("elsewhere.json"), "linked");
    makeLink (zelvant.getChildFile ("linked.json"), home.folder().getChildFile ("elsewhere.json").getFullPathName());
    makeLink (zelvant.getChildFile ("itself"), ".");
    // Leads to the folder that also holds the new data folder, so following it would copy the
    // copy.
    makeLink (zelvant.getChildFile ("up"), "..");
    makeLink (zelvant.getChildFile ("loop"), "loop");
    makeLink (zelvant.getChildFile ("dangling"), "nothing here");
    makeFile (zelvant.getChildFile ("Sessions/show.json"), "{}");
    makeLink (zelvant.getChildFile ("Sessions/back"), "..");

    EXPECT_EQ (migrateOldDataFolder(), zelvant);

    EXPECT_EQ (contentsOf (data), juce::StringArray ("Autosave.json", "Sessions", "Sessions/show.json", "linked.json"));
    // The content was copied, not the link, so the new folder does not depend on the file
    // elsewhere.
    EXPECT_FALSE (data.getChildFile ("linked.json").isSymbolicLink());
    EXPECT_EQ (data.getChildFile ("linked.json").loadFileAsString(), "linked");

    juce::ApplicationProperties properties;
    auto& settings = Settings::open (properties);
    // The pipe stood where the settings should be and was left behind, so the settings open empty.
    EXPECT_EQ (settings.getAllProperties().size(), 0);
}

// An older folder this process may not read gives what could be read of it: nothing for a
// normal user, everything for one whom file permissions do not stop.
TEST (DataFolderMigration, UnreadableOlderFolderGivesWhatCanBeRead)
{
    TempHome home;
    const auto data = AppData::folder();
    const auto zelvant = data.getSiblingFile ("ZELVANT");

    makeFile (zelvant.getChildFile ("ZELVANT.settings"), settingsWithAutoRouting());
    makeFile (zelvant.getChildFile ("Locked/show.json"), "{}");
    // The inner folder goes first: once the outer one has no permissions, a normal user can no
    // longer reach "Locked" by its path. They are given back in the opposite order below.
    ASSERT_EQ (::chmod (zelvant.getChildFile ("Locked").getFullPathName().toRawUTF8(), 0), 0);
    ASSERT_EQ (::chmod (zelvant.getFullPathName().toRawUTF8(), 0), 0);
    // Asks the system instead of assuming a user: root gets through despite mode 0.
    const bool readable = ::access (zelvant.getFullPathName().toRawUTF8(), R_OK | X_OK) == 0;

    EXPECT_EQ (migrateOldDataFolder(), zelvant);
    EXPECT_TRUE (data.isDirectory());

    {
        juce::ApplicationProperties properties;
        // The flag is itself the expected value. If the folder could be read, AutoRouting came
        // along as 1 and reads true; otherwise no settings were copied and it reads false.
        EXPECT_EQ (Settings::read (Settings::open (properties), Settings::autoRouting), readable);
    }

    ::chmod (zelvant.getFullPathName().toRawUTF8(), 0700);
    ::chmod (zelvant.getChildFile ("Locked").getFullPathName().toRawUTF8(), 0700);
}
