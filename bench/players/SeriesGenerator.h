#pragma once

#include "bench/players/PlayerPool.h"

#include <QByteArray>
#include <random>

// One setup's series as Ringside would send it (the line protocol): the names, then for every
// game the stage, the characters, each lost stock as the clock reached it (the stocks, the
// KO-ing player's kills, a self-destruct's count, the KO counts per victim at the end of the
// tick), the figures at the end, and the score. The KO counts always add up: a port's
// lost stocks are the KOs of it by the others plus its self-destructs. Games end when one
// player is left; a few run out of time (eight minutes) and some setups leave their last
// game unfinished.
class SeriesGenerator
{
public:
    struct Totals
    {
        qint64 series = 0;
        qint64 games = 0;
        qint64 finished = 0; // one player left
        qint64 timedOut = 0;
        qint64 unfinished = 0;
        qint64 unnamedPorts = 0;
        qint64 messages = 0;
        qint64 stocksLost = 0;
        qint64 kos = 0;
        qint64 selfDestructs = 0;
        qint64 gameSeconds = 0;
    };

    struct Series
    {
        QByteArray bytes;
        int players[4]; // pool indexes; -1 for a port nobody named
    };

    SeriesGenerator(const PlayerPool& pool, std::mt19937_64& random) : pool(pool), random(random) {}

    Series next(int games);
    const Totals& totals() const { return sums; }

private:
    void game(Series& series, int number, bool cutShort, int (&wins)[4]);

    const PlayerPool& pool;
    std::mt19937_64& random;
    Totals sums;
};
