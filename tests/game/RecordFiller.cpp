/*
 * Writes one tick into the record, the match-wide fields first and then every player, with most
 * values derived from the tick number k.
 */
#include "tests/game/RecordFiller.h"

#include "game/Game.h"

void writeEveryField(Game& game, std::uint32_t k, const TickValues& values)
{
    game.menu.update(values.menu);
    game.stage.update(values.stage);
    // Runs from 480 down to 1 and starts over: 479 gives 1, 480 gives 480 again.
    game.secondsLeft.update(480 - k % 480);
    game.seconds = k;
    for (Player& p : game.players) {
        p.stocks.update(k % 5);
        p.suicides.update(k % 3);
        p.damage.update(k + 0.5f);
        for (auto& counter : p.kills)
            counter.update(k % 7);
        p.actions = k + 0.5;
        p.apm = k + 0.5;
        p.dpm = k + 0.5;
        p.rolls = k;
        p.spotDodges = k;
        p.airDodges = k;
        p.shieldedFraction = values.share;
        p.averageDistance = values.distance;
        p.closestFraction = values.share;
        p.aboveFraction = values.share;
    }
}
