#pragma once

#include "protocol/FigureKeys.h"

#include <QByteArray>
#include <QString>

// One player's figures of one game, by the protocol's keys ("kills", "damage", ...): only the
// reported ones count. A fixed table, not a map: the service updates one for nearly every
// message it takes. Its indices are those of FigureKeys (src/protocol/FigureKeys.h), the one
// table of figure keys, in its order.
class FigureTable
{
public:
    static constexpr int Count = FigureCount;
    static_assert(Count <= 32, "one bit per figure in `reported`");

    // The key of figure `index` (0 .. Count - 1), and the index of a key or -1.
    static const char* key(int index) { return FigureKeys[index].key; }
    static int indexOf(const QByteArray& key);
    static int indexOf(const QString& key);

    void set(int index, double value);
    bool has(int index) const { return reported & (1u << index); }
    double at(int index) const { return values[index]; }

    // The figure of `key`; 0 when it was not reported.
    double value(const QString& key) const;
    // How many figures were reported.
    int size() const;

private:
    double values[Count] = {};
    unsigned reported = 0; // one bit per index
};
