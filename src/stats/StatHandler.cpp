#include "stats/StatHandler.h"

#include "stats/Actions.h"
#include "stats/CombatFigures.h"
#include "stats/DefensiveOptions.h"
#include "stats/GameEnd.h"
#include "stats/GameStartAndClock.h"
#include "stats/Positions.h"

std::array<StatHandler, StatHandlerCount> statHandlers()
{
    return {trackGameEnd,       trackGameStartAndClock, trackActions,
            trackCombatFigures, trackDefensiveOptions,  trackPositions};
}
