#include "stats/GameEnd.h"

#include "game/Game.h"
#include "game/Names.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"
#include "stats/PanelCells.h"
#include "stats/PanelWriter.h"

#include <limits>

namespace {

// A player still in the game: stocks left, in a port that is not empty.
bool stillPlaying(const Player& player)
{
    return player.stocks.value != 0 && player.character.value != EmptyCharacter;
}

} // namespace

void trackGameEnd(Game* game, PanelWriter* panels, FigureSink* sink)
{
    // The menu's change is consumed only while a game is tracked.
    if (!game->inGame || !takeChanged(game->menu) || game->menu.value != MenuGameEnded)
        return;

    // A game that never saw its clock run leaves no panel behind.
    if (game->seconds != 0u) {
        // The window's tally reads the deaths cells, which the combat figures write later in
        // the tick, and not at all once the game is over: a stock lost on this very tick is
        // written here. No message goes out for it, so the service hears what it always did.
        for (int port = 1; port <= 4; ++port) {
            Player& player = game->player(port - 1);
            if (takeChanged(player.stocks))
                panels->setCellText(port, DeathsColumn,
                                    QString::number(4 - int(player.stocks.value)));
        }
        // The next panel shows the ending game's pictures.
        closeGame(game, panels, sink, stillPlaying, NextPictures::Ending);
    }

    game->resetGame();
}

void closeGame(Game* game, PanelWriter* panels, FigureSink* sink, ParticipantRule takesPart,
               NextPictures pictures)
{
    int participants = 0;
    for (const Player& player : game->players) {
        if (takesPart(player))
            ++participants;
    }
    // A single survivor is credited by the window's own tally of the ending panel.
    if (participants > 1)
        awardGame(game, panels);

    ++game->gamesClosed;
    if (pictures == NextPictures::Ending)
        panels->openNextPanelKeepingPictures();
    else
        panels->openNextPanel();
    sink->take(FigureEvent::mark(FigureEvent::Kind::NewRound));
    for (int port = 1; port <= 4; ++port) {
        const std::uint32_t character = game->player(port - 1).character.value;
        if (pictures == NextPictures::Characters)
            panels->setCharacter(port, character);
        sink->take(FigureEvent::playerText(port, "character", characterName(character)));
    }
}

void awardGame(Game* game, PanelWriter* panels)
{
    unsigned best = 0;
    int leader = 0;
    double leaderDistance = std::numeric_limits<double>::max();
    for (int index = 0; index < 4; ++index) {
        const Player& player = game->player(index);
        if (player.character.value == EmptyCharacter)
            continue;
        const unsigned stocks = player.stocks.value;
        if (stocks > best) {
            leader = index;
            best = stocks;
            leaderDistance = player.distance;
        } else if (stocks == best && player.distance < leaderDistance) {
            leader = index;
            leaderDistance = player.distance;
        }
    }

    for (int index = 0; index < 4; ++index) {
        if (panels->score(index + 1) == -1 && game->player(index).character.value != EmptyCharacter)
            panels->setScore(index + 1, 0);
    }
    // The leader starts at port 1 even when that port is empty; when no present player
    // displaced it (garbage stocks in empty ports), nobody has won.
    if (game->player(leader).character.value != EmptyCharacter)
        panels->setScore(leader + 1, panels->score(leader + 1) + 1);
}
