/*
 * Ranks the ports of one game by counting, for each that played, the others that did strictly
 * better; equal standings beat neither, so they share a place.
 */
#include "statsd/players/Placings.h"

namespace {

// Whether `a` did strictly better than `b`.
bool better(const Placings::Standing& a, const Placings::Standing& b)
{
    const bool aIn = a.stocks > 0, bIn = b.stocks > 0;
    if (aIn != bIn)
        return aIn;
    if (aIn)
        return a.stocks > b.stocks;
    return a.outSecond > b.outSecond;
}

} // namespace

std::array<int, 4> Placings::rank(const std::array<Standing, 4>& standings)
{
    std::array<int, 4> places{};
    int players = 0;
    for (const Standing& standing : standings)
        players += standing.played ? 1 : 0;
    if (players < 2)
        return places;
    for (int i = 0; i < 4; ++i) {
        if (!standings[i].played)
            continue;
        int ahead = 0;
        for (int j = 0; j < 4; ++j) {
            if (j != i && standings[j].played && better(standings[j], standings[i]))
                ++ahead;
        }
        // Out at seconds 90, 60, 60 and 30, the ports have 0, 1, 1 and 3 ahead: places 1, 2, 2, 4.
        places[i] = 1 + ahead;
    }
    return places;
}
