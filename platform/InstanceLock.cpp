/*
 * Opens or creates a file and takes an exclusive flock on its descriptor, which the returned
 * object owns and whose closing gives up the lock.
 */
#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::unique_ptr<InstanceLock> InstanceLock::take (const juce::File& file, juce::String* problem)
{
    const auto fail = [problem, &file] (const char* what, int error)
    {
        if (problem != nullptr)
            *problem = juce::String (what) + " " + file.getFullPathName() + ": " + juce::String (std::strerror (error));

        return std::unique_ptr<InstanceLock>();
    };

    if (problem != nullptr)
        problem->clear();

    file.getParentDirectory().createDirectory();
    // Without O_CLOEXEC a program started from here would share the open file and could keep the
    // lock after this process ends.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
        return fail ("cannot open", errno);

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Saved first, since close may overwrite errno.
        const auto error = errno;
        ::close (fd);

        // Held by another process: the one answer that is no problem.
        if (error == EWOULDBLOCK)
            return {};

        return fail ("cannot lock", error);
    }

    return std::unique_ptr<InstanceLock> (new InstanceLock (fd));
}

InstanceLock::~InstanceLock()
{
    ::close (fd);
}
