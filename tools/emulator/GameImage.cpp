/*
 * Keeps the raw 32-bit values of match-wide and per-port fields and lays them into emulated RAM at
 * the addresses of a chosen game version. Values are held by index, parallel to the lists from
 * matchFields and portFields, and no address is stored, so the same values can be laid out for
 * another version. Text becomes bits through encode and enters through set. Both write and clear
 * go through lay, so for one version they touch the same bytes.
 */
#include "tools/emulator/GameImage.h"

#include "game/Names.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

using Field = GameImage::Field;
using Block = GameImage::Block;
using Kind = MemoryMap::Kind;

const std::vector<Field>& GameImage::matchFields()
{
    static const std::vector<Field> fields(std::begin(MemoryMap::MatchFields),
                                           std::end(MemoryMap::MatchFields));
    return fields;
}

const std::vector<Field>& GameImage::portFields()
{
    static const std::vector<Field> fields(std::begin(MemoryMap::PortFields),
                                           std::end(MemoryMap::PortFields));
    return fields;
}

// Sets bits only on success and error only on failure. Both conversions must use up the whole
// text, so an empty text and "12x" are refused.
bool GameImage::encode(const Field& field, const std::string& text, std::uint32_t& bits,
                       std::string& error)
{
    const std::string name = field.name;
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    if (field.kind == Kind::Float) {
        const float value = std::strtof(start, &end);
        if (end == start || *end != '\0' || errno == ERANGE) {
            error = "not a number for " + name + ": " + text;
            return false;
        }
        std::memcpy(&bits, &value, sizeof bits);
        return true;
    }
    // Base 0 accepts 0x hex, but also reads a leading zero as octal: "010" gives 8.
    const long long value = std::strtoll(start, &end, 0);
    const int width = 8 * static_cast<int>(field.size);
    const bool isSigned = field.kind == Kind::Signed;
    // One byte takes -128 to 127 when signed and 0 to 255 when not. The sums need 64 bits because
    // an unsigned four-byte field shifts by 32.
    const long long lowest = isSigned ? -(1LL << (width - 1)) : 0;
    const long long highest = isSigned ? (1LL << (width - 1)) - 1 : (1LL << width) - 1;
    if (end == start || *end != '\0' || errno == ERANGE) {
        error = "not a whole number for " + name + ": " + text;
        return false;
    }
    if (value < lowest || value > highest) {
        error = name + " takes " + std::to_string(lowest) + " to " + std::to_string(highest) +
                ": " + text;
        return false;
    }
    // The mask drops the sign bits above the field: -5 in one byte becomes 0xFFFFFFFB, then 0xFB.
    bits = static_cast<std::uint32_t>(value) & static_cast<std::uint32_t>((1ULL << width) - 1);
    return true;
}

GameImage::GameImage()
{
    reset();
}

void GameImage::reset()
{
    match.assign(matchFields().size(), 0);
    const auto& fields = portFields();
    for (int i = 0; i < 4; ++i) {
        ports[i].assign(fields.size(), 0);
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const std::string name = fields[f].name;
            if (name == MemoryMap::Character.name)
                ports[i][f] = EmptyCharacter;
            else if (name == MemoryMap::Entity.name)
                ports[i][f] = PointerBase + EntityBlocks + i * EntityStride;
            else if (name == MemoryMap::Fighter.name)
                ports[i][f] = PointerBase + FighterBlocks + i * FighterStride;
        }
    }
}

// Changes only the stored value; RAM follows at the next write. An index beyond the field list
// makes at() throw.
void GameImage::set(int port, int field, std::uint32_t bits)
{
    if (port < 0)
        match.at(field) = bits;
    else
        ports[port].at(field) = bits;
}

// Gives an offset from the start of RAM. Entity and fighter blocks are found by port, not through
// the stored pointers, so setting a pointer to 0 leaves the block's values where they are.
std::uint32_t GameImage::address(const Field& field, int port, int version) const
{
    const std::uint32_t offset = field.offsets[version];
    switch (field.block) {
    case Block::Ram:
        return offset;
    case Block::Controller:
        return MemoryMap::PadBase[version] + port * MemoryMap::PadStride[version] + offset;
    case Block::StaticPlayer:
        return MemoryMap::BlockBase[version] + port * MemoryMap::BlockStride[version] + offset;
    case Block::Entity:
        return EntityBlocks + port * EntityStride + offset;
    case Block::Fighter:
        return FighterBlocks + port * FighterStride + offset;
    }
    return offset;
}

void GameImage::lay(std::uint8_t* ram, int version, bool zeros) const
{
    // Highest byte first: for a two-byte 0x1234, k = 0 shifts by 8 and stores 0x12, then k = 1
    // stores 0x34.
    auto put = [&](const Field& field, std::uint32_t where, std::uint32_t bits) {
        for (unsigned k = 0; k < field.size; ++k)
            ram[where + k] =
                zeros ? 0 : static_cast<std::uint8_t>(bits >> (8 * (field.size - 1 - k)));
    };
    const auto& matchList = matchFields();
    for (std::size_t f = 0; f < matchList.size(); ++f)
        put(matchList[f], address(matchList[f], -1, version), match[f]);
    const auto& portList = portFields();
    for (int i = 0; i < 4; ++i)
        for (std::size_t f = 0; f < portList.size(); ++f)
            put(portList[f], address(portList[f], i, version), ports[i][f]);
}

void GameImage::write(std::uint8_t* ram, int version) const
{
    lay(ram, version, false);
}

void GameImage::clear(std::uint8_t* ram, int version) const
{
    lay(ram, version, true);
}
