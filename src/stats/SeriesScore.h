#pragma once

#include <QString>

// The series score as the window keeps it: games won per port, -1 for a port not yet in a
// counted game.

// Tallies a closing game's panel: when exactly one present player is still standing (its
// deaths cell does not show "4", every stock lost), that player wins and every present
// player not yet counted starts from 0. Games with several standing were credited by
// awardGame already. `present`: the row shows a player (PanelTally); `deaths`: each row's
// deaths cell as shown.
void creditSoleSurvivor(int (&scores)[4], const bool (&present)[4], const QString (&deaths)[4]);

// The score as the window shows it and the service hears it: the counted ports' games, each
// followed by " - ", with the last dash cut off but its blank kept ("1 - 0 ").
QString seriesScoreText(const int (&scores)[4]);
