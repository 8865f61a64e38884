#pragma once

#include "game/GameVersion.h"

#include <cstdint>

// Where the game keeps what Ringside reads, for each game version. The game record, the
// agent, the stand-in emulator and the benchmarks all take their numbers from here, so a
// number that moves is changed in this one place.
//
// A RAM offset is the game's address minus PointerBase. The game's memory is big-endian.
namespace MemoryMap {

inline constexpr std::uint32_t RamSize = 0x2000000;      // the emulated main RAM, 32 MiB
inline constexpr std::uint32_t PointerBase = 0x80000000; // the game's address of offset 0

// What a field's offsets are counted from.
enum class Block : std::uint8_t
{
    Ram,          // the start of the RAM: the offset is a RAM offset
    Controller,   // a port's controller entry
    StaticPlayer, // a port's static player block
    Entity,       // a port's entity block, found through the static block's pointer
    Fighter,      // a port's fighter block, found through the entity's pointer
};

// How a field's bytes are read.
enum class Kind : std::uint8_t
{
    Unsigned,
    Signed,
    Float,
};

struct Field
{
    const char* name; // the record member's name; analog0 stands for analog[0]
    Block block;
    Kind kind;
    std::uint32_t size;                      // bytes
    std::uint32_t offsets[GameVersionCount]; // indexed by GameVersion
};

// A field that lies at the same offset in every version.
constexpr Field everywhere(const char* name, Block block, Kind kind, std::uint32_t size,
                           std::uint32_t offset)
{
    return {name, block, kind, size, {offset, offset, offset, offset}};
}

// The disc header, which the agent reads to recognise the game and its version.
inline constexpr Field DiscId = everywhere("discId", Block::Ram, Kind::Unsigned, 4, 0x0);
inline constexpr Field Revision = everywhere("revision", Block::Ram, Kind::Unsigned, 1, 0x7);

// Match-wide fields, one read each.
inline constexpr Field Stage{
    "stage", Block::Ram, Kind::Unsigned, 4, {0x49C618, 0x49DA70, 0x49E750, 0x48F7D8}};
inline constexpr Field SecondsLeft{
    "secondsLeft", Block::Ram, Kind::Unsigned, 4, {0x469700, 0x46A9E8, 0x46B6C8, 0x45C4D0}};
inline constexpr Field Menu{
    "menu", Block::Ram, Kind::Unsigned, 1, {0x65AA94, 0x65BEF4, 0x65CC14, 0x684F74}};
inline constexpr Field Paused{
    "paused", Block::Ram, Kind::Unsigned, 1, {0x477DA0, 0x479088, 0x479D68, 0x46AB70}};

// The four ports' blocks. Controller entries and static player blocks lie one after the
// other from port 1 on, a stride apart, and are read for all four ports at once; entity and
// fighter blocks lie wherever the game's pointers say, and are read a port at a time.
inline constexpr std::uint32_t PadBase[GameVersionCount] = {0x4BFE2C, 0x4C128C, 0x4C1FAC, 0x4B313C};
inline constexpr std::uint32_t PadStride[GameVersionCount] = {0x44, 0x44, 0x44, 0x44};
inline constexpr std::uint32_t BlockBase[GameVersionCount] = {0x4510C0, 0x4523A0, 0x453080,
                                                              0x443E20};
inline constexpr std::uint32_t BlockStride[GameVersionCount] = {0xE90, 0xE90, 0xE90, 0xEA0};
inline constexpr std::uint32_t EntityReadSize[GameVersionCount] = {0x48, 0x48, 0x48, 0x48};
inline constexpr std::uint32_t FighterReadSize[GameVersionCount] = {0xD0, 0xD0, 0xD0, 0xD0};

// Per-port fields, at offsets inside their block.
inline constexpr Field Buttons = everywhere("buttons", Block::Controller, Kind::Unsigned, 2, 0x2);
inline constexpr Field Analog[4] = {
    everywhere("analog0", Block::Controller, Kind::Signed, 1, 0x18),
    everywhere("analog1", Block::Controller, Kind::Signed, 1, 0x19),
    everywhere("analog2", Block::Controller, Kind::Signed, 1, 0x1A),
    everywhere("analog3", Block::Controller, Kind::Signed, 1, 0x1B),
};
inline constexpr Field Character =
    everywhere("character", Block::StaticPlayer, Kind::Unsigned, 4, 0x4);
inline constexpr Field Entity = everywhere("entity", Block::StaticPlayer, Kind::Unsigned, 4, 0xB0);
inline constexpr Field Suicides =
    everywhere("suicides", Block::StaticPlayer, Kind::Unsigned, 2, 0x8C);
inline constexpr Field Stocks = everywhere("stocks", Block::StaticPlayer, Kind::Unsigned, 1, 0x8E);
// PAL's static player block is 0x10 bytes longer, and the damage lies 0x10 further on.
inline constexpr Field Damage{
    "damage", Block::StaticPlayer, Kind::Float, 4, {0xD28, 0xD28, 0xD28, 0xD38}};
inline constexpr Field Kills[4] = {
    everywhere("kills0", Block::StaticPlayer, Kind::Unsigned, 4, 0x70),
    everywhere("kills1", Block::StaticPlayer, Kind::Unsigned, 4, 0x74),
    everywhere("kills2", Block::StaticPlayer, Kind::Unsigned, 4, 0x78),
    everywhere("kills3", Block::StaticPlayer, Kind::Unsigned, 4, 0x7C),
};
inline constexpr Field Fighter = everywhere("fighter", Block::Entity, Kind::Unsigned, 4, 0x2C);
inline constexpr Field ActionState =
    everywhere("actionState", Block::Fighter, Kind::Unsigned, 4, 0x10);
inline constexpr Field PositionX = everywhere("positionX", Block::Fighter, Kind::Float, 4, 0xB0);
inline constexpr Field HeightA = everywhere("heightA", Block::Fighter, Kind::Float, 4, 0xC0);
inline constexpr Field HeightB = everywhere("heightB", Block::Fighter, Kind::Float, 4, 0xCC);

// The game's fields in the record's order: the match-wide ones, and one port's.
inline constexpr Field MatchFields[] = {Stage, SecondsLeft, Menu, Paused};
inline constexpr Field PortFields[] = {
    Buttons,  Analog[0],   Analog[1], Analog[2], Analog[3], Character, Entity,
    Suicides, Stocks,      Damage,    Kills[0],  Kills[1],  Kills[2],  Kills[3],
    Fighter,  ActionState, PositionX, HeightA,   HeightB,
};

// Bytes of one port's block in a version; the whole RAM for Block::Ram.
constexpr std::uint32_t blockSize(Block block, int version)
{
    switch (block) {
    case Block::Controller:
        return PadStride[version];
    case Block::StaticPlayer:
        return BlockStride[version];
    case Block::Entity:
        return EntityReadSize[version];
    case Block::Fighter:
        return FighterReadSize[version];
    case Block::Ram:
        break;
    }
    return RamSize;
}

// The largest single read of a tick: the four ports' static player blocks or controller
// entries, or one entity or fighter block.
constexpr std::uint32_t largestRead()
{
    std::uint32_t largest = 0;
    for (int v = 0; v < GameVersionCount; ++v) {
        const std::uint32_t sizes[] = {4 * PadStride[v], 4 * BlockStride[v], EntityReadSize[v],
                                       FighterReadSize[v]};
        for (std::uint32_t size : sizes)
            largest = size > largest ? size : largest;
    }
    return largest;
}

} // namespace MemoryMap
