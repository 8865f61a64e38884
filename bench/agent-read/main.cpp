// How long one attached tick's read takes, and whether it allocates. The benchmark makes the
// game's RAM in its own process, the way the stand-in emulator does, and attaches to itself.
//   build/bin/bench-agent-read [ticks]
#include "DolphinAgent.h"
#include "EmulatedRam.h"
#include "Game.h"
#include "GameImage.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {
std::atomic<long> allocations{0};
}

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

    const auto attachStart = std::chrono::steady_clock::now();
    for (int k = 0; k < 20; ++k) {
        agent.close();
        agent.attach();
    }
    const double attachMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - attachStart)
            .count() /
        20;

    const long before = allocations;
    const auto start = std::chrono::steady_clock::now();
    for (long t = 0; t < ticks; ++t)
        if (!agent.read(&game))
            return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("attach: %.3f ms\n", attachMs);
    std::printf("read: %ld ticks, %.2f us per tick (%.4f%% of a 16 ms tick), %ld allocations\n",
                ticks, 1e6 * seconds / ticks, 100 * (seconds / ticks) / 0.016,
                allocations - before);
    return 0;
}
