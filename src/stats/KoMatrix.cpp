#include "stats/KoMatrix.h"

#include "game/Game.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"

#include <limits>

namespace {

// Garbage in a counter may make a count of billions: the series' sum stops at the top
// rather than wrap round to a small number.
std::uint32_t sum(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    return a > top - b ? top : a + b;
}

} // namespace

void KoMatrix::track(Game* game, FigureSink* sink)
{
    // A new panel opened within this tick: the ending game is added to the series.
    if (game->gamesClosed != gamesClosed) {
        gamesClosed = game->gamesClosed;
        closeGame(game);
    }
    if (!game->inGame)
        return;

    KoTable& kos = game->kos;
    for (int by = 0; by < 4; ++by) {
        const Player& player = game->player(by);
        for (int of = 0; of < 4; ++of) {
            const std::uint32_t counter = player.kills[of].value.load();
            if (!sampled) {
                start[by][of] = counter;
                continue;
            }
            // Garbage or a counter set back never counts below 0, nor wraps.
            const std::uint32_t count = counter > start[by][of] ? counter - start[by][of] : 0;
            kos.game[by][of] = count;
            kos.series[by][of] = sum(before[by][of], count);
            if (count != reported[by][of]) {
                reported[by][of] = count;
                sink->take(FigureEvent::figure(by + 1, Keys[of], count));
            }
        }
    }
    sampled = true;
}

void KoMatrix::closeGame(Game* game)
{
    for (int by = 0; by < 4; ++by) {
        for (int of = 0; of < 4; ++of) {
            before[by][of] = sum(before[by][of], game->kos.game[by][of]);
            game->kos.game[by][of] = 0;
            game->kos.series[by][of] = before[by][of];
            reported[by][of] = 0;
        }
    }
    sampled = false;
}

void KoMatrix::restartSeries(Game* game)
{
    gamesClosed = game->gamesClosed;
    game->kos = KoTable();
    for (int by = 0; by < 4; ++by) {
        for (int of = 0; of < 4; ++of) {
            before[by][of] = 0;
            reported[by][of] = 0;
        }
    }
    sampled = false;
}
