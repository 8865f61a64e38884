#pragma once

#include <QString>
#include <cstdint>

// What the series score is tallied from when the newest game panel closes: which of its rows
// show a player and what each deaths cell shows. Whoever writes the panel (the window, the
// handlers' test recorder) hands it the same character ids and deaths texts the panel gets,
// so the score follows from the game's own data, whether or not a picture could be shown.
class PanelTally
{
public:
    // The row (1 to 4) shows `character`, a character id as the game keeps it: every id but
    // the empty slot's is a player, an id without a name ("Unknown") too.
    void showCharacter(int row, std::uint32_t character);
    // The row's deaths cell shows `text`.
    void showDeaths(int row, const QString& text);

    // Whether the row shows a player.
    bool present(int row) const { return rows[row - 1].present; }

    // Credits the sole survivor of the panel's game into `scores` (creditSoleSurvivor).
    void credit(int (&scores)[4]) const;

    // The next panel: its deaths cells show "0"; its rows show nobody, or with `keepPlayers`
    // the players this one shows.
    void next(bool keepPlayers);

private:
    struct Row
    {
        bool present = false;
        QString deaths = QStringLiteral("0");
    };
    Row rows[4];
};
