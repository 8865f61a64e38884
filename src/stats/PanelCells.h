#pragma once

#include <QPixmap>
#include <QString>

class QLabel;
class QTableWidget;

// Shared by the handlers that write into the newest game panel.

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

// Sets the text of an existing cell item; every panel is built with all its items. A cell
// that already shows the text is left alone (the item compares): the table is told of no
// change and repaints nothing.
void setCell(QTableWidget* table, int row, int column, const QString& text);

// Counts and rates as the panel shows them: fixed notation, no decimals.
QString wholeNumber(double value);

// Shows a count or rate as wholeNumber() writes it, in a cell written on many ticks: the
// text is made again only when the value differs from the one last shown in that row and
// column (of whichever panel), and set only when the cell does not show it already.
void setNumberCell(QTableWidget* table, int row, int column, double value);

// The character picture label of a row (a cell widget, not an item).
QLabel* pictureLabel(QTableWidget* table, int row);

// Pictures are read relative to the working directory; a missing file gives an empty pixmap.
QPixmap characterPicture(const char* characterName);
QPixmap stagePicture(const char* stageName);
