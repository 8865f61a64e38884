#include "stats/Positions.h"

#include "game/Game.h"
#include "game/Names.h"
#include "protocol/FigureKeys.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"
#include "stats/RunningFigures.h"

#include <cmath>
#include <limits>

namespace {

constexpr int Nobody = -1;

} // namespace

void trackPositions(Game* game, PanelWriter*, FigureSink* sink)
{
    if (!game->inGame || game->paused.value != 0)
        return;

    int closest = Nobody;
    int above = Nobody;
    double closestReference = std::numeric_limits<double>::max();
    double aboveReference = std::numeric_limits<double>::max();
    for (int index = 0; index < 4; ++index) {
        Player& player = game->player(index);
        player.distance = std::fabs(player.positionX.value.load());
        player.averageDistance =
            runningMean(player.averageDistance, player.distance, player.samples);

        // An empty port's fields hold whatever was last read, often 0, which would make it
        // the closest on every tick.
        if (player.character.value == EmptyCharacter)
            continue;
        // The first present port is chosen unless a later one beats the reference: port 1
        // whenever all four ports are present.
        if (closest == Nobody)
            closest = above = index;
        if (player.distance < closestReference) {
            closest = index;
            closestReference = player.distance;
        }
        // Summed in single precision, like the game's own fields, then widened.
        const double height = player.heightA.value.load() + player.heightB.value.load();
        if (height < aboveReference) {
            above = index;
            aboveReference = height;
        }
    }

    for (int port = 1; port <= 4; ++port) {
        Player& player = game->player(port - 1);
        // A share's sample is 1 for the chosen player and 0 for the others.
        player.closestFraction =
            runningMean(player.closestFraction, port - 1 == closest ? 1.0 : 0.0, player.samples);
        player.aboveFraction =
            runningMean(player.aboveFraction, port - 1 == above ? 1.0 : 0.0, player.samples);
        sink->take(FigureEvent::figure(port, figureKey(Figure::ClosestPercentage).key,
                                       player.closestFraction * 100));
        sink->take(FigureEvent::figure(port, figureKey(Figure::AbovePercentage).key,
                                       player.aboveFraction * 100));
    }
}
