#include "stats/GameStartAndClock.h"

#include "game/Game.h"
#include "game/Names.h"
#include "net/RVClient.h"
#include "stats/GameEnd.h"
#include "stats/PanelCells.h"
#include "ui/MainWindow.h"

#include <QLabel>
#include <cstdint>

std::uint32_t lastSecondsLeft = NoClockSeen;

namespace {

// Unlike at the game's end, the character is not looked at.
bool holdsStocks(const Player& player)
{
    return player.stocks.value != 0;
}

} // namespace

void trackGameStartAndClock(Game* game, MainWindow* window, RVClient* client)
{
    // The stage's change is consumed only on the "in game" scene.
    if (game->menu.value == MenuInGame && takeChanged(game->stage)) {
        lastSecondsLeft = NoClockSeen;
        game->inGame = true;
        const char* stage = stageName(game->stage.value);
        window->currentStageLabel()->setPixmap(stagePicture(stage));
        client->sendGameText("stage", stage);
    }

    if (!game->inGame || !takeChanged(game->secondsLeft))
        return;

    if (game->secondsLeft.value > lastSecondsLeft) {
        // The next panel shows the pictures of the characters in the record.
        QPixmap pictures[4];
        for (int port = 1; port <= 4; ++port)
            pictures[port - 1] =
                characterPicture(characterName(game->player(port - 1).character.value));
        closeGame(game, window, client, holdsStocks, pictures);
    }

    lastSecondsLeft = game->secondsLeft.value;
    ++game->seconds;
    client->sendGameNumber("seconds", game->seconds.load());
}
