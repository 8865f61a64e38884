#pragma once

#include <cstdint>

struct Game;
class FigureSink;
class PanelWriter;

// Counts each player's controller actions (half an action per button change, one per stick
// move into a new direction), shows actions per minute in the "A/M" column and reports the
// running count.
void trackActions(Game* game, PanelWriter* panels, FigureSink* sink);

// Direction bits of one stick: 1 left (x <= -22), 2 down (y <= -22), 4 right (x >= 22),
// 8 up (y >= 22). From -21 to 21 an axis sets nothing; a diagonal sets two bits.
std::uint8_t stickDirection(std::int8_t x, std::int8_t y);

// Number of set bits of a non-negative value.
int countBits(unsigned value);
