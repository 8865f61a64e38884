#pragma once

#include <cstdint>

// Character and stage names; they double as picture file names.
// Pure: safe to call from any thread. Never null.
const char* characterName(std::uint32_t id);
const char* stageName(std::uint32_t id);

// The character id of an empty controller port.
constexpr std::uint32_t EmptyCharacter = 26;
