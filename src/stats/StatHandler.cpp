#include "StatHandler.h"

#include "Actions.h"
#include "CombatFigures.h"
#include "DefensiveOptions.h"
#include "GameEnd.h"
#include "GameStartAndClock.h"
#include "Positions.h"

std::array<StatHandler, StatHandlerCount> statHandlers()
{
    return {trackGameEnd,       trackGameStartAndClock, trackActions,
            trackCombatFigures, trackDefensiveOptions,  trackPositions};
}
