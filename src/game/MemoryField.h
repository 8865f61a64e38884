#pragma once

#include "game/GameVersion.h"
#include "game/MemoryMap.h"
#include "game/SharedValue.h"

#include <cstdint>

// One watched value of the game's memory.
template <typename T> struct MemoryField
{
    SharedValue<T> value;                      // host byte order
    std::uint32_t offsets[GameVersionCount]{}; // RAM offset, or offset inside a block
    bool changed = true;                       // rewritten by every read

    MemoryField() = default;
    // Where the value lies comes from the memory map.
    MemoryField(T initial, const MemoryMap::Field& place) : value(initial)
    {
        for (int v = 0; v < GameVersionCount; ++v)
            offsets[v] = place.offsets[v];
    }
    MemoryField(T initial, std::uint32_t everywhere)
        : value(initial), offsets{everywhere, everywhere, everywhere, everywhere}
    {}

    // Stores a freshly read value. `!(a == b)` also makes a NaN on either side a change.
    void update(T fresh) noexcept
    {
        changed = !(fresh == value.load());
        value = fresh;
    }

    // Back to a start value with a pending change, as after construction.
    void reset(T initial) noexcept
    {
        value = initial;
        changed = true;
    }
};

// Tests and clears the change flag in one step: a change is acted on once.
template <typename T> bool takeChanged(MemoryField<T>& field) noexcept
{
    const bool was = field.changed;
    field.changed = false;
    return was;
}
