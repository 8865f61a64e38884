#include "net/DescriptorHeadroom.h"

#include <cerrno>
#include <dirent.h>
#include <sys/resource.h>

bool DescriptorHeadroom::hasSpare(int count)
{
    // The system tells no count of free descriptors, so the open ones are counted against the
    // limit. Counting takes one descriptor for a moment; taking the spare ones to see whether
    // they are there would take them from a thread that is just starting (its wake-up
    // descriptor), which then ends the process.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    DIR* open = ::opendir("/proc/self/fd");
    if (!open)
        return errno != EMFILE && errno != ENFILE; // no /proc: nothing to go by
    long used = 0;
    while (const dirent* entry = ::readdir(open)) {
        if (entry->d_name[0] != '.')
            ++used;
    }
    ::closedir(open);
    // The listing counted its own descriptor; it is free again now.
    --used;
    return long(limit.rlim_cur) - used >= count;
}
