#pragma once

#include <QHash>
#include <QString>
#include <vector>

// A player's rating: mu is the skill the games point to, sigma how unsure that still is.
struct PlayerRating
{
    double mu;
    double sigma;
    int games;
    // The leaderboard's figure: a skill the player is very likely above (three sigmas down), so
    // that a newcomer with one lucky game does not outrank someone who has proved it over fifty.
    double ordinal() const { return mu - 3.0 * sigma; }
};

// Ratings from placings of free-for-all games: Weng and Lin's Bayesian approximation of the
// Plackett-Luce model ("A Bayesian Approximation Method for Online Ranking", 2011). Each game
// moves every player's mu by how much better or worse they placed than the ratings expected, and
// shrinks their sigma by what the game told about them. Games must come in the order they were
// played. Plain C++ on Qt Core: the service builds one per request it answers.
class PlacingRating
{
public:
    static constexpr double DefaultMu = 25.0;
    static constexpr double DefaultSigma = 25.0 / 3.0;
    static constexpr double DefaultBeta = 25.0 / 6.0; // the spread of one game's performance
    static constexpr double DefaultKappa = 0.0001;    // the least a game leaves of sigma squared

    struct Placing
    {
        QString player; // the player's key; empty is an unnamed port
        int rank;       // 1 is first; equal ranks are a tie
    };

    // One game's placings, any order. Unnamed ports take no part; a game with fewer than two
    // named players tells nothing and is ignored. A player named twice in one game counts once,
    // at the better of the two placings.
    void addGame(const std::vector<Placing>& placings);

    // Sets a player's rating as stored earlier, so that a table of all-time ratings goes on
    // with one game at a time instead of rating every game again.
    void setRating(const QString& player, const PlayerRating& rating);

    // The player's rating; one never rated has the defaults and 0 games.
    PlayerRating rating(const QString& player) const;
    const QHash<QString, PlayerRating>& ratings() const { return m_ratings; }

private:
    QHash<QString, PlayerRating> m_ratings;
};
