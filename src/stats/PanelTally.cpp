#include "stats/PanelTally.h"

#include "game/Names.h"
#include "stats/SeriesScore.h"

void PanelTally::showCharacter(int row, std::uint32_t character)
{
    rows[row - 1].present = character != EmptyCharacter;
}

void PanelTally::showDeaths(int row, const QString& text)
{
    rows[row - 1].deaths = text;
}

void PanelTally::credit(int (&scores)[4]) const
{
    bool present[4];
    QString deaths[4];
    for (int i = 0; i < 4; ++i) {
        present[i] = rows[i].present;
        deaths[i] = rows[i].deaths;
    }
    creditSoleSurvivor(scores, present, deaths);
}

void PanelTally::next(bool keepPlayers)
{
    for (Row& row : rows) {
        row.deaths = QStringLiteral("0");
        if (!keepPlayers)
            row.present = false;
    }
}
