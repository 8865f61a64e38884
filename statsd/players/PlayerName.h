// A player's name as typed, and the key by which the service matches it across series.
#pragma once

#include <QString>

// Names are matched without regard to case, surrounding or repeated white space and Unicode
// normal form: "  Zoë " and "ZOE\u0308" are one player. The name itself is kept as typed
// (right-to-left marks and all) for showing; only the key is folded.
class PlayerName
{
public:
    // The matching key: NFC, trimmed, inner runs of white space made one space, case-folded
    // (and NFC again, as folding can undo it). Empty for a name that is only white space: a
    // port whose player typed nothing is no player.
    static QString key(const QString& typed);
};
