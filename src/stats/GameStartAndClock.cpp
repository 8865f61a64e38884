#include "GameStartAndClock.h"

#include "Game.h"
#include "GameEnd.h"
#include "MainWindow.h"
#include "Names.h"
#include "PanelCells.h"
#include "RVClient.h"

#include <QLabel>
#include <QTableWidget>
#include <cstdint>

std::uint32_t lastSecondsLeft = NoClockSeen;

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
        int withStocks = 0;
        for (const Player& player : game->players) {
            if (player.stocks.value != 0)
                ++withStocks;
        }
        if (withStocks > 1)
            awardGame(game, window);

        window->addGamePanel();
        client->sendNewRound();
        QTableWidget* next = window->currentTable();
        for (int port = 1; port <= 4; ++port) {
            const char* name = characterName(game->player(port - 1).character.value);
            if (QLabel* label = pictureLabel(next, port))
                label->setPixmap(characterPicture(name));
            client->sendText(port, "character", name);
        }
    }

    lastSecondsLeft = game->secondsLeft.value;
    ++game->seconds;
    client->sendGameNumber("seconds", game->seconds.load());
}
