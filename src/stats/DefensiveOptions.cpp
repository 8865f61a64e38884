#include "stats/DefensiveOptions.h"

#include "game/Game.h"
#include "net/RVClient.h"
#include "stats/RunningFigures.h"

#include <cstdint>

namespace {

constexpr std::uint32_t FirstShieldState = 178;
constexpr std::uint32_t LastShieldState = 180;
constexpr std::uint32_t RollState = 233;
constexpr std::uint32_t SpotDodgeState = 235;
constexpr std::uint32_t AirDodgeState = 236;

} // namespace

void trackDefensiveOptions(Game* game, MainWindow*, RVClient* client)
{
    if (!game->inGame || game->paused.value != 0)
        return;

    for (int port = 1; port <= 4; ++port) {
        Player& player = game->player(port - 1);

        if (takeChanged(player.actionState)) {
            const std::uint32_t state = player.actionState.value;
            player.shielding = state >= FirstShieldState && state <= LastShieldState;
            // All three counts go out on every change of state, moved or not.
            if (state == RollState)
                ++player.rolls;
            client->sendValue(port, "rolls", player.rolls);
            if (state == SpotDodgeState)
                ++player.spotDodges;
            client->sendValue(port, "spotDodges", player.spotDodges);
            if (state == AirDodgeState)
                ++player.airDodges;
            client->sendValue(port, "airDodges", player.airDodges);
        }

        // The shield is held from one state change to the next, so every tick counts.
        player.shieldedFraction =
            runningMean(player.shieldedFraction, player.shielding ? 1.0 : 0.0, player.samples);
        client->sendValue(port, "shieldedPercentage", player.shieldedFraction * 100);
    }
}
