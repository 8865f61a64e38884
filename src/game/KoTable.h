#pragma once

#include <cstdint>

// Who took whose stocks: [KO-ing port - 1][victim port - 1], in the current game and over the
// series since the last Reset (the current game included). Written by the KO matrix step at
// the end of every tick, read by the feed and the export on the GUI thread.
struct KoTable
{
    using Counts = std::uint32_t[4][4];

    Counts game = {};
    Counts series = {};
};
