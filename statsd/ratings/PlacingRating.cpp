#include "statsd/ratings/PlacingRating.h"

#include <algorithm>
#include <cmath>

namespace {

struct Entry
{
    QString player;
    int rank;
    PlayerRating before;
};

// The game's players, each once at their best placing, unnamed ports left out.
std::vector<Entry> namedEntries(const std::vector<PlacingRating::Placing>& placings,
                                const PlacingRating& table)
{
    std::vector<Entry> entries;
    for (const PlacingRating::Placing& placing : placings) {
        if (placing.player.isEmpty())
            continue;
        auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.player == placing.player; });
        if (same == entries.end())
            entries.push_back({placing.player, placing.rank, table.rating(placing.player)});
        else
            same->rank = std::min(same->rank, placing.rank);
    }
    return entries;
}

} // namespace

void PlacingRating::addGame(const std::vector<Placing>& placings)
{
    const std::vector<Entry> entries = namedEntries(placings, *this);
    const size_t n = entries.size();
    if (n < 2)
        return;

    // c: the spread of the whole game, every player's uncertainty and performance noise together.
    double cSquared = 0.0;
    for (const Entry& e : entries)
        cSquared += e.before.sigma * e.before.sigma + DefaultBeta * DefaultBeta;
    const double c = std::sqrt(cSquared);

    // Each player's strength exp(mu / c), taken relative to the strongest so that no exponent
    // overflows; only the ratios between strengths count.
    double topMu = entries.front().before.mu;
    for (const Entry& e : entries)
        topMu = std::max(topMu, e.before.mu);
    std::vector<double> strength(n);
    for (size_t i = 0; i < n; ++i)
        strength[i] = std::exp((entries[i].before.mu - topMu) / c);

    // For each player q: the strength of everyone who placed with or behind q (the field q had
    // to beat, q included), and how many share q's placing. Tied players each stand in the other's
    // field and split the placing between them.
    std::vector<double> fieldStrength(n, 0.0);
    std::vector<int> sharing(n, 0);
    for (size_t q = 0; q < n; ++q) {
        for (size_t s = 0; s < n; ++s) {
            if (entries[s].rank >= entries[q].rank)
                fieldStrength[q] += strength[s];
            if (entries[s].rank == entries[q].rank)
                ++sharing[q];
        }
    }

    for (size_t i = 0; i < n; ++i) {
        const PlayerRating& before = entries[i].before;
        // Over every placing q up to and including i's own: i's chance of taking it from that
        // field (p), against whether i did (only at i's own placing).
        double omega = 0.0;
        double delta = 0.0;
        for (size_t q = 0; q < n; ++q) {
            if (entries[q].rank > entries[i].rank)
                continue;
            const double p = strength[i] / fieldStrength[q];
            omega += ((q == i ? 1.0 : 0.0) - p) / sharing[q];
            delta += p * (1.0 - p) / sharing[q];
        }
        const double variance = before.sigma * before.sigma;
        const double gamma = before.sigma / c;
        omega *= variance / c;
        delta *= gamma * variance / cSquared;

        PlayerRating after;
        after.mu = before.mu + omega;
        after.sigma = before.sigma * std::sqrt(std::max(1.0 - delta, DefaultKappa));
        after.games = before.games + 1;
        m_ratings.insert(entries[i].player, after);
    }
}

void PlacingRating::setRating(const QString& player, const PlayerRating& rating)
{
    m_ratings.insert(player, rating);
}

PlayerRating PlacingRating::rating(const QString& player) const
{
    return m_ratings.value(player, PlayerRating{DefaultMu, DefaultSigma, 0});
}
