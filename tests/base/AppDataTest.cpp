/*
 * Checks where the program looks for its settings, documents and session folders, with a temporary
 * home in place of the user's. The folders are worked out again at each call: what a test creates
 * between two calls shows in the second result.
 */
#include "base/AppData.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

TEST (AppData, FolderIsNamedUnderTheUserConfigFolderWithoutBeingCreated)
{
    TempHome home;

    const auto folder = AppData::folder();

    EXPECT_EQ (folder, home.folder().getChildFile (".config/QUENORA"));
    EXPECT_FALSE (folder.exists());
    EXPECT_FALSE (folder.getParentDirectory().exists());
}

TEST (AppData, DocumentsFolderFollowsTheUserDirsFile)
{
    TempHome home;

    // Without a user-dirs file the answer is Documents in the home folder, whether or not it
    // exists.
    EXPECT_EQ (AppData::documentsFolder(), home.folder().getChildFile ("Documents"));

    const auto documents = home.folder().getChildFile ("Dokumente");
    ASSERT_TRUE (documents.createDirectory());
    ASSERT_TRUE (home.folder().getChildFile (".config/user-dirs.dirs").create());
    ASSERT_TRUE (home.folder().getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));

    EXPECT_EQ (AppData::documentsFolder(), documents);
}

TEST (AppData, SessionDialogsOpenInTheDocumentsFolderOnlyWhenItIsThere)
{
    TempHome home;
    const auto documents = home.folder().getChildFile ("Documents");

    // Documents is not there yet, so dialogs fall back to the home folder.
    EXPECT_EQ (AppData::sessionFolder(), home.folder());

    ASSERT_TRUE (documents.createDirectory());
    EXPECT_EQ (AppData::sessionFolder(), documents);
}
