/*
 * Keeps a player's figures in a plain array with a bit mask beside it, so that a figure reported
 * as 0 stays distinct from one never reported; names are turned into indices through the
 * protocol's key table.
 */
#include "statsd/intake/FigureTable.h"

#include <string_view>

int FigureTable::indexOf(const QByteArray& key)
{
    return figureIndex(std::string_view(key.constData(), size_t(key.size())));
}

int FigureTable::indexOf(const QString& key)
{
    return indexOf(key.toUtf8());
}

void FigureTable::set(int index, double value)
{
    values[index] = value;
    // The index must be 0 to Count - 1: neither the array nor the shift checks it, so callers test
    // the -1 of indexOf() first.
    reported |= 1u << index;
}

double FigureTable::value(const QString& key) const
{
    const int index = indexOf(key);
    return index >= 0 && has(index) ? values[index] : 0.0;
}

int FigureTable::size() const
{
    int count = 0;
    for (int i = 0; i < Count; ++i)
        count += has(i) ? 1 : 0;
    return count;
}
