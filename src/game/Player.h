#pragma once

#include "game/MemoryField.h"

#include <cstdint>

// One controller port: its fields in the game's memory and the figures derived from them.
// The figures that the query server reports are SharedValues; the rest is only ever
// touched on the GUI thread.
struct Player
{
    // Block descriptors, indexed by GameVersion: the memory map's, never changed after
    // construction.
    std::uint32_t padBase[GameVersionCount];
    std::uint32_t padStride[GameVersionCount];

    MemoryField<std::uint16_t> buttons;
    MemoryField<std::int8_t> analog[4];

    std::uint32_t blockBase[GameVersionCount];
    std::uint32_t blockStride[GameVersionCount];

    MemoryField<std::uint32_t> character;
    MemoryField<std::uint32_t> entity; // stored as a RAM offset
    MemoryField<std::uint16_t> suicides;
    MemoryField<std::uint8_t> stocks;
    MemoryField<float> damage;
    MemoryField<std::uint32_t> kills[4];

    std::uint32_t entityReadSize[GameVersionCount];
    MemoryField<std::uint32_t> fighter; // stored as a RAM offset
    std::uint32_t fighterReadSize[GameVersionCount];

    MemoryField<std::uint32_t> actionState;
    MemoryField<float> positionX;
    MemoryField<float> heightA;
    MemoryField<float> heightB;

    std::int32_t samples = 0;
    SharedValue<double> actions;
    SharedValue<double> apm;
    SharedValue<double> dpm;
    SharedValue<std::int32_t> rolls;
    SharedValue<std::int32_t> spotDodges;
    SharedValue<std::int32_t> airDodges;
    bool shielding = false;
    SharedValue<double> shieldedFraction;
    double distance = 0.0;
    SharedValue<double> averageDistance;
    SharedValue<double> closestFraction;
    SharedValue<double> aboveFraction;
    std::uint16_t previousButtons = 0;
    std::uint8_t previousStickDirection = 0;
    std::uint8_t previousSecondStickDirection = 0;

    Player();

    // Back to the start of a game. `damage` (value and flag) and `averageDistance` are kept:
    // the query server goes on reporting the last game's mean until the next game's first sample.
    void resetPlayer();

    // The sum of the four KO counters, in 32-bit arithmetic.
    std::uint32_t killTotal() const;
};
