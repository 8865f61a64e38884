/*
 * Compares each port's sticks and buttons with the input kept in its player record from the last
 * counted tick, and adds the differences to a running total. That total is divided by the minutes
 * played for the panel, but goes to the sink undivided. The comparison comes before the new input
 * is stored, or no change would ever show.
 */
#include "stats/Actions.h"

#include "game/Game.h"
#include "protocol/FigureKeys.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"
#include "stats/PanelCells.h"
#include "stats/PanelWriter.h"
#include "stats/RunningFigures.h"

namespace {

constexpr int DeadZone = 21; // an axis reaching past it points somewhere

} // namespace

std::uint8_t stickDirection(std::int8_t x, std::int8_t y)
{
    std::uint8_t bits = 0;
    if (x < -DeadZone)
        bits |= 1;
    if (y < -DeadZone)
        bits |= 2;
    if (x > DeadZone)
        bits |= 4;
    if (y > DeadZone)
        bits |= 8;
    return bits;
}

int countBits(unsigned value)
{
    int count = 0;
    // Each step clears the lowest set bit: 12 becomes 8, then 0, which gives 2.
    for (; value != 0; value &= value - 1)
        ++count;
    return count;
}

void trackActions(Game* game, PanelWriter* panels, FigureSink* sink)
{
    if (!game->inGame || game->paused.value != 0)
        return;

    const double minutes = minutesPlayed(game->seconds.load());
    for (int port = 1; port <= 4; ++port) {
        Player& player = game->player(port - 1);
        const std::uint8_t first = stickDirection(player.analog[0].value, player.analog[1].value);
        const std::uint8_t second = stickDirection(player.analog[2].value, player.analog[3].value);
        const std::uint16_t buttons = player.buttons.value;

        // A press and its release are two changes, so one full push of a button adds 1.0.
        const int buttonChanges = countBits(unsigned(player.previousButtons ^ buttons));
        // Going back to neutral counts nothing; a new direction, diagonals included, counts one.
        const int firstMove = first != 0 && first != player.previousStickDirection ? 1 : 0;
        const int secondMove = second != 0 && second != player.previousSecondStickDirection ? 1 : 0;

        // Neutral is stored too, so left, neutral, left counts two moves.
        player.previousButtons = buttons;
        player.previousStickDirection = first;
        player.previousSecondStickDirection = second;

        player.actions += 0.5 * buttonChanges + firstMove + secondMove;
        player.apm = player.actions / minutes;

        panels->setCellNumber(port, ActionsPerMinuteColumn, player.apm);
        sink->take(FigureEvent::figure(port, figureKey(Figure::Actions).key, player.actions));
    }
}
