/*
 * Binds the folder over itself and remounts that bind read-only, once the process is known to be
 * in another mount namespace than its parent. The constructor gives up at the first step that
 * fails and leaves the reason in error; mounted tells the destructor whether there is a mount to
 * detach.
 */
#include "tests/support/ReadOnlyFolder.h"

#include <string>
#include <sys/mount.h>
#include <unistd.h>

ReadOnlyFolder::ReadOnlyFolder (const juce::File& folderToProtect)
    : folder (folderToProtect)
{
    // Only in a mount namespace of the test's own (its parent's would be the machine's), and
    // with mounts that travel to no other namespace.
    const auto namespaceOf = [] (const std::string& process)
    {
        char target[256] = {};
        const auto length = ::readlink (("/proc/" + process + "/ns/mnt").c_str(), target, sizeof (target) - 1);
        return length > 0 ? std::string (target, (size_t) length) : std::string();
    };
    const auto own = namespaceOf ("self");

    if (own.empty() || own == namespaceOf (std::to_string (::getppid())))
    {
        error = "the test does not run in a mount namespace of its own";
        return;
    }

    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        error = "the mounts could not be made private";
        return;
    }

    const auto path = folder.getFullPathName().toStdString();

    if (::mount (path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    {
        error = "bind mount failed";
        return;
    }

    // Set before the remount, so that the bind is detached even when making it read-only fails.
    mounted = true;

    // A second call because Linux ignores the read-only flag while a bind mount is being made.
    if (::mount (nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        error = "read-only remount failed";
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (mounted)
        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
}
