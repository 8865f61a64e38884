// How long one attached tick's read takes, and whether it allocates, and how long one attach
// attempt takes with many other processes running. The benchmark makes the game's RAM in its
// own process, the way the stand-in emulator does, and attaches to itself.
//   build/bin/bench-agent-read [ticks] [processes]
// `processes` (default 500) extra processes (sleep) run during the attach attempts: one that
// finds nothing (as once a second while no emulator runs) and one that attaches. The search
// remembers the processes it has read: the median of 51 attempts is that of a search that
// has known them for a while, as on a desktop.
#include "bench/common/BenchSleepers.h"
#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "tools/emulator/EmulatedRam.h"
#include "tools/emulator/GameImage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<long> allocations{0};

// The median time of `rounds` calls, in milliseconds: on a shared machine a few calls are
// held up by other work, and the median leaves them out.
template <typename F> double millisecondsPerCall(int rounds, F call)
{
    std::vector<double> times;
    for (int k = 0; k < rounds; ++k) {
        const auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char** argv)
{
    const long ticks = argc > 1 ? std::atol(argv[1]) : 100000;

    EmulatedRam ram;
    std::string error;
    if (!ram.map(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::memcpy(ram.data() + MemoryMap::DiscId.offsets[Revision2], "GALE", 4);
    ram.data()[MemoryMap::Revision.offsets[Revision2]] = Revision2;
    GameImage image;
    image.write(ram.data(), Revision2);

    // Look for this very process.
    const char* slash = std::strrchr(argv[0], '/');
    setenv("RINGSIDE_EMULATOR_NAMES", slash ? slash + 1 : argv[0], 1);
    DolphinAgent agent;
    if (!agent.attach()) {
        std::fprintf(stderr, "could not attach to this process\n");
        return 1;
    }
    Game game;

    const int extra = argc > 2 ? std::atoi(argv[2]) : 500;
    BenchSleepers sleepers; // other programs: a machine's worth of processes to look through
    sleepers.start(extra);
    const double attachMs = millisecondsPerCall(51, [&] {
        agent.close();
        agent.attach();
    });
    setenv("RINGSIDE_EMULATOR_NAMES", "no-such-emulator", 1);
    DolphinAgent nowhere;
    const double missMs = millisecondsPerCall(51, [&] { nowhere.attach(); });
    const int extraStarted = sleepers.count();
    sleepers.stop();
    if (!agent.attach()) {
        std::fprintf(stderr, "could not attach to this process\n");
        return 1;
    }

    const long before = allocations;
    const auto start = std::chrono::steady_clock::now();
    for (long t = 0; t < ticks; ++t)
        if (!agent.read(&game))
            return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("attach attempt with %d other processes (median): %.3f ms finding nothing, "
                "%.3f ms attaching\n",
                extraStarted, missMs, attachMs);
    std::printf("read: %ld ticks, %.2f us per tick (%.4f%% of a 16 ms tick), %ld allocations\n",
                ticks, 1e6 * seconds / ticks, 100 * (seconds / ticks) / 0.016,
                allocations - before);
    return 0;
}
