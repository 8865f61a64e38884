/*
 * Stores figures in slots found by name: a key's position in Keys is also its index in values and
 * its bit in reported.
 */
#include "statsd/FigureTable.h"

#include <cstring>

namespace {

struct Key
{
    const char* text;
    int length;
};

// Each length must equal its text's character count, because both lookups compare by it.
constexpr Key Keys[FigureTable::Count] = {
    {"suicides", 8},
    {"stocks", 6},
    {"damage", 6},
    {"kills", 5},
    {"actions", 7},
    {"rolls", 5},
    {"spotDodges", 10},
    {"airDodges", 9},
    {"shieldedPercentage", 18},
    {"closestPercentage", 17},
    {"abovePercentage", 15},
};

} // namespace

const char* FigureTable::key(int index)
{
    return Keys[index].text;
}

int FigureTable::indexOf(const QByteArray& key)
{
    for (int i = 0; i < Count; ++i) {
        // Comparing lengths first keeps memcmp within the key's bytes.
        if (key.size() == Keys[i].length &&
            std::memcmp(key.constData(), Keys[i].text, size_t(Keys[i].length)) == 0)
            return i;
    }
    return -1;
}

int FigureTable::indexOf(const QString& key)
{
    for (int i = 0; i < Count; ++i) {
        if (key == QLatin1String(Keys[i].text, Keys[i].length))
            return i;
    }
    return -1;
}

void FigureTable::set(int index, double value)
{
    values[index] = value;
    // Index 3 sets the bit worth 8 and leaves the others alone.
    reported |= 1u << index;
}

double FigureTable::value(const QString& key) const
{
    const int index = indexOf(key);
    // Testing index first keeps -1 away from has() and values.
    return index >= 0 && has(index) ? values[index] : 0.0;
}

int FigureTable::size() const
{
    int count = 0;
    for (int i = 0; i < Count; ++i)
        count += has(i) ? 1 : 0;
    return count;
}
