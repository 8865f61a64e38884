#pragma once

#include "game/MemoryMap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The emulated 32 MiB main RAM, made the way the emulator makes it on this platform, with
// decoy regions of the same size at lower addresses. One source file per platform.
class EmulatedRam
{
public:
    static constexpr std::size_t Size = MemoryMap::RamSize;

    EmulatedRam();
    ~EmulatedRam();
    EmulatedRam(const EmulatedRam&) = delete;
    EmulatedRam& operator=(const EmulatedRam&) = delete;

    // Zero-filled views of the RAM's size, each of a file mapping of its own, `below` of
    // them under the RAM and `above` over it: regions of the RAM's size and type that hold
    // no game, as the emulator maps them. For the next map(); none unless set.
    void setZeroViews(int below, int above)
    {
        zeroBelow = below;
        zeroAbove = above;
    }
    // Their addresses in this process, lowest first; empty while no game runs.
    std::vector<std::uint64_t> zeroViewAddresses() const;

    // Makes a fresh, zeroed RAM (a game starts); false with a reason on failure.
    bool map(std::string& error);
    // Lets go of the RAM and its decoys (the game stops); harmless when not mapped.
    void unmap();

    // Makes the page that holds RAM offset `offset` unreadable from outside, as a page the
    // emulator never mapped; false outside the RAM or while no game runs. A new game's RAM
    // has none.
    bool addHole(std::uint32_t offset);
    // While open, the stand-in itself may write into its holes (to lay out the game).
    void openHoles(bool open);

    // Null while no game runs.
    std::uint8_t* data() const;
    // The RAM's address in this process.
    std::uint64_t address() const;

private:
    int zeroBelow = 0;
    int zeroAbove = 0;
    struct Platform;
    std::unique_ptr<Platform> platform;
};
