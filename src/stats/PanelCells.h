#pragma once

#include <QString>

// Shared by the handlers that write into the newest game panel, and by the window.

// Columns of a panel's table; rows 1 to 4 are ports 1 to 4.
enum PanelColumn
{
    PictureColumn = 1,
    KillsColumn = 2,
    DeathsColumn = 3,
    ActionsPerMinuteColumn = 4,
    DamageColumn = 5,
    DamagePerMinuteColumn = 6,
    SuicidesColumn = 7,
};

// Counts and rates as the panel shows them: fixed notation, no decimals.
QString wholeNumber(double value);
