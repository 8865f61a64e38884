#include "stats/StatHandler.h"

#include "stats/Actions.h"
#include "stats/CombatFigures.h"
#include "stats/DefensiveOptions.h"
#include "stats/GameEnd.h"
#include "stats/GameStartAndClock.h"
#include "stats/Positions.h"

std::array<StatHandler, StatHandlerCount> statHandlers(GameClock* clock)
{
    const auto gameStartAndClock = [clock](Game* game, PanelWriter* panels, FigureSink* sink) {
        trackGameStartAndClock(game, panels, sink, clock);
    };
    return {trackGameEnd,       gameStartAndClock,     trackActions,
            trackCombatFigures, trackDefensiveOptions, trackPositions};
}
