/*
 * Builds a pool of distinct names with a skill and a playing weight each, then draws players from
 * it by weight and varies how a name is written. The constructor fills both the player list and
 * the running sums of weights, which share one index; drawing searches the sums and returns
 * indexes that serve to look up or spell a name. Every random choice comes from the caller's
 * generator, so adding or reordering one shifts all that is drawn from it later.
 */
#include "bench/players/PlayerPool.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace {

// First names and handles from many languages; the pool adds tags and numbers to them.
const char* const Bases[] = {
    "Alice",   "Bob",       "Carol",         "Dave",     "Erin",         "Frank",   "Grace",
    "Heidi",   "Ivan",      "Judy",          "Mallory",  "Niaj",         "Olivia",  "Peggy",
    "Rupert",  "Sybil",     "Trent",         "Victor",   "Walter",       "Ann Lee", "Zoë",
    "José",    "Søren",     "Łukasz",        "Björn",    "Chloé",        "Renée",   "Çağla",
    "Dvořák",  "Ólafur",    "Zeynep",        "Noémie",   "Małgorzata",   "Jürgen",  "François",
    "Ñandú",   "Mateo",     "Yūki",          "Siobhán",  "Ærin",         "Thảo",    "Nguyễn An",
    "Đức",     "Ayşe",      "İlkay",         "Şule",     "Grzegorz",     "Øystein", "Dmitri",
    "Дмитрий", "Ольга",     "Алексей",       "Αλέξης",   "Νίκη",         "山田",    "花子",
    "李娜",    "王伟",      "김민준",        "지우",     "نور",          "يوسف",    "אורי",
    "נועה",    "Priyā",     "अर्जुन",          "Kwame",    "Chidi",        "Amara",   "Tūī",
    "Kai",     "Mahina",    "Lúcia",         "João",     "Inês",         "Mikkel",  "Astrid",
    "Hélène",  "<b>Mo</b>", "'; DROP TABLE", "ZeroCool", "xX_Sniper_Xx", "the-kid", "Mr. Pinkman",
};

const char* const Tags[] = {"", "", "", " jr", "_", "!", " the Great", "GG ", "x", "Dr. "};

} // namespace

PlayerPool::PlayerPool(int size, std::mt19937_64& random)
{
    std::normal_distribution<double> skill(0.0, 1.0);
    std::uniform_int_distribution<int> tag(0, int(std::size(Tags)) - 1);
    std::uniform_int_distribution<int> number(1, 99);
    QSet<QString> taken;
    const int bases = int(std::size(Bases));
    for (int i = 0; int(players.size()) < size; ++i) {
        QString name = QString::fromUtf8(Bases[i % bases]);
        if (i >= bases) {
            // The second round on: a tag or a number, as people tell themselves apart.
            const QString t = QString::fromUtf8(Tags[tag(random)]);
            if (t.isEmpty())
                name += QString::number(number(random));
            else if (t.endsWith(' ') || t == "Dr. ")
                name = t + name;
            else
                name += t;
        }
        // Names that differ only in case or in how accents are encoded share one key. A repeat is
        // skipped while i still advances, so the next base gets its turn.
        const QString key = name.normalized(QString::NormalizationForm_C).toCaseFolded();
        if (taken.contains(key))
            continue;
        taken.insert(key);
        // Regulars first: the weight falls with the place in the pool.
        const double weight = 1.0 / std::pow(double(players.size()) + 1.0, 0.5);
        // The weight is 1 for the first place, 0.5 for the fourth and 0.1 for the hundredth.
        players.push_back({name, skill(random), weight});
    }
    // Shuffled so that the regulars are not all of the first round of names.
    std::shuffle(players.begin(), players.end(), random);
    // Summed after the shuffle, since each sum must stand at its player's final index.
    double sum = 0;
    for (const Player& p : players) {
        sum += p.weight;
        cumulative.push_back(sum);
    }
}

// The count must not exceed the pool's size: the loop ends only once that many different indexes
// are found.
std::vector<int> PlayerPool::draw(int count, std::mt19937_64& random) const
{
    std::uniform_real_distribution<double> at(0.0, cumulative.back());
    std::vector<int> drawn;
    while (int(drawn.size()) < count) {
        // Each player owns a stretch as wide as their weight: with sums 1, 1.5 and 1.75, a point
        // at 1.2 gives index 1.
        const int index = int(std::lower_bound(cumulative.begin(), cumulative.end(), at(random)) -
                              cumulative.begin());
        if (std::find(drawn.begin(), drawn.end(), index) == drawn.end())
            drawn.push_back(index);
    }
    return drawn;
}

QString PlayerPool::typed(int index, std::mt19937_64& random) const
{
    const QString& name = players[size_t(index)].name;
    // Four of twenty equally likely values alter the name, so about 80 % stay as stored.
    std::uniform_int_distribution<int> how(0, 19);
    switch (how(random)) {
    case 0:
        return name.toUpper();
    case 1:
        return name.toLower();
    case 2:
        return "  " + QString(name).replace(' ', "   ") + " ";
    case 3:
        return name.normalized(QString::NormalizationForm_D);
    default:
        return name;
    }
}
