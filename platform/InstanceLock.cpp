#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::unique_ptr<InstanceLock> InstanceLock::take (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
        return {};

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return {};
    }

    return std::unique_ptr<InstanceLock> (new InstanceLock (fd));
}

InstanceLock::~InstanceLock()
{
    ::close (fd);
}
