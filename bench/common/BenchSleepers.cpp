#include "bench/common/BenchSleepers.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

void BenchSleepers::start(int count)
{
    char sleep[] = "sleep";
    char hour[] = "3600";
    char* argv[] = {sleep, hour, nullptr};
    for (int k = 0; k < count; ++k) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0)
            break;
        pids.push_back(pid);
    }
}

void BenchSleepers::stop()
{
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    pids.clear();
}
