/*
 * Turns the numeric ids read from the game into display names, characters through a table and
 * stages through a switch. An id that neither knows gives "Unknown", and the pointers lead to
 * string literals, so callers may keep them.
 */
#include "game/Names.h"

namespace {

// The position is the id, so a name inserted in the middle shifts those after it. "Empty" must
// stay at 26 to match EmptyCharacter.
const char* const characterNames[] = {
    "Captain Falcon", "Donkey Kong", "Fox",          "Mr. Game and Watch",
    "Kirby",          "Bowser",      "Link",         "Luigi",
    "Mario",          "Marth",       "Mewtwo",       "Ness",
    "Peach",          "Pikachu",     "Ice Climbers", "Jigglypuff",
    "Samus",          "Yoshi",       "Zelda",        "Shiek",
    "Falco",          "Young Link",  "Dr. Mario",    "Roy",
    "Pichu",          "Ganondorf",   "Empty",
};

constexpr std::uint32_t characterCount = sizeof(characterNames) / sizeof(characterNames[0]);

} // namespace

const char* characterName(std::uint32_t id)
{
    // The id is unsigned, so one comparison covers both ends: 27 and 0xFFFFFFFF both give
    // "Unknown".
    return id < characterCount ? characterNames[id] : "Unknown";
}

const char* stageName(std::uint32_t id)
{
    switch (id) {
    case 10:
        return "Yoshi's Story";
    case 12:
        return "Fountain of Dreams";
    case 16:
        return "Pokemon Stadium";
    case 28:
        return "Dream Land";
    case 36:
        return "Battlefield";
    case 37:
        return "Final Destination";
    default:
        return "Unknown";
    }
}
