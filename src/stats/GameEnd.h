#pragma once

struct Game;
struct Player;
class FigureSink;
class PanelWriter;

// Closes a tracked game when the scene byte turns to "game ended": credits the winner when
// several players still hold stocks, opens the next panel with the same character pictures,
// announces the new round and the characters, and clears the record.
void trackGameEnd(Game* game, PanelWriter* panels, FigureSink* sink);

// Who counts when a closing game's winner is chosen; each handler that closes a game has its
// own rule.
using ParticipantRule = bool (*)(const Player& player);

// Which pictures the next panel shows.
enum class NextPictures
{
    Ending,     // those of the ending panel
    Characters, // those of the characters in the record
};

// Closes the current game and opens the next panel: credits the winner when more than one
// player follows the rule, adds the panel (the window tallies the ending one first),
// announces the new round, and shows each port's picture in the new panel while telling the
// sink its character. The record is left as it is.
void closeGame(Game* game, PanelWriter* panels, FigureSink* sink, ParticipantRule takesPart,
               NextPictures pictures);

// Credits the winner of a game that ends with several players holding stocks: the present
// player with the most stocks, then the one nearest the stage centre, then the lowest port.
// Present players not yet counted in this series start from 0. Callers count first.
void awardGame(Game* game, PanelWriter* panels);
