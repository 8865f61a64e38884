#pragma once

#include <sys/types.h>
#include <vector>

// Other programs, sleeping, so that the search for the emulator has a desktop's worth of
// processes to look through. They are ended when the object goes.
class BenchSleepers
{
public:
    BenchSleepers() = default;
    BenchSleepers(const BenchSleepers&) = delete;
    BenchSleepers& operator=(const BenchSleepers&) = delete;
    ~BenchSleepers() { stop(); }

    // Starts up to `count` more; fewer when the system refuses one.
    void start(int count);
    void stop();
    int count() const { return static_cast<int>(pids.size()); }

private:
    std::vector<pid_t> pids;
};
