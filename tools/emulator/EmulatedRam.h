#pragma once

#include "MemoryMap.h"

#include <cstdint>
#include <memory>
#include <string>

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

    // Makes a fresh, zeroed RAM (a game starts); false with a reason on failure.
    bool map(std::string& error);
    // Lets go of the RAM and its decoys (the game stops); harmless when not mapped.
    void unmap();

    // Null while no game runs.
    std::uint8_t* data() const;
    // The RAM's address in this process.
    std::uint64_t address() const;

private:
    struct Platform;
    std::unique_ptr<Platform> platform;
};
