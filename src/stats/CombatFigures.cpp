#include "stats/CombatFigures.h"

#include "game/Game.h"
#include "game/Names.h"
#include "net/RVClient.h"
#include "stats/PanelCells.h"
#include "stats/RunningFigures.h"
#include "ui/MainWindow.h"

#include <QLabel>
#include <QTableWidget>

void trackCombatFigures(Game* game, MainWindow* window, RVClient* client)
{
    if (!game->inGame)
        return;

    const double minutes = minutesPlayed(game->seconds.load());
    QTableWidget* table = window->currentTable();
    for (int port = 1; port <= 4; ++port) {
        Player& player = game->player(port - 1);

        // The picture is set once per game; a later change of character is not shown.
        if (++player.samples == 1) {
            const char* name = characterName(player.character.value);
            if (QLabel* label = pictureLabel(table, port))
                label->setPixmap(characterPicture(name));
            client->sendText(port, "character", name);
        }

        if (takeChanged(player.suicides)) {
            setCell(table, port, SuicidesColumn, QString::number(player.suicides.value.load()));
            client->sendValue(port, "suicides", player.suicides.value);
        }

        // The table shows the stocks lost out of four; the service gets the stocks left.
        if (takeChanged(player.stocks)) {
            setCell(table, port, DeathsColumn, QString::number(4 - int(player.stocks.value)));
            client->sendValue(port, "stocks", player.stocks.value);
        }

        player.dpm = double(player.damage.value) / minutes;
        setNumberCell(table, port, DamagePerMinuteColumn, player.dpm);

        if (takeChanged(player.damage)) {
            setNumberCell(table, port, DamageColumn, player.damage.value);
            client->sendValue(port, "damage", player.damage.value);
        }

        // One update carries the total however many counters moved; the flags after the first
        // set one are rewritten by the next read anyway.
        for (auto& counter : player.kills) {
            if (takeChanged(counter)) {
                const std::uint32_t total = player.killTotal();
                setCell(table, port, KillsColumn, QString::number(total));
                client->sendValue(port, "kills", total);
                break;
            }
        }
    }
}
