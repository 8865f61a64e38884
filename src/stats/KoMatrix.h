#pragma once

#include <cstdint>

struct Game;
class FigureSink;

// The step after the six handlers: who took whose stocks. Each player's block holds four KO
// counters, counter j counting that player's KOs of port j + 1; a game's count is a counter's
// rise since the game's first sampled tick (a counter that falls below its start counts 0), the
// series' the sum over the games since the last Reset. It writes both into the record's `kos`
// and reports, at the end of the tick, each count that changed since it was last reported in
// this game as the figure "kosM" of the KO-ing player N, in the order N = 1..4, M = 1..4. A
// game's zeros at its start are never reported. Only compares and additions on the tick; the
// tracker owns it.
class KoMatrix
{
public:
    // The message keys: a player's KOs of port M are reported under Keys[M - 1].
    static constexpr const char* Keys[4] = {"kos1", "kos2", "kos3", "kos4"};

    void track(Game* game, FigureSink* sink);
    // The series starts afresh (Reset, or the emulator lost): every count back to 0, and the
    // next game sampled is the series' first.
    void restartSeries(Game* game);

private:
    void closeGame(Game* game);

    using Counts = std::uint32_t[4][4];

    Counts start = {};    // the counters at the game's first sampled tick
    Counts reported = {}; // what the sink last heard in this game
    Counts before = {};   // the games of the series closed so far
    bool sampled = false; // the current game's start values are taken
    std::uint32_t gamesClosed = 0;
};
