#pragma once

#include <QString>
#include <cstdint>

// What the handlers write into the newest game panel, and the series score they credit. The
// window implements it; the handlers' tests record it. Rows 1 to 4 are ports 1 to 4; columns
// are PanelColumn values (PanelCells.h).
class PanelWriter
{
public:
    virtual ~PanelWriter() = default;

    // Sets a cell's text. A cell that already shows the text is left alone, so that nothing
    // repaints for it.
    virtual void setCellText(int row, int column, const QString& text) = 0;
    // Shows a count or rate as wholeNumber() writes it, in a cell written on many ticks.
    virtual void setCellNumber(int row, int column, double value) = 0;
    // Shows a character in a row: `character` is the id the game keeps (Names.h names it and
    // its picture). Whether the row counts as a player in the tally follows from the id.
    virtual void setCharacter(int row, std::uint32_t character) = 0;
    // Shows the picture of a stage (a name from Names.h) in the panel's title.
    virtual void setStage(const char* stageName) = 0;

    // Tallies the ending game, then opens the next panel, whose rows show no character yet.
    virtual void openNextPanel() = 0;
    // The same, the next panel's rows showing the pictures of the ending one.
    virtual void openNextPanelKeepingPictures() = 0;

    // Games won by a port (1 to 4) since the last reset; -1 until the port is in a counted
    // game.
    virtual int score(int port) const = 0;
    virtual void setScore(int port, int games) = 0;
};
