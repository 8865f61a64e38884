#include "GameImage.h"

#include "Game.h"
#include "Names.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

using Field = GameImage::Field;
using Block = GameImage::Block;

template <typename T> Field describe(const char* name, Block block, const MemoryField<T>& source)
{
    Field field{name,
                block,
                sizeof(T),
                std::is_floating_point<T>::value,
                std::is_signed<T>::value && !std::is_floating_point<T>::value,
                {}};
    for (int v = 0; v < 4; ++v)
        field.offsets[v] = source.offsets[v];
    return field;
}

// The game record knows where everything lies.
const Game& layout()
{
    static const Game game;
    return game;
}

} // namespace

const std::vector<Field>& GameImage::matchFields()
{
    static const std::vector<Field> fields{
        describe("stage", Block::Match, layout().stage),
        describe("secondsLeft", Block::Match, layout().secondsLeft),
        describe("menu", Block::Match, layout().menu),
        describe("paused", Block::Match, layout().paused),
    };
    return fields;
}

const std::vector<Field>& GameImage::portFields()
{
    static const std::vector<Field> fields = [] {
        const Player& p = layout().players[0];
        std::vector<Field> list{describe("buttons", Block::Controller, p.buttons)};
        const char* axes[] = {"analog0", "analog1", "analog2", "analog3"};
        for (int k = 0; k < 4; ++k)
            list.push_back(describe(axes[k], Block::Controller, p.analog[k]));
        list.push_back(describe("character", Block::Static, p.character));
        list.push_back(describe("entity", Block::Static, p.entity));
        list.push_back(describe("suicides", Block::Static, p.suicides));
        list.push_back(describe("stocks", Block::Static, p.stocks));
        list.push_back(describe("damage", Block::Static, p.damage));
        const char* kills[] = {"kills0", "kills1", "kills2", "kills3"};
        for (int k = 0; k < 4; ++k)
            list.push_back(describe(kills[k], Block::Static, p.kills[k]));
        list.push_back(describe("fighter", Block::Entity, p.fighter));
        list.push_back(describe("actionState", Block::Fighter, p.actionState));
        list.push_back(describe("positionX", Block::Fighter, p.positionX));
        list.push_back(describe("heightA", Block::Fighter, p.heightA));
        list.push_back(describe("heightB", Block::Fighter, p.heightB));
        return list;
    }();
    return fields;
}

bool GameImage::encode(const Field& field, const std::string& text, std::uint32_t& bits,
                       std::string& error)
{
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    if (field.isFloat) {
        const float value = std::strtof(start, &end);
        if (end == start || *end != '\0' || errno == ERANGE) {
            error = "not a number for " + field.name + ": " + text;
            return false;
        }
        std::memcpy(&bits, &value, sizeof bits);
        return true;
    }
    const long long value = std::strtoll(start, &end, 0);
    const int width = 8 * static_cast<int>(field.size);
    const long long lowest = field.isSigned ? -(1LL << (width - 1)) : 0;
    const long long highest = field.isSigned ? (1LL << (width - 1)) - 1 : (1LL << width) - 1;
    if (end == start || *end != '\0' || errno == ERANGE) {
        error = "not a whole number for " + field.name + ": " + text;
        return false;
    }
    if (value < lowest || value > highest) {
        error = field.name + " takes " + std::to_string(lowest) + " to " + std::to_string(highest) +
                ": " + text;
        return false;
    }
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
            if (fields[f].name == "character")
                ports[i][f] = EmptyCharacter;
            else if (fields[f].name == "entity")
                ports[i][f] = PointerBase + EntityBlocks + i * EntityStride;
            else if (fields[f].name == "fighter")
                ports[i][f] = PointerBase + FighterBlocks + i * FighterStride;
        }
    }
}

void GameImage::set(int port, int field, std::uint32_t bits)
{
    if (port < 0)
        match.at(field) = bits;
    else
        ports[port].at(field) = bits;
}

std::uint32_t GameImage::address(const Field& field, int port, int version) const
{
    const Player& p = layout().players[0];
    const std::uint32_t offset = field.offsets[version];
    switch (field.block) {
    case Block::Match:
        return offset;
    case Block::Controller:
        return p.padBase[version] + port * p.padStride[version] + offset;
    case Block::Static:
        return p.blockBase[version] + port * p.blockStride[version] + offset;
    case Block::Entity:
        return EntityBlocks + port * EntityStride + offset;
    case Block::Fighter:
        return FighterBlocks + port * FighterStride + offset;
    }
    return offset;
}

void GameImage::lay(std::uint8_t* ram, int version, bool zeros) const
{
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
