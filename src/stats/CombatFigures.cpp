#include "stats/CombatFigures.h"

#include "game/Game.h"
#include "game/Names.h"
#include "protocol/FigureKeys.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"
#include "stats/PanelCells.h"
#include "stats/PanelWriter.h"
#include "stats/RunningFigures.h"

void trackCombatFigures(Game* game, PanelWriter* panels, FigureSink* sink)
{
    if (!game->inGame)
        return;

    const double minutes = minutesPlayed(game->seconds.load());
    for (int port = 1; port <= 4; ++port) {
        Player& player = game->player(port - 1);

        // The picture is set once per game; a later change of character is not shown.
        const bool firstSample = ++player.samples == 1;
        if (firstSample) {
            const std::uint32_t character = player.character.value;
            const char* name = characterName(character);
            panels->setCharacter(port, character);
            sink->take(FigureEvent::playerText(port, "character", name));
        }

        if (takeChanged(player.suicides)) {
            panels->setCellText(port, SuicidesColumn,
                                QString::number(player.suicides.value.load()));
            sink->take(
                FigureEvent::figure(port, figureKey(Figure::Suicides).key, player.suicides.value));
        }

        // The table shows the stocks lost out of four; the service gets the stocks left.
        // Memory may hold the game's stocks a tick before the scene turns "in game" (a read
        // that straddles the emulator's frame sees them first), and that tick's change is gone
        // by the game's first sample: the first sample reports any stocks it finds.
        const bool stocksChanged = takeChanged(player.stocks);
        if (stocksChanged || (firstSample && player.stocks.value != 0)) {
            panels->setCellText(port, DeathsColumn, QString::number(4 - int(player.stocks.value)));
            sink->take(
                FigureEvent::figure(port, figureKey(Figure::Stocks).key, player.stocks.value));
        }

        player.dpm = double(player.damage.value) / minutes;
        panels->setCellNumber(port, DamagePerMinuteColumn, player.dpm);

        if (takeChanged(player.damage)) {
            panels->setCellNumber(port, DamageColumn, player.damage.value);
            sink->take(
                FigureEvent::figure(port, figureKey(Figure::Damage).key, player.damage.value));
        }

        // One update carries the total however many counters moved; the flags after the first
        // set one are rewritten by the next read anyway.
        for (auto& counter : player.kills) {
            if (takeChanged(counter)) {
                const std::uint32_t total = player.killTotal();
                panels->setCellText(port, KillsColumn, QString::number(total));
                sink->take(FigureEvent::figure(port, figureKey(Figure::Kills).key, total));
                break;
            }
        }
    }
}
