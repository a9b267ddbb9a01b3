#include "app/DataFolderMigration.h"

#include "app/CrashGuard.h"
#include "base/AppData.h"
#include "base/AppVariant.h"
#include "controller/ProbeMarker.h"
#include "platform/Log.h"

#include <sys/stat.h>

namespace
{
    juce::StringArray candidateNames (const juce::String& dataName)
    {
        if (dataName != "QUENORA")
            return { "QUENORA" };

        return { "ZELVANT", "BRISQUEL" };
    }

    // The probe marker and the crash guard's three files, at the top of the data folder.
    bool isLeftFromLastRun (const juce::File& file)
    {
        const auto name = file.getFileName();
        return name == probeFile().getFileName() || name == CrashGuard::cleanExitName || name == CrashGuard::engineRunningName
               || name == CrashGuard::restartsName;
    }

    enum class Kind
    {
        folder,
        file,
        other
    };

    // Only folders and plain files are copied: a link to a folder may lead back into the copy,
    // and opening a pipe waits for a writer that never comes. A link to a plain file is copied
    // as the file.
    Kind kindOf (const juce::File& file)
    {
        const auto path = file.getFullPathName().toRawUTF8();
        struct stat info;

        if (::lstat (path, &info) != 0)
            return Kind::other;

        if (S_ISDIR (info.st_mode))
            return Kind::folder;

        if (S_ISLNK (info.st_mode) && ::stat (path, &info) != 0)
            return Kind::other;

        return S_ISREG (info.st_mode) ? Kind::file : Kind::other;
    }

    void copyFolder (const juce::File& from, const juce::File& to, bool top)
    {
        to.createDirectory();

        for (const auto& child : from.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            if (top && isLeftFromLastRun (child))
                continue;

            const auto target = to.getChildFile (child.getFileName());

            switch (kindOf (child))
            {
                case Kind::folder:
                    copyFolder (child, target, false);
                    break;
                case Kind::file:
                    child.copyFileTo (target);
                    break;
                case Kind::other:
                    break;
            }
        }
    }

    void renameSettingsFile (const juce::File& dataFolder, const juce::String& oldName, const juce::String& dataName)
    {
        const auto oldFile = dataFolder.getChildFile (oldName + ".settings");
        const auto newFile = dataFolder.getChildFile (dataName + ".settings");

        if (! oldFile.existsAsFile() || oldFile == newFile)
            return;

        // Names that differ only in letter case may be one file on some file systems: deleting
        // the "other" one first would delete the settings themselves.
        if (! oldFile.getFileName().equalsIgnoreCase (newFile.getFileName()) && ! newFile.deleteFile())
            return;

        oldFile.moveFileTo (newFile);
    }
} // namespace

juce::File migrateOldDataFolder()
{
    return migrateOldDataFolder (AppData::folder(), AppVariant::dataName);
}

juce::File migrateOldDataFolder (const juce::File& dataFolder, const juce::String& dataName)
{
    if (dataFolder.exists())
        return {};

    for (const auto& name : candidateNames (dataName))
    {
        const auto older = dataFolder.getSiblingFile (name);

        if (! older.isDirectory())
            continue;

        copyFolder (older, dataFolder, true);
        renameSettingsFile (dataFolder, name, dataName);
        Log::notice ("Data folder " + dataFolder.getFullPathName() + " taken over from " + older.getFullPathName());
        return older;
    }

    return {};
}
