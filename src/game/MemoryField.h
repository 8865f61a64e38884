#pragma once

#include "GameVersion.h"
#include "SharedValue.h"

#include <cstdint>

// One watched value of the game's memory.
template <typename T>
struct MemoryField
{
    SharedValue<T> value;                      // host byte order
    std::uint32_t offsets[GameVersionCount]{}; // RAM offset, or offset inside a block
    bool changed = true;                       // rewritten by every read

    MemoryField() = default;
    MemoryField(T initial, std::uint32_t r0, std::uint32_t r1, std::uint32_t r2, std::uint32_t pal)
        : value(initial), offsets{r0, r1, r2, pal}
    {
    }
    MemoryField(T initial, std::uint32_t everywhere)
        : MemoryField(initial, everywhere, everywhere, everywhere, everywhere)
    {
    }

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
template <typename T>
bool takeChanged(MemoryField<T>& field) noexcept
{
    const bool was = field.changed;
    field.changed = false;
    return was;
}
