#include "stats/GameStartAndClock.h"

#include "game/Game.h"
#include "game/Names.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"
#include "stats/GameClock.h"
#include "stats/GameEnd.h"
#include "stats/PanelWriter.h"

namespace {

// Unlike at the game's end, the character is not looked at.
bool holdsStocks(const Player& player)
{
    return player.stocks.value != 0;
}

} // namespace

void trackGameStartAndClock(Game* game, PanelWriter* panels, FigureSink* sink, GameClock* clock)
{
    // The stage's change is consumed only on the "in game" scene.
    if (game->menu.value == MenuInGame && takeChanged(game->stage)) {
        clock->restart();
        game->inGame = true;
        const char* stage = stageName(game->stage.value);
        panels->setStage(stage);
        sink->take(FigureEvent::gameText("stage", stage));
    }

    if (!game->inGame || !takeChanged(game->secondsLeft))
        return;

    // The next panel shows the pictures of the characters in the record.
    if (clock->wentUp(game->secondsLeft.value))
        closeGame(game, panels, sink, holdsStocks, NextPictures::Characters);

    clock->note(game->secondsLeft.value);
    ++game->seconds;
    sink->take(FigureEvent::gameNumber("seconds", game->seconds.load()));
}
