#pragma once

#include <cstdint>

// Selects the column of every address table.
enum GameVersion : std::uint8_t
{
    Revision0 = 0,
    Revision1 = 1,
    Revision2 = 2,
    Pal = 3,
};

constexpr int GameVersionCount = 4;
