#pragma once

#include "game/MemoryMap.h"

#include <cstdint>
#include <string>
#include <vector>

// The game's state as the stand-in emulator keeps it, and where each value lies in the
// emulated RAM for each game version. Addresses come from the memory map; the entity and
// fighter blocks, which the game allocates, sit at places of our choosing, reached through
// the game's pointers (RAM offset + 0x80000000).
class GameImage
{
public:
    using Block = MemoryMap::Block;
    using Field = MemoryMap::Field;

    static constexpr std::uint32_t EntityBlocks = 0x1000000;
    static constexpr std::uint32_t EntityStride = 0x100;
    static constexpr std::uint32_t FighterBlocks = 0x1100000;
    static constexpr std::uint32_t FighterStride = 0x1000;
    static constexpr std::uint32_t PointerBase = MemoryMap::PointerBase;

    // Match-wide fields: stage, secondsLeft, menu, paused.
    static const std::vector<Field>& matchFields();
    // Per-port fields: buttons, analog0..analog3, character, entity, suicides, stocks, damage,
    // kills0..kills3, fighter, actionState, positionX, heightA, heightB.
    static const std::vector<Field>& portFields();

    // Turns the text of a value into what the field stores (floats as their bits);
    // false with a reason when it does not fit the field.
    static bool encode(const Field& field, const std::string& text, std::uint32_t& bits,
                       std::string& error);

    GameImage();

    // Power-on state: every port empty (character 26), pointers to our own blocks, the rest 0.
    void reset();
    // port -1 is match-wide, 0 to 3 a controller port.
    void set(int port, int field, std::uint32_t bits);

    // Lays out every value at the addresses of `version`, big-endian.
    void write(std::uint8_t* ram, int version) const;
    // Zeroes every place `write` fills for `version`.
    void clear(std::uint8_t* ram, int version) const;

private:
    void lay(std::uint8_t* ram, int version, bool zeros) const;
    std::uint32_t address(const Field& field, int port, int version) const;

    std::vector<std::uint32_t> match;
    std::vector<std::uint32_t> ports[4];
};
