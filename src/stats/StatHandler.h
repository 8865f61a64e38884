#pragma once

#include <array>
#include <functional>

struct Game;
class FigureSink;
class GameClock;
class PanelWriter;

// One statistics handler: reads the record, writes its figures back, writes cells of the
// newest panel and reports each figure to the sink. Held by value; calling it never
// allocates.
using StatHandler = std::function<void(Game*, PanelWriter*, FigureSink*)>;

constexpr int StatHandlerCount = 6;

// The six handlers in the order the tick runs them: game end, game start and clock,
// actions, combat figures, defensive options, positions. Later ones see what earlier ones
// wrote in the same tick (the combat figures count the sample the last two divide by). The
// clock handler keeps its state in `clock`, which must outlive the handlers.
std::array<StatHandler, StatHandlerCount> statHandlers(GameClock* clock);
