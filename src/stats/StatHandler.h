#pragma once

#include <array>
#include <functional>

struct Game;
class MainWindow;
class RVClient;

// One statistics handler: reads the record, writes its figures back, writes cells of the
// newest panel and reports through the client. Held by value; calling it never allocates.
using StatHandler = std::function<void(Game*, MainWindow*, RVClient*)>;

constexpr int StatHandlerCount = 6;

// The six handlers in the order the tick runs them: game end, game start and clock,
// actions, combat figures, defensive options, positions. Later ones see what earlier ones
// wrote in the same tick (the combat figures count the sample the last two divide by).
std::array<StatHandler, StatHandlerCount> statHandlers();
