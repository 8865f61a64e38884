/*
 * Turns each port's action state into dodge and roll counts and a shielding percentage. A change
 * of state moves a count and sets the shielding flag, which stays in the player record and feeds a
 * running mean on each unpaused tick of a game. The mean's sample number is raised by
 * trackCombatFigures.
 */
#include "stats/DefensiveOptions.h"

#include "game/Game.h"
#include "protocol/FigureKeys.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"
#include "stats/RunningFigures.h"

#include <cstdint>

namespace {

constexpr std::uint32_t FirstShieldState = 178;
constexpr std::uint32_t LastShieldState = 180;
constexpr std::uint32_t RollState = 233;
constexpr std::uint32_t SpotDodgeState = 235;
constexpr std::uint32_t AirDodgeState = 236;

} // namespace

void trackDefensiveOptions(Game* game, PanelWriter*, FigureSink* sink)
{
    if (!game->inGame || game->paused.value != 0)
        return;

    for (int port = 1; port <= 4; ++port) {
        Player& player = game->player(port - 1);

        // A state held over many ticks is counted once, on the tick it is entered.
        if (takeChanged(player.actionState)) {
            const std::uint32_t state = player.actionState.value;
            // Both ends belong to the range; entering a state outside 178 to 180 clears the flag.
            player.shielding = state >= FirstShieldState && state <= LastShieldState;
            // All three counts go out on every change of state, moved or not.
            if (state == RollState)
                ++player.rolls;
            sink->take(FigureEvent::figure(port, figureKey(Figure::Rolls).key, player.rolls));
            if (state == SpotDodgeState)
                ++player.spotDodges;
            sink->take(
                FigureEvent::figure(port, figureKey(Figure::SpotDodges).key, player.spotDodges));
            if (state == AirDodgeState)
                ++player.airDodges;
            sink->take(
                FigureEvent::figure(port, figureKey(Figure::AirDodges).key, player.airDodges));
        }

        // The shield is held from one state change to the next, so every tick counts.
        player.shieldedFraction =
            runningMean(player.shieldedFraction, player.shielding ? 1.0 : 0.0, player.samples);
        // The record keeps a fraction and the sink gets a percentage: 0.25 goes out as 25.
        sink->take(FigureEvent::figure(port, figureKey(Figure::ShieldedPercentage).key,
                                       player.shieldedFraction * 100));
    }
}
