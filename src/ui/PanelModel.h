#pragma once

#include <QString>

// The texts of a game panel's table: the column titles in row 0, then one row per port. The
// handlers write a tick's figures here and the table paints from it, so that a changed figure
// costs a string compare and an assignment, not an item model's signals, the view's
// bookkeeping and a QVariant. Plain C++: no widgets.
class PanelModel
{
public:
    static constexpr int Rows = 5;
    static constexpr int Columns = 8;
    // Row 0 holds the column titles, on a ground of their own.
    static constexpr int TitleRow = 0;

    // The text of a cell; empty outside the table.
    const QString& text(int row, int column) const;
    // Sets a cell's text and says whether it changed: a cell given the text it already shows,
    // or one outside the table, stays as it is and needs no repaint.
    bool setText(int row, int column, const QString& text);

private:
    QString texts[Rows][Columns];
};
