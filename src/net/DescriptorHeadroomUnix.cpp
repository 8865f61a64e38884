#include "DescriptorHeadroom.h"

#include <fcntl.h>
#include <unistd.h>
#include <vector>

bool DescriptorHeadroom::hasSpare(int count)
{
    // The system tells no count of free descriptors; taking them and giving them back does.
    // A few dozen system calls, only when a connection is taken on.
    std::vector<int> taken;
    taken.reserve(std::size_t(count));
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (first >= 0)
        taken.push_back(first);
    while (first >= 0 && int(taken.size()) < count) {
        const int next = ::fcntl(first, F_DUPFD_CLOEXEC, 0);
        if (next < 0)
            break;
        taken.push_back(next);
    }
    const bool spare = int(taken.size()) >= count;
    for (int fd : taken)
        ::close(fd);
    return spare;
}
