#pragma once

#include <QString>
#include <QStringList>
#include <random>
#include <vector>

// The players of the generated evenings: a few hundred names as people type them (accents,
// other scripts, right-to-left ones, a few with markup), each with a skill that decides how
// they place and a weight for how often they come to play (a few regulars, many who came once
// or twice).
class PlayerPool
{
public:
    struct Player
    {
        QString name;  // as first typed
        double skill;  // about normal(0, 1)
        double weight; // how often they play, relatively
    };

    PlayerPool(int size, std::mt19937_64& random);

    int size() const { return int(players.size()); }
    const Player& at(int index) const { return players[size_t(index)]; }

    // `count` different players, drawn by their weights.
    std::vector<int> draw(int count, std::mt19937_64& random) const;

    // The name as a player types it this time: now and then in other capitals, with stray
    // blanks, or decomposed (e + combining acute); all of these are the same player.
    QString typed(int index, std::mt19937_64& random) const;

private:
    std::vector<Player> players;
    std::vector<double> cumulative;
};
