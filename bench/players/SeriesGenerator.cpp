#include "bench/players/SeriesGenerator.h"

#include "game/Names.h"

#include <cmath>

namespace {

constexpr int Stocks = 4;
constexpr int TimeLimit = 480; // seconds

const std::uint32_t StageIds[] = {10, 12, 16, 28, 36, 37};

QByteArray figure(double value)
{
    return QByteArray::number(value, 'f', 6);
}

class Lines
{
public:
    explicit Lines(QByteArray& out, qint64& count) : out(out), count(count) {}
    void message(std::initializer_list<QByteArray> lines)
    {
        for (const QByteArray& line : lines)
            out += line + '\n';
        ++count;
    }
    void update(int port, const QByteArray& key, const QByteArray& value)
    {
        message({"update", port ? "p" + QByteArray::number(port) : QByteArray("null"), key, value});
    }

private:
    QByteArray& out;
    qint64& count;
};

// Picks an index by weight.
int pick(const std::vector<double>& weights, std::mt19937_64& random)
{
    std::discrete_distribution<int> d(weights.begin(), weights.end());
    return d(random);
}

} // namespace

SeriesGenerator::Series SeriesGenerator::next(int games)
{
    Series series;
    const std::vector<int> drawn = pool.draw(4, random);
    std::uniform_int_distribution<int> percent(0, 99);
    // Now and then a port plays without a typed name.
    const int unnamed = percent(random) < 8 ? 1 + (percent(random) < 25) : 0;
    Lines out(series.bytes, sums.messages);
    for (int p = 0; p < 4; ++p) {
        series.players[p] = p < 4 - unnamed ? drawn[size_t(p)] : -1;
        if (series.players[p] >= 0)
            out.message({"name", "p" + QByteArray::number(p + 1),
                         pool.typed(series.players[p], random).toUtf8()});
        else
            ++sums.unnamedPorts;
    }
    const bool leftUnfinished = percent(random) < 3;
    int wins[4] = {0, 0, 0, 0};
    for (int g = 1; g <= games; ++g)
        game(series, g, leftUnfinished && g == games, wins);
    ++sums.series;
    return series;
}

void SeriesGenerator::game(Series& series, int number, bool cutShort, int (&wins)[4])
{
    Lines out(series.bytes, sums.messages);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> character(0, 25);
    ++sums.games;
    if (number > 1)
        out.message({"newRound"});
    out.update(0, "stage", stageName(StageIds[std::uniform_int_distribution<int>(0, 5)(random)]));
    double skill[4];
    for (int p = 0; p < 4; ++p) {
        out.update(p + 1, "character", characterName(std::uint32_t(character(random))));
        out.update(p + 1, "stocks", figure(Stocks));
        // A player's form on the day, around their skill; an unnamed port plays as an average one.
        skill[p] = (series.players[p] >= 0 ? pool.at(series.players[p]).skill : 0.0) +
                   std::normal_distribution<double>(0.0, 0.5)(random);
    }

    int stocks[4] = {Stocks, Stocks, Stocks, Stocks};
    int kills[4] = {0, 0, 0, 0};
    int suicides[4] = {0, 0, 0, 0};
    int kos[4][4] = {};
    int alive = 4;
    // How long a stock lasts in this game: some games are slow, a few very slow.
    const double pace = 16.0 * std::exp(std::normal_distribution<double>(0.0, 0.35)(random));
    std::exponential_distribution<double> gap(1.0 / pace);
    // A game cut short stops after some of its stocks.
    const int lastEvent = cutShort ? std::uniform_int_distribution<int>(0, 10)(random) : 1 << 30;
    qint64 seconds = 0;
    bool timedOut = false;
    for (int event = 0; alive > 1 && event < lastEvent; ++event) {
        // 1 % of stocks fall in the same second as the one before: ties when both were last.
        const qint64 at = seconds + (unit(random) < 0.01 ? 0 : qint64(1 + gap(random)));
        if (at >= TimeLimit) {
            seconds = TimeLimit;
            out.update(0, "seconds", QByteArray::number(seconds));
            timedOut = true;
            break;
        }
        if (at != seconds) {
            seconds = at;
            out.update(0, "seconds", QByteArray::number(seconds));
        }
        std::vector<double> victimWeight(4, 0.0), killerWeight(4, 0.0);
        for (int p = 0; p < 4; ++p) {
            if (stocks[p] > 0)
                victimWeight[size_t(p)] = std::exp(-0.8 * skill[p]);
        }
        const int victim = pick(victimWeight, random);
        for (int p = 0; p < 4; ++p) {
            if (stocks[p] > 0 && p != victim)
                killerWeight[size_t(p)] = std::exp(0.8 * skill[p]);
        }
        --stocks[victim];
        ++sums.stocksLost;
        if (stocks[victim] == 0)
            --alive;
        const bool selfDestruct = unit(random) < 0.08;
        const int killer = selfDestruct ? -1 : pick(killerWeight, random);
        if (selfDestruct) {
            ++suicides[victim];
            ++sums.selfDestructs;
        } else {
            ++kills[killer];
            ++kos[killer][victim];
            ++sums.kos;
        }
        // In the tick's order: port by port its self-destructs, stocks and kills; the KO
        // counts after everything else.
        for (int p = 0; p < 4; ++p) {
            if (p == victim && selfDestruct)
                out.update(p + 1, "suicides", figure(suicides[p]));
            if (p == victim)
                out.update(p + 1, "stocks", figure(stocks[p]));
            if (p == killer)
                out.update(p + 1, "kills", figure(kills[p]));
        }
        if (!selfDestruct)
            out.update(killer + 1, "kos" + QByteArray::number(victim + 1),
                       figure(kos[killer][victim]));
    }
    sums.gameSeconds += seconds;
    if (cutShort && alive > 1 && !timedOut) {
        ++sums.unfinished;
        return; // the setup went away mid-game
    }

    // The figures as they stood at the end.
    const double minutes = qMax<double>(1.0, double(seconds)) / 60.0;
    for (int p = 0; p < 4; ++p) {
        const double apm = 120.0 + 40.0 * (skill[p] + 1.5) + 20.0 * unit(random);
        out.update(p + 1, "damage",
                   figure(std::round((60.0 + 40.0 * unit(random)) * (kills[p] + 0.5))));
        out.update(p + 1, "actions", figure(std::round(apm * minutes)));
        out.update(p + 1, "rolls", figure(std::floor(6.0 * minutes * unit(random))));
        out.update(p + 1, "spotDodges", figure(std::floor(4.0 * minutes * unit(random))));
        out.update(p + 1, "airDodges", figure(std::floor(5.0 * minutes * unit(random))));
        out.update(p + 1, "shieldedPercentage", figure(15.0 * unit(random)));
        out.update(p + 1, "closestPercentage", figure(20.0 + 20.0 * unit(random)));
        out.update(p + 1, "abovePercentage", figure(10.0 + 30.0 * unit(random)));
    }
    // The score goes to the one left standing, or at time to the one with the most stocks
    // when alone with them.
    int best = -1;
    bool shared = false;
    for (int p = 0; p < 4; ++p) {
        if (best < 0 || stocks[p] > stocks[best]) {
            best = p;
            shared = false;
        } else if (stocks[p] == stocks[best]) {
            shared = true;
        }
    }
    if (!shared)
        ++wins[best];
    if (timedOut)
        ++sums.timedOut;
    else
        ++sums.finished;
    QByteArray score;
    for (int p = 0; p < 4; ++p)
        score += QByteArray::number(wins[p]) + " - ";
    score.chop(2);
    out.message({"scores", score});
}
